// The screen in a terminal through libchafa: sixels or kitty images where the
// terminal has them, character symbols otherwise, with the text layer shown as
// real characters. The terminal is put back after every way of ending.
#include <chafa.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/adc/adc.h"
#include "platform/clock.h"
#include "platform/framebuffer.h"
#include "platform/keyboard.h"
#include "platform/output/output.h"

extern char** environ;

namespace {
// What restore_terminal puts back. Kept in plain statics so the signal
// handler can reach it; every call in restore_terminal is async-signal-safe.
int out_fd = 1, key_fd = 0;
termios saved_termios;
int saved_out_flags = -1;
volatile sig_atomic_t termios_changed = 0, screen_changed = 0, flags_changed = 0;
volatile sig_atomic_t resized = 1;

const char leave_sequence[] = "\033[0m\033[?25h\033[?1049l";

void write_all(const char* s, size_t n) {
    while (n > 0) {
        ssize_t w = write(out_fd, s, n);
        if (w > 0) {
            s += w;
            n -= size_t(w);
        } else if (w < 0 && errno != EINTR && errno != EAGAIN) {
            return;
        }
    }
}

void restore_terminal() {
    if (flags_changed) {
        fcntl(out_fd, F_SETFL, saved_out_flags);
        flags_changed = 0;
    }
    if (screen_changed) {
        write_all(leave_sequence, sizeof leave_sequence - 1);
        screen_changed = 0;
    }
    if (termios_changed) {
        tcsetattr(key_fd, TCSADRAIN, &saved_termios);
        termios_changed = 0;
    }
}

void on_fatal_signal(int sig) {
    restore_terminal();
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_resize(int) { resized = 1; }

// Registered before anything is changed, so no way out can skip it.
void register_restore() {
    static bool done = false;
    if (done) return;
    done = true;
    std::atexit(restore_terminal);
    struct sigaction sa {};
    sa.sa_handler = on_fatal_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);
    sa.sa_handler = on_resize;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &sa, nullptr);
}

