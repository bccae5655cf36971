// The screen as terminal output, through libchafa: sixel or kitty images, or
// quadrant symbols with the text layer laid over them as real characters.
// Each terminal row comes out on its own, so only rows that changed need to
// be sent again.
#pragma once
#include <chafa.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/hardware/framebuffer.h"
#include "host/native/output/terminal/cells.h"
#include "host/native/output/terminal/colours.h"
#include "host/native/output/terminal/tty.h"

class terminal_picture {
public:
    terminal_picture();
    ~terminal_picture();
    // How pictures are drawn: pixel mode (symbols, sixels or kitty) and colours.
    void set_modes(ChafaPixelMode pixels, const terminal_colours& colours, ChafaTermInfo* info);
    // The output that draws fb on a terminal of this size, a string a terminal
    // row (each with its own cursor move), or the too-small message. Where it
    // builds on the last call's output, whole is false and changed lists the
    // rows that differ from it; else every row is to be drawn on a cleared
    // screen. fb's band generations (framebuffer.h) must say which bands
    // changed since the last picture composed.
    const std::vector<std::string>& compose(const framebuffer& fb, const tty_size& size, bool& whole,
                                            std::vector<int>& changed);

private:
    // Into last_rows_; true, with the rows that changed, when the layout is the last call's.
    bool compose_symbols(const framebuffer& fb, const tty_size& size, int shown_rows, std::vector<int>& changed);
    void compose_pixels(const framebuffer& fb, const tty_size& size, std::vector<std::string>& rows);
    // Notes which pixel rows and text rows of fb differ from the last picture's.
    void find_changes(const framebuffer& fb);
    // Which blocks of 8 pixels of fb's rows [y0, y1) differ from the last picture's (before remember).
    void changed_blocks(const framebuffer& fb, int y0, int y1, uint64_t blocks[2]) const;
    // One terminal row of the picture from its cells' keys.
    void print_row(const uint32_t* keys, int cw, int at_row, int left, std::string& out);
    // Keeps what changed of fb, so the last picture's screen is always at hand.
    void remember(const framebuffer& fb);
    // Text row r's words, over a picture cw cells wide from column left, on
    // terminal row at_row, whose cells' keys are `keys`. False, writing
    // nothing, when it has no words, or when a word would cover a cell that
    // shows part of the picture.
    bool overlay_text_row(const framebuffer& fb, std::string& out, int r, int at_row, int left, int cw,
                          const uint32_t* keys) const;
    // cell: the terminal's cell size in pixels, for images; 0 for symbols.
    void print_canvas(ChafaPixelMode mode, int cw, int ch, const tty_size& cell, int top, int left,
                      const guint8* pixels, int width, int height, std::vector<std::string>& rows);

    ChafaTermInfo* term_info_ = nullptr;
    ChafaSymbolMap* symbols_ = nullptr;
    ChafaPixelMode pixel_mode_ = CHAFA_PIXEL_MODE_SYMBOLS;
    colour_depth depth_ = colour_depth::none;
    colour_sequences seqs_;
    std::vector<char> row_room_;  // print_row's room to write in
    std::vector<uint32_t> rgba_;
    // The keys of the cells made again, for looks_ to learn.
    std::vector<uint32_t> keys_;
    cell_looks looks_;
    ChafaCanvas* canvas_ = nullptr;
    int canvas_cw_ = 0, canvas_ch_ = 0, canvas_cell_w_ = 0, canvas_cell_h_ = 0;
    ChafaPixelMode canvas_mode_used_ = CHAFA_PIXEL_MODE_SYMBOLS;

    // What the last symbols picture was made of, so unchanged rows are not made again.
    struct geometry {
        int cw = 0, ch = 0, shown_rows = 0, top = 0, left = 0, height = 0;
        bool operator==(const geometry&) const = default;
    };
    geometry last_geometry_;
    std::unique_ptr<framebuffer> last_;
    // The generation of the picture last_ holds, once it holds one.
    uint32_t last_generation_ = 0;
    bool last_known_ = false;
    // By find_changes: the pixel rows and the text rows changed.
    bool row_changed_[max_screen_height] = {};
    bool text_changed_[max_text_rows] = {};
    // Whether each text row of last_ (and so of fb, once remembered) shows a character.
    bool text_shows_[max_text_rows] = {};
    // The last scan's rows in use, and the screen's shape it was made for.
    int shown_rows_ = 0;
    struct {
        int text_rows = 0, cell_height = 0, height = 0;
    } shown_for_;
    // Where the last symbols picture's quarters fell across and down, and the
    // blocks of 8 pixels (two words) each cell column reads.
    std::vector<quarter_span> xs_, ys_;
    std::vector<uint64_t> column_blocks_;
    struct {
        int cw = 0, ch = 0, height = 0, cell_height = 0;
    } spans_for_;
    // Every cell's key in the last symbols picture.
    std::vector<uint32_t> cell_keys_;
    std::vector<std::string> last_rows_;
    std::string row_;  // a row printed again, before it is compared with the last
    // Images and messages; the too-small message last shown, if it was.
    std::vector<std::string> other_rows_, message_rows_;
};

// "Pyrlan needs ...", wrapped to `cols` and centred, as rows of output.
void too_small_message(int need_cols, int need_rows, const tty_size& size, std::vector<std::string>& rows);
