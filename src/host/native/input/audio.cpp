// audio[:NAME] - live input through SDL2's audio capture (PulseAudio,
// PipeWire, ALSA): the default input, the first whose name holds NAME, or
// with audio:monitor what the default output is playing.
// The capture thread only fills the timeline; reads take the input as it was
// a delay ago that covers how the source delivers: 25 ms for a card that
// delivers every few milliseconds, a little over two seconds for one that
// hands over two seconds at a time. A burst later than that (the capture
// thread kept off the CPU on a busy machine) is waited for, sleeping: emulated
// time falls behind the wall a little and the pacer catches up, as after any
// stall. Only a stream that has stopped reads as silence.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/hardware/adc/audio_timeline.h"
#include "host/native/input/devices.h"
#include "host/native/input/sound_server.h"
#include "platform/hardware/adc/sources.h"
#include "platform/hardware/clock.h"

namespace {
constexpr double latency_seconds = 0.025;
// A server at work answers in milliseconds, even on a busy machine.
constexpr int server_deadline_ms = 2000;

// A server that is stopped or hung never lets SDL's capture thread go, and
// closing the device waits for that thread: the program waits this long, then
// leaves the device behind (as a lost window's presenter is) and ends.
constexpr auto close_deadline = std::chrono::milliseconds(500);

// Whatever SDL's capture thread touches; kept alive for good if that thread is left behind.
struct capture_state {
    explicit capture_state(double rate) : timeline(rate, latency_seconds) {}
    audio_timeline timeline;
};

// Closes the device on a thread of its own; false when that has not ended by the deadline.
bool close_within(SDL_AudioDeviceID device) {
    struct closing {
        std::mutex mutex;
        std::condition_variable done;
        bool closed = false;
    };
    auto c = std::make_shared<closing>();
    std::thread([c, device] {
        SDL_CloseAudioDevice(device);
        std::lock_guard<std::mutex> lock(c->mutex);
        c->closed = true;
        c->done.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lock(c->mutex);
    return c->done.wait_for(lock, close_deadline, [&] { return c->closed; });
}

class audio_source : public adc_source {
public:
    audio_source(std::string name, double rate) : name_(std::move(name)), capture_(new capture_state(rate)) {}
    ~audio_source() override {
        const audio_timeline& line = capture_->timeline;
        // Input read well behind on purpose: say how far, once the display is gone.
        if (line.longest_delay() > 0.1)
            std::fprintf(stderr,
                         "pyrlan: live input %s was read up to %.2f s behind, to cover how late its blocks came "
                         "(%.2f s at the end)\n",
                         name_.c_str(), line.longest_delay(), line.delay());
        if (device_ && !close_within(device_)) {
            (void)capture_.release();  // the capture thread may yet write into it
            return;
        }
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    uint8_t sample(double t, uint16_t) override {
        return capture_->timeline.level(clock_wall_seconds(t),
                                        [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); });
    }
    std::string describe() const override { return "live input " + name_; }

    static void on_capture(void* state, Uint8* stream, int len) {
        // Stamped on the wall; reads map emulated time onto it.
        static_cast<capture_state*>(state)->timeline.on_burst(
            monotonic_seconds(), reinterpret_cast<const float*>(stream), size_t(len) / sizeof(float));
    }
    void* capture() { return capture_.get(); }

    SDL_AudioDeviceID device_ = 0;

private:
    std::string name_;
    std::unique_ptr<capture_state> capture_;
};

// ALSA writes its own complaints to standard error while SDL looks for a card;
// they say nothing our one-line message does not, so they go nowhere.
class quiet_stderr {
public:
    quiet_stderr() {
        std::fflush(stderr);
        saved_ = dup(2);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, 2);
            close(null);
        }
    }
    ~quiet_stderr() {
        if (saved_ < 0) return;
        dup2(saved_, 2);
        close(saved_);
    }

private:
    int saved_;
};

// When SDL settled for a plain driver because no sound server answered: what
// it tried, and where ("pipewire and pulseaudio at unix:/run/pulse"); else empty.
std::string servers_unreached() {
    const char* current = SDL_GetCurrentAudioDriver();
    if (!current) return "";
    std::string tried;
    for (int i = 0; i < SDL_GetNumAudioDrivers(); ++i) {
        const char* d = SDL_GetAudioDriver(i);
        if (!d || !std::strcmp(d, current)) break;
        if (std::strcmp(d, "pipewire") && std::strcmp(d, "pulseaudio") && std::strcmp(d, "jack")) continue;
        if (const char* wanted = std::getenv("SDL_AUDIODRIVER"); wanted && !std::strstr(wanted, d)) continue;
        tried += (tried.empty() ? "" : " and ") + std::string(d);
    }
    if (tried.empty()) return "";
    if (const char* at = std::getenv("PULSE_SERVER"); at && *at && tried.find("pulseaudio") != std::string::npos)
        tried += std::string(" at ") + at;
    return "no sound server answered (SDL tried " + tried + ", then used " + current + ")";
}

// PulseAudio and PipeWire name what a sink plays "Monitor of" the sink.
bool is_monitor(const char* name) { return name && std::strncmp(name, "Monitor of ", 11) == 0; }

std::string capture_devices() {
    std::string list;
    const int n = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        list += std::string(list.empty() ? "" : ", ") + "\"" + (name ? name : "?") + "\"" +
                (is_monitor(name) ? " (monitor)" : "");
    }
    return list.empty() ? "none" : list;
}

