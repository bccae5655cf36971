// Emulated 8253 programmable interval timer, channel 0, on ports 40h-43h.
#pragma once
#include <cstdint>

#include "platform/hardware/clock.h"

// What a latch holds for the reads that follow it.
enum pit_latch_phase : uint8_t {
    pit_unlatched,
    pit_word_low_next,   // access 3: the low byte, then the high one
    pit_word_high_next,
    pit_byte_latched,    // access 1 or 2: one byte
};

// Channel 0, as the BIOS leaves it until pit_reset. Seen here, with the latch
// and the latched reads below, so the program's timer read inlines to a few
// instructions: it runs tens of thousands of times a frame.
struct pit_channel {
    uint8_t mode;           // 0-5
    uint8_t access;         // 1 low byte, 2 high byte, 3 low then high
    uint32_t reload;        // 1-65536
    int64_t loaded_at;      // clock tick at which counting started
    uint8_t latched;        // a pit_latch_phase
    uint16_t latch;
    bool read_high;         // unlatched: the next read returns the high byte
    bool write_high;        // next write sets the high byte
    uint8_t pending_low;
    // The BIOS's tick read as words on an emulated clock: a rate generator (any
    // mode but 3) from 65536 with access 3, counting virtual ticks. Set by
    // pit_reset and pit_program, so a clock is started before the timer is reset.
    bool word_tick;
};
inline pit_channel pit_ch0{3, 3, 65536, 0, pit_unlatched, 0, false, false, 0, false};

// Back to the state the BIOS leaves: mode 3, reload 65536, counting from now.
void pit_reset();
// Every write but the latch command, every latch but of the BIOS's word tick,
// and every read but a latched word's: out of line.
void pit_program(uint16_t port, uint8_t value);
void pit_latch_other();
uint8_t pit_read_other();

// A write to port 40h-43h.
inline void pit_write(uint16_t port, uint8_t value) {
    if (port == 0x43 && (value & 0xF0) == 0) {  // latch channel 0
        clock_on_latch();
        if (pit_ch0.latched != pit_unlatched) return;  // the first latch holds until read
        if (!pit_ch0.word_tick) return pit_latch_other();
        // 65536 - elapsed mod 65536, which is -elapsed in 16 bits.
        pit_ch0.latch = uint16_t(0 - uint64_t(clock_virtual_ticks - pit_ch0.loaded_at));
        pit_ch0.latched = pit_word_low_next;
        pit_ch0.read_high = false;
        return;
    }
    pit_program(port, value);
}

// A read from port 40h-43h.
inline uint8_t pit_read(uint16_t port) {
    if (port != 0x40) return 0xFF;
    if (pit_ch0.latched == pit_word_low_next) {
        pit_ch0.latched = pit_word_high_next;
        return uint8_t(pit_ch0.latch);
    }
    if (pit_ch0.latched == pit_word_high_next) {
        pit_ch0.latched = pit_unlatched;
        return uint8_t(pit_ch0.latch >> 8);
    }
    return pit_read_other();
}
