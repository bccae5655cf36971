// sine:HZ[:AMP] - a pure tone.
#include <cmath>
#include <cstdio>

#include "platform/hardware/adc/sources.h"

namespace {
class sine_source : public adc_source {
public:
    sine_source(double hz, double amp) : hz_(hz), amp_(amp) {}
    uint8_t sample(double t, uint16_t) override {
        // Keeping only the cycle's fraction holds the angle below one turn: 1000 Hz at 2.00025 s
        // is 2000.25 cycles, so sin sees a quarter turn and gives 1. At amplitude 127 and unity
        // gain that reads 255.
        return adc_convert(amp_ * std::sin(2.0 * M_PI * cycle_fraction(hz_, t)));
    }
    std::string describe() const override {
        char text[64];
        std::snprintf(text, sizeof text, "sine %g Hz", hz_);
        return text;
    }

private:
    double hz_, amp_;
};
}  // namespace

std::unique_ptr<adc_source> make_sine_source(const std::string& args, std::string& error) {
    double hz, amp;
    if (!parse_tone(args, "sine", hz, amp, error)) return nullptr;
    return std::make_unique<sine_source>(hz, amp);
}
