#include "host/native/output/terminal/picture.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace {
// No terminal is wider than this many cells in earnest; and more than this
// many pixels a screen pixel shows nothing more.
constexpr int max_cells = 1000;
constexpr int max_scale = 8;
// The smallest terminal that a sixel or kitty picture is any use in.
constexpr int min_pixel_cols = 20, min_pixel_rows = 6;
// Below half the text grid the block picture is a smear, and words no longer fit.
constexpr int min_symbol_cols = 40, min_symbol_rows = 12;
constexpr gunichar full_block = 0x2588;

void move(std::string& out, int row, int column) {
    char n[12];
    out += "\033[";
    out.append(n, std::to_chars(n, n + sizeof n, row).ptr);
    out += ';';
    out.append(n, std::to_chars(n, n + sizeof n, column).ptr);
    out += 'H';
}
}  // namespace

void too_small_message(int need_cols, int need_rows, const tty_size& size, std::vector<std::string>& rows) {
    char text[160];
    std::snprintf(text, sizeof text, "Pyrlan needs a terminal of at least %dx%d; this one is %dx%d.", need_cols,
                  need_rows, size.cols, size.rows);
    // Word by word into lines that fit.
    std::vector<std::string> lines(1);
    for (const char* p = text; *p;) {
        const char* end = std::strchr(p, ' ');
        if (!end) end = p + std::strlen(p);
        std::string word(p, end);
        while (int(word.size()) > size.cols) {
            if (!lines.back().empty()) lines.emplace_back();
            lines.back() = word.substr(0, size_t(size.cols));
            word.erase(0, size_t(size.cols));
            lines.emplace_back();
        }
        if (!lines.back().empty() && int(lines.back().size() + 1 + word.size()) > size.cols) lines.emplace_back();
        if (!lines.back().empty()) lines.back() += ' ';
        lines.back() += word;
        p = *end ? end + 1 : end;
    }
    const int shown = std::min(int(lines.size()), size.rows);
    const int top = std::max(1, (size.rows - shown) / 2 + 1);
    for (int i = 0; i < shown; ++i) {
        std::string row;
        move(row, top + i, std::max(1, (size.cols - int(lines[size_t(i)].size())) / 2 + 1));
        row += "\033[0m" + lines[size_t(i)];
        rows.push_back(row);
    }
}

terminal_picture::terminal_picture() : last_(std::make_unique<framebuffer>()) {
    symbols_ = chafa_symbol_map_new();
    // Quadrant blocks: each 8-pixel cell shows two bars 4 pixels apart as left and right halves.
    chafa_symbol_map_add_by_tags(symbols_, ChafaSymbolTags(CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID |
                                                            CHAFA_SYMBOL_TAG_QUAD | CHAFA_SYMBOL_TAG_HALF));
}

terminal_picture::~terminal_picture() {
    if (canvas_) chafa_canvas_unref(canvas_);
    chafa_symbol_map_unref(symbols_);
}

void terminal_picture::set_modes(ChafaPixelMode pixels, const terminal_colours& colours, ChafaTermInfo* info) {
    last_geometry_ = geometry{};  // nothing kept is any use in new modes
    looks_.clear();
    if (canvas_) chafa_canvas_unref(canvas_);
    canvas_ = nullptr;
    pixel_mode_ = pixels;
    term_info_ = info;
    depth_ = colours.depth;
    make_colour_sequences(colours, seqs_);  // worked out once
}

