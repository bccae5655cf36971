#include "host/native/output/terminal/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/hardware/keyboard.h"

namespace {
// Everything the handlers touch: plain statics, lock-free atomics, and only
// async-signal-safe calls. Handlers run on whichever thread the signal finds,
// the presenter's among them.
int out_fd = 1, key_fd = 0;
termios saved_termios;
int saved_out_flags = -1;
std::atomic<int> wanted{0};    // the screen is meant to be ours
std::atomic<int> taken{0};     // and the terminal's state says so
std::atomic<int> redraw{1};
std::atomic<int> changing{0};  // a take or a give-back is under way
std::atomic<int> saved{0};     // saved_termios and saved_out_flags hold the user's settings
static_assert(std::atomic<int>::is_always_lock_free, "handlers may only touch lock-free atomics");
char title_sequence[256];
size_t title_length = 0;
// Messages written to standard error while the screen is ours, where that is
// the same terminal: they would land on the alternate screen and go with it.
// They are kept in held_fd and shown once the terminal is given back.
int held_fd = -1, stderr_fd = -1;
off_t held_shown = 0;
std::atomic<int> holding{0};

// The screen and title sequences, counted by the compiler so none is cut short.
constexpr char enter_sequence[] = "\033[22;2t\033[?1049h\033[?25l\033[0m\033[2J";
constexpr char leave_sequence[] = "\033[0m\033[?25h\033[?1049l\033[23;2t";
constexpr int give_up_ms = 200;

long now_ms() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return long(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Writes without blocking, waiting for room at most until the deadline.
void write_bounded(const char* s, size_t n, long deadline, int fd = out_fd) {
    while (n > 0) {
        const ssize_t w = write(fd, s, n);
        if (w > 0) {
            s += w;
            n -= size_t(w);
            continue;
        }
        if (w < 0 && errno != EINTR && errno != EAGAIN) return;
        const long left = deadline - now_ms();
        if (left <= 0) return;
        pollfd p{fd, POLLOUT, 0};
        poll(&p, 1, int(left));
    }
}

// Standard error back where it was, and what was written to it meanwhile shown there.
void show_held_messages() {
    if (!holding.exchange(0)) return;
    dup2(stderr_fd, 2);
    char buf[512];
    ssize_t n;
    while ((n = pread(held_fd, buf, sizeof buf, held_shown)) > 0) {
        write_bounded(buf, size_t(n), now_ms() + give_up_ms, 2);
        held_shown += n;
    }
}

// The signals whose handlers take or give back the terminal.
sigset_t terminal_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&set, sig);
    return set;
}

// Taking and giving back never overlap, though a handler may want one while
// the presenter does the other. None of those handlers can run on a thread
// that holds the guard (they wait for it on another thread, or until it is
// let go), so a holder is never cut short halfway; one that never lets go
// (a write stuck on the terminal) is waited for only so long, and then a take
// is left for later while a give-back goes on from the saved settings.
class change_guard {
public:
    change_guard() {
        const sigset_t held = terminal_signals();
        pthread_sigmask(SIG_BLOCK, &held, &before_);
        const long end = now_ms() + give_up_ms;
        while (!(owned_ = !changing.exchange(1)) && now_ms() < end) {
        }
    }
    ~change_guard() {
        if (owned_) changing = 0;
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
    }
    bool owned() const { return owned_; }

private:
    bool owned_;
    sigset_t before_;
};

bool foreground() {
    const pid_t owner = tcgetpgrp(key_fd);
    return owner == -1 || owner == getpgrp();
}

void take() {
    change_guard guard;
    // Left for later (tty_in_foreground) rather than done over another's half-done change.
    if (!guard.owned() || taken || !foreground()) return;
    // The user's settings, unless a give-back that was cut short has not put them back yet.
    if (!saved) {
        if (tcgetattr(key_fd, &saved_termios) != 0) return;
        saved_out_flags = fcntl(out_fd, F_GETFL);
        saved = 1;
    }
    termios raw = saved_termios;
    raw.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG | IEXTEN);
    raw.c_iflag &= ~tcflag_t(IXON | ICRNL);
    // Pictures place the cursor and write no newline: output goes out as it is,
    // not through the kernel's byte-by-byte output processing.
    raw.c_oflag &= ~tcflag_t(OPOST);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    // Now, not once output has drained: a terminal that reads nothing must not hold us here.
    tcsetattr(key_fd, TCSANOW, &raw);
    if (saved_out_flags != -1) fcntl(out_fd, F_SETFL, saved_out_flags | O_NONBLOCK);
    taken = 1;
    redraw = 1;
    const long deadline = now_ms() + give_up_ms;
    write_bounded(enter_sequence, sizeof enter_sequence - 1, deadline);
    write_bounded(title_sequence, title_length, deadline);
    if (held_fd >= 0 && !holding.exchange(1)) dup2(held_fd, 2);
}

