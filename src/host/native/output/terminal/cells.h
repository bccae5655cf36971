// A terminal cell of the block picture: its four quarter colours by a vote
// over the screen's pixels under it (pool_cell), and what chafa makes of a
// cell of those colours, asked once for each kind of cell (cell_looks).
#pragma once
#include <chafa.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "platform/hardware/framebuffer.h"
#include "host/native/output/terminal/colours.h"
#include "host/native/output/terminal/tty.h"

// A character of the text layer that shows.
inline bool visible_char(char t) { return t > ' ' && t < 127; }
// A shown pixel value (afterglow.h) as the bytes R, G, B, A chafa takes.
uint32_t shown_rgba(uint8_t pixel);
// Text rows of fb down to the last that shows anything: a character, or a
// pixel other than the background.
int used_text_rows(const framebuffer& fb);
// Where a quarter cell falls on the screen, across or down: its pixels
// [from, to), never none, and the text cells [cell0, cell1] over them.
struct quarter_span {
    int16_t from, to, cell0, cell1;
};
// The spans of n quarters laid over m pixels, in text cells of `cell` pixels.
void quarter_spans(int n, int m, int cell, std::vector<quarter_span>& spans);
// The four quarter colours (shown pixel values, afterglow.h) of the cell
// whose quarters span xs[0..1] across and ys[0..1] down, one byte a
// quarter: the cell's key. under_text false says no text row under ys shows a
// character, so none is looked for.
uint32_t pool_cell(const framebuffer& fb, const quarter_span* xs, const quarter_span* ys, bool under_text = true);
// A chafa canvas of cw x ch cells in this pixel mode, drawing with these
// symbols; cell: the terminal's cell size in pixels, for images, or 0.
ChafaCanvas* new_chafa_canvas(ChafaSymbolMap* symbols, ChafaPixelMode mode, int cw, int ch, const tty_size& cell);

// What chafa makes of a cell of four quarter colours: a block picture has
// few kinds of cell (background, a full bar, a few bar edges), so after
// the first pictures chafa is hardly asked again.
class cell_looks {
public:
    struct cell_look {
        gunichar symbol = ' ';
        uint8_t fg = 0, bg = 0;  // shown pixel values
        char utf8[6] = {' '};    // the symbol as printed
        uint8_t utf8_length = 1;
    };
    void clear() { looks_.clear(); }
    size_t size() const { return looks_.size(); }
    // Asks chafa, once for all of them, how to draw the keys never seen before.
    // The memo grows with every new key: the caller clears it when it is big.
    void learn(const std::vector<uint32_t>& keys, colour_depth depth, ChafaSymbolMap* symbols);
    // A key learnt before.
    const cell_look& at(uint32_t key) const { return looks_.at(key); }

private:
    std::unordered_map<uint32_t, cell_look> looks_;
    std::vector<uint32_t> rgba_;
};