const std::vector<std::string>& terminal_picture::compose(const framebuffer& fb, const tty_size& size, bool& whole,
                                                         std::vector<int>& changed) {
    changed.clear();
    whole = true;
    find_changes(fb);
    // The scan for the last row that holds anything is kept while nothing changed from the row before it on.
    bool scan = shown_rows_ < 1 || fb.text_rows != shown_for_.text_rows || fb.cell_height != shown_for_.cell_height ||
                fb.height != shown_for_.height;
    for (int r = std::max(0, shown_rows_ - 1); r < fb.text_rows && !scan; ++r) scan = text_changed_[r];
    for (int y = std::max(0, shown_rows_ - 1) * fb.cell_height; y < fb.height && !scan; ++y)
        scan = row_changed_[y];
    if (scan) {
        shown_rows_ = used_text_rows(fb);
        shown_for_ = {fb.text_rows, fb.cell_height, fb.height};
    }
    const int shown_rows = shown_rows_;
    const std::vector<std::string>* rows = &last_rows_;
    // Pixels need the terminal to say how big its cells are; symbols do not.
    if (pixel_mode_ != CHAFA_PIXEL_MODE_SYMBOLS && size.cell_w && size.cell_h) {
        other_rows_.clear();
        if (size.cols < min_pixel_cols || size.rows < min_pixel_rows)
            too_small_message(min_pixel_cols, min_pixel_rows, size, other_rows_);
        else
            compose_pixels(fb, size, other_rows_);
        last_geometry_ = geometry{};
        message_rows_.clear();
        rows = &other_rows_;
    } else if (size.cols < min_symbol_cols || size.rows < min_symbol_rows) {
        // The same message again is nothing new to draw.
        other_rows_.clear();
        too_small_message(min_symbol_cols, min_symbol_rows, size, other_rows_);
        last_geometry_ = geometry{};
        whole = other_rows_ != message_rows_;
        if (whole) message_rows_ = other_rows_;
        rows = &message_rows_;
    } else {
        message_rows_.clear();
        whole = !compose_symbols(fb, size, shown_rows, changed);
    }
    remember(fb);
    return *rows;
}

// Which pixel rows and text rows differ from the last picture's.
void terminal_picture::find_changes(const framebuffer& fb) {
    // A band the screen has not drawn in since the last picture is the same, and not compared.
    for (int y = 0; y < fb.height; ++y) {
        const bool drawn = !last_known_ || fb_band_changed_since(fb, y / fb_band_rows, last_generation_);
        row_changed_[y] = drawn && std::memcmp(fb.pixels[y], last_->pixels[y], screen_width) != 0;
    }
    for (int r = 0; r < fb.text_rows; ++r) {
        text_changed_[r] = std::memcmp(fb.text[r], last_->text[r], sizeof fb.text[r]) != 0 ||
                           std::memcmp(fb.text_colour[r], last_->text_colour[r], sizeof fb.text_colour[r]) != 0;
        if (text_changed_[r]) text_shows_[r] = std::any_of(fb.text[r], fb.text[r] + text_columns, visible_char);
    }
}

// The blocks of 8 pixels that differ from the last picture's in any of pixel
// rows [y0, y1), as two words: the rows' differences gathered a word at a
// time (a loop the compiler does several words at once), then told apart.
void terminal_picture::changed_blocks(const framebuffer& fb, int y0, int y1, uint64_t blocks[2]) const {
    static_assert(screen_width % 8 == 0 && screen_width / 8 <= 128, "a row's blocks fit in two words");
    constexpr int n = screen_width / 8;
    uint64_t differ[n] = {};
    bool any = false;
    for (int y = y0; y < y1; ++y) {
        if (!row_changed_[y]) continue;
        any = true;
        for (int b = 0; b < n; ++b) {
            uint64_t now, then;
            std::memcpy(&now, &fb.pixels[y][b * 8], 8);
            std::memcpy(&then, &last_->pixels[y][b * 8], 8);
            differ[b] |= now ^ then;
        }
    }
    blocks[0] = blocks[1] = 0;
    if (!any) return;
    for (int b = 0; b < n; ++b) blocks[b / 64] |= uint64_t(differ[b] != 0) << (b % 64);
}

