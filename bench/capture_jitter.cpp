// How evenly capture spaces its samples: runs frames at 10000 Hz on the given
// clock and reports how far the spacing of samples 1 to 255 strays from
// ticks_per_sample, as the median and 99th percentile in microseconds. On the
// paced and virtual clocks it is 0 by construction: samples are spaced in
// emulated time, which only the real clock takes from the wall.
//   build/bench/capture_jitter [paced|real|virtual] [frames]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "acquisition/capture.h"
#include "acquisition/timer.h"
#include "control/frame.h"
#include "control/settings.h"
#include "platform/hardware/adc/adc.h"
#include "platform/hardware/clock.h"
#include "platform/machine.h"

namespace {
// Notes the clock at each port read, into room made beforehand.
class timestamp_source : public adc_source {
public:
    explicit timestamp_source(std::vector<double>* at) : at_(at) {}
    uint8_t sample(double, uint16_t) override {
        at_->push_back(clock_seconds());
        return 128;
    }
    std::string describe() const override { return "timestamps"; }

private:
    std::vector<double>* at_;
};
}  // namespace

int main(int argc, char** argv) {
    const std::string clock = argc > 1 ? argv[1] : "real";
    const int frames = argc > 2 ? std::atoi(argv[2]) : 400;
    machine_settings m;
    if (clock == "paced") m.clock = clock_kind::paced;
    else if (clock == "real") m.clock = clock_kind::real;
    else if (clock == "virtual") m.clock = clock_kind::virtual_clock;
    else {
        std::fprintf(stderr, "usage: capture_jitter [paced|real|virtual] [frames]\n");
        return 1;
    }
    m.display = display_kind::none;
    m.adc = "const:128";
    power_on_with(m);

    std::vector<double> at;
    at.reserve(size_t(frames) * 256);
    adc_attach(std::make_unique<timestamp_source>(&at));

    static float re[256], im[256];
    real = re;
    imag = im;
    analyzer_settings = default_settings;
    ticks_per_sample = analyzer_settings.timer_clock / analyzer_settings.sample_freq;
    start_interval_timer();

    std::vector<double> stray_us;
    for (int f = 0; f < frames; ++f) {
        at.clear();
        capture_frame();
        for (size_t i = 2; i < at.size(); ++i) {
            const double gap = at[i] - at[i - 1];
            stray_us.push_back(std::abs(gap - double(ticks_per_sample) / pit_clock_hz) * 1e6);
        }
    }
    std::sort(stray_us.begin(), stray_us.end());
    auto pct = [&](double p) { return stray_us[size_t(p * double(stray_us.size() - 1))]; };
    std::printf("%s clock: %d frames at %d Hz, %d clocks (%.2f us) a sample, %zu spacings\n", clock.c_str(), frames,
                analyzer_settings.sample_freq, ticks_per_sample, ticks_per_sample * 1e6 / pit_clock_hz,
                stray_us.size());
    std::printf("stray from %d clocks: median %.3f us, 99th percentile %.3f us, worst %.3f us\n", ticks_per_sample,
                pct(0.5), pct(0.99), stray_us.back());
    return 0;
}
