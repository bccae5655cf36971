// The screen as terminal output, through libchafa: sixel or kitty images, or
// quadrant symbols with the text layer laid over them as real characters.
// Each terminal row comes out on its own, so only rows that changed need to
// be sent again.
#pragma once
#include <chafa.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/hardware/framebuffer.h"
#include "host/native/output/terminal/tty.h"

// How a terminal is told colours, as its terminal database entry says.
enum class colour_depth { none, eight, sixteen, palette256, direct };
struct terminal_colours {
    colour_depth depth = colour_depth::none;
    // The sequences that set foreground and background colour n (up to 256 of
    // them in the terminal's own numbering), bold, and all attributes off.
    std::vector<std::string> fg, bg;
    std::string bold, reset;
};

class terminal_picture {
public:
    terminal_picture();
    ~terminal_picture();
    // How pictures are drawn: pixel mode (symbols, sixels or kitty) and colours.
    void set_modes(ChafaPixelMode pixels, const terminal_colours& colours, ChafaTermInfo* info);
    ChafaPixelMode pixel_mode() const { return pixel_mode_; }
    // The output that draws fb on a terminal of this size, a string a terminal
    // row (each with its own cursor move), or the too-small message. fb's band
    // generations (framebuffer.h) must say which bands changed since the last
    // picture composed.
    void compose(const framebuffer& fb, const tty_size& size, std::vector<std::string>& rows);

private:
    void compose_symbols(const framebuffer& fb, const tty_size& size, int shown_rows, std::vector<std::string>& rows);
    void compose_pixels(const framebuffer& fb, const tty_size& size, std::vector<std::string>& rows);
    // Notes which pixel rows (in blocks of 8 pixels) and text rows of fb differ from the last picture's.
    void find_changes(const framebuffer& fb);
    // The four quarter colours (shown pixel values, afterglow.h) of cell col of
    // terminal row k, of a picture cw x ch cells showing `height` pixel rows,
    // one byte a quarter.
    uint32_t pool_cell(const framebuffer& fb, int cw, int ch, int height, int k, int col) const;
    // Asks chafa, once for all of them, how to draw the cells in keys_ never seen before.
    void learn_looks();
    // One terminal row of the picture from its cells' keys.
    void print_row(const uint32_t* keys, int cw, int at_row, int left, std::string& out) const;
    // Keeps what changed of fb, so the last picture's screen is always at hand.
    void remember(const framebuffer& fb);
    // Text row r's words, over a picture cw cells wide from column left, on
    // terminal row at_row, whose cells' keys are `keys`. False, writing
    // nothing, when it has no words, or when a word would cover a cell that
    // shows part of the picture.
    bool overlay_text_row(const framebuffer& fb, std::string& out, int r, int at_row, int left, int cw,
                          const uint32_t* keys) const;
    // A chafa canvas of cw x ch cells in our modes; cell: the terminal's cell
    // size in pixels, for images, or 0.
    ChafaCanvas* new_canvas(ChafaPixelMode mode, int cw, int ch, const tty_size& cell) const;
    // cell: the terminal's cell size in pixels, for images; 0 for symbols.
    void print_canvas(ChafaPixelMode mode, int cw, int ch, const tty_size& cell, int top, int left,
                      const guint8* pixels, int width, int height, std::vector<std::string>& rows);

    ChafaTermInfo* term_info_ = nullptr;
    ChafaSymbolMap* symbols_ = nullptr;
    ChafaPixelMode pixel_mode_ = CHAFA_PIXEL_MODE_SYMBOLS;
    colour_depth depth_ = colour_depth::none;
    // What sets a shown pixel value (afterglow.h) as foreground, or as background.
    std::string fg_seq_[256], bg_seq_[256];
    std::string reset_seq_;
    std::vector<uint32_t> rgba_;
    std::vector<uint32_t> keys_;
    // What chafa makes of a cell of four quarter colours: a block picture has
    // few kinds of cell (background, a full bar, a few bar edges), so after
    // the first pictures chafa is hardly asked again.
    struct cell_look {
        gunichar symbol = ' ';
        uint8_t fg = 0, bg = 0;  // shown pixel values
    };
    std::unordered_map<uint32_t, cell_look> looks_;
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
    // By find_changes: blocks of 8 pixels changed in each pixel row, and text rows changed.
    uint64_t changed_[max_screen_height][2] = {};
    bool text_changed_[max_text_rows] = {};
    // The last scan's rows in use, and the screen's shape it was made for.
    int shown_rows_ = 0;
    struct {
        int text_rows = 0, cell_height = 0, height = 0;
    } shown_for_;
    // Every cell's key in the last symbols picture.
    std::vector<uint32_t> cell_keys_;
    std::vector<std::string> last_rows_;
};

// Text rows of fb down to the last that shows anything: a character, or a
// pixel other than the background.
int used_text_rows(const framebuffer& fb);
// "Pyrlan needs ...", wrapped to `cols` and centred, as rows of output.
void too_small_message(int need_cols, int need_rows, const tty_size& size, std::vector<std::string>& rows);