void give_back() {
    change_guard guard;
    // Whether or not a take finished: once it saved anything, it may have changed the terminal.
    if (!saved) return;
    if (taken.exchange(0)) {
        // Output is still non-blocking here: a terminal that reads nothing cannot hold us.
        write_bounded(leave_sequence, sizeof leave_sequence - 1, now_ms() + give_up_ms);
    }
    if (saved_out_flags != -1) fcntl(out_fd, F_SETFL, saved_out_flags);
    tcsetattr(key_fd, TCSANOW, &saved_termios);
    show_held_messages();
    saved = 0;
}

void restore_at_exit() {
    wanted = 0;
    give_back();
}

// What a crash signal did before ours, so a sanitizer's report still comes.
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction crash_before[sizeof crash_signals / sizeof crash_signals[0]];

// SIGQUIT, and a crash: the terminal first, then the signal's own end.
void on_fatal_signal(int sig, siginfo_t* info, void*) {
    restore_at_exit();
    struct sigaction before {};
    before.sa_handler = SIG_DFL;
    for (size_t i = 0; i < sizeof crash_signals / sizeof crash_signals[0]; ++i)
        if (crash_signals[i] == sig) before = crash_before[i];
    sigaction(sig, &before, nullptr);
    // A fault comes again as the instruction is retried; one that was sent is sent again.
    if (!info || info->si_code <= 0) raise(sig);
}

// Ctrl-Z: the shell gets its terminal back as it was, then we stop.
void on_stop(int) {
    const unsigned continues = keyboard_continues();
    give_back();
    stop_as_by_default(on_stop, continues);
}

// fg, or any continue: take the terminal again (whatever the shell did to it) and redraw.
void on_continue(int) {
    keyboard_note_continue();
    const int saved = errno;
    if (wanted) take();
    redraw = 1;
    errno = saved;
}

void on_resize(int) { redraw = 1; }

void register_restore() {
    static bool done = false;
    if (done) return;
    done = true;
    std::atexit(restore_at_exit);
    // SIGINT, SIGTERM and SIGHUP keep the keyboard's handler: the normal end,
    // which gives the terminal back on its way out. A later second signal ends
    // at once, and gives it back first.
    keyboard_on_hard_exit(restore_at_exit);
    struct sigaction sa {};
    // No handler of these interrupts another halfway.
    sa.sa_mask = terminal_signals();
    sa.sa_flags = SA_SIGINFO;
    sa.sa_sigaction = on_fatal_signal;
    sigaction(SIGQUIT, &sa, nullptr);
    for (size_t i = 0; i < sizeof crash_signals / sizeof crash_signals[0]; ++i)
        sigaction(crash_signals[i], &sa, &crash_before[i]);
    sa.sa_flags = 0;
    sa.sa_handler = on_stop;
    sigaction(SIGTSTP, &sa, nullptr);
    sa.sa_flags = SA_RESTART;
    sa.sa_handler = on_continue;
    sigaction(SIGCONT, &sa, nullptr);
    sa.sa_handler = on_resize;
    sigaction(SIGWINCH, &sa, nullptr);
    // In the background a read or a mode change would stop us; we only wait for the foreground instead.
    sa.sa_handler = SIG_IGN;
    sigaction(SIGTTOU, &sa, nullptr);
    sigaction(SIGTTIN, &sa, nullptr);
}
}  // namespace

bool tty_start(bool keys_from_tty, std::string& error) {
    if (!isatty(out_fd)) {
        error = "PYRLAN_DISPLAY=terminal: standard output is not a terminal; use window or none";
        return false;
    }
    if (keys_from_tty) {
        key_fd = ::open("/dev/tty", O_RDONLY | O_CLOEXEC);
        if (key_fd < 0) {
            error = "PYRLAN_DISPLAY=terminal: no terminal to read keys from (/dev/tty: " +
                    std::string(std::strerror(errno)) + ")";
            key_fd = 0;
            return false;
        }
    }
    // Standard error on the very terminal the screen takes: its messages are held while it is taken.
    struct stat err_stat {}, out_stat {};
    if (held_fd < 0 && fstat(2, &err_stat) == 0 && fstat(out_fd, &out_stat) == 0 && S_ISCHR(err_stat.st_mode) &&
        S_ISCHR(out_stat.st_mode) && err_stat.st_rdev == out_stat.st_rdev) {
        held_fd = memfd_create("pyrlan-messages", MFD_CLOEXEC);
        stderr_fd = held_fd < 0 ? -1 : fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (stderr_fd < 0 && held_fd >= 0) ::close(held_fd), held_fd = -1;
    }
    register_restore();
    return true;
}

