#include "host/native/output/window_picture.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/shared/afterglow.h"

namespace {
constexpr uint32_t opaque = 0xFF000000u;
// What changed is kept pixel by pixel, a bit a screen column: a bar that moves
// redraws its own few columns, not its neighbours'. Rows are compared first in
// tiles of 16 columns, and only a changed tile is looked at byte by byte.
constexpr int tile = 16, tiles = screen_width / tile, words = screen_width / 64;
static_assert(tiles * tile == screen_width && words * 64 == screen_width && 64 % tile == 0,
              "a row's columns are whole words of tiles");
static_assert(tile == 2 * sizeof(uint64_t), "a tile is compared as two words");

// A bit for each of the eight bytes of d that is not zero.
inline uint64_t nonzero_bytes(uint64_t d) {
    d |= d >> 4;
    d |= d >> 2;
    d |= d >> 1;
    // Each byte's low bit, gathered into the top byte in order; no two products meet.
    return (d & 0x0101010101010101u) * 0x0102040810204080u >> 56;
}

// Calls f(x0, x1) for each run of set columns in m, joining runs fewer than
// join columns apart: a few columns between are cheaper drawn than split.
template <class F>
void each_run(const uint64_t* m, int join, F f) {
    int x0 = -1, x1 = -1;
    for (int w = 0; w < words; ++w)
        for (uint64_t rest = m[w]; rest;) {
            const int a = __builtin_ctzll(rest), from = w * 64 + a;
            const uint64_t run = rest >> a;
            const int n = ~run ? __builtin_ctzll(~run) : 64 - a;
            rest = a + n >= 64 ? 0 : rest & ~uint64_t(0) << (a + n);
            if (x1 >= 0 && from - x1 <= join) {
                x1 = from + n - 1;
                continue;
            }
            if (x1 >= 0) f(x0, x1);
            x0 = from, x1 = from + n - 1;
        }
    if (x1 >= 0) f(x0, x1);
}

// p[0..8] all the same: the eight bytes from p equal those from p + 1.
inline bool nine_alike(const uint8_t* p) {
    uint64_t a, b;
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + 1, 8);
    return a == b;
}

// p and q mixed, w/256 of p: both red-blue and green in one multiply each.
inline uint32_t mix(uint32_t p, uint32_t q, uint32_t w) {
    const uint32_t v = 256 - w;
    const uint32_t rb = ((p & 0xFF00FFu) * w + (q & 0xFF00FFu) * v) >> 8 & 0xFF00FFu;
    const uint32_t g = ((p & 0xFF00u) * w + (q & 0xFF00u) * v) >> 8 & 0xFF00u;
    return opaque | rb | g;
}

// Where shown pixel i of n falls on m source pixels (n >= m): the first it
// covers and that one's share in 256ths, the rest from the next.
void coverage(int n, int m, std::vector<uint16_t>& first, std::vector<uint16_t>& share) {
    first.resize(size_t(n));
    share.resize(size_t(n));
    for (int i = 0; i < n; ++i) {
        // In units of 1/n of a source pixel: shown pixel i spans [i*m, (i+1)*m), source j [j*n, (j+1)*n).
        const int j = i * m / n, boundary = (j + 1) * n;
        first[size_t(i)] = uint16_t(j);
        share[size_t(i)] = (i + 1) * m <= boundary ? 256 : uint16_t(((boundary - i * m) * 256 + m / 2) / m);
    }
}
}  // namespace

void picture_size(window_scaling scaling, int w, int h, int& shown_w, int& shown_h) {
    const int k = std::min(w / shown_width, h / shown_height);
    if (scaling == window_scaling::whole && k >= 1) shown_w = shown_width * k, shown_h = shown_height * k;
    else if (w * 3 <= h * 4) shown_w = w, shown_h = w * 3 / 4;
    else shown_h = h, shown_w = h * 4 / 3;
}

struct window_picture::state {
    window_scaling scaling;
    // What the surface shows: its address and size, and the screen pixels last drawn there.
    uint32_t* pixels = nullptr;
    int pitch = 0, w = 0, h = 0, height = 0;
    uint8_t last[max_screen_height][screen_width];
    uint32_t last_generation = 0;  // the screen's generation that last holds
    // The layout: the picture's place, and which way it is scaled.
    int left = 0, top = 0, sw = 0, sh = 0, k = 0;
    enum class way { blocks, sharp, shrunk } how = way::blocks;
    uint32_t colours[256];
    uint64_t pairs[256];  // each colour twice, as two pixels side by side
    // Sharp: each shown column's and row's coverage.
    std::vector<uint16_t> col_first, col_share, row_first, row_share;
    std::vector<uint16_t> col_from;  // screen column j's first shown column, and sw past the last
    std::vector<picture_rect> drawn;

    uint32_t* row(int y) const { return reinterpret_cast<uint32_t*>(reinterpret_cast<char*>(pixels) + size_t(y) * size_t(pitch)); }

