// file:PATH - an audio file through libsndfile, mixed to mono and played
// against the clock from the first read, looping.
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "platform/adc/sources.h"

namespace {
class audio_file_source : public adc_source {
public:
    audio_file_source(std::vector<uint8_t> samples, double rate, std::string path)
        : samples_(std::move(samples)), rate_(rate), path_(std::move(path)) {}
    // The first read sets time zero, so the file begins when it is first listened to. At 8000
    // samples a second, a file of 12000 read 2 s later has index 16000, which wraps to 4000. Times
    // must not fall before that first read, as a negative index has no valid size_t.
    uint8_t sample(double t, uint16_t) override {
        if (!playing_) {
            playing_ = true;
            start_ = t;
        }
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

std::unique_ptr<adc_source> make_file_source(const std::string& path, std::string& error) {
    // libsndfile seeks, and opening a FIFO would wait for a writer.
    struct stat st;
    // A failed stat passes through, leaving sf_open to report the missing or unreadable path.
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file; file: reads audio files only (a stream of bytes is bytes:PATH)";
        return nullptr;
    }
    // Zeroed because libsndfile wants the format field 0 when opening for reading.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f) {
        error = "cannot open " + path + " as audio: " + sf_strerror(nullptr) +
                " (WAV, FLAC, Ogg and the other formats of libsndfile are accepted)";
        return nullptr;
    }
    std::vector<uint8_t> mono;
    // A header may claim anything: make room for no more than a long file holds.
    mono.reserve(size_t(std::clamp<sf_count_t>(info.frames, 0, sf_count_t(1) << 24)));
    // Room for 4096 frames of interleaved samples, one per channel; the read below counts in
    // frames, not samples.
    std::vector<float> block(size_t(4096) * size_t(info.channels));
    sf_count_t got;
    try {
        while ((got = sf_readf_float(f, block.data(), 4096)) > 0) {
            for (sf_count_t i = 0; i < got; ++i) {
                double sum = 0.0;
                for (int c = 0; c < info.channels; ++c) sum += block[size_t(i) * size_t(info.channels) + size_t(c)];
                // Averaging keeps the mix in range: 0.5 and -0.25 give 0.125, stored as 144.
                mono.push_back(adc_level(sum / info.channels));
            }
        }
    } catch (const std::bad_alloc&) {
        // The handle has no owner to close it, so each way out after a successful open closes it
        // by hand.
        sf_close(f);
        error = path + " is too long to hold in memory (one byte a sample)";
        return nullptr;
    }
    sf_close(f);
    // Judged by what was actually decoded, not by the header's frame count.
    if (mono.empty() || info.samplerate <= 0) {
        error = path + " holds no audio samples";
        return nullptr;
    }
    return std::make_unique<audio_file_source>(std::move(mono), double(info.samplerate), path);
}