class terminal_output : public display_output {
public:
    terminal_output() {
        term_info_ = chafa_term_db_detect(chafa_term_db_get_default(), environ);
        if (chafa_term_info_have_seq(term_info_, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1))
            pixel_mode_ = CHAFA_PIXEL_MODE_KITTY;
        else if (chafa_term_info_have_seq(term_info_, CHAFA_TERM_SEQ_BEGIN_SIXELS))
            pixel_mode_ = CHAFA_PIXEL_MODE_SIXELS;
        if (chafa_term_info_have_seq(term_info_, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
            canvas_mode_ = CHAFA_CANVAS_MODE_TRUECOLOR;
        else if (chafa_term_info_have_seq(term_info_, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
            canvas_mode_ = CHAFA_CANVAS_MODE_INDEXED_256;
        symbols_ = chafa_symbol_map_new();
        // Quadrant blocks: each 8-pixel cell shows two bars 4 pixels apart as left and right halves.
        chafa_symbol_map_add_by_tags(symbols_, ChafaSymbolTags(CHAFA_SYMBOL_TAG_SPACE | CHAFA_SYMBOL_TAG_SOLID |
                                                                CHAFA_SYMBOL_TAG_QUAD | CHAFA_SYMBOL_TAG_HALF));
    }

    ~terminal_output() override {
        shut_down();
        chafa_symbol_map_unref(symbols_);
        chafa_term_info_unref(term_info_);
    }

    bool start(std::string& error) {
        if (!isatty(out_fd)) {
            error = "PYRLAN_DISPLAY=terminal: standard output is not a terminal; use window or none";
            return false;
        }
        if (adc_uses_stdin() || !isatty(0)) {
            key_fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
            if (key_fd < 0) {
                error = "PYRLAN_DISPLAY=terminal: no terminal to read keys from (/dev/tty: " +
                        std::string(std::strerror(errno)) + ")";
                return false;
            }
        }
        register_restore();
        return true;
    }

    void open() override {
        std::fflush(stdout);
        if (tcgetattr(key_fd, &saved_termios) == 0) {
            termios raw = saved_termios;
            raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
            raw.c_iflag &= ~tcflag_t(IXON | ICRNL);
            raw.c_cc[VMIN] = 0;
            raw.c_cc[VTIME] = 0;
            termios_changed = 1;
            tcsetattr(key_fd, TCSADRAIN, &raw);
        }
        screen_changed = 1;
        write_all("\033[?1049h\033[?25l\033[0m\033[2J", 21);
        // A slow terminal must not hold up the frame loop: output waits in pending_ instead.
        saved_out_flags = fcntl(out_fd, F_GETFL);
        if (saved_out_flags != -1) {
            flags_changed = 1;
            fcntl(out_fd, F_SETFL, saved_out_flags | O_NONBLOCK);
        }
        pending_.clear();
        shown_generation_ = screen.generation - 1;
        resized = 1;
        open_ = true;
    }

    void close() override {
        if (!open_) return;
        open_ = false;
        if (flags_changed) {
            fcntl(out_fd, F_SETFL, saved_out_flags);
            flags_changed = 0;
        }
        // Finish what is half written, so no image sequence is left open.
        write_all(pending_.data() + sent_, pending_.size() - sent_);
        pending_.clear();
        restore_terminal();
    }

    void service() override {
        if (termios_changed) read_keys();
        if (open_) present();
    }

    void wait_for_input(int timeout_ms) override {
        pollfd p{key_fd, POLLIN, 0};
        poll(&p, 1, timeout_ms);
    }

    void shut_down() override {
        close();
        if (key_fd > 2) ::close(key_fd);
        key_fd = 0;
    }

private:
    void read_keys() {
        unsigned char buf[64];
        for (;;) {
            const ssize_t n = read(key_fd, buf, sizeof buf);
            if (n == 0) {
                // VMIN 0 reads 0 when nothing waits; a hung-up terminal reports POLLHUP.
                pollfd p{key_fd, 0, 0};
                if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) keyboard_input_ended();
                return;
            }
            if (n < 0) return;
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] == 3) keyboard_quit();  // Ctrl-C
                else keyboard_push(buf[i]);
            }
        }
    }

    // At most 30 pictures a second, each only when the screen or the terminal changed,
    // and never while the previous one is still on its way out.
    void present() {
        if (sent_ < pending_.size()) {
            const ssize_t w = write(out_fd, pending_.data() + sent_, pending_.size() - sent_);
            if (w > 0) sent_ += size_t(w);
            if (sent_ < pending_.size()) return;
        }
        const double now = monotonic_seconds();
        if (!resized && shown_generation_ == screen.generation) return;
        if (now - last_present_ < 1.0 / 30.0) return;
        std::string picture;
        compose(picture);
        pending_.swap(picture);
        sent_ = 0;
        shown_generation_ = screen.generation;
        last_present_ = now;
        const ssize_t w = write(out_fd, pending_.data(), pending_.size());
        if (w > 0) sent_ = size_t(w);
    }

    static void move(std::string& out, int row, int column) {
        out += "\033[" + std::to_string(row) + ";" + std::to_string(column) + "H";
    }

