// The signal sources behind the ADC, one file each. Every maker takes the text
// after "name:" (empty when there is none) and returns nullptr with a message
// saying what is accepted when it cannot be used.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/hardware/adc/adc.h"
#include "platform/hardware/adc/live.h"

std::unique_ptr<adc_source> make_demo_source(const std::string& args, std::string& error);
std::unique_ptr<adc_source> make_sine_source(const std::string& args, std::string& error);
std::unique_ptr<adc_source> make_square_source(const std::string& args, std::string& error);
std::unique_ptr<adc_source> make_noise_source(const std::string& args, std::string& error);
std::unique_ptr<adc_source> make_const_source(const std::string& args, std::string& error);

// The player behind file:, for a file already decoded to readings at rate Hz;
// nullptr with a message when it holds none.
std::unique_ptr<adc_source> make_playback_source(std::vector<uint8_t> readings, double rate, const std::string& path,
                                                 std::string& error);

// Shared number parsing: the whole text must be a number within [lo, hi].
bool parse_number(const std::string& text, double lo, double hi, double& out);
// How far through its cycle a tone of hz is at time t, 0 to 1; only the
// fraction is kept, so long runs lose no precision.
double cycle_fraction(double hz, double t);
// Splits "HZ[:AMP]" for the tone sources.
bool parse_tone(const std::string& args, const char* name, double& hz, double& amp, std::string& error);

constexpr double default_tone_amplitude = 127.0;  // full scale: readings 1 to 255
constexpr double default_noise_amplitude = 64.0;
