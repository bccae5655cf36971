// The emulated ADC card: it answers at every port but the timer's, one
// unsigned byte per read at once, 128 meaning zero input.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/machine.h"

class adc_source {
public:
    virtual ~adc_source() = default;
    // The reading from I/O port `port` at the clock's time t, in seconds.
    virtual uint8_t sample(double t, uint16_t port) = 0;
    // A short name for the user, such as "sine 1000 Hz".
    virtual std::string describe() const = 0;
};

// Checks a PYRLAN_ADC value's form without opening anything.
bool adc_check_setting(const std::string& setting, clock_kind clock, std::string& why);
// Opens the source a PYRLAN_ADC value names and puts it on the bus.
bool adc_attach_setting(const std::string& setting, clock_kind clock, std::string& error);
// Puts a ready source on the bus (nullptr: no card, ports read FFh).
void adc_attach(std::unique_ptr<adc_source> source);
// One port read of the card.
uint8_t adc_read(uint16_t port);
// True when the source takes standard input, which is then no keyboard.
bool adc_uses_stdin();
// The source in use, for the user.
std::string adc_description();

// Maps a sample in [-1, 1] to a reading, rounding, with 128 as zero.
uint8_t adc_level(double x);