    void lay_out(const framebuffer& fb) {
        picture_size(scaling, w, h, sw, sh);
        left = (w - sw) / 2, top = (h - sh) / 2;
        k = std::min(sw / shown_width, sh / shown_height);
        if (sw < shown_width) how = way::shrunk;
        else if (scaling == window_scaling::whole || (sw == shown_width * k && sh == shown_height * k)) how = way::blocks;
        else how = way::sharp;
        if (how == way::sharp) {
            coverage(sw, screen_width, col_first, col_share);
            col_from.assign(screen_width + 1, uint16_t(sw));
            for (int x = sw - 1; x >= 0; --x) col_from[col_first[size_t(x)]] = uint16_t(x);
            coverage(sh, fb.height, row_first, row_share);
        }
    }

    // Screen row src's colour at shown column x, scaled across. A colour
    // mixed with itself is itself.
    uint32_t across(const uint8_t* src, int x) const {
        const int j = col_first[size_t(x)], a = col_share[size_t(x)];
        const uint8_t here = src[j];
        return a == 256 || here == src[j + 1] ? colours[here] : mix(colours[here], colours[src[j + 1]], uint32_t(a));
    }

    // Shown rows y0..y1, columns x0..x1 of the picture (not the window).
    void paint(const framebuffer& fb, int y0, int y1, int x0, int x1) {
        const size_t span = size_t(x1 - x0 + 1);
        if (how == way::blocks) {
            // Whole factors across; down, each shown row takes the nearest screen row.
            int last_src = -1;
            for (int y = y0; y <= y1; ++y) {
                const int src = y * fb.height / sh;
                uint32_t* out = row(top + y) + left;
                if (src == last_src) {
                    std::memcpy(out + x0, row(top + y - 1) + left + x0, span * 4);
                    continue;
                }
                last_src = src;
                // Ragged ends pixel by pixel; whole blocks between, at 2x two pixels in one store.
                const uint8_t* p = fb.pixels[src];
                int x = x0;
                for (; x <= x1 && x % k; ++x) out[x] = colours[p[x / k]];
                const int blocks_end = (x1 + 1) / k * k;
                if (k == 1)
                    for (; x < blocks_end; ++x) out[x] = colours[p[x]];
                else if (k == 2)
                    for (; x < blocks_end; x += 2) std::memcpy(out + x, &pairs[p[x / 2]], 8);
                else
                    for (; x < blocks_end; x += k) std::fill_n(out + x, k, colours[p[x / k]]);
                for (; x <= x1; ++x) out[x] = colours[p[x / k]];
            }
        } else if (how == way::sharp) {
            // Scaled across from the screen's rows, then down: a changed pixel
            // touches only its own rows, which are in the cache already.
            int last_whole = -1;  // the screen row the shown row above took unmixed
            for (int y = y0; y <= y1; ++y) {
                const int j = row_first[size_t(y)], b = row_share[size_t(y)];
                if (b == 256 && j == last_whole) {
                    std::memcpy(row(top + y) + left + x0, row(top + y - 1) + left + x0, span * 4);
                    continue;
                }
                last_whole = b == 256 ? j : -1;
                const uint8_t* p = fb.pixels[j];
                const uint8_t* q = b == 256 ? p : fb.pixels[j + 1];
                uint32_t* out = row(top + y) + left;
                for (int x = x0; x <= x1; ++x) {
                    // Nine screen pixels alike in the rows mixed (the background, a
                    // bar's body): the shown columns they cover are that colour.
                    const int i = col_first[size_t(x)];
                    if (i + 8 < screen_width && nine_alike(p + i) && (q == p || (q[i] == p[i] && nine_alike(q + i)))) {
                        const int end = std::min(int(col_from[size_t(i + 8)]), x1 + 1);
                        std::fill(out + x, out + end, colours[p[i]]);
                        x = end - 1;
                        continue;
                    }
                    const uint32_t c = across(p, x);
                    if (q == p) {
                        out[x] = c;
                        continue;
                    }
                    const uint32_t d = across(q, x);
                    out[x] = c == d ? c : mix(c, d, uint32_t(b));
                }
            }
        } else {
            // Smaller than the mode: each shown pixel is the mean of the pixels it covers.
            for (int y = y0; y <= y1; ++y) {
                const int sy0 = y * fb.height / sh, sy1 = std::max(sy0 + 1, (y + 1) * fb.height / sh);
                uint32_t* out = row(top + y) + left;
                for (int x = x0; x <= x1; ++x) {
                    const int sx0 = x * screen_width / sw, sx1 = std::max(sx0 + 1, (x + 1) * screen_width / sw);
                    unsigned r = 0, g = 0, b = 0, n = 0;
                    for (int sy = sy0; sy < sy1; ++sy)
                        for (int sx = sx0; sx < sx1; ++sx, ++n) {
                            const uint32_t c = colours[fb.pixels[sy][sx]];
                            r += c >> 16 & 0xFF, g += c >> 8 & 0xFF, b += c & 0xFF;
                        }
                    out[x] = opaque | (r / n) << 16 | (g / n) << 8 | b / n;
                }
            }
        }
    }

