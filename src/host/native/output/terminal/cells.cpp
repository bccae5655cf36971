#include "host/native/output/terminal/cells.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "platform/shared/afterglow.h"

namespace {
uint32_t distance(uint32_t a, uint32_t b) {
    const int dr = int(a >> 16 & 0xFF) - int(b >> 16 & 0xFF), dg = int(a >> 8 & 0xFF) - int(b >> 8 & 0xFF),
              db = int(a & 0xFF) - int(b & 0xFF);
    return uint32_t(dr * dr + dg * dg + db * db);
}

// Quadrant symbols by which quarters are lit: 1 top left, 2 top right, 4 bottom left, 8 bottom right.
const gunichar quadrants[16] = {' ',    0x2598, 0x259D, 0x2580, 0x2596, 0x258C, 0x259E, 0x259B,
                                0x2597, 0x259A, 0x2590, 0x259C, 0x2584, 0x2599, 0x259F, 0x2588};
}  // namespace

uint32_t shown_rgba(uint8_t pixel) {
    const uint32_t c = shown_colour(pixel);
    return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);  // bytes R, G, B, A
}

int used_text_rows(const framebuffer& fb) {
    for (int r = fb.text_rows - 1; r >= 0; --r) {
        for (int c = 0; c < text_columns; ++c)
            if (visible_char(fb.text[r][c])) return r + 1;
        for (int y = r * fb.cell_height; y < (r + 1) * fb.cell_height && y < fb.height; ++y)
            for (int x = 0; x < screen_width; ++x)
                if (fb.pixels[y][x] != fb.background) return r + 1;
    }
    return 1;
}

void quarter_spans(int n, int m, int cell, std::vector<quarter_span>& spans) {
    spans.resize(size_t(n));
    for (int q = 0; q < n; ++q) {
        const int from = q * m / n, to = std::max(from + 1, (q + 1) * m / n);
        spans[size_t(q)] = {int16_t(from), int16_t(to), int16_t(from / cell), int16_t((to - 1) / cell)};
    }
}

namespace {
// Whether pixels [from, to) of rows [y0, y1) are all black or one value v
// with a colour (v 0: all black): the quarter then shows v, as the vote
// below would, and most quarters are that (the background, a bar's body, a
// thin bar beside black). A row of up to eight pixels is looked at as one word.
bool black_and_one(const framebuffer& fb, int y0, int y1, int from, int to, uint8_t& v) {
    v = 0;
    const int w = to - from;
    if (w <= 8 && from + 8 <= screen_width) {
        constexpr uint64_t low7 = 0x7F7F7F7F7F7F7F7Fu, high = 0x8080808080808080u;
        // The first w pixels' bytes of a word, in memory order whatever the byte order.
        static const std::array<uint64_t, 9> masks = [] {
            std::array<uint64_t, 9> m{};
            for (int n = 0; n <= 8; ++n) {
                uint8_t bytes[8] = {};
                std::memset(bytes, 0xFF, size_t(n));
                std::memcpy(&m[size_t(n)], bytes, 8);
            }
            return m;
        }();
        const uint64_t mask = masks[size_t(w)];
        // 0x80 in each byte of x that is 0, and nothing else.
        auto zero_bytes = [](uint64_t x) { return ~(((x & low7) + low7) | x | low7); };
        uint64_t all = 0;
        for (int y = y0; y < y1; ++y) {
            uint64_t p;
            std::memcpy(&p, &fb.pixels[y][from], 8);
            p &= mask;
            if (!p) continue;
            if (!all) {
                v = uint8_t(p >> (__builtin_ctzll(p) & ~7));
                all = v * 0x0101010101010101u;
            }
            if (((zero_bytes(p) | zero_bytes(p ^ all)) & high & mask) != (high & mask)) return false;
        }
    } else {
        for (int y = y0; y < y1; ++y)
            for (int x = from; x < to; ++x) {
                const uint8_t p = fb.pixels[y][x];
                if (!p) continue;
                if (!v) v = p;
                else if (p != v) return false;
            }
    }
    return !v || (v & 0x0F);
}
}  // namespace

