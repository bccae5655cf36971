// The real executable: bytes on each stream and exit statuses.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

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
            const run_result r =
                run_pyrlan({"-f2"},
                           {"PYRLAN_DISPLAY=none", "PYRLAN_ADC=const:100", "PYRLAN_FRAMES=1", clock,
                            "PYRLAN_SNAPSHOT=" + dir + "/s.png"},
                           nullptr, nullptr, [sig](pid_t pid) {
                               std::this_thread::sleep_for(std::chrono::milliseconds(500));
                               kill(pid, sig);
                           });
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
}  // namespace