void terminal_picture::print_canvas(ChafaPixelMode mode, int cw, int ch, const tty_size& cell, int top, int left,
                                    const guint8* pixels, int width, int height, std::vector<std::string>& rows) {
    // A canvas is costly to make and the same band comes back picture after
    // picture: the last one is kept while its shape fits.
    if (!canvas_ || canvas_cw_ != cw || canvas_ch_ != ch || canvas_mode_used_ != mode ||
        canvas_cell_w_ != cell.cell_w || canvas_cell_h_ != cell.cell_h) {
        if (canvas_) chafa_canvas_unref(canvas_);
        canvas_ = new_chafa_canvas(symbols_, mode, cw, ch, cell);
        canvas_cw_ = cw, canvas_ch_ = ch, canvas_mode_used_ = mode;
        canvas_cell_w_ = cell.cell_w, canvas_cell_h_ = cell.cell_h;
    }
    ChafaCanvas* canvas = canvas_;
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, pixels, width, height, width * 4);
    GString* printed = chafa_canvas_print(canvas, term_info_);
    // Each row is drawn on its own: its own cursor move, attributes reset first.
    int row = 0;
    for (const char *line = printed->str, *end; *line; line = end + 1, ++row) {
        end = std::strchr(line, '\n');
        if (!end) end = line + std::strlen(line);
        std::string out;
        move(out, top + row, left);
        out += "\033[0m";
        out.append(line, size_t(end - line));
        rows.push_back(std::move(out));
        if (!*end) break;
    }
    g_string_free(printed, TRUE);
}

void terminal_picture::compose_pixels(const framebuffer& fb, const tty_size& size, std::vector<std::string>& rows) {
    // The whole screen at the 4:3 of a monitor, as the window shows it, and no bigger than twice the mode.
    const int shown_height = fb.height;
    const double aspect = 4.0 / 3.0;
    int pw = std::min({size.cols * size.cell_w, 2 * screen_width, max_cells * size.cell_w});
    int ph = int(pw / aspect);
    if (ph > size.rows * size.cell_h) ph = size.rows * size.cell_h, pw = int(ph * aspect);
    const int cw = std::clamp(pw / size.cell_w, 1, size.cols), ch = std::clamp(ph / size.cell_h, 1, size.rows);
    rgba_.resize(size_t(screen_width) * size_t(shown_height));
    for (int y = 0; y < shown_height; ++y)
        for (int x = 0; x < screen_width; ++x) rgba_[size_t(y) * screen_width + size_t(x)] = shown_rgba(fb.pixels[y][x]);
    const int top = (size.rows - ch) / 2 + 1, left = (size.cols - cw) / 2 + 1;
    print_canvas(pixel_mode_, cw, ch, size, top, left, reinterpret_cast<const guint8*>(rgba_.data()), screen_width,
                 shown_height, rows);
}

