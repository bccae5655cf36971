/*
 * Models the interrupt flag as bit 9 of a plain variable; saved values nest when restored in
 * reverse order.
 */
#include "platform/interrupts.h"

namespace {
constexpr uint16_t interrupt_flag = 0x0200;
uint16_t flags_register = interrupt_flag;
}  // namespace

uint16_t save_and_disable_interrupts() {
    uint16_t saved = flags_register;
    flags_register = uint16_t(flags_register & ~interrupt_flag);
    return saved;
}

void restore_interrupts(uint16_t flags) { flags_register = flags; }
