// A long-persistence phosphor, as some monitors had: a pixel that goes dark
// glows on in its last colour, fading out over the set time. It belongs to the
// monitor alone: the framebuffer, snapshots and recordings never see it.
//
// A glowing pixel is shown as its colour index with a brightness of 1 to 15
// sixteenths in the high four bits; shown_colour turns any such value, or a
// plain index, into the colour to show.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/hardware/framebuffer.h"

class afterglow {
public:
    // ms: how long a pixel that goes dark takes to fade out; above 0.
    explicit afterglow(int ms);
    // Lays the glow over fb, the screen as it is at monotonic time now_ms: every
    // dark pixel that was lit less than ms ago. True while anything still glows.
    bool apply(framebuffer& fb, int64_t now_ms);
    // Forgets everything that glowed: a new mode starts dark.
    void clear();

private:
    const int ms_;
    struct pixel_state {
        uint8_t colour[max_screen_height][screen_width];  // last lit colour, 0 when dark
        int64_t lit_ms[max_screen_height][screen_width];   // when it was last lit
    };
    std::unique_ptr<pixel_state> state_;
};

// 0xRRGGBB of a shown pixel: a palette index, or one with a glow's brightness.
uint32_t shown_colour(uint8_t pixel);
