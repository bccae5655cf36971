/*
 * Turns named text settings into one checked record, then starts the clock, timer, keyboard,
 * converter input, output files and display from it. The settings are read once, on first use, and
 * attaching devices is a separate step, so they can be consulted before any device runs. Parsing
 * reports failure by its return value and a message, while the start-up functions turn a failure
 * into one line on standard error and exit status 1.
 */
#include "platform/machine.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "platform/hardware/adc/adc.h"
#include "platform/hardware/clock.h"
#include "platform/hardware/keyboard.h"
#include "platform/shared/movie.h"
#include "platform/host.h"
#include "platform/options.h"
#include "platform/run_files.h"
#include "platform/hardware/pit.h"

namespace {
machine_settings settings;
bool powered = false;

// A file name with something before its extension, such as "run.gif".
bool named_with(const char* name, const char* extension) {
    const size_t n = std::strlen(name), e = std::strlen(extension);
    // The strict comparison refuses a bare ".gif". For "run.gif", 7 > 4 holds and the comparison
    // starts at offset 3. Case matters, so "run.GIF" fails.
    return n > e && std::strcmp(name + n - e, extension) == 0;
}

// A setting that is one of a few words: sets out, or says which words there are.
template <class T>
bool one_of(const char* name, const char* value, std::initializer_list<std::pair<const char*, T>> words, T& out,
            std::string& error) {
    std::string accepted = "use ";
    size_t i = 0;
    for (const auto& [word, meaning] : words) {
        if (!std::strcmp(value, word)) {
            out = meaning;
            return true;
        }
        // Builds the list while searching, so it is complete only when no word matched: three
        // words read "use a, b or c", two read "use a or b". On failure out keeps its value.
        accepted += std::string(i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + word;
        ++i;
    }
    error = bad_setting(name, value, accepted.c_str());
    return false;
}

// Decibels: an optional sign, digits, an optional fraction; nothing else.
bool parse_decibels(const char* v, double& out) {
    // The bool adds 0 or 1, which steps over one sign.
    const char* p = v + (*v == '+' || *v == '-');
    bool digits = false;
    for (const char* q = p; *q; ++q) {
        // A point passes only if no other follows, so "1.2.3" fails at its first one. ".5" and
        // "5." pass, while "." alone fails below for want of a digit.
        if (*q >= '0' && *q <= '9') digits = true;
        else if (*q != '.' || std::strchr(q + 1, '.')) return false;
    }
    if (!digits) return false;
    // The scan above has already ruled out the exponents, hexadecimal, "inf" and "nan" that strtod
    // would accept.
    out = std::strtod(v, nullptr);
    return out >= -40.0 && out <= 60.0;
}

// An error is one line on standard error whatever a value holds: control
// characters are shown escaped, never sent to the terminal.
void say_error(const std::string& message) {
    std::string line;
    // Unsigned, so bytes from 0x80 up are not taken for negative control codes and UTF-8 text
    // passes unchanged. An escape byte, 0x1B, comes out as \x1b.
    for (unsigned char c : as_typed(message)) {
        if (c == '\n') line += "\\n";
        else if (c == '\t') line += "\\t";
        else if (c == '\r') line += "\\r";
        else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            line += hex;
        } else line += char(c);
    }
    std::fprintf(stderr, "%s\n", line.c_str());
}
}  // namespace

