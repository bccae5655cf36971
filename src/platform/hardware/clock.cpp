#include "platform/hardware/clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "platform/hardware/interrupts.h"

namespace {
// The pacer looks at the wall (and the machine at Ctrl-Break) about once a
// millisecond of emulated time, so a latch costs next to nothing; it sleeps once emulated time is this far ahead,
// on until it is as far behind (each sleep costs a task switch: this takes
// half as many for the same lead), and drops a backlog this long (a stall, a
// stop, the wait for a key) rather than race through it.
constexpr int64_t check_every_ticks = 1024;
constexpr int64_t ahead_limit_ns = 5000000;
constexpr int64_t behind_limit_ns = 250000000;
// Between pictures the pacer sleeps until the picture is this long overdue, so
// every picture is handed over the same time after it is due, and a frame then
// runs in one step: the lag is the frame's length less a little under the
// lead limit, up to this much; frames shorter than the minimum are paced by
// the lead limit alone.
constexpr int64_t picture_lag_max_ns = 40000000;
constexpr int64_t picture_lag_min_ns = 5000000;
constexpr int64_t picture_lag_margin_ns = 4000000;

int64_t start_ns = 0;
// Where emulated time was last pinned to the wall.
int64_t anchor_ns = 0, anchor_ticks = 0;
int64_t last_picture_ticks = 0;
int64_t timer_origin = 0;
bool catch_up_between_frames_only = false;

void place_timer_origin() { clock_timer_offset = uint64_t(timer_origin) - uint64_t(clock_next_check); }

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void sleep_until(int64_t wake) {
    const timespec until{time_t(wake / 1000000000), long(wake % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

// The wall the pacer holds to: the host's, but for tests.
int64_t (*wall_now)() = monotonic_ns;
void (*wall_sleep_until)(int64_t) = sleep_until;

// Split so the products cannot overflow however long the run.
int64_t ns_to_ticks(int64_t ns) {
    return ns / 1000000000 * pit_clock_hz + ns % 1000000000 * pit_clock_hz / 1000000000;
}
int64_t ticks_to_ns(int64_t ticks) {
    return ticks / pit_clock_hz * 1000000000 + ticks % pit_clock_hz * 1000000000 / pit_clock_hz;
}

// Pins emulated time to the wall once it is a backlog behind.
void catch_up(int64_t now, int64_t due) {
    if (now - due > behind_limit_ns) {
        anchor_ns = now;
        anchor_ticks = clock_virtual_ticks();
    }
}

int64_t due_ns() { return anchor_ns + ticks_to_ns(clock_virtual_ticks() - anchor_ticks); }

void pace() {
    const int64_t now = wall_now();
    const int64_t due = due_ns();
    if (due - now > ahead_limit_ns) {
        wall_sleep_until(due + ahead_limit_ns);
    } else if (!catch_up_between_frames_only) {
        catch_up(now, due);
    }
}
}  // namespace

// Out of line, so the emulated clocks' reading stays a load.
int64_t clock_real_ticks() {
    service_ctrl_break();
    return ns_to_ticks(monotonic_ns() - start_ns);
}

void clock_check() {
    if (clock_running != clock_kind::real) {
        clock_next_check += check_every_ticks;
        clock_latches_to_check = check_every_ticks;
    } else {
        clock_latches_to_check = INT64_MAX;
    }
    place_timer_origin();
    service_ctrl_break();
    if (clock_running == clock_kind::paced) pace();
}

void clock_start(clock_kind k) {
    clock_running = k;
    // Tick 0 now, before the wall is read; the first latch looks.
    clock_next_check = k == clock_kind::real ? INT64_MAX : 1;
    clock_latches_to_check = k == clock_kind::real ? INT64_MAX : 1;
    place_timer_origin();
    start_ns = monotonic_ns();
    anchor_ns = k == clock_kind::paced ? wall_now() : start_ns;
    anchor_ticks = 0;
    last_picture_ticks = 0;
}

void clock_set_timer_origin(int64_t tick) {
    timer_origin = tick;
    place_timer_origin();
}

void clock_catch_up_between_frames_only(bool only) { catch_up_between_frames_only = only; }

void clock_catch_up() {
    if (clock_running == clock_kind::paced) catch_up(wall_now(), due_ns());
}

void clock_use_wall(int64_t (*now_ns)(), void (*sleep_until_ns)(int64_t)) {
    wall_now = now_ns ? now_ns : monotonic_ns;
    wall_sleep_until = sleep_until_ns ? sleep_until_ns : sleep_until;
}

double clock_seconds() {
    if (clock_running != clock_kind::real) return double(clock_virtual_ticks()) / pit_clock_hz;
    return double(monotonic_ns() - start_ns) * 1e-9;
}

double clock_wall_seconds(double t) {
    if (clock_running == clock_kind::paced) return double(anchor_ns) * 1e-9 + (t - double(anchor_ticks) / pit_clock_hz);
    return double(start_ns) * 1e-9 + t;
}

double monotonic_seconds() { return double(monotonic_ns()) * 1e-9; }

void clock_between_pictures() {
    if (clock_running != clock_kind::paced) return;
    const int64_t now = clock_virtual_ticks();
    const int64_t frame_ns = ticks_to_ns(now - last_picture_ticks);
    last_picture_ticks = now;
    const int64_t lag = std::min(frame_ns - picture_lag_margin_ns, picture_lag_max_ns);
    if (lag < picture_lag_min_ns) return;
    const int64_t due = due_ns();
    if (due + lag > wall_now()) wall_sleep_until(due + lag);
}
