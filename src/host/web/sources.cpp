// The sources that need the host. A page has no I/O port; live input is the
// microphone, fed to the same timeline as a sound card's bursts, stamped on the
// page's monotonic clock; file: plays a sound file the user gave the page.
#include <emscripten.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/hardware/adc/audio_timeline.h"
#include "platform/hardware/adc/sources.h"
#include "platform/hardware/clock.h"
#include "host/web/microphone.h"

namespace {
constexpr double latency_seconds = 0.025;
constexpr double microphone_rate = 48000.0;
constexpr int burst_room = 16384;  // the most a page's audio callback hands over at once

// Asks the page for the microphone, with the browser's processing off; the answer comes later.
EM_JS(void, page_open_microphone, (void* source, double rate, float* buffer, int room),
      { Module.pyrlanMicrophone(source, rate, buffer, room); });
// 0 while the user or the browser has not answered, 1 once samples flow, -1 when refused.
EM_JS(int, page_microphone_state, (), { return Module.pyrlanMicrophoneState | 0; });
// Why the microphone could not be had, as the browser names it.
EM_JS(void, page_microphone_error, (char* out, int size),
      { stringToUTF8(String(Module.pyrlanMicrophoneError || 'unknown'), out, size); });

class microphone_source;
microphone_source* in_use = nullptr;

class microphone_source : public adc_source {
public:
    microphone_source() : timeline_(microphone_rate, latency_seconds) { in_use = this; }
    ~microphone_source() override { in_use = nullptr; }

    uint8_t sample(double t, uint16_t) override {
        // A read never waits here, inside the port: the page begins a frame only
        // once its time has passed and its bursts are in. Only the first frame
        // of a run can read ahead of them, and hears silence there, as before
        // the card starts.
        float v;
        return timeline_.read(clock_wall_seconds(t), v) == audio_timeline::reading::sample ? adc_level(double(v))
                                                                                            : 128;
    }
    std::string describe() const override { return "live input microphone"; }

    bool behind(double t) const {
        float v;
        return timeline_.read(t, monotonic_seconds(), v) == audio_timeline::reading::late;
    }

    void burst(int n, double arrival) { timeline_.on_burst(arrival, buffer_, size_t(n)); }
    double delay() const { return timeline_.delay(); }
    float buffer_[burst_room];

private:
    audio_timeline timeline_;
};

std::unique_ptr<adc_source> open_microphone(std::string& error, std::string& reason) {
    auto source = std::make_unique<microphone_source>();
    page_open_microphone(source.get(), microphone_rate, source->buffer_, burst_room);
    // The user may be asked first: the page goes on meanwhile.
    while (page_microphone_state() == 0) emscripten_sleep(20);
    if (page_microphone_state() > 0) return source;
    char why[128];
    page_microphone_error(why, sizeof why);
    if (!std::strcmp(why, "NotAllowedError")) reason = "the microphone was not allowed";
    else if (!std::strcmp(why, "NotFoundError")) reason = "no microphone";
    else reason = std::string("the microphone could not be opened: ") + why;
    error = reason + "; allow the page the microphone, or use demo, sine, square, noise or const";
    return nullptr;
}
}  // namespace

bool microphone_behind(double t) { return in_use && in_use->behind(t); }

// The page's audio callback put n samples in the source's buffer, just now:
// stamped on the monotonic clock the reads map emulated time onto.
extern "C" EMSCRIPTEN_KEEPALIVE void pyrlan_microphone_burst(void* source, int n) {
    static_cast<microphone_source*>(source)->burst(n, monotonic_seconds());
}

// For tests: how far behind the microphone reads look now, in seconds; the
// stream counts as stopped once no burst has come for this plus 0.25 s.
extern "C" EMSCRIPTEN_KEEPALIVE double pyrlan_microphone_delay() { return in_use ? in_use->delay() : -1.0; }

// A sound file chosen or dropped on the page, decoded by the browser; -1 when
// the page holds none of that name, -2 when the browser could not decode it,
// -3 when the page could not keep it.
EM_JS(int, page_file_length, (const char* name, double* rate, int* channels), {
    const f = Module.pyrlanFile;
    if (!f || f.name !== UTF8ToString(name)) return -1;
    if (f.refused) return -3;
    if (f.error) return -2;
    HEAPF64[rate >> 3] = f.rate;
    HEAP32[channels >> 2] = f.channels.length;
    return f.channels[0].length;
});
// Samples from..from+n of one of its channels.
EM_JS(void, page_file_samples, (int channel, int from, int n, float* out),
      { HEAPF32.set(Module.pyrlanFile.channels[channel].subarray(from, from + n), out >> 2); });
// Why the browser could not decode it, or the page could not keep it.
EM_JS(void, page_file_error, (char* out, int size),
      { stringToUTF8(String(Module.pyrlanFile.refused || Module.pyrlanFile.error), out, size); });

std::unique_ptr<adc_source> make_file_source(const std::string& name, std::string& error) {
    double rate = 0.0;
    int channels = 0;
    const int length = page_file_length(name.c_str(), &rate, &channels);
    if (length == -1) {
        error = name + " is not a file chosen or dropped on this page; choose or drop a sound file, or use demo, "
                       "sine, square, noise, const or audio";
        return nullptr;
    }
    if (length == -3) {
        char why[300];
        page_file_error(why, sizeof why);
        error = why;
        return nullptr;
    }
    if (length == -2) {
        char why[160];
        page_file_error(why, sizeof why);
        error = "cannot decode " + name + " as audio: " + why + " (the formats this browser plays are accepted)";
        return nullptr;
    }
    // Mixed to mono as natively: the channels' mean, in double.
    std::vector<uint8_t> mono;
    mono.reserve(size_t(length));
    constexpr int block = 4096;
    std::vector<float> samples(size_t(block) * size_t(channels));
    for (int from = 0; from < length; from += block) {
        const int n = std::min(block, length - from);
        for (int c = 0; c < channels; ++c) page_file_samples(c, from, n, &samples[size_t(c) * block]);
        for (int i = 0; i < n; ++i) {
            double sum = 0.0;
            for (int c = 0; c < channels; ++c) sum += samples[size_t(c) * block + size_t(i)];
            mono.push_back(adc_level(sum / channels));
        }
    }
    return make_playback_source(std::move(mono), rate, name, error);
}

// A page has no files or devices of its own to read bytes from.
std::unique_ptr<adc_source> make_bytes_source(const std::string&, std::string& error) {
    error = "bytes: is not available in the browser, which has no files or devices to read; use demo, sine, square, "
            "noise, const, audio or a sound file chosen on the page";
    return nullptr;
}

std::unique_ptr<adc_source> make_port_source(const std::string&, std::string& error) {
    error = "port is not available in the browser; use demo, sine, square, noise, const or audio";
    return nullptr;
}

std::unique_ptr<adc_source> make_audio_source(const std::string& args, std::string& error) {
    if (!args.empty()) {
        error = "a page has the microphone the browser gives it, and no \"" + args + "\"; use audio";
        return nullptr;
    }
    std::string reason;
    return open_microphone(error, reason);
}

std::unique_ptr<adc_source> make_default_audio_source(std::string& reason) {
    std::string error;
    return open_microphone(error, reason);
}
