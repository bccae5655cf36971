// The one 16-colour framebuffer of the emulated video adapter, with its text
// layer, and the drawing operations every display back-end shows the result of.
#pragma once
#include <cstdint>

constexpr int16_t screen_width = 640;
constexpr int16_t max_screen_height = 480;
constexpr int16_t text_columns = 80;
constexpr int16_t max_text_rows = 30;
constexpr int16_t cell_width = 8;
// Rows are marked as changed in bands of this many, so a tall line marks few.
constexpr int16_t fb_band_rows = 8;
static_assert(max_screen_height % fb_band_rows == 0);

// The standard default palette, as 0xRRGGBB.
extern const uint32_t default_palette[16];

struct clip_rect {
    int16_t x1, y1, x2, y2;
};

struct framebuffer {
    bool graphics;  // false while the adapter is in text mode
    uint8_t bios_mode;
    int16_t height;
    int16_t cell_height;
    int16_t text_rows;
    uint8_t pixels[max_screen_height][screen_width];
    // Character last written into each cell; 0 where nothing was written.
    char text[max_text_rows][text_columns];
    // Colour each cell's character was written in, for back-ends that show text as text.
    uint8_t text_colour[max_text_rows][text_columns];
    uint8_t colour, background, text_fg;
    clip_rect clip;
    int16_t cur_x, cur_y;
    int16_t text_row, text_column;  // counted from 1
    uint32_t generation;            // bumped by every change, so back-ends redraw only when needed
    // The generation in which each band of rows last changed (an upper
    // bound), so a copy of an earlier generation need take only the bands
    // changed since.
    uint32_t band_generation[max_screen_height / fb_band_rows];
};

extern framebuffer screen;

// Switches to a graphics mode of the given BIOS number (10h or 12h), cleared.
void fb_enter_graphics(uint8_t bios_mode);
// Back to text mode; the picture is kept for the snapshot until then.
void fb_enter_text();
// Sets one pixel if it lies inside the clip rectangle.
void fb_plot(int16_t x, int16_t y, uint8_t colour);
// Line with both ends included, clipped.
void fb_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour);
// Filled rectangle with both corners included, clipped.
void fb_fill(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour);
// Sets the clip rectangle, normalised and limited to the screen.
void fb_set_clip(int16_t x1, int16_t y1, int16_t x2, int16_t y2);
// Paints one whole text cell at (row, column), counted from 1, unclipped.
void fb_put_cell(int16_t row, int16_t column, char c, uint8_t fg, uint8_t bg);
// Glyph rows of one character for the current cell height.
const uint8_t* fb_glyph(char c);
// Whether band b of fb may have changed since generation `since`. Generations
// wrap, so "since" is a signed difference; one too old for that to tell says yes.
inline bool fb_band_changed_since(const framebuffer& fb, int b, uint32_t since) {
    return fb.generation - since >= 1u << 30 || int32_t(fb.band_generation[b] - since) > 0;
}
// Makes `to`, an earlier copy of `from` (or all zero, as a new framebuffer
// is), equal to it, copying only the pixel rows of bands changed since: a
// frame redraws a fifth of the screen.
void fb_copy_changed(framebuffer& to, const framebuffer& from);
