#include "host/native/output/terminal/picture.h"

#include "platform/shared/afterglow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

uint32_t distance(uint32_t a, uint32_t b) {
    const int dr = int(a >> 16 & 0xFF) - int(b >> 16 & 0xFF), dg = int(a >> 8 & 0xFF) - int(b >> 8 & 0xFF),
              db = int(a & 0xFF) - int(b & 0xFF);
    return uint32_t(dr * dr + dg * dg + db * db);
}

// Quadrant symbols by which quarters are lit: 1 top left, 2 top right, 4 bottom left, 8 bottom right.
const gunichar quadrants[16] = {' ',    0x2598, 0x259D, 0x2580, 0x2596, 0x258C, 0x259E, 0x259B,
                                0x2597, 0x259A, 0x2590, 0x259C, 0x2584, 0x2599, 0x259F, 0x2588};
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

void terminal_picture::set_modes(ChafaPixelMode pixels, const terminal_colours& colours, ChafaTermInfo* info) {
    last_geometry_ = geometry{};  // nothing kept is any use in new modes
    looks_.clear();
    if (canvas_) chafa_canvas_unref(canvas_);
    canvas_ = nullptr;
    pixel_mode_ = pixels;
    term_info_ = info;
    depth_ = colours.depth;
    // What each shown value is sent as, worked out once.
    auto seq = [](const std::vector<std::string>& table, int n) {
        return size_t(n) < table.size() ? table[size_t(n)] : std::string();
    };
    reset_seq_ = depth_ == colour_depth::none ? std::string() : "\033[0m";
    for (int v = 0; v < 256; ++v) {
        std::string& fg = fg_seq_[v];
        std::string& bg = bg_seq_[v];
        const uint32_t rgb = shown_colour(uint8_t(v));
        const int named = named_colour(pc_colour(uint8_t(v)));
        char direct[48];
        switch (depth_) {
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
    }
}

void terminal_picture::compose(const framebuffer& fb, const tty_size& size, std::vector<std::string>& rows) {
    rows.clear();
    find_changes(fb);
    // The scan for the last row that holds anything is kept while nothing changed from the row before it on.
    bool scan = shown_rows_ < 1 || fb.text_rows != shown_for_.text_rows || fb.cell_height != shown_for_.cell_height ||
                fb.height != shown_for_.height;
    for (int r = std::max(0, shown_rows_ - 1); r < fb.text_rows && !scan; ++r) scan = text_changed_[r];
    for (int y = std::max(0, shown_rows_ - 1) * fb.cell_height; y < fb.height && !scan; ++y)
        scan = (changed_[y][0] | changed_[y][1]) != 0;
    if (scan) {
        shown_rows_ = used_text_rows(fb);
        shown_for_ = {fb.text_rows, fb.cell_height, fb.height};
    }
    const int shown_rows = shown_rows_;
    // Pixels need the terminal to say how big its cells are; symbols do not.
    if (pixel_mode_ != CHAFA_PIXEL_MODE_SYMBOLS && size.cell_w && size.cell_h) {
        if (size.cols < min_pixel_cols || size.rows < min_pixel_rows)
            too_small_message(min_pixel_cols, min_pixel_rows, size, rows);
        else
            compose_pixels(fb, size, rows);
        last_geometry_ = geometry{};
    } else if (size.cols < min_symbol_cols || size.rows < min_symbol_rows) {
        too_small_message(min_symbol_cols, min_symbol_rows, size, rows);
        last_geometry_ = geometry{};
    } else {
        compose_symbols(fb, size, shown_rows, rows);
    }
    remember(fb);
}

// Which pixel rows (by blocks of 8 pixels) and text rows differ from the last picture's.
void terminal_picture::find_changes(const framebuffer& fb) {
    static_assert(screen_width % 8 == 0 && screen_width / 8 <= 128, "a row's blocks fit in two words");
    // A band the screen has not drawn in since the last picture is the same, and not compared.
    const bool by_band = last_known_ && fb.generation - last_generation_ < 1u << 30;
    for (int y = 0; y < fb.height; ++y) {
        uint64_t changed[2] = {0, 0};
        const bool drawn = !by_band || int32_t(fb.band_generation[y / fb_band_rows] - last_generation_) > 0;
        if (drawn && std::memcmp(fb.pixels[y], last_->pixels[y], screen_width) != 0)
            for (int b = 0; b < screen_width / 8; ++b) {
                uint64_t now, then;
                std::memcpy(&now, &fb.pixels[y][b * 8], 8);
                std::memcpy(&then, &last_->pixels[y][b * 8], 8);
                if (now != then) changed[b / 64] |= uint64_t(1) << (b % 64);
            }
        changed_[y][0] = changed[0], changed_[y][1] = changed[1];
    }
    for (int r = 0; r < fb.text_rows; ++r)
        text_changed_[r] = std::memcmp(fb.text[r], last_->text[r], sizeof fb.text[r]) != 0 ||
                           std::memcmp(fb.text_colour[r], last_->text_colour[r], sizeof fb.text_colour[r]) != 0;
}

ChafaCanvas* terminal_picture::new_canvas(ChafaPixelMode mode, int cw, int ch, const tty_size& cell) const {
    ChafaCanvasConfig* config = chafa_canvas_config_new();
    chafa_canvas_config_set_geometry(config, cw, ch);
    // An image is as many pixels as its cells really have (chafa takes 8x8 otherwise).
    if (cell.cell_w && cell.cell_h) chafa_canvas_config_set_cell_geometry(config, cell.cell_w, cell.cell_h);
    chafa_canvas_config_set_pixel_mode(config, mode);
    // Images carry their own colours, and the symbols' colours are sent by print_row.
    chafa_canvas_config_set_canvas_mode(config, CHAFA_CANVAS_MODE_TRUECOLOR);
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
    // Only the cells whose own pixels or text changed since the last picture
    // are made again, and only the terminal rows that hold one are printed again.
    const geometry g{cw, ch, shown_rows, top, left, fb.height};
    const bool same_layout = g == last_geometry_ && last_rows_.size() == size_t(ch) &&
                             cell_keys_.size() == size_t(cw) * size_t(ch);
    if (!same_layout) {
        last_rows_.assign(size_t(ch), std::string());
        cell_keys_.assign(size_t(cw) * size_t(ch), 0);
    }
    const int height = std::min<int>(fb.height, shown_rows * fb.cell_height), qh = ch * 2, qw = cw * 2;
    // Text rows written on each terminal row: those whose middle it holds, the first with room.
    std::vector<int> first_on(size_t(ch) + 1, shown_rows);
    for (int r = shown_rows - 1; r >= 0; --r) first_on[size_t(int((r + 0.5) * ch / shown_rows))] = r;
    std::vector<int> redo;  // terminal rows to print again
    keys_.clear();
    for (int k = 0; k < ch; ++k) {
        const int y0 = 2 * k * height / qh, y1 = std::max(y0 + 1, (2 * k + 2) * height / qh);
        int r_end = first_on[size_t(k)];
        while (r_end < shown_rows && int((r_end + 0.5) * ch / shown_rows) == k) ++r_end;
        bool text = !same_layout;
        for (int r = y0 / fb.cell_height; r <= (y1 - 1) / fb.cell_height && !text; ++r) text = text_changed_[r];
        for (int r = first_on[size_t(k)]; r < r_end && !text; ++r) text = text_changed_[r];
        uint64_t changed[2] = {0, 0};
        if (!text)
            for (int y = y0; y < y1; ++y) changed[0] |= changed_[y][0], changed[1] |= changed_[y][1];
        if (!text && !changed[0] && !changed[1]) continue;
        bool differs = text;
        uint32_t* keys = &cell_keys_[size_t(k) * size_t(cw)];
        for (int c = 0; c < cw; ++c) {
            if (!text) {
                // The cell's blocks of 8 pixels: any that changed?
                const int x0 = 2 * c * screen_width / qw, x1 = std::max(x0 + 1, (2 * c + 2) * screen_width / qw);
                bool any = false;
                for (int blk = x0 / 8; blk <= (x1 - 1) / 8 && !any; ++blk) any = changed[blk / 64] >> (blk % 64) & 1;
                if (!any) continue;
            }
            const uint32_t key = pool_cell(fb, cw, ch, height, k, c);
            differs = differs || key != keys[c];
            keys[c] = key;
        }
        if (!differs) continue;
        redo.push_back(k);
        keys_.insert(keys_.end(), keys, keys + cw);
    }
    learn_looks();
    for (int k : redo) {
        const uint32_t* keys = &cell_keys_[size_t(k) * size_t(cw)];
        print_row(keys, cw, top + k, left, last_rows_[size_t(k)]);
        for (int r = first_on[size_t(k)]; r < shown_rows && int((r + 0.5) * ch / shown_rows) == k; ++r)
            if (overlay_text_row(fb, last_rows_[size_t(k)], r, top + k, left, cw, keys)) break;
    }
    last_geometry_ = g;
    rows = last_rows_;
}

void terminal_picture::remember(const framebuffer& fb) {
    for (int y = 0; y < fb.height; ++y)
        if (changed_[y][0] | changed_[y][1]) std::memcpy(last_->pixels[y], fb.pixels[y], screen_width);
    for (int r = 0; r < fb.text_rows; ++r)
        if (text_changed_[r]) {
            std::memcpy(last_->text[r], fb.text[r], sizeof fb.text[r]);
            std::memcpy(last_->text_colour[r], fb.text_colour[r], sizeof fb.text_colour[r]);
        }
    last_generation_ = fb.generation;
    last_known_ = true;
}

// Two by two "pixels" per terminal cell: a quarter cell is lit in the colour
// that spans it most (see below), so a one-pixel bar is not averaged away.
// Quarters holding text stay black: the text goes over them as characters.
uint32_t terminal_picture::pool_cell(const framebuffer& fb, int cw, int ch, int height, int k, int col) const {
    const int qw = cw * 2, qh = ch * 2;
    uint32_t key = 0;
    for (int qy = k * 2; qy < k * 2 + 2; ++qy) {
        const int y0 = qy * height / qh, y1 = std::max(y0 + 1, (qy + 1) * height / qh);
        for (int qx = col * 2; qx < col * 2 + 2; ++qx) {
            const int x0 = qx * screen_width / qw, x1 = std::max(x0 + 1, (qx + 1) * screen_width / qw);
            // Any text under it: the words go over the picture as characters, and
            // where a smaller picture has no room for a row's words, its glyphs would only smear.
            bool text = false;
            for (int r = y0 / fb.cell_height; r <= (y1 - 1) / fb.cell_height && !text; ++r)
                for (int c = x0 / cell_width; c <= (x1 - 1) / cell_width && !text; ++c) text = visible(fb.text[r][c]);
            if (text) continue;
            // Most quarters are one colour (the background, a bar's body): that colour, as it glows.
            const uint8_t first = fb.pixels[y0][x0];
            bool one = true;
            for (int y = y0; y < y1 && one; ++y)
                for (int x = x0; x < x1 && one; ++x) one = fb.pixels[y][x] == first;
            if (one) {
                if (first & 0x0F) key |= uint32_t(first) << (8 * ((qy % 2) * 2 + qx % 2));
                continue;
            }
            // A quarter shows the colour that spans the most of it, across or
            // down, so a line through it (the axis, a bar) beats the short
            // ticks that cross it; then the one with most pixels. A glowing
            // pixel (afterglow.h) shows as bright as the brightest of its colour.
            int count[16] = {}, rows[16] = {};
            uint32_t columns[16] = {};
            uint8_t brightest[16] = {};
            for (int y = y0; y < y1; ++y) {
                unsigned in_row = 0;
                for (int x = x0; x < x1; ++x) {
                    const uint8_t p = fb.pixels[y][x], c = p & 0x0F, level = p >> 4 ? p >> 4 : 16;
                    ++count[c];
                    in_row |= 1u << c;
                    columns[c] |= 1u << std::min(x - x0, 31);
                    brightest[c] = std::max(brightest[c], level);
                }
                for (int c = 1; c < 16; ++c) rows[c] += in_row >> c & 1;
            }
            const int w = x1 - x0, h = y1 - y0;
            int best = 0, best_span = 0;
            for (int c = 1; c < 16; ++c) {
                if (count[c] == 0) continue;
                const int span = std::max(__builtin_popcount(columns[c]) * h, rows[c] * w);
                if (best == 0 || span > best_span || (span == best_span && count[c] > count[best]))
                    best = c, best_span = span;
            }
            if (best == 0) continue;
            const uint32_t shown = brightest[best] == 16 ? uint32_t(best) : uint32_t(best | brightest[best] << 4);
            key |= shown << (8 * ((qy % 2) * 2 + qx % 2));
        }
    }
    return key;
}

void terminal_picture::learn_looks() {
    // Kinds of cell are few, but the glow's shades multiply them: a memo grown
    // past any real picture's need starts again rather than grow for ever.
    if (looks_.size() > 65536) looks_.clear();
    std::vector<uint32_t> unseen;
    // Neighbours are mostly alike (background, a bar's body): one look-up a run.
    uint32_t before = 0;
    bool first = true;
    for (uint32_t k : keys_) {
        if (!first && k == before) continue;
        first = false, before = k;
        if (!looks_.count(k)) {
            looks_[k] = cell_look{};
            unseen.push_back(k);
        }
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
        const uint32_t key = unseen[size_t(i)];
        cell_look& look = looks_[key];
        if (depth_ == colour_depth::none) {
            // No colours: lit quarters are the symbol's ink.
            int lit = 0;
            for (int q = 0; q < 4; ++q)
                if (key >> (8 * q) & 0xFF) lit |= 1 << q;
            look.symbol = quadrants[lit];
            continue;
        }
        look.symbol = chafa_canvas_get_char_at(canvas, i, 0);
        gint fg = -1, bg = -1;
        chafa_canvas_get_colors_at(canvas, i, 0, &fg, &bg);
        if (fg < 0) fg = bg;
        if (bg < 0) bg = fg;
        // Back to the cell's own values, so each terminal gets them in its own colours.
        auto own = [key](gint rgb) {
            uint8_t best = 0;
            for (int q = 0; q < 4; ++q) {
                const uint8_t v = uint8_t(key >> (8 * q));
                if (distance(shown_colour(v), uint32_t(rgb)) < distance(shown_colour(best), uint32_t(rgb))) best = v;
            }
            return best;
        };
        look.fg = own(fg), look.bg = own(bg);
    }
    chafa_canvas_unref(canvas);
}

void terminal_picture::print_row(const uint32_t* keys, int cw, int at_row, int left, std::string& out) const {
    out.clear();
    move(out, at_row, left);
    out += "\033[0m";
    int fg = -2, bg = -2;
    const cell_look* look_ptr = nullptr;
    for (int i = 0; i < cw; ++i) {
        if (i == 0 || keys[i] != keys[i - 1]) look_ptr = &looks_.at(keys[i]);
        const cell_look& look = *look_ptr;
        // Colours only where they change, as chafa itself would print them.
        if (look.fg != fg || look.bg != bg) {
            fg = look.fg, bg = look.bg;
            out += fg_seq_[fg];
            out += bg_seq_[bg];
        }
        gchar utf8[8];
        out.append(utf8, size_t(g_unichar_to_utf8(look.symbol, utf8)));
    }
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
        // Where a smaller picture draws another row's picture here, the words would hide it: the row is left out.
        for (int i = c; i < end; ++i)
            if (visible(fb.text[r][i]) && keys[at - left + i - c] != 0) return false;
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
            const int fg = visible(t) ? fb.text_colour[r][i] : colour < 0 ? 0 : colour;
            if (fg != colour) {
                out += reset_seq_;
                out += fg_seq_[fg & 0x0F];
                out += bg_seq_[0];
                colour = fg;
            }
            out += visible(t) ? t : ' ';
        }
    }
    out += "\033[0m";
    return true;
}
