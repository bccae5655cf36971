/*
 * Keeps pixels glowing after they go dark by writing their remembered colour back into the frame
 * at a falling brightness, which shown_colour later turns into RGB. Between calls only each
 * pixel's last lit colour and time are kept.
 */
#include "platform/shared/afterglow.h"

#include <array>

afterglow::afterglow(int ms) : ms_(ms), state_(std::make_unique<pixel_state>()) { clear(); }

void afterglow::clear() {
    for (auto& row : state_->colour) std::fill(std::begin(row), std::end(row), uint8_t(0));
}

// Needs plain indices in fb on each call: a glow value left over from the last one would count as
// lit and restart its own fade.
bool afterglow::apply(framebuffer& fb, int64_t now_ms) {
    bool glowing = false;
    for (int y = 0; y < fb.height; ++y) {
        uint8_t* shown = fb.pixels[y];
        uint8_t* colour = state_->colour[y];
        int64_t* lit = state_->lit_ms[y];
        for (int x = 0; x < screen_width; ++x) {
            if (shown[x]) {
                colour[x] = shown[x];
                lit[x] = now_ms;
            } else if (colour[x]) {
                const int64_t left = ms_ - (now_ms - lit[x]);
                if (left <= 0) {
                    colour[x] = 0;
                    continue;
                }
                // Brightness in sixteenths, rounded up so it lasts the whole time.
                const int64_t level = (left * 15 + ms_ - 1) / ms_;
                // With ms_ at 100 and 40 ms gone, left is 60 and level is (900 + 99) / 100 = 9, so
                // colour 2 becomes 0x92.
                shown[x] = uint8_t(colour[x] | level << 4);
                glowing = true;
            }
        }
    }
    return glowing;
}

uint32_t shown_colour(uint8_t pixel) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (int p = 0; p < 256; ++p) {
            const uint32_t c = default_palette[p & 0x0F];
            // High bits of 0 mean a plain index, shown at full strength, 16 of 16.
            const uint32_t level = p >> 4 ? uint32_t(p >> 4) : 16;
            t[size_t(p)] = ((c >> 16) * level / 16) << 16 | ((c >> 8 & 0xFF) * level / 16) << 8 | (c & 0xFF) * level / 16;
        }
        return t;
    }();
    return table[pixel];
}
