#include "host/native/output/terminal/picture.h"

#include "platform/shared/afterglow.h"

#include <algorithm>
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

void move(std::string& out, int row, int column) {
    out += "\033[" + std::to_string(row) + ";" + std::to_string(column) + "H";
}

uint32_t rgba(uint8_t pixel) {
    const uint32_t c = shown_colour(pixel);
    return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);  // bytes R, G, B, A
}

bool visible(char t) { return t > ' ' && t < 127; }

// The PC palette's nearest ANSI colour: the orders of red and blue differ.
int ansi16(int index) {
    static const int map[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
    return map[index & 0x0F];
}
}  // namespace

int used_text_rows(const framebuffer& fb) {
    for (int r = fb.text_rows - 1; r >= 0; --r) {
        for (int c = 0; c < text_columns; ++c)
            if (visible(fb.text[r][c])) return r + 1;
        for (int y = r * fb.cell_height; y < (r + 1) * fb.cell_height && y < fb.height; ++y)
            for (int x = 0; x < screen_width; ++x)
                if (fb.pixels[y][x] != fb.background) return r + 1;
    }
    return 1;
}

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

void terminal_picture::set_modes(ChafaPixelMode pixels, ChafaCanvasMode colours, ChafaTermInfo* info) {
    last_geometry_ = geometry{};  // nothing kept is any use in new modes
    looks_.clear();
    if (canvas_) chafa_canvas_unref(canvas_);
    canvas_ = nullptr;
    pixel_mode_ = pixels;
    canvas_mode_ = colours;
    term_info_ = info;
}

void terminal_picture::compose(const framebuffer& fb, const tty_size& size, std::vector<std::string>& rows) {
    rows.clear();
    const int shown_rows = used_text_rows(fb);
    // Pixels need the terminal to say how big its cells are; symbols do not.
    if (pixel_mode_ != CHAFA_PIXEL_MODE_SYMBOLS && size.cell_w && size.cell_h) {
        if (size.cols < min_pixel_cols || size.rows < min_pixel_rows)
            too_small_message(min_pixel_cols, min_pixel_rows, size, rows);
        else
            compose_pixels(fb, size, rows);
        return;
    }
    if (size.cols < min_symbol_cols || size.rows < min_symbol_rows) {
        too_small_message(min_symbol_cols, min_symbol_rows, size, rows);
        return;
    }
    compose_symbols(fb, size, shown_rows, rows);
}

ChafaCanvas* terminal_picture::new_canvas(ChafaPixelMode mode, int cw, int ch, const tty_size& cell) const {
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, cw, ch);
    // An image is as many pixels as its cells really have (chafa takes 8x8 otherwise).
    if (cell.cell_w && cell.cell_h) chafa_canvas_config_set_cell_geometry(config, cell.cell_w, cell.cell_h);
    chafa_canvas_config_set_pixel_mode(config, mode);
    chafa_canvas_config_set_canvas_mode(config, canvas_mode_);
    chafa_canvas_config_set_symbol_map(config, symbols_);
    chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
    // Every quarter cell is one colour already: the quickest search finds the exact symbol.
    chafa_canvas_config_set_work_factor(config, 0.0f);
    // Not every terminal honours the repeat-character sequence; tmux drops it.
    chafa_canvas_config_set_optimizations(config, CHAFA_OPTIMIZATION_REUSE_ATTRIBUTES);
    ChafaCanvas* canvas = chafa_canvas_new(config);
    chafa_canvas_config_unref(config);
    return canvas;
}

