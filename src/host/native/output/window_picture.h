// The screen scaled into a window's 32-bit pixels (0xAARRGGBB), redrawing
// only what changed since the last picture it drew there.
//
// The picture stands in the middle at 4:3, black around it. Sharp scaling
// fills the window: each shown pixel is the mean of the screen pixels it
// covers, which is nearest-neighbour up to the next whole factor and then a
// smooth step down; a one-pixel bar keeps the same total brightness wherever
// it falls. At a whole factor of the mode, and with whole scaling, each pixel
// is a k x k block as before. Below 1x each shown pixel is the mean of the
// pixels it covers.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/hardware/framebuffer.h"
#include "platform/machine.h"

// Both modes fill a 4:3 monitor, as the 640x350 mode did on an EGA screen.
constexpr int shown_width = 640, shown_height = 480;

struct picture_rect {
    int x, y, w, h;
};

class window_picture {
public:
    explicit window_picture(window_scaling scaling);
    ~window_picture();

    // Draws screen (its pixel values as shown_colour reads them) into pixels,
    // w x h with pitch bytes a row. With everything, or when the size, the
    // mode or the pixels' address changed, it is drawn whole; else only the
    // shown rows and columns whose screen pixels differ from the last drawn,
    // looked for only in the bands that screen's band generations
    // (framebuffer.h) say were drawn in since.
    // Returns the rectangles drawn, for the window to send.
    const std::vector<picture_rect>& draw(const framebuffer& screen, uint32_t* pixels, int pitch, int w, int h,
                                          bool everything);

private:
    struct state;
    std::unique_ptr<state> s_;
};

// The largest picture at 4:3 in a room of w x h, as the window lays it out:
// whole factors of 640x480 with whole scaling (or where even 1x does not fit,
// the largest 4:3 that does), else the largest 4:3.
void picture_size(window_scaling scaling, int w, int h, int& shown_w, int& shown_h);
