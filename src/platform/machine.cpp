#include "platform/machine.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "platform/hardware/adc/adc.h"
#include "platform/hardware/clock.h"
#include "platform/hardware/keyboard.h"
#include "platform/shared/movie.h"
#include "platform/host.h"
#include "platform/options.h"
#include "platform/hardware/pit.h"

namespace {
machine_settings settings;
bool powered = false;

std::string bad(const char* name, const char* value, const char* accepted) {
    return std::string("pyrlan: ") + name + "=\"" + value + "\" is not valid; " + accepted;
}

// The folder a path names its file in.
std::string folder_of(const std::string& p) {
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
}

// The folder a file is to be written in must be a writable folder.
bool folder_writable(const char* name, const char* path, std::string& error) {
    const std::string folder = folder_of(path);
    struct stat st;
    if (stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && access(folder.c_str(), W_OK) == 0) return true;
    error = bad(name, path, ("the folder " + folder + " is not there, not a folder or not writable").c_str());
    return false;
}

// A file name with something before its extension, such as "run.gif".
bool named_with(const char* name, const char* extension) {
    const size_t n = std::strlen(name), e = std::strlen(extension);
    return n > e && std::strcmp(name + n - e, extension) == 0;
}

// Writing over the file being read would destroy it as it plays.
bool not_the_source(const char* name, const char* path, const std::string& adc, const char* consequence,
                    std::string& error) {
    struct stat written, source;
    const std::string read = adc_setting_file(adc);
    if (!read.empty() && stat(path, &written) == 0 && stat(read.c_str(), &source) == 0 &&
        written.st_dev == source.st_dev && written.st_ino == source.st_ino) {
        error = std::string("pyrlan: ") + name + "=\"" + path + "\" is the file PYRLAN_ADC=\"" + adc +
                "\" reads, and " + consequence;
        return false;
    }
    return true;
}

// A snapshot is replaced whole at the end, so what stands at its names must be
// a file (or nothing yet); a FIFO would hold the end until something read it.
bool snapshot_files_replaceable(const char* path, std::string& error) {
    const std::string png = path, txt = png.substr(0, png.size() - 4) + ".txt";
    for (const std::string& p : {png, txt}) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) || S_ISBLK(st.st_mode))) {
            error = bad("PYRLAN_SNAPSHOT", path,
                        (p + " is a FIFO, socket or disk device; name a file, new or to be replaced").c_str());
            return false;
        }
    }
    return true;
}

// One file a run reads or writes, and how it is known: by device and inode
// once it exists, else by its folder's and its own name.
struct run_file {
    std::string what;  // for the message: the setting that names it
    std::string path;
    bool input = false;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string name;  // for a file not there yet: folder device:inode/name
};

