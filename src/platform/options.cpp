/*
 * Sorts the command line into settings of the emulated PC, commands such as --help, and arguments
 * left for the program, then answers lookups of those settings. take_machine_options records each
 * option's value in the shared given array; machine_setting reads it before the environment, and
 * as_typed uses it to tell which settings came from options. So the command line has to be taken
 * before either can reflect it. One table, machine_options, drives parsing, environment checking,
 * spelling suggestions and the help text.
 */
#include "platform/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

// Adding a row is enough for parsing, lookup, suggestions and help to know a setting, since they
// all loop over this table. Its row index is also the index into given.
const machine_option machine_options[] = {
    {"PYRLAN_ADC", "--adc", "SOURCE",
     "what the ADC card reads: auto (default), audio[:NAME], audio:monitor, file:PATH, demo, sine:HZ[:AMP], "
     "square:HZ[:AMP], noise[:AMP], const:N, bytes:PATH, bytes:-, port"},
    {"PYRLAN_DISPLAY", "--display", "WHERE", "where the screen is shown: auto (default), window, terminal, none"},
    {"PYRLAN_GAIN", "--gain", "DB", "the card's input gain in dB, -40 to 60; default 0"},
    {"PYRLAN_PERSISTENCE", "--persistence", "MS",
     "the monitor's afterglow in ms, 0 to 10000; default 0, 300 suits live input"},
    {"PYRLAN_SCALE", "--scale", "HOW", "how the window and the page fit the picture: sharp (default), whole"},
    {"PYRLAN_CLOCK", "--clock", "KIND", "the time base: paced (default), real, virtual"},
    {"PYRLAN_TERMINAL_FORMAT", "--terminal-format", "FORMAT",
     "how the terminal draws: auto (default), kitty, sixel, symbols"},
    {"PYRLAN_FRAMES", "--frames", "N", "a key after exactly N frames, for unattended runs"},
    {"PYRLAN_SNAPSHOT", "--snapshot", "NAME.png", "writes the last screen and its text at exit"},
    {"PYRLAN_MOVIE", "--movie", "NAME.gif", "writes the run as an animated GIF"},
    {"PYRLAN_RECORD", "--record", "PATH", "writes every reading, to replay with --adc=bytes:PATH"},
};
const int machine_option_count = int(sizeof machine_options / sizeof machine_options[0]);

namespace {
// Pointers into argv, which lives as long as the process: nothing to construct
// before main.
const char* given[sizeof machine_options / sizeof machine_options[0]];
// One zero byte, so an empty string. It is a writable array because argv holds char*, which a
// string literal cannot become.
char no_argument[1];

// The PC's options that are no setting.
const char* const commands[] = {"--help", "--version", "--list-devices"};

// Edit distance, ignoring case: the fewest insertions, deletions and substitutions that turn a
// into b. A single row is kept, where row[j] is the cost of turning the part of a read so far into
// the first j characters of b. Two swapped letters cost 2, as in gian for gain.
size_t distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // The previous row's value at j - 1, saved because the loop overwrites row[j - 1] before
        // it is needed for the substitution case.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            // The casts matter: tolower is undefined for a negative char, which a byte above 0x7F
            // can be.
            const bool same = std::tolower((unsigned char)a[i - 1]) == std::tolower((unsigned char)b[j - 1]);
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The nearest name, or empty when none is near enough to be what was meant.
std::string nearest(const std::string& typed, const std::vector<std::string>& names) {
    std::string best;
    size_t best_distance = std::string::npos;
    for (const std::string& n : names) {
        std::string a = typed, b = n;
        // Underscores and dashes count as equal, so --terminal_format is at distance 0 from
        // --terminal-format.
        std::replace(a.begin(), a.end(), '_', '-');
        std::replace(b.begin(), b.end(), '_', '-');
        const size_t d = distance(a, b);
        // Strictly less, so on a tie the name listed first stays.
        if (d < best_distance) best_distance = d, best = n;
    }
    // Two edits are always forgiven, and longer names allow a third of their length, prefix
    // included: --gain (6 characters) allows 2, --persistence (13) allows 4. With no names at all
    // the distance is still npos, and the result is empty.
    return best_distance <= std::max<size_t>(2, best.size() / 3) ? best : std::string();
}

std::string listed(const std::vector<std::string>& names) {
    std::string s;
    for (size_t i = 0; i < names.size(); ++i) s += (i ? ", " : "") + names[i];
    return s;
}

std::vector<std::string> option_names() {
    std::vector<std::string> names;
    for (const machine_option& o : machine_options) names.push_back(o.option);
    for (const char* c : commands) names.push_back(c);
    return names;
}

// A file name as it would be typed into a shell.
std::string shell_word(const std::string& s) {
    // Anything outside this list, and the empty string, gets single quotes. A quote inside closes
    // the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
    const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum((unsigned char)c) || std::strchr("._-/+:,@%=", c);
    });
    if (plain) return s;
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Control characters in what was typed are shown escaped, never sent to the terminal.
std::string shown(const std::string& s) {
    std::string out;
    // Read as unsigned, so bytes from 0x80 up pass through and UTF-8 names stay readable. An Esc
    // byte comes out as the four characters \x1b.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else out += char(c);
    }
    return out;
}