bool terminal_picture::compose_symbols(const framebuffer& fb, const tty_size& size, int shown_rows,
                                       std::vector<int>& changed) {
    // As big as the terminal allows in the screen's own shape (80 cells across
    // for each text row down), by any factor, not only whole ones.
    const double scale = std::min({double(size.cols) / text_columns, double(size.rows) / shown_rows, double(max_scale)});
    const int cw = std::clamp(int(text_columns * scale), 1, size.cols);
    const int ch = std::clamp(int(shown_rows * scale), 1, size.rows);
    const int top = (size.rows - ch) / 2 + 1, left = (size.cols - cw) / 2 + 1;
    // Only the cells whose own pixels or text changed since the last picture
    // are made again, and only the terminal rows that hold one are printed again.
    const geometry g{cw, ch, shown_rows, top, left, fb.height};
    // Kinds of cell are few, but the glow's shades multiply them: a memo grown
    // past any real picture's need starts again, with the picture made whole.
    const bool memo_full = looks_.size() > 65536;
    if (memo_full) looks_.clear();
    const bool same_layout = g == last_geometry_ && last_rows_.size() == size_t(ch) &&
                             cell_keys_.size() == size_t(cw) * size_t(ch) && !memo_full;
    if (!same_layout) {
        last_rows_.assign(size_t(ch), std::string());
        cell_keys_.assign(size_t(cw) * size_t(ch), 0);
    }
    const int height = std::min<int>(fb.height, shown_rows * fb.cell_height);
    // Where each quarter falls, and the blocks of 8 pixels each cell column reads.
    if (cw != spans_for_.cw || ch != spans_for_.ch || height != spans_for_.height ||
        fb.cell_height != spans_for_.cell_height) {
        quarter_spans(cw * 2, screen_width, cell_width, xs_);
        quarter_spans(ch * 2, height, fb.cell_height, ys_);
        column_blocks_.assign(size_t(cw) * 2, 0);
        for (int c = 0; c < cw; ++c)
            for (int blk = xs_[size_t(2 * c)].from / 8; blk <= (xs_[size_t(2 * c + 1)].to - 1) / 8; ++blk)
                column_blocks_[size_t(2 * c + blk / 64)] |= uint64_t(1) << (blk % 64);
        spans_for_ = {cw, ch, height, fb.cell_height};
    }
    // Text rows written on each terminal row: those whose middle it holds, the first with room.
    std::vector<int> first_on(size_t(ch) + 1, shown_rows);
    for (int r = shown_rows - 1; r >= 0; --r) first_on[size_t(int((r + 0.5) * ch / shown_rows))] = r;
    std::vector<int> redo;  // terminal rows to print again
    keys_.clear();
    for (int k = 0; k < ch; ++k) {
        const quarter_span* ys = &ys_[size_t(2 * k)];
        int r_end = first_on[size_t(k)];
        while (r_end < shown_rows && int((r_end + 0.5) * ch / shown_rows) == k) ++r_end;
        bool text = !same_layout;
        for (int r = ys[0].cell0; r <= ys[1].cell1 && !text; ++r) text = text_changed_[r];
        for (int r = first_on[size_t(k)]; r < r_end && !text; ++r) text = text_changed_[r];
        uint64_t changed[2] = {0, 0};
        if (!text) changed_blocks(fb, ys[0].from, ys[1].to, changed);
        if (!text && !changed[0] && !changed[1]) continue;
        bool differs = text;
        bool under_text = false;
        for (int r = ys[0].cell0; r <= ys[1].cell1 && !under_text; ++r) under_text = text_shows_[r];
        uint32_t* keys = &cell_keys_[size_t(k) * size_t(cw)];
        for (int c = 0; c < cw; ++c) {
            // Unless text changed, only cells with a block of 8 pixels that changed.
            if (!text && !(changed[0] & column_blocks_[size_t(2 * c)]) && !(changed[1] & column_blocks_[size_t(2 * c + 1)]))
                continue;
            const uint32_t key = pool_cell(fb, &xs_[size_t(2 * c)], ys, under_text);
            // A cell made again is all there may be to learn: the others' keys were learnt before.
            if (text || key != keys[c]) keys_.push_back(key);
            differs = differs || key != keys[c];
            keys[c] = key;
        }
        if (differs) redo.push_back(k);
    }
    looks_.learn(keys_, depth_, symbols_);
    for (int k : redo) {
        const uint32_t* keys = &cell_keys_[size_t(k) * size_t(cw)];
        print_row(keys, cw, top + k, left, row_);
        for (int r = first_on[size_t(k)]; r < shown_rows && int((r + 0.5) * ch / shown_rows) == k; ++r)
            if (overlay_text_row(fb, row_, r, top + k, left, cw, keys)) break;
        if (row_ == last_rows_[size_t(k)]) continue;
        last_rows_[size_t(k)].swap(row_);
        changed.push_back(k);
    }
    last_geometry_ = g;
    return same_layout;
}

void terminal_picture::remember(const framebuffer& fb) {
    for (int y = 0; y < fb.height; ++y)
        if (row_changed_[y]) std::memcpy(last_->pixels[y], fb.pixels[y], screen_width);
    for (int r = 0; r < fb.text_rows; ++r)
        if (text_changed_[r]) {
            std::memcpy(last_->text[r], fb.text[r], sizeof fb.text[r]);
            std::memcpy(last_->text_colour[r], fb.text_colour[r], sizeof fb.text_colour[r]);
        }
    last_generation_ = fb.generation;
    last_known_ = true;
}