void terminal_picture::print_canvas(ChafaPixelMode mode, int cw, int ch, const tty_size& cell, int top, int left,
                                    const guint8* pixels, int width, int height, std::vector<std::string>& rows) {
    // A canvas is costly to make and the same band comes back picture after
    // picture: the last one is kept while its shape fits.
    if (!canvas_ || canvas_cw_ != cw || canvas_ch_ != ch || canvas_mode_used_ != mode ||
        canvas_cell_w_ != cell.cell_w || canvas_cell_h_ != cell.cell_h) {
        if (canvas_) chafa_canvas_unref(canvas_);
        canvas_ = new_canvas(mode, cw, ch, cell);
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
        for (int x = 0; x < screen_width; ++x) rgba_[size_t(y) * screen_width + size_t(x)] = rgba(fb.pixels[y][x]);
    const int top = (size.rows - ch) / 2 + 1, left = (size.cols - cw) / 2 + 1;
    print_canvas(pixel_mode_, cw, ch, size, top, left, reinterpret_cast<const guint8*>(rgba_.data()), screen_width,
                 shown_height, rows);
}

void terminal_picture::compose_symbols(const framebuffer& fb, const tty_size& size, int shown_rows,
                                       std::vector<std::string>& rows) {
    // As big as the terminal allows in the screen's own shape (80 cells across
    // for each text row down), by any factor, not only whole ones.
    const double scale = std::min({double(size.cols) / text_columns, double(size.rows) / shown_rows, double(max_scale)});
    const int cw = std::clamp(int(text_columns * scale), 1, size.cols);
    const int ch = std::clamp(int(shown_rows * scale), 1, size.rows);
    const int top = (size.rows - ch) / 2 + 1, left = (size.cols - cw) / 2 + 1;
    // Only the terminal rows that text rows changed since the last picture
    // fall in are made again; the others keep the output they had.
    const geometry g{cw, ch, shown_rows, top, left, fb.height};
    const bool same_layout = g == last_geometry_ && last_rows_.size() == size_t(ch);
    int first = 0, last = shown_rows - 1;
    if (same_layout) {
        while (first <= last && row_unchanged(fb, first)) ++first;
        while (last >= first && row_unchanged(fb, last)) --last;
    }
    if (first <= last) {
        const int k0 = first * ch / shown_rows, k1 = std::min(ch, ((last + 1) * ch + shown_rows - 1) / shown_rows);
        pool_quadrants(fb, cw, ch, shown_rows, k0, k1);
        learn_looks();
        if (!same_layout) last_rows_.assign(size_t(ch), std::string());
        for (int k = k0; k < k1; ++k)
            print_row(&keys_[size_t(k - k0) * size_t(cw)], cw, top + k, left, last_rows_[size_t(k)]);
        // Each text row is written on the terminal row through its middle; where
        // the picture is smaller than the text grid, the first row there has it.
        int taken = -1;
        for (int r = 0; r < shown_rows; ++r) {
            const int k = int((r + 0.5) * ch / shown_rows);
            if (k == taken || k < k0 || k >= k1) continue;
            taken = k;
            overlay_text_row(fb, last_rows_[size_t(k)], r, top + k, left, cw);
        }
        remember(fb, first, last);
        last_geometry_ = g;
    }
    rows = last_rows_;
}

bool terminal_picture::row_unchanged(const framebuffer& fb, int r) const {
    const int y0 = r * fb.cell_height, y1 = std::min<int>(y0 + fb.cell_height, fb.height);
    return std::memcmp(fb.text[r], last_->text[r], sizeof fb.text[r]) == 0 &&
           std::memcmp(fb.text_colour[r], last_->text_colour[r], sizeof fb.text_colour[r]) == 0 &&
           std::memcmp(fb.pixels[y0], last_->pixels[y0], size_t(y1 - y0) * screen_width) == 0;
}

void terminal_picture::remember(const framebuffer& fb, int first, int last) {
    const int y0 = first * fb.cell_height, y1 = std::min<int>((last + 1) * fb.cell_height, fb.height);
    std::memcpy(last_->pixels[y0], fb.pixels[y0], size_t(y1 - y0) * screen_width);
    for (int r = first; r <= last; ++r) {
        std::memcpy(last_->text[r], fb.text[r], sizeof fb.text[r]);
        std::memcpy(last_->text_colour[r], fb.text_colour[r], sizeof fb.text_colour[r]);
    }
}

// Two by two "pixels" per terminal cell: a quarter cell is lit in the most
// common colour of its lit pixels, so a one-pixel bar is not averaged away.
// Cells holding text stay black: the text goes over them as characters.
void terminal_picture::pool_quadrants(const framebuffer& fb, int cw, int ch, int shown_rows, int k0, int k1) {
    const int qw = cw * 2, qh = ch * 2;
    const int height = std::min<int>(fb.height, shown_rows * fb.cell_height);
    keys_.assign(size_t(cw) * size_t(k1 - k0), 0);
    for (int qy = k0 * 2; qy < k1 * 2; ++qy) {
        const int y0 = qy * height / qh, y1 = std::max(y0 + 1, (qy + 1) * height / qh);
        uint32_t* row = &keys_[size_t(qy / 2 - k0) * size_t(cw)];
        for (int qx = 0; qx < qw; ++qx) {
            const int x0 = qx * screen_width / qw, x1 = std::max(x0 + 1, (qx + 1) * screen_width / qw);
            // Any text under it: the words go over the picture as characters, and
            // where a smaller picture has no room for a row's words, its glyphs would only smear.
            bool text = false;
            for (int r = y0 / fb.cell_height; r <= (y1 - 1) / fb.cell_height && !text; ++r)
                for (int c = x0 / cell_width; c <= (x1 - 1) / cell_width && !text; ++c) text = visible(fb.text[r][c]);
            if (text) continue;
            // Counted by colour; a glowing pixel (afterglow.h) shows as bright as the brightest of its colour.
            int count[16] = {};
            uint8_t brightest[16] = {};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const uint8_t p = fb.pixels[y][x], c = p & 0x0F, level = p >> 4 ? p >> 4 : 16;
                    ++count[c];
                    brightest[c] = std::max(brightest[c], level);
                }
            int best = 0;
            for (int c = 1; c < 16; ++c)
                if (count[c] > 0 && (best == 0 || count[c] > count[best])) best = c;
            if (best == 0) continue;
            const uint32_t shown = brightest[best] == 16 ? uint32_t(best) : uint32_t(best | brightest[best] << 4);
            row[qx / 2] |= shown << (8 * ((qy % 2) * 2 + qx % 2));
        }
    }
}