// Exact and case-sensitive, unlike the suggestions; -1 when the name is no setting.
int find_option(const std::string& name) {
    for (int i = 0; i < machine_option_count; ++i)
        if (name == machine_options[i].option) return i;
    return -1;
}
}  // namespace

command_line_result take_machine_options(int argc, char** argv) {
    command_line_result r;
    // Slot 0, the program's name, stays. kept never passes a, so compacting argv in place
    // overwrites only slots already read.
    int kept = 1;
    bool program_only = false;
    for (int a = 1; a < argc; ++a) {
        char* arg = argv[a];
        if (program_only || std::strncmp(arg, "--", 2) != 0) {
            struct stat st;
            // Only the first such argument gives a hint, and the argument is still handed on
            // below. One that starts with a single dash gives none.
            if (r.file_hint.empty() && *arg && *arg != '-' && *arg != '/')
                r.file_hint = "pyrlan: " + shown(arg) + " is no flag and is ignored; to analyse " + shown(arg) +
                              ": pyrlan --adc=file:" + shown(shell_word(arg));
            // "/" is a flag character too: a full path is a flag to the program.
            else if (r.file_hint.empty() && *arg == '/' && arg[1] && stat(arg, &st) == 0 && S_ISREG(st.st_mode))
                r.file_hint = "pyrlan: the program reads " + shown(arg) + " as its flag " + shown(std::string(arg, 2)) +
                              "; to analyse the file: pyrlan --adc=file:" + shown(shell_word(arg));
            argv[kept++] = arg;
            continue;
        }
        if (!arg[2]) {
            program_only = true;
            continue;
        }
        // The first error is the one reported; later options are skipped, but the program's
        // arguments are still gathered.
        if (r.action == command_line_action::refuse) continue;
        const char* eq = std::strchr(arg, '=');
        const std::string name = shown(eq ? std::string(arg, size_t(eq - arg)) : std::string(arg));
        const int i = find_option(name);
        if (i >= 0) {
            // Only the pointer is stored, and a repeated option replaces the earlier one. --gain=
            // stores an empty string, which still counts as given. Without an equals sign the next
            // argument is taken as the value whatever it looks like, even one that begins with two
            // dashes.
            if (eq) given[i] = eq + 1;
            else if (a + 1 < argc) given[i] = argv[++a];
            else {
                r.action = command_line_action::refuse;
                r.error = "pyrlan: " + name + " needs a value, as in " + name + "=" + machine_options[i].value;
            }
            continue;
        }
        // Here refuse stands for "not a command", which the tests below rely on.
        const command_line_action command = name == "--help"           ? command_line_action::help
                                            : name == "--version"      ? command_line_action::version
                                            : name == "--list-devices" ? command_line_action::list_devices
                                                                       : command_line_action::refuse;
        if (command != command_line_action::refuse && !eq) {
            // The first command wins; options after it are still read.
            if (r.action == command_line_action::run) r.action = command;
            continue;
        }
        // Replaces a command found earlier, so --help followed by an unknown option is refused.
        r.action = command_line_action::refuse;
        if (command != command_line_action::refuse) {
            r.error = "pyrlan: " + name + " takes no value";
            continue;
        }
        const std::string near = nearest(name, option_names());
        r.error = "pyrlan: unknown option " + name +
                  (near.empty() ? "; the options are " + listed(option_names()) : "; did you mean " + near + "?") +
                  " (pyrlan --help lists them)";
    }
    // argc stays as it was, so the freed slots need a valid string. With pyrlan --gain 20 -m1, -m1
    // moves to slot 1 and slots 2 and 3 become empty.
    for (int a = kept; a < argc; ++a) argv[a] = no_argument;
    return r;
}

const char* machine_setting(const char* variable) {
    // A name that is not in the table goes straight to getenv. The result may be null, and it
    // points into argv or the environment, so the caller must not free it.
    for (int i = 0; i < machine_option_count; ++i)
        if (!std::strcmp(variable, machine_options[i].variable) && given[i]) return given[i];
    return std::getenv(variable);
}

