// The window's picture: drawn in part, it is what drawn whole would be; at whole
// factors it is the blocks it always was; scaled sharp, one-pixel lines stay
// visible and even.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/shared/afterglow.h"
#include "host/native/output/window_picture.h"

namespace {
struct surface {
    int w, h, pitch;  // pitch in pixels, wider than w to catch rows written by the wrong stride
    std::vector<uint32_t> px;
    surface(int w_, int h_) : w(w_), h(h_), pitch(w_ + 7), px(size_t(pitch) * size_t(h_), 0x12345678u) {}
    uint32_t at(int x, int y) const { return px[size_t(y) * size_t(pitch) + size_t(x)]; }
    const uint32_t* row(int y) const { return &px[size_t(y) * size_t(pitch)]; }
    uint32_t* row(int y) { return &px[size_t(y) * size_t(pitch)]; }
    const std::vector<picture_rect>& draw(window_picture& p, const framebuffer& fb, bool whole) {
        return p.draw(fb, px.data(), pitch * 4, w, h, whole);
    }
};

// Pixels of row y that differ, compared a row at a time: the test runs at
// dozens of sizes, and under the sanitizers too.
int differing(const surface& p, const surface& q, int y) {
    if (!std::memcmp(p.row(y), q.row(y), size_t(p.w) * 4)) return 0;
    int n = 0;
    for (int x = 0; x < p.w; ++x) n += p.at(x, y) != q.at(x, y);
    return n;
}

std::unique_ptr<framebuffer> blank(int height) {
    auto fb = std::make_unique<framebuffer>();
    *fb = {};
    fb->graphics = true;
    fb->height = int16_t(height);
    return fb;
}

// As the screen's drawing does: a new generation, and the bands drawn in
// (here those that differ from before) marked with it.
void mark_drawn(framebuffer& fb, const framebuffer& before) {
    ++fb.generation;
    for (int y = 0; y < fb.height; ++y)
        if (std::memcmp(fb.pixels[y], before.pixels[y], screen_width)) fb.band_generation[y / fb_band_rows] = fb.generation;
}

// A spectrum screen as it moves: a frame and ticks that stay, bars that change
// height, a level bar, now and then a glowing pixel or a stray one far away.
void step(framebuffer& fb, uint32_t& seed, int n) {
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u, seed >> 8; };
    const int bottom = fb.height * 200 / 480, top = fb.height * 40 / 480;
    for (int x = 55; x <= 585; ++x) fb.pixels[top - 1][x] = fb.pixels[bottom + 1][x] = 1;
    for (int j = 0; j < 128; j += 8) fb.pixels[bottom + 3][60 + 4 * j] = 15;
    for (int j = 0; j < 128; ++j) {
        const int h = int(next() % uint32_t(bottom - top));
        for (int y = top; y <= bottom; ++y) fb.pixels[y][60 + 4 * j] = y > bottom - h ? 2 : 0;
    }
    for (int y = top; y <= bottom; ++y) fb.pixels[y][20] = next() % 3 ? 4 : uint8_t(4 | (next() % 15 + 1) << 4);
    if (n % 3 == 0) fb.pixels[next() % uint32_t(fb.height)][next() % 640] = uint8_t(next() % 256);
}

TEST(WindowPicture, DrawnInPartsItIsThePictureDrawnWholeAtEverySizeAndScaling) {
    struct size {
        int w, h;
    } sizes[] = {{640, 480}, {1280, 960}, {1600, 1200}, {1366, 768}, {1920, 1080}, {1000, 777},
                 {900, 400}, {1170, 877}, {500, 300}, {333, 250}, {641, 481}};
    for (window_scaling scaling : {window_scaling::sharp, window_scaling::whole})
        for (int height : {480, 350})
            for (const size& sz : sizes) {
                const std::string where = std::to_string(sz.w) + "x" + std::to_string(sz.h) + " mode height " +
                                          std::to_string(height) + (scaling == window_scaling::whole ? " whole" : " sharp");
                auto fb = blank(height);
                window_picture partial(scaling), whole(scaling);
                // shown: what the display has, only the rectangles sent copied from a.
                surface a(sz.w, sz.h), b(sz.w, sz.h), shown(sz.w, sz.h);
                uint32_t seed = 7;
                size_t sent = 0;
                auto before = blank(height);
                for (int n = 0; n < 12; ++n) {
                    *before = *fb;
                    step(*fb, seed, n);
                    // Lone pixels on both sides of where the columns compared together
                    // meet, and of where the changed columns' words meet, and two a few apart.
                    if (n % 2)
                        for (int x : {0, 15, 16, 47, 48, 63, 64, 333, 337, 623, 624, 639})
                            fb->pixels[(n * 37 + x) % height][x] ^= 9;
                    mark_drawn(*fb, *before);
                    const auto& rects = a.draw(partial, *fb, n == 0);
                    for (const picture_rect& r : rects) {
                        ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= sz.w && r.y + r.h <= sz.h)
                            << where;
                        sent += size_t(r.w) * size_t(r.h);
                        for (int y = r.y; y < r.y + r.h; ++y)
                            std::memcpy(shown.row(y) + r.x, a.row(y) + r.x, size_t(r.w) * 4);
                    }
                    b.draw(whole, *fb, true);
                    int differ = 0, not_sent = 0;
                    for (int y = 0; y < sz.h; ++y) {
                        differ += differing(a, b, y);
                        not_sent += differing(shown, b, y);
                    }
                    ASSERT_EQ(differ, 0) << where << ", picture " << n;
                    ASSERT_EQ(not_sent, 0) << where << ", picture " << n << ": drawn but not sent";
                }
                // Only part of the window was sent after the first picture.
                EXPECT_LT(sent, size_t(sz.w) * size_t(sz.h) * 6) << where;
                // Nothing changed: nothing drawn.
                EXPECT_TRUE(a.draw(partial, *fb, false).empty()) << where;
            }
}