bool parse_machine_settings(const char* (*lookup)(const char*), machine_settings& out, std::string& error) {
    // Filled locally and copied to out only at the end, so a failure part way leaves the caller's
    // settings as they were.
    machine_settings s;
    if (const char* v = lookup("PYRLAN_DISPLAY");
        v && !one_of<display_kind>("PYRLAN_DISPLAY", v,
                                   {{"auto", display_kind::automatic}, {"window", display_kind::window},
                                    {"terminal", display_kind::terminal}, {"none", display_kind::none}},
                                   s.display, error))
        return false;
    if (const char* v = lookup("PYRLAN_SNAPSHOT")) {
        if (!named_with(v, ".png")) {
            error = bad_setting("PYRLAN_SNAPSHOT", v, "use a file name ending in .png, such as screen.png");
            return false;
        }
        // Find out now, not after the run, that the pictures cannot be kept.
        if (!folder_writable("PYRLAN_SNAPSHOT", v, error) || !snapshot_files_replaceable(v, error)) return false;
        s.snapshot = v;
    }
    if (const char* v = lookup("PYRLAN_FRAMES")) {
        char* end = nullptr;
        errno = 0;
        unsigned long long n = std::strtoull(v, &end, 10);
        // strtoull accepts a sign and wraps negative numbers, so a leading sign is refused here.
        // errno, cleared beforehand, reveals overflow. The limit is one below the largest
        // uint32_t, so frames + 1 still fits in 32 bits.
        if (!*v || *end || v[0] == '-' || v[0] == '+' || errno || n > 0xFFFFFFFEull) {
            error = bad_setting("PYRLAN_FRAMES", v, "use a whole number of frames from 0 to 4294967294");
            return false;
        }
        s.frames_scripted = true;
        s.frames = uint32_t(n);
    }
    if (const char* v = lookup("PYRLAN_TERMINAL_FORMAT");
        v && !one_of<terminal_format>("PYRLAN_TERMINAL_FORMAT", v,
                                      {{"auto", terminal_format::automatic}, {"kitty", terminal_format::kitty},
                                       {"sixel", terminal_format::sixel}, {"symbols", terminal_format::symbols}},
                                      s.terminal, error))
        return false;
    // The pointer is kept because the port input below must tell a clock the user chose from one
    // left at its default.
    const char* clock = lookup("PYRLAN_CLOCK");
    if (clock && !one_of<clock_kind>("PYRLAN_CLOCK", clock,
                                     {{"paced", clock_kind::paced}, {"real", clock_kind::real},
                                      {"virtual", clock_kind::virtual_clock}},
                                     s.clock, error))
        return false;
    if (const char* v = lookup("PYRLAN_ADC")) {
        s.adc = v;
        // Real hardware answers in real time only: that is its clock unless told otherwise.
        if (s.adc == "port" || s.adc.rfind("port:", 0) == 0) {
            if (clock && s.clock != clock_kind::real) {
                error = std::string("pyrlan: PYRLAN_ADC=port cannot run on PYRLAN_CLOCK=") + clock +
                        "; real port input needs PYRLAN_CLOCK=real, or leave PYRLAN_CLOCK unset";
                return false;
            }
            // Set before the check below, which must judge the input against the clock it will
            // really run on.
            s.clock = clock_kind::real;
        }
        std::string why;
        if (!adc_check_setting(s.adc, s.clock, why)) {
            error = bad_setting("PYRLAN_ADC", v, why.c_str());
            return false;
        }
    }
    if (const char* v = lookup("PYRLAN_GAIN")) {
        if (!parse_decibels(v, s.gain_db)) {
            error = bad_setting("PYRLAN_GAIN", v, "use decibels from -40 to 60, such as 20, -6 or +12.5");
            return false;
        }
        // A gain of 0 dB changes nothing, so it is accepted with any input. This test needs s.adc,
        // so the input is parsed first.
        if (s.gain_db != 0.0 && !adc_setting_is_analog(s.adc)) {
            error = std::string("pyrlan: PYRLAN_GAIN=\"") + v + "\" cannot be used with PYRLAN_ADC=\"" + s.adc +
                    "\"; a gain applies to signals the card converts (auto, audio, file, demo, sine, square, "
                    "noise), and const, bytes and port give readings already";
            return false;
        }
    }
    if (const char* v = lookup("PYRLAN_PERSISTENCE")) {
        char* end = nullptr;
        errno = 0;
        const unsigned long ms = std::strtoul(v, &end, 10);
        // Requiring a digit first refuses an empty value, a sign and the leading spaces strtoul
        // would skip.
        if (*v < '0' || *v > '9' || *end || errno || ms > 10000) {
            error = bad_setting("PYRLAN_PERSISTENCE", v, "use a whole number of milliseconds from 0 to 10000, such as 300");
            return false;
        }
        s.persistence_ms = int(ms);
    }
    if (const char* v = lookup("PYRLAN_SCALE");
        v && !one_of<window_scaling>("PYRLAN_SCALE", v, {{"sharp", window_scaling::sharp}, {"whole", window_scaling::whole}},
                                     s.scaling, error))
        return false;
    if (const char* v = lookup("PYRLAN_RECORD")) {
        if (!*v) {
            error = bad_setting("PYRLAN_RECORD", v, "use the path of a file to write the readings to");
            return false;
        }
        if (!folder_writable("PYRLAN_RECORD", v, error) ||
            !not_the_source("PYRLAN_RECORD", v, s.adc, "recording would overwrite it; record to another file", error))
            return false;
        s.record = v;
    }
    if (const char* v = lookup("PYRLAN_MOVIE")) {
        if (!named_with(v, ".gif")) {
            error = bad_setting("PYRLAN_MOVIE", v, "use a file name ending in .gif, such as run.gif");
            return false;
        }
        if (!folder_writable("PYRLAN_MOVIE", v, error) ||
            !not_the_source("PYRLAN_MOVIE", v, s.adc, "the movie would overwrite it; write it to another file", error))
            return false;
        s.movie = v;
    }
    const bool window_possible = s.display == display_kind::automatic || s.display == display_kind::window;
    // Compares the paths with one another, so it has to wait until all of them are known.
    if (!outputs_apart(s.adc, s.record, s.movie, s.snapshot, window_possible, error)) return false;
    out = s;
    return true;
}