bool check_setting_names(std::string& error, char** environment) {
    if (!environment) environment = environ;
    std::vector<std::string> names;
    for (const machine_option& o : machine_options) names.push_back(o.variable);
    for (char** e = environment; e && *e; ++e) {
        // 7 is the length of the prefix; variables without it are ignored.
        if (std::strncmp(*e, "PYRLAN_", 7) != 0) continue;
        const char* eq = std::strchr(*e, '=');
        const std::string name = shown(eq ? std::string(*e, size_t(eq - *e)) : std::string(*e));
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        const std::string near = nearest(name, names);
        error = "pyrlan: " + name + " is no setting of the PC" +
                (near.empty() ? "; the settings are " + listed(names) : "; did you mean " + near + "?");
        // Stops at the first unknown name, so one is reported per call. error is left untouched on
        // success.
        return false;
    }
    return true;
}

std::string as_typed(const std::string& message) {
    std::string m = message;
    for (int i = 0; i < machine_option_count; ++i) {
        // A setting that came from the environment keeps its variable name in the message, since
        // that is where the user has to change it.
        if (!given[i]) continue;
        const std::string from = std::string(machine_options[i].variable) + "=",
                          to = std::string(machine_options[i].option) + "=";
        // The search resumes after the inserted text, so a replacement is never scanned again.
        for (size_t at = m.find(from); at != std::string::npos; at = m.find(from, at + to.size()))
            m.replace(at, from.size(), to);
    }
    return m;
}

std::string machine_help() {
    std::string h =
        "Usage: pyrlan [--option=VALUE ...] [-flags]\n"
        "Pyrlan, a real-time audio spectrum analyser: a DOS program on an emulated PC.\n"
        "\n"
        "The program's flags (- or /, any case; pyrlan -h shows its own help):\n"
        "  -Fnnnnn  sampling frequency in Hz (default 10000)\n"
        "  -Mn      1 for the linear amplitude scale, anything else logarithmic\n"
        "  -Pnnn    ADC port, decimal, or hexadecimal with a trailing h (default 22fh)\n"
        "  -V, -E   force the VGA (640x480) or the EGA (640x350) mode\n"
        "\n"
        "The PC's options, each also a PYRLAN_* variable, which the option overrides:\n";
    for (const machine_option& o : machine_options) {
        std::string left = std::string("  ") + o.option + "=" + o.value;
        // Descriptions start at column 28 with at least two spaces before them: "  --gain=DB" has
        // 11 characters and gets 17 spaces. A left part of 27 or more would push its description
        // to the next line.
        left += left.size() < 27 ? std::string(28 - left.size(), ' ') : "\n" + std::string(28, ' ');
        // The description, wrapped at 79 columns under its own start.
        std::string line = left, word;
        size_t width = 28;
        bool first = true;
        const std::string what = std::string(o.what) + " (" + o.variable + ")";
        // The loop has no end condition because the terminating zero must still flush the last
        // word; the break comes after that.
        for (const char* p = what.c_str();; ++p) {
            if (*p && *p != ' ') {
                word += *p;
                continue;
            }
            // width counts the columns used and the 1 is the joining space. The first word on a
            // line is never wrapped, so an overlong word runs past column 79 instead of leaving an
            // empty line.
            if (!first && width + 1 + word.size() > 79) {
                line += "\n" + std::string(28, ' ');
                width = 28;
                first = true;
            }
            line += (first ? "" : " ") + word;
            width += word.size() + (first ? 0 : 1);
            first = false;
            word.clear();
            if (!*p) break;
        }
        h += line + "\n";
    }
    h +=
        "  --list-devices            lists the capture devices, for --adc=audio:NAME\n"
        "  --help, --version         this help; the version\n"
        "\n"
        "Keys: a key starts sampling, any key ends the run. In a window or a terminal,\n"
        "  Alt+Enter or F11 toggles fullscreen and F12 saves the screen as a PNG.\n"
        "\n"
        "Examples:\n"
        "  pyrlan                                        the microphone, else the demo\n"
        "  pyrlan --adc=audio --gain=20 -f8000           the microphone, 20 dB up\n"
        "  pyrlan --adc=audio:monitor --persistence=300  what the machine is playing\n"
        "  pyrlan --adc=file:song.wav                    a sound file\n"
        "  pyrlan --display=terminal -m1                 in the terminal, linear scale\n"
        "\n"
        "More: man pyrlan\n";
    return h;
}

void forget_machine_options() {
    // Clears only the remembered values; argv stays compacted.
    for (const char*& g : given) g = nullptr;
}
