// The emulated ADC card: it answers at every port but the timer's, one
// unsigned byte per read at once, 128 meaning zero input.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/hardware/clock.h"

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
// True when the setting names a signal the card converts (auto, audio, file,
// demo, sine, square, noise), not readings (const, bytes, port).
bool adc_setting_is_analog(const std::string& setting);
// The file a bytes: or file: setting reads, or empty.
std::string adc_setting_file(const std::string& setting);
// True when the source takes standard input, which is then no keyboard.
bool adc_uses_stdin();
// The source in use, for the user.
std::string adc_description();

// Sets the card's input gain in decibels (0: none), before the source is attached.
void adc_set_gain(double db);
// Converts an analog level, in ADC steps from the zero point, to a reading: the
// gain applied, rounded half away from zero, clipped at the rails 0 and 255.
uint8_t adc_convert(double steps);
// Maps a sample in [-1, 1] to a reading with the gain applied, rounding to
// even, clipped; NaN is no signal, 128.
uint8_t adc_level(double x);
// Records every reading the card delivers to fd, from now on (-1: none).
void adc_record_to(int fd, const std::string& path);
// Between frames: writes out what was recorded since the last time.
void adc_flush_record();
// True once some readings could not be written: the recording is not whole.
bool adc_record_failed();
