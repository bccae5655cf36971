// Video adapter services: a 16-colour raster screen with text cells.
#pragma once
#include <cstdint>

enum video_request : uint8_t {
    video_mode_640x350,  // BIOS mode 10h
    video_mode_640x480,  // BIOS mode 12h
    video_mode_highest,  // the best graphics mode the adapter offers
    video_mode_startup,  // back to the mode active when the program started
};

enum rect_style : uint8_t { rect_border, rect_filled };

// Switches the screen to the requested mode and clears it.
void set_video_mode(video_request request);
// Sets the palette index of later lines and rectangles.
void set_color(int16_t colour);
// Sets the palette index that clearing fills with.
void set_background_color(int16_t colour);
// Draws a rectangle with both corners included, clipped.
void draw_rectangle(rect_style style, int16_t x1, int16_t y1, int16_t x2, int16_t y2);
// Moves the current point without drawing.
void move_to(int16_t x, int16_t y);
// Draws from the current point to (x, y), both ends included, and moves there.
void line_to(int16_t x, int16_t y);
// Limits later drawing and clearing to this rectangle, edges included.
void set_clip_region(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
// Fills the clip rectangle with the background colour.
void clear_clip_region();
// Sets the palette index of later write_text output.
void set_text_color(int16_t colour);
// Moves the shared text position; rows and columns count from 1 and are clamped.
void set_text_position(int16_t row, int16_t column);
// Writes text in whole cells from the text position, which then advances.
void write_text(const char* text);
