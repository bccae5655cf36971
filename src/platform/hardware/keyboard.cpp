#include "platform/hardware/keyboard.h"

#include <signal.h>
#include <time.h>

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
// When the first signal came (0: none yet), and how many continues there were.
std::atomic<int64_t> first_signal_ns{0};
std::atomic<unsigned> continues{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "handlers may only touch lock-free atomics");

// A second signal this soon is the same request sent twice: timeout(1) and
// kill of a process group send one to the process and one to its group.
constexpr int64_t same_request_ns = 500000000;

int64_t signal_time_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int64_t ns = int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return ns > 0 ? ns : 1;
}

void on_interrupt(int sig) {
    const int saved = errno;
    const int64_t now = signal_time_ns();
    int64_t first = 0;
    if (first_signal_ns.compare_exchange_strong(first, now)) {
        interrupted = 1;
        raise_ctrl_break();
        errno = saved;
        return;
    }
    if (now - first < same_request_ns) {
        errno = saved;
        return;
    }
    // Asked again later: the normal end is stuck, so end now, with the console put back first.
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

void keyboard_note_continue() { ++continues; }
unsigned keyboard_continues() { return continues; }
bool keyboard_signalled() { return interrupted != 0; }

// A SIGCONT since the handler began (run on another thread, or still pending
// here, where the handler holds it off) already undid this stop: stopping now
// would wait for another that may never come.
static bool continued_since(unsigned before) {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGCONT) == 1 || continues != before;
}

void stop_as_by_default(void (*handler)(int), unsigned continues_before) {
    const int saved = errno;
    sigset_t cont, was;
    sigemptyset(&cont);
    sigaddset(&cont, SIGCONT);
    pthread_sigmask(SIG_BLOCK, &cont, &was);
    if (continued_since(continues_before)) {
        pthread_sigmask(SIG_SETMASK, &was, nullptr);
        errno = saved;
        return;
    }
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
    pthread_sigmask(SIG_SETMASK, &was, nullptr);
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
