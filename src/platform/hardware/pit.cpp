#include "platform/hardware/pit.h"

#include "platform/hardware/clock.h"

namespace {
struct channel {
    uint8_t mode;           // 0-5
    uint8_t access;         // 1 low byte, 2 high byte, 3 low then high
    uint32_t reload;        // 1-65536
    int64_t loaded_at;      // clock tick at which counting started
    bool latched;
    uint16_t latch;
    bool read_high;         // next read returns the high byte
    bool write_high;        // next write sets the high byte
    uint8_t pending_low;
};
channel ch0;

// Every case but the hot one below, kept out of line so that one stays small.
[[gnu::noinline]] uint16_t count_after(int64_t elapsed) {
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

uint16_t live_count() {
    const int64_t elapsed = clock_ticks() - ch0.loaded_at;
    // The BIOS's rate generator from 65536, read tens of thousands of times a
    // frame: 65536 - elapsed mod 65536, which is -elapsed in 16 bits.
    if (ch0.mode != 3 && ch0.reload == 65536) return uint16_t(0 - uint64_t(elapsed));
    return count_after(elapsed);
}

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

// Everything written to the timer but the latch command, out of line too.
[[gnu::noinline]] void program(uint16_t port, uint8_t value) {
    if (port == 0x43) {
        if ((value >> 6) != 0) return;  // only channel 0 is wired to anything here
        ch0.access = (value >> 4) & 3;
        ch0.mode = (value >> 1) & 7;
        if (ch0.mode > 5) ch0.mode -= 4;  // modes 6 and 7 are 2 and 3
        ch0.read_high = ch0.write_high = ch0.latched = false;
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
}

// Every read but a latched word's, out of line too.
[[gnu::noinline]] uint8_t read_other() {
    if (!ch0.latched) return next_byte(live_count());
    const uint8_t b = next_byte(ch0.latch);
    // The latch holds until every byte of it has been read.
    if (ch0.access != 3 || !ch0.read_high) ch0.latched = false;
    return b;
}
}  // namespace

void pit_reset() {
    ch0 = channel{3, 3, 65536, clock_ticks(), false, 0, false, false, 0};
}

// The program latches channel 0 and reads it, low byte then high, tens of
// thousands of times a frame; that path is kept to a few instructions.
void pit_write(uint16_t port, uint8_t value) {
    if (port == 0x43 && (value & 0xF0) == 0) {  // latch channel 0
        clock_on_latch();
        if (!ch0.latched) {
            ch0.latch = live_count();
            ch0.latched = true;
            ch0.read_high = false;
        }
        return;
    }
    program(port, value);
}

uint8_t pit_read(uint16_t port) {
    if (port != 0x40) return 0xFF;
    if (ch0.latched && ch0.access == 3) {
        if (!ch0.read_high) {
            ch0.read_high = true;
            return uint8_t(ch0.latch);
        }
        ch0.read_high = ch0.latched = false;
        return uint8_t(ch0.latch >> 8);
    }
    return read_other();
}
