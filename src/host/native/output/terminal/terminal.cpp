// The screen in a terminal, on the presenter thread: the tty is taken and
// given back by tty.cpp, key bytes become keystrokes in keys.cpp, and the
// picture is drawn by picture.cpp. Only the rows that changed are sent, at
// most 30 pictures a second, never blocking on a slow terminal.
#include <chafa.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/hardware/adc/adc.h"
#include "platform/hardware/clock.h"
#include "platform/machine.h"
#include "platform/host.h"
#include "host/native/output/presenter.h"
#include "host/native/output/keys.h"
#include "host/native/output/terminal/picture.h"
#include "host/native/output/terminal/tty.h"

extern char** environ;

namespace {
// What the terminal that TERM names can do, as its terminal database entry says.
struct terminal_caps {
    bool known = false;   // in the database at all
    bool cursor = true;   // can place the cursor
    terminal_colours colours;
};
terminal_caps read_terminal_caps();  // at the end: the database's header takes many plain names
}  // namespace

bool terminal_output_possible() { return read_terminal_caps().cursor; }

namespace {
constexpr double min_gap_seconds = 1.0 / 30.0;
// All the asking takes at most this long, once, when the screen opens.
constexpr int query_ms = 100;

class terminal_backend : public presenter_backend {
public:
    explicit terminal_backend(terminal_format format) : format_(format) {}
    ~terminal_backend() override {
        if (term_info_) chafa_term_info_unref(term_info_);
        for (int fd : wake_)
            if (fd >= 0) ::close(fd);
    }

    bool start(std::string& error) override {
        caps_ = read_terminal_caps();
        if (!caps_.cursor) {
            const char* term = std::getenv("TERM");
            error = std::string("PYRLAN_DISPLAY=terminal: TERM=") + (term ? term : "") +
                    " cannot place the cursor; use window or none";
            return false;
        }
        if (!tty_start(adc_uses_stdin() || !isatty(0), error)) return false;
        if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
        term_info_ = chafa_term_db_detect(chafa_term_db_get_default(), environ);
        // One screen is little work: chafa's pool of threads would cost more than it saves.
        chafa_set_n_threads(1);
        return true;
    }

    void open() override {
        // Nothing is sent until the run has the foreground: in the background
        // the terminal's answers to the queries would go to the shell.
        tty_take("Pyrlan - " + adc_description());
        modes_chosen_ = false;
        drawn_ = false;
        pending_.clear();
        sent_ = 0;
        dirty_ = true;
        open_ = true;
    }

    void close() override {
        if (!open_) return;
        open_ = false;
        tty_give_back();
    }

