// The ADC card's input gain, recording what it reads, and auto's word when it
// falls back to the demo signal; all through the real executable.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "support.h"

namespace {
// Every reading of a run, as PYRLAN_RECORD wrote it.
std::string recorded(const std::string& adc, const std::vector<std::string>& more = {}, unsigned frames = 4) {
    const std::string path = temp_dir() + "/readings.bin";
    std::vector<std::string> env{"PYRLAN_RECORD=" + path};
    env.insert(env.end(), more.begin(), more.end());
    const snapshot_run s = run_snapshot({}, adc, frames, env);
    EXPECT_EQ(s.run.status, 0) << s.run.err;
    return read_file(path);
}

TEST(Gain, TwentyDecibelsMakeFourStepsReadAsForty) {
    for (int bin : {20, 37}) {
        for (const double offset : {0.0, 0.37}) {  // on a bin, and between two
            const double hz = bin_aligned_hz(bin) + offset * (1193180.0 / 119 / 256);
            const std::string tone = std::to_string(hz);
            const std::string amplified = recorded("sine:" + tone + ":4", {"PYRLAN_GAIN=20"});
            EXPECT_EQ(amplified, recorded("sine:" + tone + ":40")) << hz << " Hz";
            const snapshot_run a = run_snapshot({}, "sine:" + tone + ":4", 2, {"PYRLAN_GAIN=+20"});
            const snapshot_run b = run_snapshot({}, "sine:" + tone + ":40", 2);
            for (int j = 0; j < 128; ++j) EXPECT_NEAR(bar_height(a.png, j), bar_height(b.png, j), 1) << j;
        }
    }
}

TEST(Gain, ClipsAtTheRailsAndNeverWraps) {
    const std::string r = recorded("sine:1000", {"PYRLAN_GAIN=60"});
    ASSERT_EQ(r.size(), 4u * 256);
    const auto zeros = std::count(r.begin(), r.end(), '\0'), tops = std::count(r.begin(), r.end(), '\xff');
    // A sine 1000 times over full scale is at a rail but where it crosses zero.
    EXPECT_GT(zeros, 400);
    EXPECT_GT(tops, 400);
    EXPECT_LT(std::abs(zeros - tops), 20) << "clipped the same at both rails";
    for (char c : r) {
        const int v = static_cast<unsigned char>(c);
        if (v != 0 && v != 255) {
            EXPECT_LT(std::abs(v - 128), 8) << "only the zero crossings are between the rails";
        }
    }
}

TEST(Gain, MinusFortyDecibelsIsAHundredthOfTheSignal) {
    // The lowest gain accepted: full scale 127 steps becomes 1.27, so the tone reads 127 to 129.
    const std::string r = recorded("sine:1000", {"PYRLAN_GAIN=-40"});
    ASSERT_EQ(r.size(), 4u * 256);
    for (char c : r) EXPECT_LE(std::abs(static_cast<unsigned char>(c) - 128), 1);
    EXPECT_NE(r.find('\x81'), std::string::npos);
}

TEST(Record, ADemoRunReplaysBitForBit) {
    const std::string dir = temp_dir();
    const snapshot_run live = run_snapshot({"-m1"}, "demo", 30, {"PYRLAN_RECORD=" + dir + "/demo.bin"});
    ASSERT_EQ(read_file(dir + "/demo.bin").size(), 30u * 256);
    for (const char* clock : {"PYRLAN_CLOCK=virtual", "PYRLAN_CLOCK=paced"}) {
        const snapshot_run replay = run_snapshot({"-m1"}, "bytes:" + dir + "/demo.bin", 30, {clock});
        EXPECT_TRUE(replay.png.pixels == live.png.pixels) << clock;
    }
}

// The run goes on to its end (its snapshot is there), and then says by its
// status that the recording it was asked for is not whole.
TEST(Record, AFailedWriteEndsRecordingNotTheRunWhichEndsWithStatusOne) {
    const std::string dir = temp_dir();
    ASSERT_EQ(symlink("/dev/full", (dir + "/full.bin").c_str()), 0);
    const run_result r = run_pyrlan({}, {"PYRLAN_DISPLAY=none", "PYRLAN_CLOCK=virtual", "PYRLAN_ADC=demo",
                                         "PYRLAN_FRAMES=3", "PYRLAN_RECORD=" + dir + "/full.bin",
                                         "PYRLAN_SNAPSHOT=" + dir + "/s.png"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find("recording ends"), std::string::npos) << r.err;
    EXPECT_TRUE(file_exists(dir + "/s.png")) << "the run went on to its end";
}

TEST(AutoSource, SaysWhenItFallsBackToTheDemo) {
    const std::string dir = temp_dir();
    // A sound server that is not there.
    const run_result r = run_pyrlan({}, {"PYRLAN_DISPLAY=none", "PYRLAN_CLOCK=paced", "PYRLAN_FRAMES=10",
                                         "PYRLAN_SNAPSHOT=" + dir + "/auto.png", "SDL_AUDIODRIVER=pulseaudio",
                                         "PULSE_SERVER=unix:" + dir + "/no-server"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Short and flat: one reason, no nested brackets.
    EXPECT_EQ(r.err, "pyrlan: no live input (no sound system could be opened); showing the demo signal\n");
    const snapshot_run demo = run_snapshot({}, "demo", 10);
    EXPECT_TRUE(read_png(dir + "/auto.png").pixels == demo.png.pixels) << "the demo is what shows";
}
}  // namespace