void terminal_picture::print_row(const uint32_t* keys, int cw, int at_row, int left, std::string& out) {
    out.clear();
    move(out, at_row, left);
    out += "\033[0m";
    // Written through a pointer into room kept for it: a row is hundreds of small pieces.
    const size_t room = size_t(cw) * (seqs_.longest + sizeof(cell_looks::cell_look::utf8));
    if (row_room_.size() < room) row_room_.resize(room);
    char* p = row_room_.data();
    auto put = [&p](const std::string& s) {
        std::memcpy(p, s.data(), s.size());
        p += s.size();
    };
    int fg = -2, bg = -2;
    const cell_looks::cell_look* look_ptr = nullptr;
    for (int i = 0; i < cw; ++i) {
        if (i == 0 || keys[i] != keys[i - 1]) look_ptr = &looks_.at(keys[i]);
        const cell_looks::cell_look& look = *look_ptr;
        // Colours only where they change and show: a space shows no foreground,
        // a full block no background.
        if (look.symbol != ' ' && look.fg != fg) {
            fg = look.fg;
            put(seqs_.fg[fg]);
            if (seqs_.fg_resets) bg = -2;  // the reset before a bold foreground took the background too
        }
        if (look.symbol != full_block && look.bg != bg) {
            bg = look.bg;
            put(seqs_.bg[bg]);
        }
        std::memcpy(p, look.utf8, sizeof look.utf8);
        p += look.utf8_length;
    }
    out.append(row_room_.data(), size_t(p - row_room_.data()));
}

// The text layer's row r as real characters over the symbols. At a scale above
// 1 each run of words is written close together, centred where it stands, so
// it reads as words rather than letters spread apart.
bool terminal_picture::overlay_text_row(const framebuffer& fb, std::string& out, int r, int at_row, int left,
                                        int cw, const uint32_t* keys) const {
    const double sx = double(cw) / text_columns;
    struct run {
        int from, end, at;
    };
    run runs[text_columns];
    int n = 0;
    int free_from = left;  // the first terminal column no run has taken yet
    for (int c = 0; c < text_columns;) {
        // A run starts at a character that shows: blanks alone erase nothing a
        // picture shows under text (those cells are left black).
        if (!visible_char(fb.text[r][c])) {
            ++c;
            continue;
        }
        // A run ends at two blank cells running, or at a cell never written.
        int end = c + 1;
        while (end < text_columns && fb.text[r][end] &&
               !(!visible_char(fb.text[r][end]) && (end + 1 >= text_columns || !visible_char(fb.text[r][end + 1]))))
            ++end;
        const int length = end - c;
        // Centred on where the run stands scaled; a run with no room left beside
        // the one before it is left out rather than written over it.
        const int at = std::max(left + int(c * sx + (length * sx - length) / 2), free_from);
        if (at + length > left + cw) break;
        free_from = at + length + 1;
        // Where a smaller picture draws another row's picture here, the words would hide it: the row is left out.
        for (int i = c; i < end; ++i)
            if (visible_char(fb.text[r][i]) && keys[at - left + i - c] != 0) return false;
        runs[n++] = run{c, end, at};
        c = end;
    }
    if (n == 0) return false;  // a row with no words leaves its terminal row to the next that has some
    int colour = -1;
    for (int j = 0; j < n; ++j) {
        move(out, at_row, runs[j].at);
        for (int i = runs[j].from; i < runs[j].end; ++i) {
            const char t = fb.text[r][i];
            // A blank keeps the colour it finds: only the background shows.
            const int fg = visible_char(t) ? fb.text_colour[r][i] : colour < 0 ? 0 : colour;
            if (fg != colour) {
                out += seqs_.reset;
                out += seqs_.fg[fg & 0x0F];
                out += seqs_.bg[0];
                colour = fg;
            }
            out += visible_char(t) ? t : ' ';
        }
    }
    out += "\033[0m";
    return true;
}
