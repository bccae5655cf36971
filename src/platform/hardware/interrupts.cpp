#include "platform/hardware/interrupts.h"

#include <atomic>

#include "platform/services/console.h"

namespace {
constexpr uint16_t interrupt_flag = 0x0200;
uint16_t flags_register = interrupt_flag;
// Raised on whichever thread a signal or the display finds.
std::atomic<bool> ctrl_break{false};
bool ending = false;
}  // namespace

uint16_t save_and_disable_interrupts() {
    uint16_t saved = flags_register;
    flags_register = uint16_t(flags_register & ~interrupt_flag);
    return saved;
}

void restore_interrupts(uint16_t flags) { flags_register = flags; }

void raise_ctrl_break() { ctrl_break.store(true, std::memory_order_relaxed); }

void service_ctrl_break() {
    if (!ctrl_break.load(std::memory_order_relaxed) || ending) return;
    ending = true;
    exit_program(0);
}
