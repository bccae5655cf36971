// The analyser screen: everything that does not change from frame to frame.
#pragma once
#include <cstdint>

// Switches to the chosen mode and draws the frame, titles, status line and axis.
void draw_screen();
// Writes text one character per row, downward from (row, column).
void draw_vertical_text(const char* text, int16_t row, int16_t column);
// Shows the start prompt, waits for a key, erases the prompt.
void wait_for_start();