// The monitor of the default output, or of the only output there is; nullptr
// where the sound system offers no monitors.
const char* default_monitor() {
    char* sink = nullptr;
    SDL_AudioSpec format;
    std::string wanted;
    if (SDL_GetDefaultAudioInfo(&sink, &format, 0) == 0 && sink) {
        wanted = std::string("Monitor of ") + sink;
        SDL_free(sink);
    }
    const char* first = nullptr;
    const int n = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < n; ++i) {
        const char* name = SDL_GetAudioDeviceName(i, 1);
        if (!is_monitor(name)) continue;
        if (name == wanted) return name;
        if (!first) first = name;
    }
    return first;
}
}  // namespace

namespace {
// Starts SDL's audio once the sound server answers; on failure error says
// all, reason the gist.
bool start_audio(std::string& error, std::string& reason) {
    // Signals are the program's own, whatever part of SDL runs.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // What the machine plays is a capture device too.
    SDL_SetHint(SDL_HINT_AUDIO_INCLUDE_MONITORS, "1");
    std::string server;
    if (probe_sound_server(server_deadline_ms, server) == server_answer::silent) {
        error = "the sound server" + (server.empty() ? std::string() : " at " + server) +
                " did not answer within 2 s (stopped or hung?); check it with pactl info, or restart it";
        reason = "the sound server did not answer within 2 s";
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        error = std::string("no sound system could be opened for capture (") + SDL_GetError() + ")";
        reason = "no sound system could be opened";
        return false;
    }
    return true;
}

// Opens the capture device; on failure error says all, reason the gist.
std::unique_ptr<adc_source> open_capture(const std::string& wanted, std::string& error, std::string& reason) {
    quiet_stderr quiet;
    if (!start_audio(error, reason)) return nullptr;
    const char* device_name = nullptr;
    if (wanted == "monitor") {
        device_name = default_monitor();
        if (!device_name) {
            const std::string unreached = servers_unreached();
            const std::string driver = SDL_GetCurrentAudioDriver() ?: "?";
            error = unreached.empty()
                        ? "audio:monitor: the sound system (" + driver +
                              ") has no monitor of what is playing; monitors come with PulseAudio and PipeWire. The "
                              "capture devices are: " + capture_devices()
                        : "audio:monitor: " + unreached + ", and " + driver +
                              " has no monitor of what is playing; start PulseAudio or PipeWire, or check "
                              "PULSE_SERVER";
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return nullptr;
        }
    } else if (!wanted.empty()) {
        const int n = SDL_GetNumAudioDevices(1);
        for (int i = 0; i < n && !device_name; ++i) {
            const char* name = SDL_GetAudioDeviceName(i, 1);
            if (name && std::string(name).find(wanted) != std::string::npos) device_name = name;
        }
        if (!device_name) {
            error = "no capture device's name contains \"" + wanted + "\"; the capture devices are: " +
                    capture_devices();
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return nullptr;
        }
    }
    SDL_AudioSpec want{}, have{};
    want.freq = 48000;
    want.format = AUDIO_F32SYS;
    want.channels = 1;
    want.samples = 256;  // short bursts, well inside the latency
    want.callback = audio_source::on_capture;
    // The source must exist before the device calls back into it.
    auto source = std::make_unique<audio_source>(device_name ? device_name : "default", 48000.0);
    want.userdata = source->capture();
    source->device_ = SDL_OpenAudioDevice(device_name, 1, &want, &have, 0);
    if (!source->device_) {
        const std::string unreached = servers_unreached(), devices = capture_devices();
        error = std::string("no capture device could be opened (") + SDL_GetError() + ")" +
                (unreached.empty() ? "" : "; " + unreached) + "; the capture devices are: " + devices;
        reason = !unreached.empty() ? "no sound server answered"
                 : devices == "none" ? "no capture device" : "the capture device could not be opened";
        return nullptr;  // the source's destructor lets go of SDL's audio
    }
    SDL_PauseAudioDevice(source->device_, 0);
    return source;
}
}  // namespace

std::unique_ptr<adc_source> make_audio_source(const std::string& wanted, std::string& error) {
    std::string reason;
    return open_capture(wanted, error, reason);
}

std::unique_ptr<adc_source> make_default_audio_source(std::string& reason) {
    std::string error;
    return open_capture("", error, reason);
}

bool list_capture_devices(std::vector<capture_device>& devices, std::string& error) {
    quiet_stderr quiet;
    std::string reason;
    if (!start_audio(error, reason)) return false;
    const int n = SDL_GetNumAudioDevices(1);
    for (int i = 0; i < n; ++i)
        if (const char* name = SDL_GetAudioDeviceName(i, 1)) devices.push_back({name, is_monitor(name)});
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return true;
}
