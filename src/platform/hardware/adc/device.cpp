#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hardware/adc/adc.h"
#include "platform/hardware/adc/sources.h"
#include "platform/hardware/clock.h"
#include "platform/hardware/write_whole.h"

namespace {
std::unique_ptr<adc_source> source;
std::string description_note;  // said after the source's own name
bool stdin_taken = false;
double gain = 1.0;  // linear, from the decibels set
// Readings recorded since the last key test: 64 KiB, far more than a frame.
int record_fd = -1;
std::string record_path;
uint8_t record_buffer[65536];
size_t recorded = 0;
bool record_failed = false;  // some readings could not be written

using maker = std::unique_ptr<adc_source> (*)(const std::string&, std::string&);
// How a setting is checked at start, before the source is attached.
enum class check_by {
    making,      // cheap to build: build one and throw it away
    path,        // opens a file: only that a path is given
    attaching,   // opens hardware: nothing to check until then
};
struct source_kind {
    const char* name;
    maker make;
    check_by check;
    bool real_time_only;
    bool analog;  // a signal the card converts, so its gain applies; else readings already
};
const source_kind kinds[] = {
    {"demo", make_demo_source, check_by::making, false, true},
    {"sine", make_sine_source, check_by::making, false, true},
    {"square", make_square_source, check_by::making, false, true},
    {"noise", make_noise_source, check_by::making, false, true},
    {"const", make_const_source, check_by::making, false, false},
    {"bytes", make_bytes_source, check_by::path, false, false},
    {"file", make_file_source, check_by::path, false, true},
    {"port", make_port_source, check_by::attaching, false, false},
    {"audio", make_audio_source, check_by::attaching, true, true},
};
const char* accepted =
    "use auto, demo, sine:HZ[:AMP], square:HZ[:AMP], noise[:AMP], const:N, bytes:PATH, bytes:-, file:PATH, port or "
    "audio[:NAME]";

const source_kind* find_kind(const std::string& setting, std::string& args) {
    const size_t colon = setting.find(':');
    const std::string name = setting.substr(0, colon);
    args = colon == std::string::npos ? std::string() : setting.substr(colon + 1);
    for (const source_kind& k : kinds)
        if (name == k.name) return &k;
    return nullptr;
}
}  // namespace

bool adc_check_setting(const std::string& setting, clock_kind clock, std::string& why) {
    if (setting == "auto") return true;
    std::string args;
    const source_kind* kind = find_kind(setting, args);
    if (!kind) {
        why = accepted;
        return false;
    }
    if (kind->real_time_only && clock == clock_kind::virtual_clock) {
        why = "live audio runs in real time; it cannot be used with PYRLAN_CLOCK=virtual";
        return false;
    }
    switch (kind->check) {
        case check_by::making:
            return kind->make(args, why) != nullptr;
        case check_by::path:
            if (args.empty()) why = std::string("use ") + kind->name + ":PATH";
            return !args.empty();
        case check_by::attaching:
            break;
    }
    return true;
}

bool adc_attach_setting(const std::string& setting, clock_kind clock, std::string& error) {
    std::unique_ptr<adc_source> made;
    std::string args;
    description_note.clear();
    if (setting == "auto") {
        // Live input when a sound card will open, else the built-in demonstration,
        // said on the console while it is still the user's.
        std::string why;
        if (clock != clock_kind::virtual_clock) {
            made = make_default_audio_source(why);
            if (!made) {
                std::fprintf(stderr, "pyrlan: no live input (%s); showing the demo signal\n", why.c_str());
                // The titles say so too: the line above is soon covered by the display.
                description_note = " (no live input)";
            }
        }
        if (!made) made = make_demo_source("", error);
    } else {
        const source_kind* kind = find_kind(setting, args);
        if (!kind) {
            error = accepted;
            return false;
        }
        made = kind->make(args, error);
    }
    if (!made) return false;
    stdin_taken = setting == "bytes:-";
    adc_attach(std::move(made));
    return true;
}

void adc_attach(std::unique_ptr<adc_source> s) { source = std::move(s); }

uint8_t adc_read(uint16_t port) {
    if (!source) return 0xFF;
    const uint8_t v = source->sample(clock_seconds(), port);
    // Recording costs a store between samples; the writing waits for the key test,
    // which comes long before the buffer is full.
    if (record_fd >= 0) {
        if (recorded == sizeof record_buffer) adc_flush_record();
        record_buffer[recorded++] = v;
    }
    return v;
}

void adc_record_to(int fd, const std::string& path) {
    record_fd = fd;
    record_path = path;
    recorded = 0;
}

void adc_flush_record() {
    if (record_fd < 0 || recorded == 0) return;
    const char* why = nullptr;
    const bool whole = write_whole(record_fd, record_buffer, recorded, why);
    recorded = 0;
    if (whole) return;
    record_failed = true;
    std::fprintf(stderr, "pyrlan: PYRLAN_RECORD: cannot write %s: %s; recording ends, the run goes on\n",
                 record_path.c_str(), why);
    close(record_fd);
    record_fd = -1;
}

bool adc_record_failed() { return record_failed; }

std::string adc_setting_file(const std::string& setting) {
    std::string args;
    const source_kind* k = find_kind(setting, args);
    return k && k->check == check_by::path && args != "-" ? args : std::string();
}

bool adc_uses_stdin() { return stdin_taken; }

bool adc_setting_is_analog(const std::string& setting) {
    std::string args;
    const source_kind* kind = find_kind(setting, args);
    return setting == "auto" || (kind && kind->analog);
}

std::string adc_description() {
    if (!source) return "no ADC";
    if (gain == 1.0) return source->describe() + description_note;
    char db[32];
    std::snprintf(db, sizeof db, " %+g dB", 20.0 * std::log10(gain));
    return source->describe() + db + description_note;
}

void adc_set_gain(double db) { gain = std::pow(10.0, db / 20.0); }

// A converter clips at its rails; it never wraps.
static uint8_t clip(double v) { return uint8_t(v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v); }

uint8_t adc_convert(double steps) { return clip(128.0 + std::round(gain * steps)); }

uint8_t adc_level(double x) {
    if (std::isnan(x)) return 128;  // no signal; infinities clip at the rails below
    return clip(std::nearbyint(128.0 + gain * x * 128.0));
}

bool parse_number(const std::string& text, double lo, double hi, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

double cycle_fraction(double hz, double t) {
    const double cycles = hz * t;
    return cycles - std::floor(cycles);
}

bool parse_tone(const std::string& args, const char* name, double& hz, double& amp, std::string& error) {
    const size_t colon = args.find(':');
    amp = default_tone_amplitude;
    const bool ok = parse_number(args.substr(0, colon), 0.0, 1e6, hz) &&
                    (colon == std::string::npos || parse_number(args.substr(colon + 1), 0.0, 127.0, amp));
    if (!ok)
        error = std::string("use ") + name + ":HZ[:AMP], with HZ from 0 to 1000000 (a fraction is fine) and AMP in ADC "
                "steps from 0 to 127 (default 127)";
    return ok;
}
