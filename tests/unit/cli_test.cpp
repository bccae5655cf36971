// The real executable: bytes on each stream and exit statuses.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include "platform/machine.h"
#include "platform/options.h"
#include "support.h"

namespace {
const std::string help =
    "\nPyrlan v1.0  by Kesmarin - The PC Fourier Spectrum Analyzer\n\n"
    "Syntax: Pyrlan [-flags]\n"
    "  Note: - or / are valid flag characters.  Case ignored.\n\n"
    "    Flag       Value\n"
    "    --------------------------------------------------------\n"
    "    -Fnnnnn    Sampling frequency in Hz.\n"
    "    -Mn        0 for log amplitude plotting, 1 for linear.\n"
    "    -Pnnn      ADC input port address (appended with h for\n"
    "                 hex, otherwise decimal).\n"
    "    -V         Force VGA graphics mode.\n"
    "    -E         Force EGA graphics mode (faster).\n"
    "    -? or -h   This help screen.\n"
    "    --------------------------------------------------------\n\n"
    "Example: Pyrlan -f8000 -m1 -p24fh \n";

const std::vector<std::string> unattended{"PYRLAN_DISPLAY=none", "PYRLAN_CLOCK=virtual", "PYRLAN_ADC=const:128"};

TEST(Cli, HelpAndBadFlagsGoToStandardOutputWithStatusOne) {
    struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-h"}, help},
        {{"/?"}, help},
        {{"-H", "-x"}, help},
        {{"-f8000", "-x", "-m1"}, "Pyrlan ERROR:  Bad command line flag -x used.\n" + help},
        {{"/Q"}, "Pyrlan ERROR:  Bad command line flag /q used.\n" + help},
        // A lone flag character has no letter: the NUL goes out as printf's %c sends it.
        {{"-"}, std::string("Pyrlan ERROR:  Bad command line flag -") + '\0' + " used.\n" + help},
    };
    for (auto& c : cases) {
        run_result r = run_pyrlan(c.args, unattended);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, "") << c.args[0];
    }
}

TEST(Cli, ZeroSamplingFrequencyIsRefusedBeforeTheDisplayOpens) {
    const std::string dir = temp_dir();
    std::vector<std::string> env = unattended;
    env.push_back("PYRLAN_SNAPSHOT=" + dir + "/s.png");
    // The message names the flag as typed, whatever made it zero.
    for (const char* arg : {"-f", "-f0", "-FZero", "/f4294967296"}) {
        run_result r = run_pyrlan({arg}, env);
        EXPECT_EQ(r.status, 1) << arg;
        EXPECT_EQ(r.out.rfind("Pyrlan ERROR:  Sampling frequency of 0 Hz used (\"" + std::string(arg) +
                                  "\" reads as 0); give -F a whole number of Hz other than 0, right after the "
                                  "letter, as in -F8000.\n",
                              0),
                  0u)
            << r.out;
        EXPECT_FALSE(file_exists(dir + "/s.png")) << "the display never left text mode";
    }
}

TEST(Cli, ASignalEndsTheRunMidFrameTheNormalWay) {
    // At 2 Hz a frame takes 128 s: the run may not wait for it (run_pyrlan
    // fails one that is still going after its deadline).
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        for (const char* clock : {"PYRLAN_CLOCK=paced", "PYRLAN_CLOCK=virtual", "PYRLAN_CLOCK=real"}) {
            const std::string dir = temp_dir();
            bool started = false;
            const run_result r =
                run_pyrlan({"-f2"},
                           {"PYRLAN_DISPLAY=none", "PYRLAN_ADC=const:100", "PYRLAN_FRAMES=1", clock,
                            "PYRLAN_SNAPSHOT=" + dir + "/s.png"},
                           nullptr, nullptr, [&](pid_t pid) {
                               // A busy machine can take longer than any fixed wait to start it.
                               started = wait_until_signals_caught(pid);
                               std::this_thread::sleep_for(std::chrono::milliseconds(500));
                               kill(pid, sig);
                           });
            ASSERT_TRUE(started) << "the fixture failed: pyrlan never came to catch signals";
            EXPECT_EQ(r.status, 0) << sig << " " << clock << ": " << r.err;
            EXPECT_TRUE(file_exists(dir + "/s.png")) << sig << " " << clock << ": the snapshot is written";
        }
    }
}

