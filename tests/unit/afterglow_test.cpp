// The monitor's phosphor: what a pixel shows as time passes after it goes dark.
#include <gtest/gtest.h>

#include "platform/shared/afterglow.h"

namespace {
TEST(Afterglow, ADarkenedPixelFadesOverTheSetTimeInItsOwnColour) {
    auto fb = std::make_unique<framebuffer>();
    *fb = {};
    fb->graphics = true;
    fb->height = 480;
    afterglow glow(300);
    fb->pixels[10][20] = 2;  // green
    fb->pixels[11][20] = 14;
    EXPECT_FALSE(glow.apply(*fb, 1000)) << "lit pixels show as they are";
    EXPECT_EQ(fb->pixels[10][20], 2);

    struct step {
        int64_t at_ms;
        uint8_t shown;
    } steps[] = {
        {1000, 2 | 15 << 4},  // dark from now: nearly full brightness
        {1150, 2 | 8 << 4},   // half-way: half
        {1299, 2 | 1 << 4},   // the last sixteenth
        {1300, 0},            // gone
        {5000, 0},
    };
    for (const step& s : steps) {
        fb->pixels[10][20] = 0;
        fb->pixels[11][20] = 14;  // stays lit throughout
        const bool glowing = glow.apply(*fb, s.at_ms);
        EXPECT_EQ(fb->pixels[10][20], s.shown) << s.at_ms;
        EXPECT_EQ(fb->pixels[11][20], 14) << s.at_ms;
        EXPECT_EQ(glowing, s.shown != 0) << s.at_ms;
    }
    // Lit again, it starts over; a new mode starts dark.
    fb->pixels[10][20] = 4;
    glow.apply(*fb, 6000);
    fb->pixels[10][20] = 0;
    glow.apply(*fb, 6000);
    EXPECT_EQ(fb->pixels[10][20], 4 | 15 << 4);
    glow.clear();
    fb->pixels[10][20] = 0;
    glow.apply(*fb, 6001);
    EXPECT_EQ(fb->pixels[10][20], 0);
}

TEST(Afterglow, ShownColoursScaleThePaletteByTheGlow) {
    for (int c = 0; c < 16; ++c) EXPECT_EQ(shown_colour(uint8_t(c)), default_palette[c]) << c;
    EXPECT_EQ(shown_colour(2 | 8 << 4), 0x005500u);  // green 0xAA at half
    EXPECT_EQ(shown_colour(15 | 4 << 4), 0x3F3F3Fu);  // white 0xFF at a quarter
}
}  // namespace
