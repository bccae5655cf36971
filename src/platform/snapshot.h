// Writes the screen as NAME.png and its text layer as NAME.txt.
#pragma once
#include <string>

// Writes both files; each one that cannot be written is one line on standard
// error, and the run's exit status becomes 1.
bool write_snapshot(const std::string& png_path);
// True once a snapshot failed to be written.
bool snapshot_failed();