void terminal_picture::learn_looks() {
    // Kinds of cell are few, but the glow's shades multiply them: a memo grown
    // past any real picture's need starts again rather than grow for ever.
    if (looks_.size() > 65536) looks_.clear();
    std::vector<uint32_t> unseen;
    for (uint32_t k : keys_)
        if (!looks_.count(k)) {
            looks_[k] = cell_look{};
            unseen.push_back(k);
        }
    if (unseen.empty()) return;
    // One row of cells, one for each new key, through chafa once.
    const int n = int(unseen.size()), width = n * 8;
    rgba_.assign(size_t(width) * 8, rgba(0));
    for (int i = 0; i < n; ++i)
        for (int q = 0; q < 4; ++q) {
            const uint32_t colour = rgba(uint8_t(unseen[size_t(i)] >> (8 * q)));
            for (int y = (q / 2) * 4; y < (q / 2) * 4 + 4; ++y)
                std::fill_n(&rgba_[size_t(y) * size_t(width) + size_t(i * 8 + (q % 2) * 4)], 4, colour);
        }
    ChafaCanvas* canvas = new_canvas(CHAFA_PIXEL_MODE_SYMBOLS, n, 1, tty_size{0, 0, 0, 0});
    chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED, reinterpret_cast<const guint8*>(rgba_.data()),
                                 width, 8, width * 4);
    for (int i = 0; i < n; ++i) {
        cell_look& look = looks_[unseen[size_t(i)]];
        look.symbol = chafa_canvas_get_char_at(canvas, i, 0);
        chafa_canvas_get_colors_at(canvas, i, 0, &look.fg, &look.bg);
        if (look.fg < 0) look.fg = look.bg;
        if (look.bg < 0) look.bg = look.fg;
    }
    chafa_canvas_unref(canvas);
}

