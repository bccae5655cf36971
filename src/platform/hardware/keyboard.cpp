#include "platform/hardware/keyboard.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>

#include "platform/hardware/interrupts.h"

namespace {
constexpr int buffer_size = 16;  // the BIOS type-ahead buffer's size
int keys[buffer_size];
int head = 0, count = 0;
bool ended = false;
bool quit = false;
bool scripted = false;
bool start_answered = false;
uint32_t script_frames = 0;
uint64_t key_tests = 0;
constexpr int scripted_key = '\r';

// Set by a handler on whichever thread the signal finds (a presenter's, SDL's
// audio thread): a lock-free atomic, not a plain flag.
std::atomic<int> interrupted{0};
std::atomic<void (*)()> restore_hook{nullptr};

void on_interrupt(int sig) {
    if (!interrupted.exchange(1)) {
        raise_ctrl_break();
        return;
    }
    // Asked twice: end now, with the console put back first.
    if (void (*restore)() = restore_hook.load()) restore();
    signal(sig, SIG_DFL);
    raise(sig);
}

bool have_key() { return count > 0; }

int pop_key() {
    int k = keys[head];
    head = (head + 1) % buffer_size;
    --count;
    return k;
}
}  // namespace

void keyboard_reset(bool script, uint32_t frames) {
    head = count = 0;
    ended = false;
    quit = false;
    scripted = script;
    start_answered = false;
    script_frames = frames;
    key_tests = 0;
}

void keyboard_push(int key) {
    if (count == buffer_size) return;  // full buffer: the key is lost, as on a PC
    keys[(head + count) % buffer_size] = key;
    ++count;
}

void keyboard_catch_signals() {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
}

void keyboard_on_hard_exit(void (*restore)()) { restore_hook = restore; }

void stop_as_by_default(void (*handler)(int)) {
    const int saved = errno;
    struct sigaction mine {};
    sigaction(SIGTSTP, nullptr, &mine);
    signal(SIGTSTP, SIG_DFL);
    // The signal is blocked while its handler runs: let it through, and stop.
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &s, nullptr);
    raise(SIGTSTP);
    // Continued: the handler again, with the signals it holds off.
    mine.sa_handler = handler;
    sigaction(SIGTSTP, &mine, nullptr);
    errno = saved;
}

void keyboard_input_ended() { ended = true; }
void keyboard_quit() { quit = true; }
bool keyboard_ended() { return ended; }

bool keyboard_key_test() {
    if (interrupted) quit = true;
    if (quit) return true;
    if (scripted && ++key_tests > uint64_t(script_frames)) return true;
    if (have_key()) return true;
    // With no keyboard left nothing could ever end the run, so say a key waits;
    // a scripted run ends by its script instead.
    return ended && !scripted;
}

int keyboard_scripted_start() {
    if (!scripted || start_answered) return -1;
    start_answered = true;
    return scripted_key;
}

int keyboard_take() {
    if (interrupted) quit = true;
    if (have_key()) return pop_key();
    return ended || quit ? 0 : -1;
}