std::string base_of(const std::string& p) {
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Known by the folder it is in: two spellings of one folder are one folder.
std::string folder_key(const std::string& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return "?" + folder;
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

run_file identify(const std::string& what, const std::string& path, bool input) {
    run_file f;
    f.what = what;
    f.path = path;
    f.input = input;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        // Devices such as /dev/null are no file to destroy.
        if (S_ISCHR(st.st_mode)) return f;
        f.exists = true;
        f.dev = st.st_dev;
        f.ino = st.st_ino;
    } else {
        f.name = folder_key(folder_of(path)) + "/" + base_of(path);
    }
    return f;
}

bool same_file(const run_file& a, const run_file& b) {
    if (a.path.empty() || b.path.empty() || a.exists != b.exists) return false;
    return a.exists ? a.dev == b.dev && a.ino == b.ino : !a.name.empty() && a.name == b.name;
}

// F12 in a window writes pyrlan-YYYYMMDD-HHMMSS.png into the current folder.
bool f12_name(const run_file& f) {
    const std::string b = base_of(f.path);
    if (b.size() != 26 || b.compare(0, 7, "pyrlan-") != 0 || b[15] != '-' || b.compare(22, 4, ".png") != 0)
        return false;
    for (size_t i : {7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21})
        if (b[i] < '0' || b[i] > '9') return false;
    return folder_key(folder_of(f.path)) == folder_key(".");
}

// No two of the files a run reads and writes may be one file: a write over
// the input destroys it as it plays, and two outputs in one file leave neither.
bool outputs_apart(const machine_settings& s, std::string& error) {
    std::vector<run_file> files;
    if (const std::string in = adc_setting_file(s.adc); !in.empty())
        files.push_back(identify("PYRLAN_ADC=\"" + s.adc + "\"", in, true));
    if (!s.record.empty()) files.push_back(identify("PYRLAN_RECORD=\"" + s.record + "\"", s.record, false));
    if (!s.movie.empty()) files.push_back(identify("PYRLAN_MOVIE=\"" + s.movie + "\"", s.movie, false));
    if (!s.snapshot.empty()) {
        files.push_back(identify("PYRLAN_SNAPSHOT=\"" + s.snapshot + "\"", s.snapshot, false));
        const std::string txt = s.snapshot.substr(0, s.snapshot.size() - 4) + ".txt";
        files.push_back(identify("the text layer " + txt + " of PYRLAN_SNAPSHOT=\"" + s.snapshot + "\"", txt, false));
    }
    for (size_t i = 0; i < files.size(); ++i) {
        for (size_t j = i + 1; j < files.size(); ++j) {
            if (!same_file(files[i], files[j])) continue;
            const run_file& a = files[i].input ? files[j] : files[i];
            const run_file& b = files[i].input ? files[i] : files[j];
            error = "pyrlan: " + a.what + (b.input ? " is the file " + b.what + " reads" : " and " + b.what +
                    " are one file") + "; the run would destroy " + (b.input ? "its input" : "one with the other") +
                    ", so give each a file of its own";
            return false;
        }
        const bool window_possible = s.display == display_kind::automatic || s.display == display_kind::window;
        if (window_possible && f12_name(files[i])) {
            error = "pyrlan: " + files[i].what +
                    " is named as F12 names its screenshots in the current folder, which would replace it; "
                    "give it another name";
            return false;
        }
    }
    return true;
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
        accepted += std::string(i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + word;
        ++i;
    }
    error = bad(name, value, accepted.c_str());
    return false;
}

// Decibels: an optional sign, digits, an optional fraction; nothing else.
bool parse_decibels(const char* v, double& out) {
    const char* p = v + (*v == '+' || *v == '-');
    bool digits = false;
    for (const char* q = p; *q; ++q) {
        if (*q >= '0' && *q <= '9') digits = true;
        else if (*q != '.' || std::strchr(q + 1, '.')) return false;
    }
    if (!digits) return false;
    out = std::strtod(v, nullptr);
    return out >= -40.0 && out <= 60.0;
}

// An error is one line on standard error whatever a value holds: control
// characters are shown escaped, never sent to the terminal.
void say_error(const std::string& message) {
    std::string line;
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
    machine_settings s;
    if (const char* v = lookup("PYRLAN_DISPLAY");
        v && !one_of<display_kind>("PYRLAN_DISPLAY", v,
                                   {{"auto", display_kind::automatic}, {"window", display_kind::window},
                                    {"terminal", display_kind::terminal}, {"none", display_kind::none}},
                                   s.display, error))
        return false;
    if (const char* v = lookup("PYRLAN_SNAPSHOT")) {
        if (!named_with(v, ".png")) {
            error = bad("PYRLAN_SNAPSHOT", v, "use a file name ending in .png, such as screen.png");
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
        if (!*v || *end || v[0] == '-' || v[0] == '+' || errno || n > 0xFFFFFFFEull) {
            error = bad("PYRLAN_FRAMES", v, "use a whole number of frames from 0 to 4294967294");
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
            s.clock = clock_kind::real;
        }
        std::string why;
        if (!adc_check_setting(s.adc, s.clock, why)) {
            error = bad("PYRLAN_ADC", v, why.c_str());
            return false;
        }
    }
    if (const char* v = lookup("PYRLAN_GAIN")) {
        if (!parse_decibels(v, s.gain_db)) {
            error = bad("PYRLAN_GAIN", v, "use decibels from -40 to 60, such as 20, -6 or +12.5");
            return false;
        }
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
        if (*v < '0' || *v > '9' || *end || errno || ms > 10000) {
            error = bad("PYRLAN_PERSISTENCE", v, "use a whole number of milliseconds from 0 to 10000, such as 300");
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
            error = bad("PYRLAN_RECORD", v, "use the path of a file to write the readings to");
            return false;
        }
        if (!folder_writable("PYRLAN_RECORD", v, error) ||
            !not_the_source("PYRLAN_RECORD", v, s.adc, "recording would overwrite it; record to another file", error))
            return false;
        s.record = v;
    }
    if (const char* v = lookup("PYRLAN_MOVIE")) {
        if (!named_with(v, ".gif")) {
            error = bad("PYRLAN_MOVIE", v, "use a file name ending in .gif, such as run.gif");
            return false;
        }
        if (!folder_writable("PYRLAN_MOVIE", v, error) ||
            !not_the_source("PYRLAN_MOVIE", v, s.adc, "the movie would overwrite it; write it to another file", error))
            return false;
        s.movie = v;
    }
    if (!outputs_apart(s, error)) return false;
    out = s;
    return true;
}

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
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // A reader that goes away is a failed write, one line, not the end of the run.
    signal(SIGPIPE, SIG_IGN);
    return fd;
}

static void attach_devices() {
    devices_attached_flag = true;
    // A file-size limit is a failed write, one line, not the end of the run.
    signal(SIGXFSZ, SIG_IGN);
    clock_start(settings.clock);
    pit_reset();
    keyboard_reset(settings.frames_scripted, settings.frames);
    std::string error;
    adc_set_gain(settings.gain_db);
    if (!adc_attach_setting(settings.adc, settings.clock, error)) {
        say_error("pyrlan: PYRLAN_ADC=\"" + settings.adc + "\": " + error);
        std::exit(1);
    }
    if (!settings.record.empty()) adc_record_to(open_for_writing("PYRLAN_RECORD", settings.record), settings.record);
    if (!settings.movie.empty()) movie_record_to(open_for_writing("PYRLAN_MOVIE", settings.movie), settings.movie);
    keyboard_catch_signals();
    if (!output_select(settings.display, error)) {
        say_error("pyrlan: " + error);
        std::exit(1);
    }
}

void power_on() {
    if (powered) return;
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

void power_on_with(const machine_settings& s) {
    powered = true;
    settings = s;
    attach_devices();
}
