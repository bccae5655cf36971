// file:PATH - an audio file decoded by libsndfile and mixed to mono, for the
// player every host shares.
#include <sndfile.h>
#include <sys/stat.h>

#include <algorithm>
#include <new>
#include <vector>

#include "platform/hardware/adc/sources.h"

std::unique_ptr<adc_source> make_file_source(const std::string& path, std::string& error) {
    // libsndfile seeks, and opening a FIFO would wait for a writer.
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = path + " is not a regular file; file: reads audio files only (a stream of bytes is bytes:PATH)";
        return nullptr;
    }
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
    std::vector<float> block(size_t(4096) * size_t(info.channels));
    sf_count_t got;
    try {
        while ((got = sf_readf_float(f, block.data(), 4096)) > 0) {
            for (sf_count_t i = 0; i < got; ++i) {
                double sum = 0.0;
                for (int c = 0; c < info.channels; ++c) sum += block[size_t(i) * size_t(info.channels) + size_t(c)];
                mono.push_back(adc_level(sum / info.channels));
            }
        }
    } catch (const std::bad_alloc&) {
        sf_close(f);
        error = path + " is too long to hold in memory (one byte a sample)";
        return nullptr;
    }
    sf_close(f);
    return make_playback_source(std::move(mono), double(info.samplerate), path, error);
}