    // Shown rows (or columns) that screen rows (columns) a..b fall on: shown
    // pixel i covers source [i*m/n, (i+1)*m/n); one more on each side covers
    // every way's rounding.
    static void falls_on(int a, int b, int m, int n, int& o0, int& o1) {
        o0 = std::max(0, a * n / m - 1);
        o1 = std::min(n - 1, ((b + 1) * n + m - 1) / m);
    }
    // Whether shown row oy reads screen row y: exact for the sharp rows and
    // the blocks, so a row's change redraws no neighbour that does not show it.
    bool reads_row(int oy, int y, int height) const {
        if (how == way::sharp) {
            const int j = row_first[size_t(oy)];
            return j == y || (j + 1 == y && row_share[size_t(oy)] != 256);
        }
        if (how == way::blocks) return oy * height / sh == y;
        return true;
    }
    void shown_columns(int x0, int x1, int& o0, int& o1) const { falls_on(x0, x1, screen_width, sw, o0, o1); }
};

window_picture::window_picture(window_scaling scaling) : s_(std::make_unique<state>()) {
    s_->scaling = scaling;
    for (int i = 0; i < 256; ++i) {
        s_->colours[i] = opaque | shown_colour(uint8_t(i));
        s_->pairs[i] = uint64_t(s_->colours[i]) << 32 | s_->colours[i];
    }
}

window_picture::~window_picture() = default;

const std::vector<picture_rect>& window_picture::draw(const framebuffer& fb, uint32_t* pixels, int pitch, int w, int h,
                                                      bool everything) {
    state& s = *s_;
    s.drawn.clear();
    if (everything || pixels != s.pixels || pitch != s.pitch || w != s.w || h != s.h || fb.height != s.height) {
        s.pixels = pixels, s.pitch = pitch, s.w = w, s.h = h, s.height = fb.height;
        s.lay_out(fb);
        for (int y = 0; y < h; ++y) std::fill_n(s.row(y), w, opaque);
        if (s.sw < 1 || s.sh < 1) {
            s.height = -1;  // nothing drawn: the next picture is drawn whole
            s.drawn.push_back({0, 0, w, h});
            return s.drawn;
        }
        s.paint(fb, 0, s.sh - 1, 0, s.sw - 1);
        for (int y = 0; y < fb.height; ++y) std::memcpy(s.last[y], fb.pixels[y], screen_width);
        s.last_generation = fb.generation;
        s.drawn.push_back({0, 0, w, h});
        return s.drawn;
    }
    // Row by row, which columns changed, each run of them drawn again on the
    // shown rows that read that row. A band the screen has not drawn in since
    // the last picture is the same, and not compared. What is drawn is sent
    // as bands, where a few unchanged rows between two changed ones are
    // cheaper sent than split.
    const uint32_t since = s.last_generation;
    s.last_generation = fb.generation;
    constexpr int join = 4, gap = 16;
    int band_first = -1, band_last = -1, bx0 = s.sw, bx1 = -1;
    auto send = [&s, &band_first, &band_last, &bx0, &bx1] {
        s.drawn.push_back({s.left + bx0, s.top + band_first, bx1 - bx0 + 1, band_last - band_first + 1});
    };
    for (int y = 0; y < fb.height; ++y) {
        const uint8_t* now = fb.pixels[y];
        uint8_t* was = s.last[y];
        if (!fb_band_changed_since(fb, y / fb_band_rows, since) || !std::memcmp(now, was, screen_width)) continue;
        uint64_t m[words] = {};
        for (int t = 0; t < tiles; ++t) {
            uint64_t a[2], b[2];
            std::memcpy(a, now + t * tile, tile);
            std::memcpy(b, was + t * tile, tile);
            if (!((a[0] ^ b[0]) | (a[1] ^ b[1]))) continue;
            const uint64_t bits = nonzero_bytes(a[0] ^ b[0]) | nonzero_bytes(a[1] ^ b[1]) << 8;
            m[t * tile / 64] |= bits << (t * tile % 64);
        }
        std::memcpy(was, now, screen_width);
        int oy0, oy1;
        state::falls_on(y, y, fb.height, s.sh, oy0, oy1);
        while (oy0 <= oy1 && !s.reads_row(oy0, y, fb.height)) ++oy0;
        while (oy1 >= oy0 && !s.reads_row(oy1, y, fb.height)) --oy1;
        if (oy0 > oy1) continue;
        // Rows come in order, so a band only ever grows downwards.
        if (band_first >= 0 && oy0 - band_last > gap) {
            send();
            band_first = -1, bx0 = s.sw, bx1 = -1;
        }
        if (band_first < 0) band_first = oy0;
        band_last = std::max(band_last, oy1);
        each_run(m, join, [&](int x0, int x1) {
            int o0, o1;
            s.shown_columns(x0, x1, o0, o1);
            s.paint(fb, oy0, oy1, o0, o1);
            bx0 = std::min(bx0, o0), bx1 = std::max(bx1, o1);
        });
    }
    if (band_first >= 0) send();
    return s.drawn;
}