TEST(WindowPicture, AtWholeFactorsEachPixelIsABlockAsBefore) {
    auto fb = blank(480);
    uint32_t seed = 3;
    step(*fb, seed, 0);
    struct size {
        window_scaling scaling;
        int w, h, k, left, top;
    } cases[] = {{window_scaling::sharp, 640, 480, 1, 0, 0},
                 {window_scaling::sharp, 1280, 960, 2, 0, 0},
                 {window_scaling::sharp, 1920, 1440, 3, 0, 0},
                 {window_scaling::whole, 1600, 1200, 2, 160, 120},
                 {window_scaling::whole, 1366, 768, 1, 363, 144}};
    for (const size& c : cases) {
        window_picture p(c.scaling);
        surface s(c.w, c.h);
        s.draw(p, *fb, true);
        int differ = 0;
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x) {
                const int sx = (x - c.left) / c.k, sy = (y - c.top) / c.k;
                const bool inside = x >= c.left && y >= c.top && sx < 640 && sy < 480;
                const uint32_t want = 0xFF000000u | (inside ? shown_colour(fb->pixels[sy][sx]) : 0);
                differ += s.at(x, y) != want;
            }
        EXPECT_EQ(differ, 0) << c.w << "x" << c.h;
    }
}

TEST(WindowPicture, SharpScalingKeepsEveryOnePixelLineVisibleAndEven) {
    // Green (00AA00) one-pixel bars every 4 columns and one-pixel rows every 6, on black.
    auto fb = blank(480);
    for (int y = 0; y < 480; ++y)
        for (int x = 60; x < 572; x += 4) fb->pixels[y][x] = 2;
    for (int y = 3; y < 480; y += 6)
        for (int x = 0; x < 640; ++x) fb->pixels[y][x] = fb->pixels[y][x] ? 2 : 1;  // blue (0000AA) rows
    for (auto [w, h] : std::vector<std::pair<int, int>>{{1024, 768}, {1440, 1080}, {1600, 1200}, {1170, 877}, {900, 675}}) {
        window_picture p(window_scaling::sharp);
        surface s(w, h);
        s.draw(p, *fb, true);
        const double scale = w / 640.0;
        // Across one shown row between blue rows: each bar's green, summed over the shown columns it falls on.
        const int y = int(5 * scale);
        for (int x = 60; x < 572; x += 4) {
            const int from = int(x * scale) - 1, to = int((x + 1) * scale) + 1;
            int sum = 0, peak = 0;
            for (int sx = from; sx <= to; ++sx) {
                const int g = int(s.at(sx, y) >> 8 & 0xFF);
                sum += g, peak = std::max(peak, g);
            }
            EXPECT_NEAR(sum, 0xAA * scale, 0xAA * scale * 0.02 + 2) << w << "x" << h << " bar at " << x;
            EXPECT_GE(peak, 0xAA / 2) << w << "x" << h << " bar at " << x;
        }
        // Down one shown column between bars: each blue row likewise.
        const int x = int(62 * scale);
        for (int row = 3; row < 480; row += 6) {
            const int from = int(row * scale) - 1, to = std::min(h - 1, int((row + 1) * scale) + 1);
            int sum = 0, peak = 0;
            for (int sy = from; sy <= to; ++sy) {
                const int b = int(s.at(x, sy) & 0xFF);
                sum += b, peak = std::max(peak, b);
            }
            EXPECT_NEAR(sum, 0xAA * scale, 0xAA * scale * 0.02 + 2) << w << "x" << h << " row " << row;
            EXPECT_GE(peak, 0xAA / 2) << w << "x" << h << " row " << row;
        }
    }
}

