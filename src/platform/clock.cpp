/*
 * Serves time either from the host's monotonic clock, counted from clock_start, or from a counter
 * that only clock_on_latch advances, so virtual time stands still between latches.
 */
#include "platform/clock.h"

#include <ctime>

namespace {
clock_kind kind = clock_kind::real;
int64_t start_ns = 0;
int64_t virtual_ticks = 0;

int64_t monotonic_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
}  // namespace

void clock_start(clock_kind k) {
    kind = k;
    start_ns = monotonic_ns();
    virtual_ticks = 0;
}

int64_t clock_ticks() {
    if (kind == clock_kind::virtual_clock) return virtual_ticks;
    // For 1.5 s: 1193180 for the whole second plus 596590 for the rest, 1789770 ticks.
    const int64_t ns = monotonic_ns() - start_ns;
    // Split so the product cannot overflow however long the run.
    return ns / 1000000000 * pit_clock_hz + ns % 1000000000 * pit_clock_hz / 1000000000;
}

double clock_seconds() {
    if (kind == clock_kind::virtual_clock) return double(virtual_ticks) / pit_clock_hz;
    return double(monotonic_ns() - start_ns) * 1e-9;
}

void clock_on_latch() {
    if (kind == clock_kind::virtual_clock) ++virtual_ticks;
}

double monotonic_seconds() { return double(monotonic_ns()) * 1e-9; }