    void read_input(input_queue& input) override {
        const double now = monotonic_seconds();
        if (!typed_.empty()) {
            decoder_.feed(reinterpret_cast<const unsigned char*>(typed_.data()), typed_.size(), now, input);
            typed_.clear();
        }
        // The last wait's poll says whether keys (or a hang-up) are there: no read when it saw nothing.
        const bool look = keys_seen_ != 0 || !keys_polled_;
        keys_seen_ = 0;
        if (open_ && tty_in_foreground() && look) {
            unsigned char buf[64];
            for (;;) {
                const ssize_t n = read(tty_keys(), buf, sizeof buf);
                if (n > 0) {
                    decoder_.feed(buf, size_t(n), now, input);
                    continue;
                }
                // VMIN 0 reads 0 when nothing waits; a hung-up terminal reports POLLHUP.
                pollfd p{tty_keys(), 0, 0};
                if (n == 0 && poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR))) input.ended();
                break;
            }
        }
        decoder_.tick(now, input);
    }

    void present(const framebuffer& fb, bool fresh) override {
        dirty_ = dirty_ || fresh;
        if (!open_ || !fb.graphics || !tty_in_foreground()) return;
        if (!modes_chosen_) {
            choose_modes();
            tty_send_title();
            modes_chosen_ = true;
        }
        if (!flush()) return;  // the last picture is still on its way out: this one is skipped
        const double now = monotonic_seconds();
        if (now - last_present_ < min_gap_seconds) return;
        // Taken only once a picture will go out, so a redraw asked for now is never lost.
        const bool whole = tty_take_redraw();
        const tty_size size = tty_current_size();
        const bool resized = size.cols != shown_size_.cols || size.rows != shown_size_.rows ||
                             size.cell_w != shown_size_.cell_w || size.cell_h != shown_size_.cell_h;
        if (!dirty_ && !whole && !resized) return;
        bool all = true;
        const std::vector<std::string>& rows = picture_.compose(fb, size, all, changed_);
        std::string out;
        if (whole || resized || all || !drawn_) {
            out = "\033[0m\033[2J";
            for (const std::string& r : rows) out += r;
        } else {
            // Only the rows that differ from what the terminal already shows.
            for (int i : changed_) out += rows[size_t(i)];
        }
        drawn_ = true;
        shown_size_ = size;
        dirty_ = false;
        last_present_ = now;
        if (out.empty()) return;
        pending_ = std::move(out);
        sent_ = 0;
        flush();
    }

    // A new picture is drawn once the gap after the last is over.
    double picture_due() const override { return open_ ? last_present_ + min_gap_seconds : 0.0; }

    // Keys, a hang-up and the program's pictures all wake the wait: on its
    // own it need only come back for a key sequence cut short, or to see the
    // foreground come back; so no wake-up between two pictures drawn.
    int idle_ms() const override { return open_ && tty_in_foreground() && !decoder_.waiting() ? 100 : 50; }

    void wait(int timeout_ms) override {
        // A picture skipped in the gap goes out when the gap is over, if no newer one comes first.
        if (dirty_ && open_) {
            const double left = last_present_ + min_gap_seconds - monotonic_seconds();
            if (left > 0) timeout_ms = std::min(int(left * 1000) + 1, timeout_ms);
        }
        pollfd p[2] = {{tty_keys(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
        keys_polled_ = sent_ >= pending_.size();
        if (!keys_polled_) p[0] = {tty_out(), POLLOUT, 0};
        if (poll(p, wake_[0] >= 0 ? 2 : 1, timeout_ms) < 0) keys_polled_ = false;  // a signal: look anyway
        if (keys_polled_) keys_seen_ = p[0].revents;
        // Wakes are single bytes: a read that does not fill the buffer has emptied the pipe.
        char drain[64];
        if (p[1].revents & POLLIN)
            while (read(wake_[0], drain, sizeof drain) == ssize_t(sizeof drain)) {
            }
    }

    void wake() override {
        if (wake_[1] >= 0) {
            const ssize_t w = write(wake_[1], "", 1);
            (void)w;
        }
    }

    void shut_down() override {
        close();
        tty_stop();
    }

private:
    // Sends what is pending without waiting; true when nothing is left.
    bool flush() {
        while (sent_ < pending_.size()) {
            const ssize_t w = write(tty_out(), pending_.data() + sent_, pending_.size() - sent_);
            if (w > 0) sent_ += size_t(w);
            else if (w < 0 && errno == EINTR) continue;
            else break;
        }
        return sent_ >= pending_.size();
    }

    // Images where the terminal shows them (by setting, by asking it, or by its
    // entry in chafa's terminal database); colours by the system's terminal
    // database, or by chafa's for a terminal that one does not know.
    void choose_modes() {
        ChafaPixelMode pixels = CHAFA_PIXEL_MODE_SYMBOLS;
        const bool db_kitty = chafa_term_info_have_seq(term_info_, CHAFA_TERM_SEQ_BEGIN_KITTY_IMMEDIATE_IMAGE_V1);
        const bool db_sixel = chafa_term_info_have_seq(term_info_, CHAFA_TERM_SEQ_BEGIN_SIXELS);
        switch (format_) {
            case terminal_format::kitty: pixels = CHAFA_PIXEL_MODE_KITTY; break;
            case terminal_format::sixel: pixels = CHAFA_PIXEL_MODE_SIXELS; break;
            case terminal_format::symbols: break;
            case terminal_format::automatic: {
                const tty_graphics asked = tty_query_graphics(query_ms, typed_);
                if (asked.kitty || db_kitty) pixels = CHAFA_PIXEL_MODE_KITTY;
                else if (asked.sixel || db_sixel) pixels = CHAFA_PIXEL_MODE_SIXELS;
                break;
            }
        }
        // A terminal that is not in the database, or is told to show images, gets the
        // standard sequences for them where its own entry has none.
        if (pixels != CHAFA_PIXEL_MODE_SYMBOLS) {
            ChafaTermInfo* fallback = chafa_term_db_get_fallback_info(chafa_term_db_get_default());
            chafa_term_info_supplement(term_info_, fallback);
            chafa_term_info_unref(fallback);
        }
        terminal_colours colours = caps_.colours;
        if (!caps_.known) {
            // The standard sequences at the depth chafa's database guesses.
            colours.depth = colour_depth::sixteen;
            if (chafa_term_info_have_seq(term_info_, CHAFA_TERM_SEQ_SET_COLOR_FGBG_DIRECT))
                colours.depth = colour_depth::direct;
            else if (chafa_term_info_have_seq(term_info_, CHAFA_TERM_SEQ_SET_COLOR_FGBG_256))
                colours.depth = colour_depth::palette256;
            colours.fg.clear(), colours.bg.clear();
            for (int n = 0; n < 256; ++n) {
                const bool wide = colours.depth != colour_depth::sixteen;
                colours.fg.push_back(n < 8 ? "\033[3" + std::to_string(n) + "m"
                                     : n < 16 && !wide ? "\033[9" + std::to_string(n - 8) + "m"
                                                        : "\033[38;5;" + std::to_string(n) + "m");
                colours.bg.push_back(n < 8 ? "\033[4" + std::to_string(n) + "m"
                                     : n < 16 && !wide ? "\033[10" + std::to_string(n - 8) + "m"
                                                        : "\033[48;5;" + std::to_string(n) + "m");
            }
        }
        picture_.set_modes(pixels, colours, term_info_);
    }

    terminal_format format_;
    terminal_caps caps_;
    ChafaTermInfo* term_info_ = nullptr;
    terminal_picture picture_;
    key_decoder decoder_;
    std::string typed_;
    int wake_[2] = {-1, -1};
    std::vector<int> changed_;  // rows of the picture that differ from the last shown
    bool drawn_ = false;        // a picture was drawn since the screen opened
    tty_size shown_size_{0, 0, 0, 0};
    std::string pending_;
    size_t sent_ = 0;
    double last_present_ = 0.0;
    bool dirty_ = false, open_ = false, modes_chosen_ = false;
    // Whether the last wait polled the keys, and what it saw there.
    bool keys_polled_ = false;
    short keys_seen_ = 0;
};
}  // namespace

display_output* make_terminal_output(std::string& error) {
    auto* t = new threaded_output(std::make_unique<terminal_backend>(machine().terminal));
    if (!t->start(error)) {
        delete t;
        return nullptr;
    }
    return t;
}

// The terminal database's header defines a macro for every capability name
// (lines, columns, ...), so it comes last, after every other use of such names.
#include <term.h>

namespace {
std::string collected;
int collect(int c) {
    collected += char(c);
    return c;
}

// A capability's string with its parameters filled in and its padding taken out.
std::string capability(const char* name, int parameter = 0) {
    char* s = tigetstr(name);
    if (!s || s == reinterpret_cast<char*>(-1)) return {};
    collected.clear();
    tputs(tiparm(s, parameter), 1, collect);
    return collected;
}

terminal_caps read_terminal_caps() {
    terminal_caps caps;
    const char* term = std::getenv("TERM");
    const char* colorterm = std::getenv("COLORTERM");
    const bool truecolor = colorterm && (!std::strcmp(colorterm, "truecolor") || !std::strcmp(colorterm, "24bit"));
    int status = 0;
    if (!term || !*term || setupterm(term, -1, &status) != 0) {
        caps.colours.depth = truecolor ? colour_depth::direct : colour_depth::sixteen;
        return caps;
    }
    caps.known = true;
    caps.cursor = tigetstr("cup") && tigetstr("cup") != reinterpret_cast<char*>(-1);
    const int colours = tigetnum("colors");
    const std::string fg0 = capability("setaf"), bg0 = capability("setab");
    terminal_colours& c = caps.colours;
    if (colours < 8 || fg0.empty() || bg0.empty()) c.depth = colour_depth::none;
    else if (truecolor || colours >= 1 << 24) c.depth = colour_depth::direct;
    else if (colours >= 256) c.depth = colour_depth::palette256;
    else if (colours >= 16) c.depth = colour_depth::sixteen;
    else c.depth = colour_depth::eight;
    if (c.depth != colour_depth::none) {
        for (int n = 0; n < std::min(colours, 256); ++n) {
            c.fg.push_back(capability("setaf", n));
            c.bg.push_back(capability("setab", n));
        }
        c.bold = capability("bold");
        c.reset = capability("sgr0");
    }
    del_curterm(cur_term);
    return caps;
}
}  // namespace
