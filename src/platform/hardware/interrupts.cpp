/*
 * Holds a request to end as an atomic flag, which one thread may raise and another act on later by
 * calling the installed handler.
 */
#include "platform/hardware/interrupts.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace {
// Raised on whichever thread a signal or the display finds.
std::atomic<bool> ctrl_break{false};
void (*ctrl_break_handler)() = nullptr;
bool ending = false;
}  // namespace

void raise_ctrl_break() { ctrl_break.store(true, std::memory_order_relaxed); }

void set_ctrl_break_handler(void (*handler)()) { ctrl_break_handler = handler; }

void service_ctrl_break() {
    if (!ctrl_break.load(std::memory_order_relaxed) || ending || !ctrl_break_handler) return;
    // Set first, so a call from inside the handler returns at once.
    ending = true;
    ctrl_break_handler();
}

void ctrl_break_now() {
    raise_ctrl_break();
    if (ctrl_break_handler) ctrl_break_handler();
    std::fflush(stdout);
    std::_Exit(0);
}
