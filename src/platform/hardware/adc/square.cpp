// square:HZ[:AMP] - a square wave, rich in odd harmonics.
#include <cmath>
#include <cstdio>

#include "platform/hardware/adc/sources.h"

namespace {
class square_source : public adc_source {
public:
    // Both levels are converted once here, so the gain in force at construction holds for the
    // source's life. Amplitude 127 at unity gain gives 255 and 1.
    square_source(double hz, double amp) : high_(adc_convert(amp)), low_(adc_convert(-amp)), hz_(hz) {}
    uint8_t sample(double t, uint16_t) override {
        // 100 Hz at 0.006 s is 0.6 of a cycle, hence low; at 0 Hz the fraction stays 0 and the
        // output stays high.
        return cycle_fraction(hz_, t) < 0.5 ? high_ : low_;
    }
    std::string describe() const override {
        char text[64];
        std::snprintf(text, sizeof text, "square %g Hz", hz_);
        return text;
    }

private:
    uint8_t high_, low_;
    double hz_;
};
}  // namespace

std::unique_ptr<adc_source> make_square_source(const std::string& args, std::string& error) {
    double hz, amp;
    if (!parse_tone(args, "square", hz, amp, error)) return nullptr;
    return std::make_unique<square_source>(hz, amp);
}