void terminal_picture::print_row(const uint32_t* keys, int cw, int at_row, int left, std::string& out) const {
    out.clear();
    move(out, at_row, left);
    out += "\033[0m";
    int fg = -2, bg = -2;
    for (int i = 0; i < cw; ++i) {
        const cell_look& look = looks_.at(keys[i]);
        // Colours only where they change, as chafa itself would print them.
        if (look.fg != fg || look.bg != bg) {
            fg = look.fg, bg = look.bg;
            gchar seq[CHAFA_TERM_SEQ_LENGTH_MAX];
            gchar* end = seq;
            if (canvas_mode_ == CHAFA_CANVAS_MODE_TRUECOLOR)
                end = chafa_term_info_emit_set_color_fgbg_direct(term_info_, seq, guint8(fg >> 16), guint8(fg >> 8),
                                                                 guint8(fg), guint8(bg >> 16), guint8(bg >> 8),
                                                                 guint8(bg));
            else if (canvas_mode_ == CHAFA_CANVAS_MODE_INDEXED_256)
                end = chafa_term_info_emit_set_color_fgbg_256(term_info_, seq, guint8(fg), guint8(bg));
            else
                end = chafa_term_info_emit_set_color_fgbg_16(term_info_, seq, guint8(fg), guint8(bg));
            out.append(seq, size_t(end - seq));
        }
        gchar utf8[8];
        out.append(utf8, size_t(g_unichar_to_utf8(look.symbol, utf8)));
    }
}

// The text layer's row r as real characters over the symbols. At a scale above
// 1 each run of words is written close together, centred where it stands, so
// it reads as words rather than letters spread apart.
void terminal_picture::overlay_text_row(const framebuffer& fb, std::string& out, int r, int at_row, int left,
                                        int cw) const {
    const double sx = double(cw) / text_columns;
    int free_from = left;  // the first terminal column no run has taken yet
    int colour = -1;
    for (int c = 0; c < text_columns;) {
        // A run starts at a character that shows: blanks alone erase nothing a
        // picture shows under text (those cells are left black).
        if (!visible(fb.text[r][c])) {
            ++c;
            continue;
        }
        // A run ends at two blank cells running, or at a cell never written.
        int end = c + 1;
        while (end < text_columns && fb.text[r][end] &&
               !(!visible(fb.text[r][end]) && (end + 1 >= text_columns || !visible(fb.text[r][end + 1]))))
            ++end;
        const int length = end - c;
        // Centred on where the run stands scaled; a run with no room left beside
        // the one before it is left out rather than written over it.
        const int at = std::max(left + int(c * sx + (length * sx - length) / 2), free_from);
        if (at + length > left + cw) break;
        free_from = at + length + 1;
        move(out, at_row, at);
        for (int i = c; i < end; ++i) {
            const char t = fb.text[r][i];
            // A blank keeps the colour it finds: only the background shows.
            const int fg = visible(t) ? fb.text_colour[r][i] : colour < 0 ? 0 : colour;
            if (fg != colour) {
                char sgr[48];
                const uint32_t p = default_palette[fg];
                if (canvas_mode_ == CHAFA_CANVAS_MODE_TRUECOLOR)
                    std::snprintf(sgr, sizeof sgr, "\033[0;38;2;%u;%u;%u;48;2;0;0;0m", p >> 16, p >> 8 & 0xFF,
                                  p & 0xFF);
                else
                    std::snprintf(sgr, sizeof sgr, "\033[0;%d;40m", ansi16(fg));
                out += sgr;
                colour = fg;
            }
            out += visible(t) ? t : ' ';
        }
        c = end;
    }
    out += "\033[0m";
}
