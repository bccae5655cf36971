// The terminal's block picture: made again only where the screen changed, the
// rows it sends add up to what making it whole gives, at every size and colour
// depth, with words coming and going over the picture.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/native/output/terminal/picture.h"

namespace {
std::unique_ptr<framebuffer> blank() {
    auto fb = std::make_unique<framebuffer>();
    *fb = {};
    fb->graphics = true;
    fb->height = 480, fb->cell_height = 16, fb->text_rows = 30;
    return fb;
}

void write_text(framebuffer& fb, int row, int column, const std::string& words, uint8_t colour) {
    for (size_t i = 0; i < words.size(); ++i) {
        fb.text[row][size_t(column) + i] = words[i];
        fb.text_colour[row][size_t(column) + i] = colour;
    }
}

// A spectrum screen as it moves: a frame that stays, bars that change height,
// a glowing column, a stray pixel; and words: a title, a changing reading
// under the plot, now and then a word over the plot itself.
void step(framebuffer& fb, uint32_t& seed, int n) {
    const auto before = std::make_unique<framebuffer>(fb);
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
    const int top = 60, bottom = 380;
    for (int x = 55; x <= 585; ++x) fb.pixels[top - 1][x] = fb.pixels[bottom + 1][x] = 1;
    for (int j = 0; j < 128; ++j) {
        // Most bars stay: a picture changes a few columns, as the moving signals' do.
        if (n > 0 && next() % 8) continue;
        const int h = int(next() % uint32_t(bottom - top));
        for (int y = top; y <= bottom; ++y) fb.pixels[y][60 + 4 * j] = y > bottom - h ? 2 : 0;
    }
    for (int y = top; y <= bottom; ++y) fb.pixels[y][20] = next() % 3 ? 4 : uint8_t(4 | (next() % 15 + 1) << 4);
    if (n % 3 == 0) fb.pixels[next() % 480][next() % 640] = uint8_t(next() % 256);
    // Lone pixels either side of where the blocks compared together meet, and at the edges.
    if (n % 2)
        for (int x : {0, 7, 8, 63, 64, 511, 512, 519, 520, 631, 632, 639}) fb.pixels[(n * 37 + x) % 470][x] ^= 9;
    write_text(fb, 0, 30, "Spectrum", 15);
    char reading[32];
    std::snprintf(reading, sizeof reading, "Peak %5u Hz", unsigned(next() % 5000));
    write_text(fb, 26, 10, reading, uint8_t(7 + n % 2));
    // A word over the plot comes and goes, and the rows below the plot fill in late.
    write_text(fb, 10, 40, n % 4 < 2 ? "HOLD" : "    ", 14);
    if (n == 5) write_text(fb, 29, 0, "Esc quits", 7);
    ++fb.generation;
    for (int y = 0; y < fb.height; ++y)
        if (std::memcmp(fb.pixels[y], before->pixels[y], screen_width))
            fb.band_generation[y / fb_band_rows] = fb.generation;
}

terminal_colours colours_of(colour_depth depth) {
    terminal_colours c;
    c.depth = depth;
    const int n_colours = depth == colour_depth::sixteen ? 16 : depth == colour_depth::eight ? 8 : 0;
    for (int n = 0; n < n_colours; ++n) {
        c.fg.push_back("\033[" + std::to_string(n < 8 ? 30 + n : 90 + n - 8) + "m");
        c.bg.push_back("\033[" + std::to_string(n < 8 ? 40 + n : 100 + n - 8) + "m");
    }
    c.bold = "\033[1m";
    c.reset = "\033[0m";
    return c;
}

// Cells of the terminal rows' output that show a colour the rows never set:
// the cursor moves, colours (each kept as the parameters that set it, "" for
// the terminal's own) and characters are followed as a terminal would, and a
// space need only have its background set, a full block its foreground.
int cells_with_unset_colours(const std::vector<std::string>& rows, std::string& where) {
    int unset = 0;
    for (const std::string& row : rows) {
        std::string fg, bg;
        int at_row = 0, column = 0;
        for (size_t i = 0; i < row.size();) {
            if (row[i] == '\033' && i + 1 < row.size() && row[i + 1] == '[') {
                size_t end = i + 2;
                while (end < row.size() && !std::isalpha(static_cast<unsigned char>(row[end]))) ++end;
                const std::string params = row.substr(i + 2, end - i - 2);
                if (row[end] == 'H') {
                    std::sscanf(params.c_str(), "%d;%d", &at_row, &column);
                } else if (row[end] == 'm') {
                    if (params.empty() || params == "0") fg.clear(), bg.clear();
                    else if (params[0] == '4' || params.rfind("10", 0) == 0) bg = params;
                    else if (params != "1") fg = params;  // bold goes with the foreground after it
                }
                i = end + 1;
                continue;
            }
            size_t n = 1;  // the character's UTF-8 bytes
            while (i + n < row.size() && (static_cast<unsigned char>(row[i + n]) & 0xC0) == 0x80) ++n;
            const std::string ch = row.substr(i, n);
            const bool needs_fg = ch != " ", needs_bg = ch != "\u2588";
            if ((needs_fg && fg.empty()) || (needs_bg && bg.empty())) {
                if (!unset++) where = "row " + std::to_string(at_row) + " column " + std::to_string(column);
            }
            ++column;
            i += n;
        }
    }
    return unset;
}

TEST(TerminalPicture, TheRowsSentAddUpToThePictureMadeWhole) {
    // hold_shows: the word over the plot, centred where it stands scaled, falls on
    // cells under it alone; elsewhere it would cover the bars beside it, and is left out.
    const struct {
        tty_size size;
        bool hold_shows;
    } cases[] = {{{120, 40, 0, 0}, true},
                 {{200, 60, 0, 0}, true},
                 {{80, 25, 0, 0}, false},
                 {{40, 12, 0, 0}, false},
                 {{97, 33, 0, 0}, false}};
    for (colour_depth depth : {colour_depth::direct, colour_depth::sixteen, colour_depth::eight, colour_depth::none})
        for (const auto& [size, hold_shows] : cases) {
            const std::string where = std::to_string(size.cols) + "x" + std::to_string(size.rows) + " depth " +
                                      std::to_string(int(depth));
            auto fb = blank();
            terminal_picture partial;
            partial.set_modes(CHAFA_PIXEL_MODE_SYMBOLS, colours_of(depth), nullptr);
            std::vector<std::string> shown;  // what the terminal has: whole pictures, then the rows sent
            std::vector<int> changed;
            uint32_t seed = 11;
            size_t sent = 0;
            int wholes = 0;
            for (int n = 0; n < 16; ++n) {
                step(*fb, seed, n);
                bool whole = false;
                const std::vector<std::string>& rows = partial.compose(*fb, size, whole, changed);
                if (whole) {
                    ++wholes;
                    shown = rows;
                } else {
                    for (int k : changed) {
                        ASSERT_LT(size_t(k), shown.size()) << where;
                        shown[size_t(k)] = rows[size_t(k)];
                        sent += rows[size_t(k)].size();
                    }
                }
                terminal_picture fresh;
                fresh.set_modes(CHAFA_PIXEL_MODE_SYMBOLS, colours_of(depth), nullptr);
                std::vector<int> fresh_changed;
                bool fresh_whole = false;
                const std::vector<std::string>& expected = fresh.compose(*fb, size, fresh_whole, fresh_changed);
                ASSERT_TRUE(fresh_whole) << where;
                ASSERT_EQ(shown.size(), expected.size()) << where << ", picture " << n;
                for (size_t k = 0; k < expected.size(); ++k)
                    ASSERT_EQ(shown[k], expected[k]) << where << ", picture " << n << ", terminal row " << k;
                // Every colour a cell shows was set: sending a colour only where it
                // changes and shows leaves none to the terminal's own.
                std::string cell;
                if (depth != colour_depth::none) {
                    EXPECT_EQ(cells_with_unset_colours(shown, cell), 0) << where << ", picture " << n << ", first at " << cell;
                }
                // The word over the plot is written, on quarters left black for it, whenever it is there.
                bool hold = false;
                for (const std::string& row : shown) hold = hold || row.find("HOLD") != std::string::npos;
                if (hold_shows) {
                    EXPECT_EQ(hold, n % 4 < 2) << where << ", picture " << n;
                }
            }
            // Whole only at the first picture and where the words below the plot made it taller.
            EXPECT_EQ(wholes, 2) << where;
            EXPECT_GT(sent, 0u) << where;
            // A still screen sends nothing.
            bool whole = true;
            partial.compose(*fb, size, whole, changed);
            EXPECT_FALSE(whole) << where;
            EXPECT_TRUE(changed.empty()) << where;
        }
}
}  // namespace