// The first call may end the process if a setting is wrong. The reference is to the shared record,
// so it also shows settings given later through power_on_with.
const machine_settings& machine() {
    power_on();
    return settings;
}

// Opens a file the run writes as it goes, or ends the process with one line.
static int open_for_writing(const char* name, const std::string& path) {
    // Not waiting: a FIFO that no program reads would hold the start for ever.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0644);
    if (fd < 0) {
        say_error(std::string("pyrlan: ") + name + "=\"" + path + "\": " +
                  (errno == ENXIO ? std::string("it is a FIFO that no program reads; start the reader first")
                                  : std::string("cannot write it: ") + std::strerror(errno)));
        std::exit(1);
    }
    // Only the open had to avoid waiting, so the descriptor's other flags are kept and this one is
    // cleared.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A reader that goes away is a failed write, one line, not the end of the run.
    signal(SIGPIPE, SIG_IGN);
    return fd;
}

static void attach_devices() {
    // Set before the work, so attach_devices_once called during start-up does not begin it again.
    devices_attached_flag = true;
    // A file-size limit is a failed write, one line, not the end of the run.
    signal(SIGXFSZ, SIG_IGN);
    clock_start(settings.clock);
    // Must follow clock_start: the reset stamps the channel with the current tick and picks its
    // latch phase by the clock then running.
    pit_reset();
    keyboard_reset(settings.frames_scripted, settings.frames);
    std::string error;
    adc_set_gain(settings.gain_db);
    if (!adc_attach_setting(settings.adc, settings.clock, error)) {
        say_error("pyrlan: PYRLAN_ADC=\"" + settings.adc + "\": " + error);
        std::exit(1);
    }
    // Opening empties an existing file, so this waits until the input has attached; a refused
    // input leaves earlier recordings intact.
    if (!settings.record.empty()) adc_record_to(open_for_writing("PYRLAN_RECORD", settings.record), settings.record);
    if (!settings.movie.empty()) movie_record_to(open_for_writing("PYRLAN_MOVIE", settings.movie), settings.movie);
    // Comes before the display is chosen, so a back-end that takes these signals over has the last
    // word.
    keyboard_catch_signals();
    if (!output_select(settings.display, error)) {
        say_error("pyrlan: " + error);
        std::exit(1);
    }
}

void power_on() {
    if (powered) return;
    // Set before parsing, so a call to machine() made meanwhile returns instead of starting the
    // parse again.
    powered = true;
    std::string error;
    if (!check_setting_names(error) || !parse_machine_settings(machine_setting, settings, error)) {
        say_error(error);
        std::exit(1);
    }
}

void attach_devices_once() {
    power_on();
    if (!devices_attached_flag) attach_devices();
}

// Takes the settings as given, without parse_machine_settings and its checks. Setting powered
// keeps a later machine() from replacing them, and the devices are attached without the once-only
// test.
void power_on_with(const machine_settings& s) {
    powered = true;
    settings = s;
    attach_devices();
}
