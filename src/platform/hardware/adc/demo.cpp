// demo - a built-in signal that shows what the analyser does: a steady tone,
// its weaker neighbour, a slow sweep up and down the band, and a little noise.
#include <cmath>

#include "platform/hardware/adc/sources.h"

namespace {
class demo_source : public adc_source {
public:
    uint8_t sample(double t, uint16_t) override {
        // The sweep's phase is the integral of its triangle-wave frequency.
        const double period = 8.0, lo = 300.0, hi = 4700.0;
        const double half = period / 2.0;
        const double u = std::fmod(t, period);
        double sweep_cycles;
        if (u < half) sweep_cycles = lo * u + (hi - lo) * u * u / (2.0 * half);
        else {
            const double v = u - half;
            sweep_cycles = (lo + hi) * half / 2.0 + hi * v - (hi - lo) * v * v / (2.0 * half);
        }
        const double two_pi = 2.0 * M_PI;
        double x = 40.0 * std::sin(two_pi * cycle_fraction(1.0, sweep_cycles));
        x += 30.0 * std::sin(two_pi * cycle_fraction(1000.0, t));
        x += 12.0 * std::sin(two_pi * cycle_fraction(2500.0, t));
        noise_ ^= noise_ << 13;
        noise_ ^= noise_ >> 17;
        noise_ ^= noise_ << 5;
        x += 20.0 * (double(noise_) / 4294967295.0 * 2.0 - 1.0);
        return adc_convert(x);
    }
    std::string describe() const override { return "demo signal"; }

private:
    uint32_t noise_ = 2463534242u;
};
}  // namespace

std::unique_ptr<adc_source> make_demo_source(const std::string& args, std::string& error) {
    if (!args.empty()) {
        error = "demo takes no value; use demo";
        return nullptr;
    }
    return std::make_unique<demo_source>();
}