void tty_take(const std::string& title) {
    // OSC 2 takes no control characters; the rest of the title goes as it is.
    std::string t = "\033]2;";
    for (char c : title) t += (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) ? '?' : c;
    t += "\033\\";
    title_length = std::min(t.size(), sizeof title_sequence);
    std::memcpy(title_sequence, t.data(), title_length);
    wanted = 1;
    take();
}

void tty_give_back() {
    wanted = 0;
    give_back();
}

void tty_stop() {
    tty_give_back();
    if (key_fd > 2) ::close(key_fd);
    key_fd = 0;
}

bool tty_in_foreground() {
    if (wanted && !taken && foreground()) take();
    return taken;
}

bool tty_take_redraw() { return redraw.exchange(0) != 0; }

tty_size tty_current_size() {
    winsize ws{};
    tty_size s{80, 24, 0, 0};
    if (ioctl(out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) s.cols = ws.ws_col, s.rows = ws.ws_row;
    // A pixel size is believed only when it makes cells of a sane size.
    if (ws.ws_xpixel && ws.ws_ypixel && ws.ws_col && ws.ws_row) {
        const int w = ws.ws_xpixel / ws.ws_col, h = ws.ws_ypixel / ws.ws_row;
        if (w >= 2 && w <= 64 && h >= 4 && h <= 128) s.cell_w = w, s.cell_h = h;
    }
    return s;
}

void tty_send_title() {
    if (taken) write_bounded(title_sequence, title_length, now_ms() + give_up_ms);
}

int tty_out() { return out_fd; }
int tty_keys() { return key_fd; }

// tmux and screen take an APC string (the kitty query) for a title, and keep
// it; there DA1 alone asks, and the terminal database says the rest.
bool multiplexed() {
    const char* tmux = std::getenv("TMUX");
    const char* term = std::getenv("TERM");
    return (tmux && *tmux) || (term && (!std::strncmp(term, "screen", 6) || !std::strncmp(term, "tmux", 4)));
}

tty_graphics tty_query_graphics(int timeout_ms, std::string& typed) {
    tty_graphics g;
    // The kitty query first, then DA1: every terminal answers DA1, so its answer ends the wait.
    static const char kitty_query[] = "\033_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\033\\";
    static const char da1_query[] = "\033[c";
    const long deadline = now_ms() + timeout_ms;
    if (!multiplexed()) write_bounded(kitty_query, sizeof kitty_query - 1, deadline);
    write_bounded(da1_query, sizeof da1_query - 1, deadline);
    std::string in;
    for (;;) {
        const size_t da = in.find("\033[?");
        if (da != std::string::npos && in.find('c', da) != std::string::npos) break;
        const long left = deadline - now_ms();
        if (left <= 0) break;
        pollfd p{key_fd, POLLIN, 0};
        if (poll(&p, 1, int(left)) <= 0) continue;
        char buf[256];
        const ssize_t n = read(key_fd, buf, sizeof buf);
        if (n > 0) in.append(buf, size_t(n));
        else if (n == 0 || errno != EINTR) break;
    }
    // Take the answers out; what is left was typed.
    if (const size_t k = in.find("\033_Gi=31;"); k != std::string::npos) {
        const size_t end = in.find("\033\\", k);
        g.kitty = in.compare(k + 8, 2, "OK") == 0;
        in.erase(k, end == std::string::npos ? std::string::npos : end + 2 - k);
    }
    if (const size_t d = in.find("\033[?"); d != std::string::npos) {
        const size_t end = in.find('c', d);
        if (end != std::string::npos) {
            // Attributes between "?" and "c", separated by ";": 4 is sixel.
            const std::string attrs = ";" + in.substr(d + 3, end - d - 3) + ";";
            g.sixel = attrs.find(";4;") != std::string::npos;
            in.erase(d, end + 1 - d);
        }
    }
    typed = in;
    return g;
}
