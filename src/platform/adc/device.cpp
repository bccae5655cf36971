/*
 * Turns a setting such as sine:440:50 into the one ADC source that port reads then sample. A table
 * maps each kind's name to its maker and to how far it can be checked beforehand; the check and
 * the attach both look settings up there. Attaching replaces the shared source, and each read
 * passes it the clock's time and the port. The rest is number parsing, phase and level conversion.
 */
#include <cmath>
#include <cstdlib>

#include "platform/adc/adc.h"
#include "platform/adc/sources.h"
#include "platform/clock.h"

namespace {
std::unique_ptr<adc_source> source;
bool stdin_taken = false;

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
};
// "auto" has no row, since the check and the attach both handle it before the lookup. A new kind
// needs a row here and a mention in the separate text of `accepted`.
const source_kind kinds[] = {
    {"demo", make_demo_source, check_by::making, false},
    {"sine", make_sine_source, check_by::making, false},
    {"square", make_square_source, check_by::making, false},
    {"noise", make_noise_source, check_by::making, false},
    {"const", make_const_source, check_by::making, false},
    {"bytes", make_bytes_source, check_by::path, false},
    {"file", make_file_source, check_by::path, false},
    {"port", make_port_source, check_by::attaching, false},
    {"audio", make_audio_source, check_by::attaching, true},
};
const char* accepted =
    "use auto, demo, sine:HZ[:AMP], square:HZ[:AMP], noise[:AMP], const:N, bytes:PATH, bytes:-, file:PATH, port or "
    "audio[:NAME]";

// Splits at the first colon only, so sine:440:50 gives "sine" and "440:50", and a path may hold
// colons itself. Without a colon the whole setting is the name and args is empty.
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
            // The trial source dies with this expression; the maker itself fills in why when it
            // refuses the arguments.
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
    if (setting == "auto") {
        // Live input when a sound card will open, else the built-in demonstration.
        std::string ignored;
        // A sound card that won't open is no error here: its message is dropped and the
        // demonstration takes over. On the virtual clock the card isn't tried.
        if (clock != clock_kind::virtual_clock) made = make_audio_source("", ignored);
        if (!made) made = make_demo_source("", error);
    } else {
        const source_kind* kind = find_kind(setting, args);
        if (!kind) {
            error = accepted;
            return false;
        }
        made = kind->make(args, error);
    }
    // Failure leaves before anything shared changes, so the previous source and stdin_taken stay
    // as they were.
    if (!made) return false;
    stdin_taken = setting == "bytes:-";
    adc_attach(std::move(made));
    return true;
}

void adc_attach(std::unique_ptr<adc_source> s) { source = std::move(s); }

uint8_t adc_read(uint16_t port) {
    if (!source) return 0xFF;
    return source->sample(clock_seconds(), port);
}

bool adc_uses_stdin() { return stdin_taken; }

std::string adc_description() { return source ? source->describe() : std::string("no ADC"); }

// Scales by 128 around 128: 0.5 reads 192 and -1 reads 0, while 1 comes to 256 and is clipped to
// 255. Clipping precedes the cast, as converting an out-of-range double to uint8_t is undefined.
uint8_t adc_level(double x) {
    if (std::isnan(x)) return 128;  // no signal; infinities clip at the rails below
    const double v = std::nearbyint(128.0 + x * 128.0);
    return uint8_t(v < 0.0 ? 0.0 : v > 255.0 ? 255.0 : v);
}

bool parse_number(const std::string& text, double lo, double hi, double& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // *end rejects trailing text such as "5x", and isfinite rejects "inf" and "nan". out is
    // written only on success, which lets parse_tone set its default beforehand.
    if (*end || !std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

// Phase within the cycle: 2.75 cycles give 0.75. Since floor rounds down, -0.25 also gives 0.75.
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
