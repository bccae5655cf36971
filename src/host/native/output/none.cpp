// No picture at all: keys come from standard input, for scripts and pipes.
// A terminal there is put in raw mode while the run lasts, so one key press is
// one keystroke, with no Enter and no echo; it is put back however the run ends.
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/hardware/adc/adc.h"
#include "platform/hardware/clock.h"
#include "platform/hardware/keyboard.h"
#include "platform/host.h"
#include "host/native/output/presenter.h"
#include "host/native/output/keys.h"

namespace {
termios saved;  // written once, before any handler that reads it is installed
// Handlers run on whichever thread the signal finds (SDL's audio thread among them).
std::atomic<int> raw{0};

void restore_console() {
    if (!raw) return;
    // A signal can cut the change short (in the background it waits for the
    // foreground): until it is made, the console counts as raw still.
    const int saved_errno = errno;
    int r;
    while ((r = tcsetattr(0, TCSANOW, &saved)) != 0 && errno == EINTR) {
    }
    if (r == 0) raw = 0;
    errno = saved_errno;
}

void make_raw() {
    termios t = saved;
    // Ctrl-C and Ctrl-Z keep their meaning: ISIG stays.
    t.c_lflag &= ~tcflag_t(ICANON | ECHO);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &t) == 0) raw = 1;
}

bool in_foreground() { return tcgetpgrp(0) == getpgrp(); }

// After Ctrl-Z and fg the shell has put its own modes back. Continued in the
// background (bg, or kill %1 sending SIGCONT), a mode change would stop us
// again: it waits until the run has the foreground.
std::atomic<int> raw_wanted{0};
void on_continue(int) {
    keyboard_note_continue();
    const int saved_errno = errno;
    if (raw_wanted && in_foreground()) make_raw();
    errno = saved_errno;
}

void on_stop(int) {
    const unsigned continues = keyboard_continues();
    restore_console();
    stop_as_by_default(on_stop, continues);
}

class none_output : public display_output {
public:
    none_output() {
        // Standard input carrying samples is no keyboard.
        if (adc_uses_stdin()) {
            keyboard_input_ended();
            return;
        }
        if (isatty(0) && tcgetattr(0, &saved) == 0) {
            std::atexit(restore_console);
            keyboard_on_hard_exit(restore_console);
            struct sigaction sa {};
            // Neither handler cuts the other short.
            sigemptyset(&sa.sa_mask);
            sigaddset(&sa.sa_mask, SIGCONT);
            sigaddset(&sa.sa_mask, SIGTSTP);
            sa.sa_handler = on_continue;
            sa.sa_flags = SA_RESTART;
            sigaction(SIGCONT, &sa, nullptr);
            sa.sa_handler = on_stop;
            sa.sa_flags = 0;
            sigaction(SIGTSTP, &sa, nullptr);
            raw_wanted = 1;
            // Started in the background, the terminal is the shell's until the run is brought forward.
            if (in_foreground()) make_raw();
        }
    }

    void service() override {
        if (raw_wanted) {
            // In the background the terminal is the shell's: no mode change, no reading.
            if (!in_foreground()) return;
            if (!raw) make_raw();
        }
        // A bounded helping: an endless input (yes, /dev/zero) must not keep
        // the run from its key test.
        for (int i = 0; i < 64 && !keyboard_ended() && readable(0); ++i) take_bytes();
        if (raw) {
            decoder_.tick(monotonic_seconds(), input_);
            input_.deliver();
        }
    }

    void wait_for_input(int timeout_ms) override {
        if (keyboard_ended()) return;
        pollfd p{0, POLLIN, 0};
        poll(&p, 1, timeout_ms);
    }

    void shut_down() override {
        raw_wanted = 0;
        restore_console();
    }

private:
    static bool readable(int timeout_ms) {
        pollfd p{0, POLLIN, 0};
        return poll(&p, 1, timeout_ms) > 0;
    }

    // From a terminal, an arrow's or a function key's bytes are one keystroke;
    // from a pipe every byte is a key.
    void take_bytes() {
        unsigned char c[64];
        const ssize_t n = read(0, c, raw ? sizeof c : 1);
        if (n <= 0) keyboard_input_ended();  // EOF, or an error that will not mend
        else if (!raw) keyboard_push(c[0]);
        else {
            decoder_.feed(c, size_t(n), monotonic_seconds(), input_);
            input_.deliver();
        }
    }

    key_decoder decoder_;
    input_queue input_;
};
}  // namespace

display_output* make_none_output() { return new none_output; }
