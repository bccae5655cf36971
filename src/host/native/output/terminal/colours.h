// How a terminal is told colours, as its terminal database entry says, and
// the sequences that show each of the screen's pixel values in them.
#pragma once
#include <string>
#include <vector>

enum class colour_depth { none, eight, sixteen, palette256, direct };
struct terminal_colours {
    colour_depth depth = colour_depth::none;
    // The sequences that set foreground and background colour n (up to 256 of
    // them in the terminal's own numbering), bold, and all attributes off.
    std::vector<std::string> fg, bg;
    std::string bold, reset;
};

// What sets each shown pixel value (afterglow.h) as foreground, or as
// background, on a terminal of these colours, and what turns them off.
struct colour_sequences {
    std::string fg[256], bg[256];
    std::string reset;
    bool fg_resets = false;  // each foreground turns everything off first, the background too
    size_t longest = 0;      // of a foreground and a background together
};
void make_colour_sequences(const terminal_colours& colours, colour_sequences& out);
