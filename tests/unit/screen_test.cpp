// The analyser screen and the spectrum plot, read back from snapshots of real runs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "support.h"

namespace {
std::string bytes_file(const std::vector<uint8_t>& data) {
    const std::string path = temp_dir() + "/frame.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    return path;
}

std::string sine(int bin, int amp = 127) {
    char setting[64];
    std::snprintf(setting, sizeof setting, "sine:%.9f:%d", bin_aligned_hz(bin), amp);
    return setting;
}

// Text at (row, column), both from 1, of the snapshot's text layer.
std::string text_at(const snapshot_run& s, int row, int column, size_t length) {
    return s.text.at(size_t(row - 1)).substr(size_t(column - 1), length);
}

TEST(Screen, LayoutIsTheSameInBothModes) {
    for (const char* mode : {"-v", "-e"}) {
        snapshot_run s = run_snapshot({mode}, "const:128");
        const indexed_image& p = s.png;
        EXPECT_EQ(p.height, mode[1] == 'v' ? 480u : 350u);
        // Frame, blue, corners included.
        EXPECT_EQ(p.at(50, 40), 1);
        EXPECT_EQ(p.at(590, 210), 1);
        EXPECT_EQ(p.at(320, 40), 1);
        EXPECT_EQ(p.at(50, 125), 1);
        // Marker under the level bar, and the baseline.
        for (int x = 55; x <= 57; ++x) EXPECT_EQ(p.at(x, 200), 4) << x;
        EXPECT_EQ(p.at(54, 200), 0);
        EXPECT_EQ(p.at(58, 200), 0);
        for (int x = 60; x <= 580; x += 13) EXPECT_EQ(p.at(x, 200), 2) << x;
        EXPECT_EQ(p.at(59, 200), 0);
        EXPECT_EQ(p.at(581, 200), 0);
        // Ticks: every bin light grey and 3 long, every fifth brown and 5, every tenth red and 7;
        // where they share a place the later, longer one shows over the shorter.
        struct {
            int x, length, colour;
        } ticks[] = {{60, 7, 4}, {64, 3, 7}, {76, 3, 7}, {80, 5, 6}, {100, 7, 4}, {120, 5, 6}, {576, 3, 7}, {580, 7, 4}};
        for (auto& t : ticks) {
            for (int y = 201; y < 201 + t.length; ++y) EXPECT_EQ(p.at(t.x, y), t.colour) << t.x << "," << y;
            EXPECT_EQ(p.at(t.x, 201 + t.length), 0) << t.x;
            EXPECT_EQ(p.at(t.x + 1, 201), 0) << t.x;
        }
        EXPECT_EQ(p.at(584, 201), 0) << "no tick past the right end";
        // Text.
        EXPECT_EQ(text_at(s, 1, 24, 31), "Pyrlan v1.0 - Spectrum Analyzer");
        EXPECT_EQ(text_at(s, 2, 31, 11), "By Kesmarin");
        EXPECT_EQ(s.text.at(22), "  ADC Input Port:    Sampling Freq:      FFT Window Size:       Fundamental:    ");
        EXPECT_EQ(text_at(s, 24, 6, 9), "22f (hex)");
        EXPECT_EQ(text_at(s, 24, 25, 8), "10000 Hz");
        EXPECT_EQ(text_at(s, 24, 44, 11), "256 samples");
        EXPECT_EQ(text_at(s, 24, 64, 11), " 39.0625 Hz");
        for (int r = 0; r < 7; ++r) EXPECT_EQ(s.text.at(size_t(4 + r))[0], "LOG AMP"[r]);
        EXPECT_EQ(text_at(s, 21, 24, 31), std::string(31, ' ')) << "prompt erased";
        // The title is red, the values light grey: find a lit pixel in each cell.
        auto cell_colour = [&](int row, int column) {
            const int cell = mode[1] == 'v' ? 16 : 14;
            for (int y = (row - 1) * cell; y < row * cell; ++y)
                for (int x = (column - 1) * 8; x < column * 8; ++x)
                    if (p.at(x, y)) return int(p.at(x, y));
            return 0;
        };
        EXPECT_EQ(cell_colour(1, 24), 4);
        EXPECT_EQ(cell_colour(24, 25), 7);
    }
}

TEST(Screen, LinearScaleLabel) {
    snapshot_run s = run_snapshot({"-m1"}, "const:128");
    std::string label;
    for (int r = 4; r < 11; ++r) label += s.text.at(size_t(r))[0];
    EXPECT_EQ(label, "MAX AMP");
}

TEST(Screen, StatusLineShowsThePortAsGiven) {
    struct {
        std::vector<std::string> args;
        std::string port, freq, fundamental;
    } cases[] = {
        {{"-p24fh", "-f8000"}, "24f (hex)", "8000 Hz", " 31.2500 Hz"},
        {{"/P768"}, "768 (dec)", "10000 Hz", " 39.0625 Hz"},
        {{"-p40000"}, "-25536 (dec)", "10000 Hz", " 39.0625 Hz"},
        {{"-pFFFFh", "-f44100"}, "ffff (hex)", "44100 Hz", "172.2656 Hz"},
        {{"-f-256"}, "22f (hex)", "-256 Hz", " -1.0000 Hz"},
    };
    for (auto& c : cases) {
        snapshot_run s = run_snapshot(c.args, "const:128");
        EXPECT_EQ(text_at(s, 24, 6, c.port.size()), c.port);
        EXPECT_EQ(text_at(s, 24, 25, c.freq.size()), c.freq);
        EXPECT_EQ(text_at(s, 24, 64, c.fundamental.size()), c.fundamental);
    }
}

struct plot_case {
    const char* name;
    std::vector<std::string> args;
    std::string adc;
    int bin;        // the bar looked at
    int height;     // its visible height
    int level;      // visible height of the level bar; -1 where the scale has none
};

void PrintTo(const plot_case& c, std::ostream* os) { *os << c.name; }

class Plot : public testing::TestWithParam<plot_case> {};

TEST_P(Plot, BarsAndLevel) {
    const plot_case& c = GetParam();
    snapshot_run s = run_snapshot(c.args, c.adc, 2);
    EXPECT_EQ(bar_height(s.png, c.bin), c.height);
    for (int j = 0; j < 128; ++j) {
        if (j == c.bin) continue;
        EXPECT_LT(bar_height(s.png, j), c.height == 0 ? 1 : c.height) << "bin " << j;
    }
    if (c.level >= 0) {
        int level = 0;
        while (s.png.at(55, 199 - level) == 4) ++level;
        EXPECT_EQ(level, c.level);
        for (int y = 199 - level + 1; y <= 199; ++y) {
            EXPECT_EQ(s.png.at(56, y), 4);
            EXPECT_EQ(s.png.at(57, y), 4);
            EXPECT_EQ(s.png.at(54, y), 0) << "trimmed by the clip region";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Scales, Plot,
    testing::Values(
        // Silence: nothing but a cleared plot area.
        plot_case{"silence_log", {}, "const:128", 0, 0, 0},
        plot_case{"silence_linear", {"-m1"}, "const:128", 0, 0, -1},
        // A constant 200: bin 0 of 72; log10(72) * 75 = 139.
        plot_case{"constant_log", {}, "const:200", 0, 139, 139},
        plot_case{"constant_linear", {"-m1"}, "const:200", 0, 150, -1},
        // Full-scale bin-aligned sine: 63.5 truncates to 63, log10(63) * 75 = 134.
        plot_case{"sine_log", {}, sine(20), 20, 134, 134},
        plot_case{"sine_linear", {"-m1"}, sine(20), 20, 150, -1},
        // Magnitude 128 gives 158 pixels; the clip region keeps y 45 down: 155.
        plot_case{"cut_at_clip_top", {}, "const:0", 0, 155, 155}),
    [](const testing::TestParamInfo<plot_case>& info) { return std::string(info.param.name); });

TEST(Plot, LevelBarAveragesTheDrawnBinsWithThePeak) {
    // Cosines at bins 10 and 30 of amplitudes 101 and 13: magnitudes 50.5 and 6.5,
    // truncated to 50 and 6; bars 127 and 58 high.
    // level = (log10(50 + 6) * 75 / 2 + 127) / 2 = 96.28, drawn 96 high.
    std::vector<uint8_t> frame(256);
    for (int n = 0; n < 256; ++n)
        frame[size_t(n)] = uint8_t(std::lround(128 + 101 * std::cos(2 * M_PI * 10 * n / 256) +
                                               13 * std::cos(2 * M_PI * 30 * n / 256)));
    snapshot_run s = run_snapshot({}, "bytes:" + bytes_file(frame));
    EXPECT_EQ(bar_height(s.png, 10), 127);
    EXPECT_EQ(bar_height(s.png, 30), 58);
    int drawn = 0;
    while (s.png.at(56, 199 - drawn) == 4) ++drawn;
    EXPECT_EQ(drawn, 96);
}

TEST(Plot, LinearFullScaleCanComeFromTheUndrawnBin128) {
    struct {
        uint8_t low, high;
        int bin0;
    } cases[] = {
        // Bin 128 holds 28, bin 0 holds 1: 150 / 28 = 5.36, so 5.
        {101, 157, 5},
        // Bin 128 holds 28.5, bin 0 holds 0.5: 150 * 0.5 / 28.5 = 2.63, truncated to 2, never rounded to 3.
        {100, 157, 2},
        // Bin 128 holds 75, bin 0 holds 49: magnitude times scale, then over full
        // scale, is 98 exactly; 49 / 75 first and then times 150 is 97.99998 in float, 97.
        {4, 154, 98},
    };
    for (auto& c : cases) {
        std::vector<uint8_t> frame(256);
        for (int n = 0; n < 256; ++n) frame[size_t(n)] = n % 2 ? c.high : c.low;
        snapshot_run s = run_snapshot({"-m1"}, "bytes:" + bytes_file(frame));
        EXPECT_EQ(bar_height(s.png, 0), c.bin0) << int(c.low) << "/" << int(c.high);
        for (int j = 1; j < 128; ++j) EXPECT_EQ(bar_height(s.png, j), 0) << j;
    }
}

TEST(Plot, SineOnTheVirtualClockPeaksInItsOwnBin) {
    for (int bin : {1, 16, 57, 127}) {
        snapshot_run s = run_snapshot({"-m1"}, sine(bin, 100), 3);
        int tallest = 0;
        for (int j = 1; j < 128; ++j)
            if (bar_height(s.png, j) > bar_height(s.png, tallest)) tallest = j;
        EXPECT_EQ(tallest, bin);
        EXPECT_EQ(bar_height(s.png, bin), 150);
    }
}
}  // namespace
