// Writes the screen as NAME.png and its text layer as NAME.txt.
#pragma once
#include <string>

// Returns false, with a message on standard error, if a file cannot be written.
bool write_snapshot(const std::string& png_path);
