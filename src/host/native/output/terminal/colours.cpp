#include "host/native/output/terminal/colours.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/shared/afterglow.h"

namespace {
// The terminal's named colour for a PC colour: the orders of red and blue differ.
int named_colour(int index) {
    static const int map[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    return map[index & 0x0F];
}

// A shown pixel value as a PC colour: a glow below half brightness shows as
// the dark twin of a bright colour, and a dark one goes out.
int pc_colour(uint8_t pixel) {
    const int index = pixel & 0x0F, level = pixel >> 4;
    if (level == 0 || level >= 8) return index;
    return index > 8 ? index - 8 : 0;
}

// The nearest colour of the 256-colour palette's cube or grey ramp, which
// every such terminal shows alike (the first 16 are the user's theme).
int nearest_256(uint32_t rgb) {
    static const int level[6] = {0, 95, 135, 175, 215, 255};
    auto nearest_level = [](int v) {
        int best = 0;
        for (int i = 1; i < 6; ++i)
            if (std::abs(level[i] - v) < std::abs(level[best] - v)) best = i;
        return best;
    };
    const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
    const int cr = nearest_level(r), cg = nearest_level(g), cb = nearest_level(b);
    auto distance = [&](int x, int y, int z) { return (x - r) * (x - r) + (y - g) * (y - g) + (z - b) * (z - b); };
    const int cube = distance(level[cr], level[cg], level[cb]);
    const int grey_step = std::clamp(((r + g + b) / 3 - 8 + 5) / 10, 0, 23), grey = 8 + 10 * grey_step;
    if (distance(grey, grey, grey) < cube) return 232 + grey_step;
    return 16 + 36 * cr + 6 * cg + cb;
}
}  // namespace

void make_colour_sequences(const terminal_colours& colours, colour_sequences& out) {
    // What each shown value is sent as, worked out once.
    auto seq = [](const std::vector<std::string>& table, int n) {
        return size_t(n) < table.size() ? table[size_t(n)] : std::string();
    };
    out.reset = colours.depth == colour_depth::none ? std::string() : "\033[0m";
    out.fg_resets = colours.depth == colour_depth::eight;
    out.longest = 0;
    for (int v = 0; v < 256; ++v) {
        std::string& fg = out.fg[v];
        std::string& bg = out.bg[v];
        const uint32_t rgb = shown_colour(uint8_t(v));
        const int named = named_colour(pc_colour(uint8_t(v)));
        char direct[48];
        switch (colours.depth) {
            case colour_depth::none: fg.clear(), bg.clear(); break;
            case colour_depth::direct:
                std::snprintf(direct, sizeof direct, "\033[38;2;%u;%u;%um", rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF);
                fg = direct;
                std::snprintf(direct, sizeof direct, "\033[48;2;%u;%u;%um", rgb >> 16, rgb >> 8 & 0xFF, rgb & 0xFF);
                bg = direct;
                break;
            case colour_depth::palette256:
                fg = seq(colours.fg, nearest_256(rgb)), bg = seq(colours.bg, nearest_256(rgb));
                break;
            case colour_depth::sixteen: fg = seq(colours.fg, named), bg = seq(colours.bg, named); break;
            case colour_depth::eight:
                // Bold brightens a foreground; a bright background falls back to its dark twin.
                // Bold is undone only by turning everything off, so each foreground starts there.
                fg = colours.reset + (named >= 8 ? colours.bold : std::string()) + seq(colours.fg, named & 7);
                bg = seq(colours.bg, named & 7);
                break;
        }
        out.longest = std::max(out.longest, fg.size() + bg.size());
    }
}
