// The sources that need the host. A page has no file system to read sound
// files from and no I/O port; live input is the microphone, fed to the same
// timeline as a sound card's bursts, stamped on the page's monotonic clock.
#include <emscripten.h>

#include <cstring>

#include "platform/adc/audio_timeline.h"
#include "platform/adc/sources.h"
#include "platform/clock.h"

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

class microphone_source : public adc_source {
public:
    microphone_source() : timeline_(microphone_rate, latency_seconds) {}

    uint8_t sample(double t, uint16_t) override {
        // The page delivers the burst while the program naps.
        return timeline_.level(clock_wall_seconds(t), [] { emscripten_sleep(1); });
    }
    std::string describe() const override { return "live input microphone"; }

    void burst(int n, double arrival) { timeline_.on_burst(arrival, buffer_, size_t(n)); }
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

// The page's audio callback put n samples in the source's buffer, just now:
// stamped on the monotonic clock the reads map emulated time onto.
extern "C" EMSCRIPTEN_KEEPALIVE void pyrlan_microphone_burst(void* source, int n) {
    static_cast<microphone_source*>(source)->burst(n, monotonic_seconds());
}

std::unique_ptr<adc_source> make_file_source(const std::string&, std::string& error) {
    error = "file: is not available in the browser; use demo, sine, square, noise, const or audio";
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