// Two by two "pixels" per terminal cell: a quarter cell is lit in the colour
// that spans it most (see below), so a one-pixel bar is not averaged away.
// Quarters holding text stay black: the text goes over them as characters.
uint32_t pool_cell(const framebuffer& fb, const quarter_span* xs, const quarter_span* ys, bool under_text) {
    uint32_t key = 0;
    for (int i = 0; i < 2; ++i) {
        const int y0 = ys[i].from, y1 = ys[i].to;
        for (int j = 0; j < 2; ++j) {
            const int x0 = xs[j].from, x1 = xs[j].to, shift = 8 * (i * 2 + j);
            // Any text under it: the words go over the picture as characters, and
            // where a smaller picture has no room for a row's words, its glyphs would only smear.
            bool text = false;
            for (int r = ys[i].cell0; under_text && r <= ys[i].cell1 && !text; ++r)
                for (int c = xs[j].cell0; c <= xs[j].cell1 && !text; ++c) text = visible_char(fb.text[r][c]);
            if (text) continue;
            uint8_t one;
            if (black_and_one(fb, y0, y1, x0, x1, one)) {
                key |= uint32_t(one) << shift;
                continue;
            }
            // A quarter shows the colour that spans the most of it, across or
            // down, so a line through it (the axis, a bar) beats the short
            // ticks that cross it; then the one with most pixels. A glowing
            // pixel (afterglow.h) shows as bright as the brightest of its colour.
            int count[16] = {}, rows[16] = {};
            uint32_t columns[16] = {};
            uint8_t brightest[16] = {};
            for (int y = y0; y < y1; ++y) {
                unsigned in_row = 0;
                for (int x = x0; x < x1; ++x) {
                    const uint8_t p = fb.pixels[y][x], c = p & 0x0F, level = p >> 4 ? p >> 4 : 16;
                    ++count[c];
                    in_row |= 1u << c;
                    columns[c] |= 1u << std::min(x - x0, 31);
                    brightest[c] = std::max(brightest[c], level);
                }
                for (unsigned m = in_row & ~1u; m; m &= m - 1) ++rows[__builtin_ctz(m)];
            }
            const int w = x1 - x0, h = y1 - y0;
            int best = 0, best_span = 0;
            for (int c = 1; c < 16; ++c) {
                if (count[c] == 0) continue;
                const int span = std::max(__builtin_popcount(columns[c]) * h, rows[c] * w);
                if (best == 0 || span > best_span || (span == best_span && count[c] > count[best]))
                    best = c, best_span = span;
            }
            if (best == 0) continue;
            const uint32_t shown = brightest[best] == 16 ? uint32_t(best) : uint32_t(best | brightest[best] << 4);
            key |= shown << shift;
        }
    }
    return key;
}

ChafaCanvas* new_chafa_canvas(ChafaSymbolMap* symbols, ChafaPixelMode mode, int cw, int ch, const tty_size& cell) {
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, cw, ch);
    // An image is as many pixels as its cells really have (chafa takes 8x8 otherwise).
    if (cell.cell_w && cell.cell_h) chafa_canvas_config_set_cell_geometry(config, cell.cell_w, cell.cell_h);
    chafa_canvas_config_set_pixel_mode(config, mode);
    // Images carry their own colours, and the symbols' colours are sent by print_row.
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
    chafa_canvas_config_set_symbol_map(config, symbols);
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    // Every quarter cell is one colour already: the quickest search finds the exact symbol.
    chafa_canvas_config_set_work_factor(config, 0.0f);
    // Not every terminal honours the repeat-character sequence; tmux drops it.
    chafa_canvas_config_set_optimizations(config, CHAFA_OPTIMIZATION_REUSE_ATTRIBUTES);
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    return canvas;
}

void cell_looks::learn(const std::vector<uint32_t>& keys, colour_depth depth, ChafaSymbolMap* symbols) {
    std::vector<uint32_t> unseen;
    // Neighbours are mostly alike (background, a bar's body): one look-up a run.
    uint32_t before = 0;
    bool first = true;
    for (uint32_t k : keys) {
        if (!first && k == before) continue;
        first = false, before = k;
        if (!looks_.count(k)) {
            looks_[k] = cell_look{};
            unseen.push_back(k);
        }
    }
    if (unseen.empty()) return;
    // One row of cells, one for each new key, through chafa once.
    const int n = int(unseen.size()), width = n * 8;
    rgba_.assign(size_t(width) * 8, shown_rgba(0));
    for (int i = 0; i < n; ++i)
        for (int q = 0; q < 4; ++q) {
            const uint32_t colour = shown_rgba(uint8_t(unseen[size_t(i)] >> (8 * q)));
            for (int y = (q / 2) * 4; y < (q / 2) * 4 + 4; ++y)
                std::fill_n(&rgba_[size_t(y) * size_t(width) + size_t(i * 8 + (q % 2) * 4)], 4, colour);
        }
    ChafaCanvas* canvas = new_chafa_canvas(symbols, CHAFA_PIXEL_MODE_SYMBOLS, n, 1, tty_size{0, 0, 0, 0});
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, reinterpret_cast<const guint8*>(rgba_.data()),
                                 width, 8, width * 4);
    for (int i = 0; i < n; ++i) {
        const uint32_t key = unseen[size_t(i)];
        cell_look& look = looks_[key];
        if (depth == colour_depth::none) {
            // No colours: lit quarters are the symbol's ink.
            int lit = 0;
            for (int q = 0; q < 4; ++q)
                if (key >> (8 * q) & 0xFF) lit |= 1 << q;
            look.symbol = quadrants[lit];
            look.utf8_length = uint8_t(g_unichar_to_utf8(look.symbol, look.utf8));
            continue;
        }
        look.symbol = chafa_canvas_get_char_at(canvas, i, 0);
        look.utf8_length = uint8_t(g_unichar_to_utf8(look.symbol, look.utf8));
        gint fg = -1, bg = -1;
        chafa_canvas_get_colors_at(canvas, i, 0, &fg, &bg);
        if (fg < 0) fg = bg;
        if (bg < 0) bg = fg;
        // Back to the cell's own values, so each terminal gets them in its own colours.
        auto own = [key](gint rgb) {
            uint8_t best = uint8_t(key);  // one of its own even where chafa's colour is none of them
            for (int q = 0; q < 4; ++q) {
                const uint8_t v = uint8_t(key >> (8 * q));
                if (distance(shown_colour(v), uint32_t(rgb)) < distance(shown_colour(best), uint32_t(rgb))) best = v;
            }
            return best;
        };
        look.fg = own(fg), look.bg = own(bg);
    }
    chafa_canvas_unref(canvas);
}
