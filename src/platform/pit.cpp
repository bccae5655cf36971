#include "platform/pit.h"

#include "platform/clock.h"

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

uint16_t live_count() {
    const int64_t elapsed = clock_ticks() - ch0.loaded_at;
    uint32_t count;
    if (ch0.mode == 3) {
        // Square wave: the counter steps by two through each half period.
        const uint32_t half = (ch0.reload + 1) / 2;
        count = ch0.reload - 2 * uint32_t(elapsed % half);
    } else {
        // Rate generator: reload, reload-1, ... 1, then reload again. The
        // BIOS's 65536 needs no division, and it is read tens of thousands of times a frame.
        const uint32_t into = ch0.reload == 65536 ? uint32_t(elapsed & 0xFFFF) : uint32_t(elapsed % ch0.reload);
        count = ch0.reload - into;
    }
    return uint16_t(count);  // 65536 reads as 0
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
}  // namespace

void pit_reset() {
    ch0 = channel{3, 3, 65536, clock_ticks(), false, 0, false, false, 0};
}

void pit_write(uint16_t port, uint8_t value) {
    if (port == 0x43) {
        if ((value >> 6) != 0) return;  // only channel 0 is wired to anything here
        const uint8_t access = (value >> 4) & 3;
        if (access == 0) {
            clock_on_latch();
            if (!ch0.latched) {
                ch0.latch = live_count();
                ch0.latched = true;
                ch0.read_high = false;
            }
            return;
        }
        ch0.access = access;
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

uint8_t pit_read(uint16_t port) {
    if (port != 0x40) return 0xFF;
    if (!ch0.latched) return next_byte(live_count());
    const uint8_t b = next_byte(ch0.latch);
    // The latch holds until every byte of it has been read.
    if (ch0.access != 3 || !ch0.read_high) ch0.latched = false;
    return b;
}
