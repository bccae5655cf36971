// Writes the screen as NAME.png and its text layer as NAME.txt.
#pragma once
#include <string>

#include "platform/hardware/framebuffer.h"

// Writes both files; each one that cannot be written is one line on standard
// error, and the run's exit status becomes 1.
bool write_snapshot(const std::string& png_path);
// True once a snapshot failed to be written.
bool snapshot_failed();
// Writes fb's picture as an indexed PNG, as a snapshot's; false with the reason.
bool write_screen_png(const framebuffer& fb, const std::string& path, std::string& why);