TEST(WindowPicture, SharpScalingShowsEachPixelTheMeanOfTheScreenItCovers) {
    // Runs of every length from 1 to 40 in every colour and some glows, so a
    // run's ends fall on every phase of every scale.
    for (int height : {480, 350}) {
        auto fb = blank(height);
        uint32_t seed = 5;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < 640;) {
                seed = seed * 1664525u + 1013904223u;
                const int run = int(seed >> 8) % 40 + 1;
                const uint8_t c = uint8_t(seed >> 20) % 5 ? uint8_t(seed >> 16) % 16 : uint8_t(seed >> 24);
                for (int i = 0; i < run && x < 640; ++i) fb->pixels[y][x++] = c;
            }
        for (auto [w, h] : std::vector<std::pair<int, int>>{{1440, 1080}, {1170, 877}, {1000, 750}, {700, 525}}) {
            window_picture p(window_scaling::sharp);
            surface s(w, h);
            s.draw(p, *fb, true);
            int shown_w, shown_h;
            picture_size(window_scaling::sharp, w, h, shown_w, shown_h);
            const int left = (w - shown_w) / 2, top = (h - shown_h) / 2;
            int wrong = 0;
            for (int y = 0; y < shown_h && wrong < 5; ++y) {
                const double y0 = double(y) * height / shown_h, y1 = double(y + 1) * height / shown_h;
                for (int x = 0; x < shown_w && wrong < 5; ++x) {
                    const double x0 = x * 640.0 / shown_w, x1 = (x + 1) * 640.0 / shown_w;
                    double mean[3] = {};
                    for (int sy = int(y0); sy < height && sy < y1; ++sy)
                        for (int sx = int(x0); sx < 640 && sx < x1; ++sx) {
                            const double area = (std::min(x1, sx + 1.0) - std::max(x0, double(sx))) *
                                                (std::min(y1, sy + 1.0) - std::max(y0, double(sy)));
                            const uint32_t c = shown_colour(fb->pixels[sy][sx]);
                            for (int k = 0; k < 3; ++k) mean[k] += area * double(c >> (16 - 8 * k) & 0xFF);
                        }
                    const uint32_t got = s.at(left + x, top + y);
                    for (int k = 0; k < 3; ++k) {
                        const double want = mean[k] / ((x1 - x0) * (y1 - y0));
                        // Shares are in 256ths, and each of the two mixes rounds down.
                        if (std::abs(double(got >> (16 - 8 * k) & 0xFF) - want) > 3.0) {
                            ADD_FAILURE() << w << "x" << h << " of a " << height << "-row screen: shown pixel (" << x
                                          << ", " << y << ") is " << std::hex << got << std::dec << ", channel " << k
                                          << " should be " << want;
                            ++wrong;
                            break;
                        }
                    }
                }
            }
        }
    }
}

TEST(WindowPicture, PictureSizeFillsTheRoomAt4To3OrKeepsWholeFactors) {
    struct row {
        window_scaling scaling;
        int w, h, shown_w, shown_h;
    } rows[] = {{window_scaling::sharp, 1366, 768, 1024, 768},   {window_scaling::sharp, 1920, 1080, 1440, 1080},
                {window_scaling::sharp, 1400, 928, 1237, 928},   {window_scaling::sharp, 390, 700, 390, 292},
                {window_scaling::whole, 1366, 768, 640, 480},    {window_scaling::whole, 1920, 1080, 1280, 960},
                {window_scaling::whole, 500, 300, 400, 300}};
    for (const row& r : rows) {
        int w = 0, h = 0;
        picture_size(r.scaling, r.w, r.h, w, h);
        EXPECT_EQ(w, r.shown_w) << r.w << "x" << r.h;
        EXPECT_EQ(h, r.shown_h) << r.w << "x" << r.h;
    }
}

TEST(WindowPicture, ScaleSettingIsSharpOrWholeElseOneLine) {
    const std::map<std::string, std::string>* env = nullptr;
    static const std::map<std::string, std::string>* current;
    auto lookup = [](const char* name) -> const char* {
        auto it = current->find(name);
        return it == current->end() ? nullptr : it->second.c_str();
    };
    struct row {
        const char* value;  // nullptr: unset
        bool ok;
        window_scaling scaling;
    } rows[] = {{nullptr, true, window_scaling::sharp},
                {"sharp", true, window_scaling::sharp},
                {"whole", true, window_scaling::whole},
                {"Whole", false, {}},
                {"", false, {}},
                {"2", false, {}}};
    for (const row& r : rows) {
        std::map<std::string, std::string> e;
        if (r.value) e["PYRLAN_SCALE"] = r.value;
        current = env = &e;
        machine_settings s;
        std::string error;
        EXPECT_EQ(parse_machine_settings(lookup, s, error), r.ok) << (r.value ? r.value : "unset");
        if (r.ok) EXPECT_EQ(s.scaling, r.scaling);
        else EXPECT_EQ(error, std::string("pyrlan: PYRLAN_SCALE=\"") + r.value + "\" is not valid; use sharp or whole");
    }
}
}  // namespace