    void compose(std::string& out) {
        winsize ws{};
        if (ioctl(out_fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) ws = winsize{24, 80, 0, 0};
        const int cols = ws.ws_col, rows = ws.ws_row;
        const bool pixels = pixel_mode_ != CHAFA_PIXEL_MODE_SYMBOLS;
        if (resized) out += "\033[0m\033[2J";
        resized = 0;

        // Symbols: whole cells per text cell, so the text layer lines up with real characters.
        int cw = 0, ch = 0, scale = 0;
        const int text_rows = screen.text_rows;
        if (pixels) {
            const int cell_w = ws.ws_xpixel ? ws.ws_xpixel / cols : 10, cell_h = ws.ws_ypixel ? ws.ws_ypixel / rows : 20;
            int pw = cols * cell_w, ph = pw * 3 / 4;
            if (ph > rows * cell_h) ph = rows * cell_h, pw = ph * 4 / 3;
            cw = std::max(1, pw / cell_w);
            ch = std::max(1, ph / cell_h);
            if (cols < 20 || rows < 6) cw = 0;
        } else {
            scale = std::min(cols / text_columns, rows / text_rows);
            cw = text_columns * scale;
            ch = text_rows * scale;
        }
        if (cw == 0) {
            too_small(out, cols, rows, pixels);
            return;
        }
        const int top = (rows - ch) / 2 + 1, left = (cols - cw) / 2 + 1;

        ChafaCanvasConfig* config = chafa_canvas_config_new();
        chafa_canvas_config_set_geometry(config, cw, ch);
        chafa_canvas_config_set_pixel_mode(config, pixel_mode_);
        chafa_canvas_config_set_canvas_mode(config, canvas_mode_);
        chafa_canvas_config_set_symbol_map(config, symbols_);
        chafa_canvas_config_set_preprocessing_enabled(config, FALSE);
        // Not every terminal honours the repeat-character sequence; tmux drops it.
        chafa_canvas_config_set_optimizations(config, CHAFA_OPTIMIZATION_REUSE_ATTRIBUTES);
        ChafaCanvas* canvas = chafa_canvas_new(config);
        if (pixels) {
            rgba_.resize(size_t(screen_width) * size_t(screen.height));
            for (int y = 0; y < screen.height; ++y)
                for (int x = 0; x < screen_width; ++x) rgba_[size_t(y) * screen_width + size_t(x)] = rgba(screen.pixels[y][x]);
            chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                         reinterpret_cast<const guint8*>(rgba_.data()), screen_width, screen.height,
                                         screen_width * 4);
        } else {
            pool_quadrants(cw, ch);
            chafa_canvas_draw_all_pixels(canvas, CHAFA_PIXEL_RGBA8_UNASSOCIATED,
                                         reinterpret_cast<const guint8*>(rgba_.data()), cw * 8, ch * 8, cw * 8 * 4);
        }
        GString* printed = chafa_canvas_print(canvas, term_info_);
        // Each row carries its own text, so a picture cut short by a slow
        // terminal still shows whole rows.
        int row = 0;
        for (const char *line = printed->str, *end; *line; line = end + 1, ++row) {
            end = std::strchr(line, '\n');
            if (!end) end = line + std::strlen(line);
            move(out, top + row, left);
            out.append(line, size_t(end - line));
            if (!pixels && scale > 0 && row % scale == scale / 2) overlay_text_row(out, row / scale, top + row, left, scale);
            if (!*end) break;
        }
        g_string_free(printed, TRUE);
        chafa_canvas_unref(canvas);
        chafa_canvas_config_unref(config);
        out += "\033[0m";
    }

    static uint32_t rgba(uint8_t index) {
        const uint32_t c = default_palette[index & 0x0F];
        return 0xFF000000u | (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);  // bytes R, G, B, A
    }

    static bool has_text(int x, int y) {
        const char t = screen.text[y / screen.cell_height][x / cell_width];
        return t > ' ' && t < 127;
    }

