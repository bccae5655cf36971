// A terminal cell's quarters: each shows the colour that spans most of it, a
// glowing one as bright as its brightest pixel, and nothing under text; the
// same wherever the quarter stands, the screen's right edge included.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "host/native/output/terminal/cells.h"

namespace {
// One quarter, 3 pixels across and 6 down, drawn from a picture of letters.
struct quarter_case {
    const char* name;
    const char* rows[6];
    uint8_t shown;
};

uint8_t pixel(char c) {
    switch (c) {
        case 'g': return 2;     // green, not glowing
        case 'G': return 0x52;  // green, glowing at level 5
        case 'H': return 0x92;  // green, glowing at level 9
        case 'r': return 4;     // red
        case 'b': return 1;     // blue
        case 'k': return 0x30;  // black with a level
        default: return 0;
    }
}

const quarter_case cases[] = {
    {"black", {"...", "...", "...", "...", "...", "..."}, 0},
    {"a bar's body", {"ggg", "ggg", "ggg", "ggg", "ggg", "ggg"}, 2},
    {"a one-pixel bar beside black", {".g.", ".g.", ".g.", ".g.", ".g.", ".g."}, 2},
    {"a bar's top", {"...", "...", "...", ".g.", ".g.", ".g."}, 2},
    {"a glowing bar", {"G..", "G..", "G..", "G..", "G..", "G.."}, 0x52},
    {"glowing at two levels", {"G..", "H..", "G..", "G..", "...", "..."}, 0x92},
    {"glowing beside not glowing", {"G.g", "G.g", "...", "...", "...", "..."}, 2},
    {"black with a level is black", {"k.g", "k.g", "k..", "...", "...", "..."}, 2},
    {"a line across beats more pixels in a block", {"rrr", "...", "...", "gg.", "gg.", "..."}, 4},
    {"a line down beats a short tick across", {"b..", "b..", "brr", "b..", "b..", "b.."}, 1},
};

// Runs every case with its quarter at column x of the screen, in a cell among bright pixels.
void check_at(int x) {
    auto fb = std::make_unique<framebuffer>();
    std::memset(fb.get(), 0, sizeof *fb);
    fb->graphics = true;
    fb->height = 480, fb->cell_height = 16, fb->text_rows = 30;
    const int y = 200;
    const quarter_span xs[2] = {{int16_t(x), int16_t(x + 3), int16_t(x / 8), int16_t((x + 2) / 8)},
                                {int16_t(x + 3), int16_t(x + 5), int16_t((x + 3) / 8), int16_t((x + 4) / 8)}};
    const quarter_span ys[2] = {{int16_t(y), int16_t(y + 6), int16_t(y / 16), int16_t((y + 5) / 16)},
                                {int16_t(y + 6), int16_t(y + 12), int16_t((y + 6) / 16), int16_t((y + 11) / 16)}};
    // Whatever is beside the quarter, the quarter itself shows alone.
    for (int r = y - 4; r < y + 16; ++r)
        for (int i = std::max(0, x - 8); i < std::min(640, x + 16); ++i) fb->pixels[r][i] = 0x9D;
    for (const quarter_case& c : cases) {
        for (int r = 0; r < 6; ++r)
            for (int i = 0; i < 3; ++i) fb->pixels[y + r][x + i] = pixel(c.rows[r][i]);
        EXPECT_EQ(pool_cell(*fb, xs, ys) & 0xFF, uint32_t(c.shown)) << c.name << ", at column " << x;
        // Text over it: the words go over the picture, and the quarter stays black.
        fb->text[y / 16][x / 8] = 'A';
        EXPECT_EQ(pool_cell(*fb, xs, ys) & 0xFF, 0u) << c.name << " under text, at column " << x;
        fb->text[y / 16][x / 8] = 0;
    }
}
}  // namespace

TEST(TerminalCells, AQuarterShowsTheColourThatSpansItMostAsBrightAsItGlows) {
    for (int x : {0, 101, 627}) check_at(x);
}

TEST(TerminalCells, AtTheScreensRightEdgeAQuarterShowsTheSame) {
    for (int x : {632, 634}) check_at(x);
}
