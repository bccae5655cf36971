#include "platform/hardware/pit.h"

namespace {
pit_channel& ch0 = pit_ch0;

uint16_t count_after(int64_t elapsed) {
    uint32_t count;
    if (ch0.mode == 3) {
        // Square wave: the counter steps by two through each half period.
        const uint32_t half = (ch0.reload + 1) / 2;
        count = ch0.reload - 2 * uint32_t(elapsed % half);
    } else {
        // Rate generator: reload, reload-1, ... 1, then reload again.
        count = ch0.reload - uint32_t(elapsed % ch0.reload);
    }
    return uint16_t(count);  // 65536 reads as 0
}

uint16_t live_count() { return count_after(clock_ticks() - ch0.loaded_at); }

uint8_t next_byte(uint16_t value) {
    uint8_t b;
    if (ch0.access == 1) b = uint8_t(value);
    else if (ch0.access == 2) b = uint8_t(value >> 8);
    else {
        b = ch0.read_high ? uint8_t(value >> 8) : uint8_t(value);
        ch0.read_high = !ch0.read_high;
    }
    return b;
}

// Which kind of latch comes next: the BIOS's tick on an emulated clock takes
// the inline path when no read of the live count is half done. What is latched
// already stays latched, in its own kind.
void settle() {
    const bool tick = ch0.mode != 3 && ch0.reload == 65536 && ch0.access == 3 && clock_running != clock_kind::real;
    switch (ch0.latched) {
        case pit_tick_free:
        case pit_unlatched:
            ch0.latched = tick && !ch0.read_high ? pit_tick_free : pit_unlatched;
            break;
        case pit_tick_low_next:
        case pit_word_low_next:
            ch0.latched = tick ? pit_tick_low_next : pit_word_low_next;
            break;
        case pit_tick_high_next:
        case pit_word_high_next:
            ch0.latched = tick ? pit_tick_high_next : pit_word_high_next;
            break;
        default:
            break;
    }
}
}  // namespace

void pit_program(uint16_t port, uint8_t value) {
    if (port == 0x43) {
        if ((value >> 6) != 0) return;  // only channel 0 is wired to anything here
        ch0.access = (value >> 4) & 3;
        ch0.mode = (value >> 1) & 7;
        if (ch0.mode > 5) ch0.mode -= 4;  // modes 6 and 7 are 2 and 3
        ch0.read_high = ch0.write_high = false;
        ch0.latched = pit_unlatched;
        settle();
        return;
    }
    if (port != 0x40) return;
    uint16_t reload;
    if (ch0.access == 1) reload = value;
    else if (ch0.access == 2) reload = uint16_t(value << 8);
    else if (!ch0.write_high) {
        ch0.pending_low = value;
        ch0.write_high = true;
        return;
    } else {
        reload = uint16_t(ch0.pending_low | (value << 8));
        ch0.write_high = false;
    }
    ch0.reload = reload == 0 ? 65536 : reload;
    ch0.loaded_at = clock_ticks();
    clock_set_timer_origin(ch0.loaded_at);
    settle();
}

void pit_latch_other() {
    if (ch0.latched != pit_unlatched) return;  // the first latch holds until read
    ch0.latch = live_count();
    ch0.latched = ch0.access == 3 ? pit_word_low_next : pit_byte_latched;
    ch0.read_high = false;
    settle();
}

uint8_t pit_read_other() {
    // The tick's latched word is read inline; what is left is another latched
    // word or byte, or the live count.
    uint8_t b;
    switch (ch0.latched) {
        case pit_word_low_next:
            ch0.latched = pit_word_high_next;
            return uint8_t(ch0.latch);
        case pit_word_high_next:
            ch0.latched = pit_unlatched;
            b = uint8_t(ch0.latch >> 8);
            break;
        case pit_byte_latched:
            ch0.latched = pit_unlatched;
            b = next_byte(ch0.latch);
            break;
        default:
            b = next_byte(live_count());
            break;
    }
    settle();
    return b;
}

void pit_reset() {
    ch0 = pit_channel{3, 3, pit_unlatched, false, 65536, clock_ticks(), 0, false, 0};
    clock_set_timer_origin(ch0.loaded_at);
    settle();
}
