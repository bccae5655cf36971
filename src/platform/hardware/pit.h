// Emulated 8253 programmable interval timer, channel 0, on ports 40h-43h.
#pragma once
#include <cstdint>

#include "platform/hardware/clock.h"

// What a latch holds for the reads that follow it. The BIOS's tick read as
// words on an emulated clock (a rate generator, any mode but 3, from 65536 with
// access 3, counting virtual ticks) has phases of its own, so one compare tells
// a latch that can take the fast path; the out-of-line code picks the kind
// whenever it changes the channel, by the clock then running, so a clock is
// started before the timer is reset.
enum pit_latch_phase : uint8_t {
    pit_tick_free,        // the BIOS's tick, nothing latched, the low byte read next
    pit_tick_low_next,    // its latched word: the low byte, then the high one
    pit_tick_high_next,
    pit_unlatched,        // anything else with nothing latched
    pit_word_low_next,    // access 3: the low byte, then the high one
    pit_word_high_next,
    pit_byte_latched,     // access 1 or 2: one byte
};

// Channel 0, as the BIOS leaves it until pit_reset. Seen here, with the latch
// and the latched reads below, so the program's timer read inlines to a few
// instructions: it runs tens of thousands of times a frame.
struct pit_channel {
    uint8_t mode;           // 0-5
    uint8_t access;         // 1 low byte, 2 high byte, 3 low then high
    uint8_t latched;        // a pit_latch_phase
    bool read_high;         // unlatched: the next read returns the high byte; never in the tick's phases
    uint32_t reload;        // 1-65536
    int64_t loaded_at;      // clock tick at which counting started
    uint16_t latch;
    bool write_high;        // next write sets the high byte
    uint8_t pending_low;
};
inline pit_channel pit_ch0{3, 3, pit_unlatched, false, 65536, 0, 0, false, 0};

// Back to the state the BIOS leaves: mode 3, reload 65536, counting from now.
void pit_reset();
// Every write but the latch command, every latch but of the BIOS's word tick,
// and every read but of its latched word: out of line, and kept there, so the
// program's loop around the fast path stays small.
[[gnu::noinline]] void pit_program(uint16_t port, uint8_t value);
[[gnu::noinline]] void pit_latch_other();
[[gnu::noinline]] uint8_t pit_read_other();

// A write to port 40h-43h.
inline void pit_write(uint16_t port, uint8_t value) {
    if (port == 0x43 && (value & 0xF0) == 0) {  // latch channel 0
        clock_on_latch();
        // Anything latched holds until read; any other setting latches out of line.
        if (pit_ch0.latched != pit_tick_free) [[unlikely]] return pit_latch_other();
        // 65536 - elapsed mod 65536, which is -elapsed in 16 bits: the clock keeps
        // the tick the channel counts from (loaded_at) as an offset for this.
        pit_ch0.latch = uint16_t(clock_timer_offset + uint64_t(clock_latches_to_check));
        pit_ch0.latched = pit_tick_low_next;  // read_high is false already
        return;
    }
    pit_program(port, value);
}

// A read from port 40h-43h.
inline uint8_t pit_read(uint16_t port) {
    if (port != 0x40) return 0xFF;
    if (pit_ch0.latched == pit_tick_low_next) [[likely]] {
        pit_ch0.latched = pit_tick_high_next;
        return uint8_t(pit_ch0.latch);
    }
    if (pit_ch0.latched == pit_tick_high_next) [[likely]] {
        pit_ch0.latched = pit_tick_free;
        return uint8_t(pit_ch0.latch >> 8);
    }
    return pit_read_other();
}