TEST(Cli, NegativeSamplingFrequencyRunsUnpaced) {
    run_result r = run_pyrlan({"-f-8000"}, {"PYRLAN_DISPLAY=none", "PYRLAN_ADC=const:128", "PYRLAN_FRAMES=3"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(Cli, NormalRunEndsWithStatusZeroAndNoOutput) {
    std::vector<std::string> env = unattended;
    env.push_back("PYRLAN_FRAMES=2");
    run_result r = run_pyrlan({}, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

TEST(Cli, EndOfKeyboardInputEndsTheRunInsteadOfHanging) {
    // Standard input at EOF: the start key and the stop key are both "there".
    run_result r = run_pyrlan({}, unattended);
    EXPECT_EQ(r.status, 0);
    const std::string keys = "ab";
    r = run_pyrlan({}, unattended, &keys);
    EXPECT_EQ(r.status, 0);
}

TEST(Cli, BadMachineSettingsStopWithOneLineOnStandardError) {
    struct {
        std::string env;
        std::string mentions;
        std::string also = "";  // a second setting the error is about
    } cases[] = {
        {"PYRLAN_DISPLAY=vga", "auto, window, terminal or none"},
        {"PYRLAN_CLOCK=fast", "paced, real or virtual"},
        {"PYRLAN_TERMINAL_FORMAT=png", "auto, kitty, sixel or symbols"},
        {"PYRLAN_GAIN=loud", "-40 to 60"},
        {"PYRLAN_GAIN=61", "-40 to 60"},
        {"PYRLAN_GAIN=-41", "-40 to 60"},
        {"PYRLAN_GAIN=-40.001", "-40 to 60"},
        {"PYRLAN_GAIN=0x10", "-40 to 60"},
        {"PYRLAN_GAIN=1.2.3", "-40 to 60"},
        {"PYRLAN_GAIN=6", "const, bytes and port", "PYRLAN_ADC=const:100"},
        {"PYRLAN_GAIN=-6", "const, bytes and port", "PYRLAN_ADC=bytes:/dev/zero"},
        {"PYRLAN_RECORD=/nonexistent/r.bin", "/nonexistent is not there"},
        {"PYRLAN_PERSISTENCE=-1", "0 to 10000"},
        {"PYRLAN_PERSISTENCE=10001", "0 to 10000"},
        {"PYRLAN_PERSISTENCE=0.5", "0 to 10000"},
        {"PYRLAN_PERSISTENCE=", "0 to 10000"},
        {"PYRLAN_ADC=port", "PYRLAN_CLOCK=real", "PYRLAN_CLOCK=paced"},
        {"PYRLAN_ADC=port", "PYRLAN_CLOCK=real", "PYRLAN_CLOCK=virtual"},
        {"PYRLAN_FRAMES=-1", "whole number"},
        {"PYRLAN_FRAMES=ten", "whole number"},
        {"PYRLAN_FRAMES=", "whole number"},
        {"PYRLAN_SNAPSHOT=shot.bmp", ".png"},
        {"PYRLAN_SNAPSHOT=/nonexistent/shot.png", "/nonexistent is not there"},
        {"PYRLAN_ADC=sine", "sine:HZ[:AMP]"},
        {"PYRLAN_ADC=sine:1000:200", "0 to 127"},
        {"PYRLAN_ADC=const:256", "0 to 255"},
        {"PYRLAN_ADC=noise:x", "noise:AMP"},
        {"PYRLAN_ADC=mic", "sine:HZ[:AMP]"},
        {"PYRLAN_ADC=bytes:", "bytes:PATH"},
        {"PYRLAN_ADC=bytes:/nonexistent/frame.bin", "/nonexistent/frame.bin"},
        {"PYRLAN_ADC=file:/nonexistent/tone.wav", "/nonexistent/tone.wav"},
    };
    const std::string dir = temp_dir();
    for (auto& c : cases) {
        // The case's own setting comes first, so it is the one looked up.
        std::vector<std::string> env{c.env, "PYRLAN_DISPLAY=none", "PYRLAN_SNAPSHOT=" + dir + "/s.png"};
        if (!c.also.empty()) env.insert(env.begin(), c.also);
        run_result r = run_pyrlan({}, env);
        EXPECT_EQ(r.status, 1) << c.env;
        // Both settings are named, with their values.
        const size_t eq = c.also.find('=');
        EXPECT_NE(r.err.find(c.also.substr(0, eq)), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.also.substr(eq == std::string::npos ? 0 : eq + 1)), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "") << c.env;
        const std::string name = c.env.substr(0, c.env.find('='));
        EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(file_exists(dir + "/s.png")) << c.env;
    }
}

TEST(Cli, AnUnavailableDisplayIsRefusedBeforeAnythingIsShown) {
    // The harness gives no DISPLAY and a pipe for standard output.
    struct {
        const char* env;
        const char* mentions;
    } cases[] = {{"PYRLAN_DISPLAY=window", "no graphical display"},
                 {"PYRLAN_DISPLAY=terminal", "standard output is not a terminal"}};
    for (auto& c : cases) {
        run_result r = run_pyrlan({}, {c.env, "PYRLAN_ADC=const:128"});
        EXPECT_EQ(r.status, 1) << c.env;
        EXPECT_EQ(r.out, "") << c.env;
        EXPECT_NE(r.err.find(c.env), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.mentions), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    // Help needs no display at all.
    EXPECT_EQ(run_pyrlan({"-h"}, {"PYRLAN_DISPLAY=window"}).status, 1);
    EXPECT_EQ(run_pyrlan({"-h"}, {"PYRLAN_DISPLAY=window"}).err, "");
}

TEST(Cli, MemoryErrorIsReportedOnTheConsole) {
#ifdef PYRLAN_SANITIZED
    GTEST_SKIP() << "the sanitizers own calloc; a preloaded one cannot stand in front of them";
#endif
    run_result r = run_pyrlan({}, unattended, nullptr, FAIL_CALLOC_LIB);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Pyrlan: Memory error allocating arrays.\n");
}

TEST(Cli, SnapshotHoldsTheLastScreenAndItsTextLayer) {
    snapshot_run s = run_snapshot({}, "const:128");
    EXPECT_EQ(s.png.width, 640u);
    EXPECT_EQ(s.png.height, 480u);
    EXPECT_EQ(s.png.colour_type, 3) << "indexed";
    const std::vector<uint32_t> palette{0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                        0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                        0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
    EXPECT_EQ(s.png.palette, palette);
    ASSERT_EQ(s.text.size(), 30u);
    for (const std::string& row : s.text) EXPECT_EQ(row.size(), 80u);
    EXPECT_EQ(s.text[0].substr(23, 31), "Pyrlan v1.0 - Spectrum Analyzer");
    EXPECT_EQ(s.text[20], std::string(80, ' ')) << "the erased prompt is blanks";

    snapshot_run ega = run_snapshot({"-e"}, "const:128");
    EXPECT_EQ(ega.png.height, 350u);
    EXPECT_EQ(ega.text.size(), 25u);
}

TEST(Cli, NoSnapshotWhenTheRunNeverLeftTextMode) {
    const std::string dir = temp_dir();
    std::vector<std::string> env = unattended;
    env.push_back("PYRLAN_SNAPSHOT=" + dir + "/s.png");
    const run_result r = run_pyrlan({"-h"}, env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, help);
    EXPECT_FALSE(file_exists(dir + "/s.png"));
    EXPECT_FALSE(file_exists(dir + "/s.txt"));
}

TEST(Cli, ScriptedFramesDrawExactlyNFrames) {
    // bytes: takes one byte per read, so the frames drawn show in where the file is left.
    const std::string dir = temp_dir();
    const std::string path = dir + "/ramp.bin";
    {
        std::string data(256 * 3, '\x80');
        for (size_t i = 512; i < data.size(); ++i) data[i] = char(200);  // third frame: bin 0 stands up
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), f);
        std::fclose(f);
    }
    // Two frames leave the plot silent; the third draws bin 0's bar.
    for (unsigned frames : {0u, 2u}) {
        snapshot_run s = run_snapshot({}, "bytes:" + path, frames);
        EXPECT_EQ(s.png.at(60, 199), 0) << "no bar after " << frames << " silent frames";
    }
    snapshot_run s = run_snapshot({}, "bytes:" + path, 3);
    EXPECT_EQ(s.png.at(60, 199), 2) << "the third frame's bin 0";
}
// The PC's command line, each row one run of the real executable. "@" in a
// string stands for the row's own folder.
TEST(Cli, ThePcsOwnOptions) {
    struct {
        std::vector<std::string> args;
        std::vector<std::string> env;  // before the base, so looked up first
        int status;
        std::string out;               // exact, or with a trailing "..." the start
        std::string err;               // exact, or with a trailing "..." the start
        std::string writes = "";       // a file the run leaves in its folder
    } cases[] = {
        {{"--help"}, {}, 0, "Usage: pyrlan [--option=VALUE ...] [-flags]\n...", ""},
        {{"--version"}, {}, 0, "pyrlan 1.0\n", ""},
        {{"--version", "--help"}, {}, 0, "pyrlan 1.0\n", ""},
        // A sound system that cannot be asked is one line. The e2e audio
        // test lists a server's devices, monitors marked. (SDL loads its
        // drivers with dlopen, leaving leak reports that cannot be traced.)
        {{"--list-devices"}, {"PULSE_SERVER=unix:@/none", "SDL_AUDIODRIVER=pulseaudio", "ASAN_OPTIONS=detect_leaks=0"}, 1, "",
         "pyrlan: cannot list the capture devices: no sound system could be opened for capture (..."},
        // Every setting as an option overrides a bad variable of its own...
        {{"--adc=const:200"}, {"PYRLAN_ADC=mic"}, 0, "", ""},
        {{"--display=none"}, {"PYRLAN_DISPLAY=vga"}, 0, "", ""},
        {{"--gain=20", "--adc=sine:1000"}, {"PYRLAN_GAIN=loud"}, 0, "", ""},
        {{"--persistence=300"}, {"PYRLAN_PERSISTENCE=-1"}, 0, "", ""},
        {{"--scale=whole"}, {"PYRLAN_SCALE=2"}, 0, "", ""},
        {{"--clock=paced"}, {"PYRLAN_CLOCK=fast"}, 0, "", ""},
        {{"--terminal-format=symbols"}, {"PYRLAN_TERMINAL_FORMAT=png"}, 0, "", ""},
        {{"--frames=1"}, {"PYRLAN_FRAMES=ten"}, 0, "", ""},
        {{"--snapshot=@/s.png"}, {"PYRLAN_SNAPSHOT=s.bmp"}, 0, "", "", "s.png"},
        {{"--movie=@/m.gif"}, {"PYRLAN_MOVIE=m.png"}, 0, "", "", "m.gif"},
        {{"--record=@/r.bin"}, {"PYRLAN_RECORD="}, 0, "", "", "r.bin"},
        // ...and takes the form "--name VALUE" too.
        {{"--snapshot", "@/t.png"}, {}, 0, "", "", "t.png"},
        // ...and is read by the same parser, with the same error naming the option.
        {{"--adc=mic"}, {}, 1, "", "pyrlan: --adc=\"mic\" is not valid; use ..."},
        {{"--display=vga"}, {}, 1, "", "pyrlan: --display=\"vga\" is not valid; use auto, window, terminal or none\n"},
        {{"--gain=loud"}, {}, 1, "",
         "pyrlan: --gain=\"loud\" is not valid; use decibels from -40 to 60, such as 20, -6 or +12.5\n"},
        {{"--gain=6"}, {}, 1, "", "pyrlan: --gain=\"6\" cannot be used with PYRLAN_ADC=\"const:128\"; ..."},
        {{"--persistence=0.5"}, {}, 1, "", "pyrlan: --persistence=\"0.5\" is not valid; ..."},
        {{"--scale=2"}, {}, 1, "", "pyrlan: --scale=\"2\" is not valid; use sharp or whole\n"},
        {{"--clock=fast"}, {}, 1, "", "pyrlan: --clock=\"fast\" is not valid; use paced, real or virtual\n"},
        {{"--terminal-format=png"}, {}, 1, "", "pyrlan: --terminal-format=\"png\" is not valid; ..."},
        {{"--frames=ten"}, {}, 1, "", "pyrlan: --frames=\"ten\" is not valid; ..."},
        {{"--snapshot=s.bmp"}, {}, 1, "", "pyrlan: --snapshot=\"s.bmp\" is not valid; ..."},
        {{"--movie=m.png"}, {}, 1, "", "pyrlan: --movie=\"m.png\" is not valid; ..."},
        {{"--record=/nonexistent/r.bin"}, {}, 1, "", "pyrlan: --record=\"/nonexistent/r.bin\" is not valid; ..."},
        // A misspelt setting or option is refused, naming the nearest.
        {{}, {"PYRLAN_PERSISTANCE=300"}, 1, "",
         "pyrlan: PYRLAN_PERSISTANCE is no setting of the PC; did you mean PYRLAN_PERSISTENCE?\n"},
        {{}, {"PYRLAN_TERMINAL-FORMAT=kitty"}, 1, "", "pyrlan: PYRLAN_TERMINAL-FORMAT is no setting of the PC; did you mean PYRLAN_TERMINAL_FORMAT?\n"},
        {{}, {"PYRLAN_WHATEVER=1"}, 1, "", "pyrlan: PYRLAN_WHATEVER is no setting of the PC; the settings are PYRLAN_ADC, ..."},
        {{"--persistance=300"}, {}, 1, "",
         "pyrlan: unknown option --persistance; did you mean --persistence? (pyrlan --help lists them)\n"},
        {{"--terminal_format=kitty"}, {}, 1, "", "pyrlan: unknown option --terminal_format; did you mean --terminal-format? ..."},
        {{"--ADC=demo"}, {}, 1, "", "pyrlan: unknown option --ADC; did you mean --adc? ..."},
        {{"--verison"}, {}, 1, "", "pyrlan: unknown option --verison; did you mean --version? ..."},
        {{"--frobnicate"}, {}, 1, "", "pyrlan: unknown option --frobnicate; the options are --adc, ..."},
        {{"-f8000", "--adc"}, {}, 1, "", "pyrlan: --adc needs a value, as in --adc=SOURCE\n"},
        {{"--help=all"}, {}, 1, "", "pyrlan: --help takes no value\n"},
        // A refusal wins over a command, wherever it stands.
        {{"--help", "--bogus"}, {}, 1, "", "pyrlan: unknown option --bogus; ..."},
        // A control character in a name is shown escaped.
        {{"--x\x1b[2J"}, {}, 1, "", "pyrlan: unknown option --x\\x1b[2J; ..."},
        // A file name is still no flag, but the PC says once how to analyse it.
        {{"song.wav", "other.wav"}, {}, 0, "",
         "pyrlan: song.wav is no flag and is ignored; to analyse song.wav: pyrlan --adc=file:song.wav\n"},
        {{"my song.wav"}, {}, 0, "",
         "pyrlan: my song.wav is no flag and is ignored; to analyse my song.wav: pyrlan --adc=file:'my song.wav'\n"},
        // "/" is a flag character: a full path is the program's flag, as ever
        // (here /e, the EGA mode), and the PC says so.
        {{"/etc/passwd"}, {}, 0, "",
         "pyrlan: the program reads /etc/passwd as its flag /e; to analyse the file: pyrlan --adc=file:/etc/passwd\n"},
        // The program never sees the options: its own help and errors are untouched.
        {{"--display=none", "-h"}, {}, 1, help, ""},
        {{"-f8000", "--frames=1", "-x"}, {}, 1, "Pyrlan ERROR:  Bad command line flag -x used.\n" + help, ""},
        // After "--" everything is the program's, which calls "--x" a bad flag.
        {{"--", "--x"}, {}, 1, "Pyrlan ERROR:  Bad command line flag -- used.\n" + help, ""},
    };
    const auto fill = [](std::string s, const std::string& dir) {
        for (size_t at = s.find('@'); at != std::string::npos; at = s.find('@', at + dir.size()))
            s.replace(at, 1, dir);
        return s;
    };
    const auto matches = [](const std::string& got, const std::string& want) {
        const size_t n = want.size();
        if (n < 3 || want.compare(n - 3, 3, "...") != 0) return got == want;
        // "a...b...": the parts in order, the first at the start.
        size_t at = 0, from = 0;
        for (size_t dots; (dots = want.find("...", from)) != std::string::npos; from = dots + 3) {
            const std::string part = want.substr(from, dots - from);
            const size_t found = got.find(part, at);
            if (found == std::string::npos || (from == 0 && found != 0)) return false;
            at = found + part.size();
        }
        return true;
    };
    for (auto& c : cases) {
        const std::string dir = temp_dir();
        std::vector<std::string> args, env;
        std::string name;
        for (const std::string& a : c.args) args.push_back(fill(a, dir)), name += " " + a;
        for (const std::string& e : c.env) env.push_back(fill(e, dir)), name += " " + e;
        for (const char* e : {"PYRLAN_DISPLAY=none", "PYRLAN_CLOCK=virtual", "PYRLAN_ADC=const:128", "PYRLAN_FRAMES=2"})
            env.push_back(e);
        const run_result r = run_pyrlan(args, env);
        EXPECT_EQ(r.status, c.status) << name << ": " << r.err;
        EXPECT_TRUE(matches(r.out, c.out)) << name << " printed:\n" << r.out;
        EXPECT_TRUE(matches(r.err, c.err)) << name << " said:\n" << r.err;
        EXPECT_LE(std::count(r.err.begin(), r.err.end(), '\n'), 1) << name;
        if (!c.writes.empty()) {
            EXPECT_TRUE(file_exists(dir + "/" + c.writes)) << name;
        }
    }
}

TEST(Cli, TheHelpNamesEveryOptionAndSettingWithinEightyColumns) {
    const run_result r = run_pyrlan({"--help"});
    for (int i = 0; i < machine_option_count; ++i) {
        EXPECT_NE(r.out.find(std::string("  ") + machine_options[i].option + "="), std::string::npos)
            << machine_options[i].option;
        EXPECT_NE(r.out.find(std::string("(") + machine_options[i].variable + ")"), std::string::npos)
            << machine_options[i].variable;
    }
    for (const char* must : {"--list-devices", "--version", "-Fnnnnn", "F12", "Examples:", "man pyrlan"})
        EXPECT_NE(r.out.find(must), std::string::npos) << must;
    size_t start = 0;
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LE(end - start, 79u) << r.out.substr(start, end - start);
        EXPECT_TRUE(end == start || r.out[end - 1] != ' ') << "trailing blank: " << r.out.substr(start, end - start);
    }
}

TEST(Cli, EveryVariableTheSettingsReadHasAnOption) {
    // Whatever names the parser asks for are the table's, and the table's are
    // all asked for: a setting added in one place only shows here.
    static std::set<std::string> asked;
    asked.clear();
    machine_settings s;
    std::string error;
    parse_machine_settings(
        [](const char* name) -> const char* {
            asked.insert(name);
            return nullptr;
        },
        s, error);
    std::set<std::string> table;
    for (int i = 0; i < machine_option_count; ++i) {
        table.insert(machine_options[i].variable);
        // --terminal-format for PYRLAN_TERMINAL_FORMAT.
        std::string option = std::string("--") + (machine_options[i].variable + 7);
        std::transform(option.begin(), option.end(), option.begin(),
                       [](char c) { return c == '_' ? '-' : char(std::tolower((unsigned char)c)); });
        EXPECT_EQ(option, machine_options[i].option);
    }
    EXPECT_EQ(asked, table);
}

TEST(Cli, TheProgramsArgumentsKeepTheirOrderWithoutTheOptions) {
    struct {
        std::vector<std::string> args;
        std::vector<std::string> kept;  // what the program's parser is given
        std::string gain;               // PYRLAN_GAIN as the settings read it
    } cases[] = {
        {{"-f8000", "--gain=3", "-m1"}, {"-f8000", "-m1", ""}, "3"},
        {{"--gain", "4", "/p300"}, {"/p300", "", ""}, "4"},
        {{"--gain=1", "--gain=2"}, {"", ""}, "2"},
        {{"--", "--gain=5", "-e"}, {"--gain=5", "-e", ""}, ""},
        {{"song.wav", "--gain=6"}, {"song.wav", ""}, "6"},
    };
    for (auto& c : cases) {
        forget_machine_options();
        std::vector<std::string> args = c.args;
        std::vector<char*> argv{const_cast<char*>("pyrlan")};
        for (std::string& a : args) argv.push_back(a.data());
        const command_line_result r = take_machine_options(int(argv.size()), argv.data());
        EXPECT_EQ(r.action, command_line_action::run) << c.args[0];
        std::vector<std::string> kept(argv.begin() + 1, argv.end());
        EXPECT_EQ(kept, c.kept) << c.args[0];
        const char* gain = machine_setting("PYRLAN_GAIN");
        EXPECT_EQ(gain ? gain : "", c.gain) << c.args[0];
    }
    forget_machine_options();
}

}  // namespace