    // Two by two "pixels" per terminal cell: a quarter cell is lit in the most
    // common colour of its lit pixels, so a one-pixel bar is not averaged away.
    // Cells holding text stay black: the text goes over them as characters.
    // Drawn at chafa's own 8x8 pixels a cell, so no resampling moves an edge.
    void pool_quadrants(int cw, int ch) {
        const int qw = cw * 2, qh = ch * 2, width = cw * 8;
        rgba_.assign(size_t(width) * size_t(ch * 8), rgba(0));
        for (int qy = 0; qy < qh; ++qy) {
            const int y0 = qy * screen.height / qh, y1 = (qy + 1) * screen.height / qh;
            for (int qx = 0; qx < qw; ++qx) {
                const int x0 = qx * screen_width / qw, x1 = (qx + 1) * screen_width / qw;
                if (has_text(x0, y0)) continue;
                int count[16] = {};
                for (int y = y0; y < y1; ++y)
                    for (int x = x0; x < x1; ++x) ++count[screen.pixels[y][x] & 0x0F];
                int best = 0;
                for (int c = 1; c < 16; ++c)
                    if (count[c] > 0 && (best == 0 || count[c] > count[best])) best = c;
                if (best == 0) continue;
                const uint32_t colour = rgba(uint8_t(best));
                for (int y = qy * 4; y < qy * 4 + 4; ++y)
                    std::fill_n(&rgba_[size_t(y) * size_t(width) + size_t(qx) * 4], 4, colour);
            }
        }
    }

    // The text layer's row r as real characters over the picture's symbols.
    void overlay_text_row(std::string& out, int r, int at_row, int left, int scale) {
        if (r >= screen.text_rows) return;
        int colour = -1, next_column = -1;
        for (int c = 0; c < text_columns; ++c) {
            const char t = screen.text[r][c];
            if (!t) continue;
            const int column = left + c * scale;
            if (column != next_column) move(out, at_row, column);
            next_column = column + 1;
            const bool visible = t > ' ' && t < 127;
            const int fg = visible ? screen.text_colour[r][c] : 0;
            if (fg != colour) {
                char sgr[48];
                const uint32_t p = default_palette[fg];
                if (canvas_mode_ == CHAFA_CANVAS_MODE_TRUECOLOR)
                    std::snprintf(sgr, sizeof sgr, "\033[0;38;2;%u;%u;%u;48;2;0;0;0m", p >> 16, p >> 8 & 0xFF, p & 0xFF);
                else
                    std::snprintf(sgr, sizeof sgr, "\033[0;%d;40m", ansi16(fg));
                out += sgr;
                colour = fg;
            }
            out += visible ? t : ' ';
        }
    }

    // The PC palette's nearest ANSI colour: the orders of red and blue differ.
    static int ansi16(int index) {
        static const int map[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
        return map[index & 0x0F];
    }

    static void too_small(std::string& out, int cols, int rows, bool pixels) {
        out += "\033[0m\033[2J";
        char msg[128];
        if (pixels)
            std::snprintf(msg, sizeof msg, "Pyrlan: the terminal is too small (%dx%d); make it at least 20x6.", cols, rows);
        else
            std::snprintf(msg, sizeof msg, "Pyrlan needs a terminal of at least %dx%d; this one is %dx%d.", text_columns,
                          screen.text_rows, cols, rows);
        std::string text = msg;
        if (int(text.size()) > cols) text.resize(size_t(std::max(cols, 0)));
        move(out, std::max(1, rows / 2), std::max(1, (cols - int(text.size())) / 2 + 1));
        out += text;
        resized = 1;  // keep the message fresh until the terminal grows
    }

    ChafaTermInfo* term_info_ = nullptr;
    ChafaSymbolMap* symbols_ = nullptr;
    ChafaPixelMode pixel_mode_ = CHAFA_PIXEL_MODE_SYMBOLS;
    ChafaCanvasMode canvas_mode_ = CHAFA_CANVAS_MODE_INDEXED_16;
    std::vector<uint32_t> rgba_;
    std::string pending_;
    size_t sent_ = 0;
    uint32_t shown_generation_ = 0;
    double last_present_ = 0.0;
    bool open_ = false;
};
}  // namespace

display_output* make_terminal_output(std::string& error) {
    auto* t = new terminal_output;
    if (!t->start(error)) {
        delete t;
        return nullptr;
    }
    return t;
}
