/*
 * Draws lines, fills and text cells into one shared screen, a byte per pixel holding a colour from
 * 0 to 15, and tracks changes so that a copy can be refreshed cheaply. Drawing stamps the bands of
 * rows it touches with the next generation number, then bumps the generation to match.
 * fb_copy_changed later uses those stamps to pick the bands to copy. Entering graphics must come
 * first, as it sets the height, cell size and clip that drawing relies on.
 */
#include "platform/hardware/framebuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

extern const uint8_t font_8x16[256][16];
extern const uint8_t font_8x14[256][14];

const uint32_t default_palette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

framebuffer screen;

namespace {
// Marks rows top to bottom as changed in the generation the change will bump to.
void mark_rows(int top, int bottom) {
    const uint32_t g = screen.generation + 1;
    for (int b = top / fb_band_rows; b <= bottom / fb_band_rows; ++b) screen.band_generation[b] = g;
}
}  // namespace

void fb_enter_graphics(uint8_t bios_mode) {
    screen.graphics = true;
    screen.bios_mode = bios_mode;
    screen.height = bios_mode == 0x10 ? 350 : 480;
    screen.cell_height = bios_mode == 0x10 ? 14 : 16;
    // 350 / 14 gives 25 rows in mode 0x10; 480 / 16 gives 30 otherwise.
    screen.text_rows = int16_t(screen.height / screen.cell_height);
    std::memset(screen.pixels, 0, sizeof screen.pixels);
    std::memset(screen.text, 0, sizeof screen.text);
    std::memset(screen.text_colour, 0, sizeof screen.text_colour);
    screen.colour = 15;
    screen.background = 0;
    screen.text_fg = 15;
    screen.clip = {0, 0, int16_t(screen_width - 1), int16_t(screen.height - 1)};
    screen.cur_x = screen.cur_y = 0;
    screen.text_row = screen.text_column = 1;
    // The clear covered the whole pixel array, so bands below a 350-row picture are marked as
    // well.
    mark_rows(0, max_screen_height - 1);
    ++screen.generation;
}

void fb_enter_text() {
    screen.graphics = false;
    screen.text_row = screen.text_column = 1;
    ++screen.generation;
}

// Stamps the row but leaves the generation alone, so that fb_line can bump it once for a whole
// line; any other caller must bump it after plotting.
void fb_plot(int16_t x, int16_t y, uint8_t colour) {
    const clip_rect& c = screen.clip;
    if (x < c.x1 || x > c.x2 || y < c.y1 || y > c.y2) return;
    screen.pixels[y][x] = colour & 0x0F;
    mark_rows(y, y);
}

void fb_line(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour) {
    if (x1 == x2) {
        // Bars and ticks: the common case, clipped once.
        int16_t top = std::max<int16_t>(std::min(y1, y2), screen.clip.y1);
        // A bar wholly above or below the clip ends with top > bottom, so nothing is drawn or
        // marked.
        int16_t bottom = std::min<int16_t>(std::max(y1, y2), screen.clip.y2);
        if (x1 < screen.clip.x1 || x1 > screen.clip.x2) return;
        for (int16_t y = top; y <= bottom; ++y) screen.pixels[y][x1] = colour & 0x0F;
        if (top <= bottom) mark_rows(top, bottom);
        ++screen.generation;
        return;
    }
    // Bresenham in 32 bits, so no step overflows.
    int32_t x = x1, y = y1;
    const int32_t dx = std::abs(int32_t(x2) - x1), dy = -std::abs(int32_t(y2) - y1);
    const int32_t sx = x1 < x2 ? 1 : -1, sy = y1 < y2 ? 1 : -1;
    int32_t err = dx + dy;
    for (;;) {
        fb_plot(int16_t(x), int16_t(y), colour);
        if (x == x2 && y == y2) break;
        // Both tests use this one value, so a pass can step diagonally. From (0,0) to (4,2), err
        // starts at 2 and the points are (0,0), (1,1), (2,1), (3,2), (4,2).
        int32_t e2 = 2 * err;
        if (e2 >= dy) {
            err += dy;
            x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            y += sy;
        }
    }
    ++screen.generation;
}

void fb_fill(int16_t x1, int16_t y1, int16_t x2, int16_t y2, uint8_t colour) {
    int16_t left = std::max(std::min(x1, x2), screen.clip.x1);
    int16_t right = std::min(std::max(x1, x2), screen.clip.x2);
    int16_t top = std::max(std::min(y1, y2), screen.clip.y1);
    int16_t bottom = std::min(std::max(y1, y2), screen.clip.y2);
    for (int16_t y = top; y <= bottom; ++y)
        if (left <= right) std::memset(&screen.pixels[y][left], colour & 0x0F, size_t(right - left + 1));
    if (left <= right && top <= bottom) mark_rows(top, bottom);
    ++screen.generation;
}

void fb_set_clip(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    auto limit = [](int16_t v, int16_t hi) { return std::clamp<int16_t>(v, 0, hi); };
    const int16_t w = screen_width - 1, h = int16_t(screen.height - 1);
    // Corners are sorted, then held to the screen, which lets the drawing calls index pixels by
    // the clip alone. A rectangle wholly off the left edge, x from -20 to -5, becomes column 0
    // rather than empty.
    screen.clip = {limit(std::min(x1, x2), w), limit(std::min(y1, y2), h), limit(std::max(x1, x2), w),
                   limit(std::max(y1, y2), h)};
}

const uint8_t* fb_glyph(char c) {
    // Where char is signed, codes above 127 would otherwise index before the font.
    const uint8_t code = uint8_t(c);
    return screen.cell_height == 14 ? font_8x14[code] : font_8x16[code];
}

void fb_put_cell(int16_t row, int16_t column, char c, uint8_t fg, uint8_t bg) {
    // Rows and columns count from 1, and the clip is not consulted: only the text grid bounds a
    // cell.
    if (row < 1 || row > screen.text_rows || column < 1 || column > text_columns) return;
    const uint8_t* glyph = fb_glyph(c);
    const int16_t x0 = int16_t((column - 1) * cell_width), y0 = int16_t((row - 1) * screen.cell_height);
    for (int16_t r = 0; r < screen.cell_height; ++r)
        for (int16_t b = 0; b < cell_width; ++b)
            screen.pixels[y0 + r][x0 + b] = ((glyph[r] >> (7 - b)) & 1) ? (fg & 0x0F) : (bg & 0x0F);
    screen.text[row - 1][column - 1] = c;
    screen.text_colour[row - 1][column - 1] = fg & 0x0F;
    mark_rows(y0, y0 + screen.cell_height - 1);
    ++screen.generation;
}

void fb_copy_changed(framebuffer& to, const framebuffer& from) {
    // Read before the copies below overwrite it. Unchanged bands keep the pixels already in to, so
    // to must hold an earlier copy of from.
    const uint32_t had = to.generation;
    constexpr size_t head = offsetof(framebuffer, pixels), tail = offsetof(framebuffer, text);
    std::memcpy(&to, &from, head);
    for (int b = 0; b < max_screen_height / fb_band_rows; ++b)
        if (fb_band_changed_since(from, b, had))
            std::memcpy(to.pixels[b * fb_band_rows], from.pixels[b * fb_band_rows], size_t(fb_band_rows) * screen_width);
    std::memcpy(reinterpret_cast<char*>(&to) + tail, reinterpret_cast<const char*>(&from) + tail,
                sizeof(framebuffer) - tail);
}
