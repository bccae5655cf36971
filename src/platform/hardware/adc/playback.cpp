// A decoded sound file played against the clock from the first read, looping:
// what file: plays on every host, whoever decoded it.
#include <cmath>

#include "platform/hardware/adc/sources.h"

namespace {
class playback_source : public adc_source {
public:
    playback_source(std::vector<uint8_t> samples, double rate, std::string path)
        : samples_(std::move(samples)), rate_(rate), path_(std::move(path)) {}
    uint8_t sample(double t, uint16_t) override {
        // The first read, not construction, sets time zero, so a file attached early still starts
        // at its first sample.
        if (!playing_) {
            playing_ = true;
            start_ = t;
        }
        // At 8000 Hz, 3 seconds in, the index is 24000; with 10000 samples fmod brings it to 4000.
        // This relies on t never falling below start_.
        const double index = std::floor((t - start_) * rate_);
        return samples_[size_t(std::fmod(index, double(samples_.size())))];
    }
    std::string describe() const override { return "file " + path_; }

private:
    std::vector<uint8_t> samples_;
    double rate_;
    std::string path_;
    bool playing_ = false;
    double start_ = 0.0;
};
}  // namespace

std::unique_ptr<adc_source> make_playback_source(std::vector<uint8_t> readings, double rate, const std::string& path,
                                                 std::string& error) {
    // An empty vector would give fmod a zero divisor, and the negated test refuses a NaN rate too.
    if (readings.empty() || !(rate > 0.0)) {
        error = path + " holds no audio samples";
        return nullptr;
    }
    return std::make_unique<playback_source>(std::move(readings), rate, path);
}
