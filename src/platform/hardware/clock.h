// The time base behind the emulated timer and the ADC.
//
// Emulated time is timer clocks since power-on. On the virtual and paced
// clocks it moves one clock per latch command, so a run is the same bit for
// bit wherever it runs; the paced clock also holds it to the wall by sleeping
// whenever it runs ahead. The real clock reads the host's monotonic clock.
#pragma once
#include <cstdint>

// Which time base the PC runs on: its PYRLAN_CLOCK setting.
enum class clock_kind { paced, real, virtual_clock };

constexpr int32_t pit_clock_hz = 1193180;

// Starts the clock from zero.
void clock_start(clock_kind kind);
// The clock's state, seen here so a latch inlines into the program's timer
// read: tens of thousands of latches a frame cost a few instructions each.
inline clock_kind clock_running = clock_kind::paced;
// Emulated time on the virtual and paced clocks is the tick of the clock's next
// look at the wall and at Ctrl-Break less the latches left until it: a latch
// moves one count, down to zero, whose own decrement says when the look is due.
// Never due on the real clock, whose reads look at Ctrl-Break themselves.
inline int64_t clock_next_check = 1;
inline int64_t clock_latches_to_check = 1;
inline int64_t clock_virtual_ticks() { return clock_next_check - clock_latches_to_check; }
// The tick the emulated timer counts from, kept as its distance from the next
// look (wrapping), so the timer's count at a latch is one add: this plus the
// latches left, in 16 bits.
inline uint64_t clock_timer_offset = 0 - uint64_t(1);  // counting from tick 0; the next look at 1
void clock_set_timer_origin(int64_t tick);
// The real clock's ticks, and the look every millisecond or so: out of line,
// and the look kept out of the program's loop.
int64_t clock_real_ticks();
[[gnu::cold, gnu::noinline]] void clock_check();

// Timer input clocks since the clock started.
inline int64_t clock_ticks() {
    if (clock_running != clock_kind::real) return clock_virtual_ticks();
    return clock_real_ticks();
}
// Seconds since the clock started, finer than one timer clock where the clock allows.
double clock_seconds();
// A latch command reached the timer: on the virtual and paced clocks one timer clock passes.
inline void clock_on_latch() {
    if (--clock_latches_to_check == 0) [[unlikely]] clock_check();
}
// Between pictures, on the paced clock: sleeps until the picture just drawn is
// a fixed time overdue, so pictures go out evenly and a frame needs few wake-ups.
void clock_between_pictures();
// The monotonic time, in seconds, at which emulated time t (clock seconds) happens
// on the wall; for the real devices behind the emulated ones.
double clock_wall_seconds(double t);
// The host's monotonic clock in seconds, whichever clock the PC runs on.
double monotonic_seconds();
// For a host that waits for its live input between frames, and cannot while
// one runs: the paced clock then drops a backlog only when the host calls
// clock_catch_up, before its wait, never in the middle of a frame, where the
// rest of the frame would read moments past the ones waited for.
void clock_catch_up_between_frames_only(bool only);
void clock_catch_up();
// For tests: the wall the paced clock holds to, and how it sleeps until a
// time on it (nullptr for either: the host's monotonic clock).
void clock_use_wall(int64_t (*now_ns)(), void (*sleep_until_ns)(int64_t));
