// noise[:AMP] - white noise from a fixed seed, so virtual-clock runs repeat exactly.
#include <cmath>

#include "platform/hardware/adc/sources.h"

namespace {
class noise_source : public adc_source {
public:
    explicit noise_source(double amp) : amp_(amp) {}
    uint8_t sample(double, uint16_t) override {
        // xorshift32: small, fast and the same on every machine.
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        const double u = double(state_) / 4294967295.0 * 2.0 - 1.0;
        return adc_convert(amp_ * u);
    }
    std::string describe() const override { return "noise"; }

private:
    double amp_;
    uint32_t state_ = 2463534242u;
};
}  // namespace

std::unique_ptr<adc_source> make_noise_source(const std::string& args, std::string& error) {
    double amp = default_noise_amplitude;
    if (!args.empty() && !parse_number(args, 0.0, 127.0, amp)) {
        error = "use noise or noise:AMP, with AMP in ADC steps from 0 to 127 (default 64)";
        return nullptr;
    }
    return std::make_unique<noise_source>(amp);
}
