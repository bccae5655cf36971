// Each ADC source through its own parsing and its samples.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>

#include "platform/hardware/adc/adc.h"
#include "platform/hardware/adc/sources.h"
#include "platform/services/ports.h"
#include "support.h"

namespace {
// Checks and attaches the setting as the program would, then builds a second source from the same
// text for the caller to own. The checks are EXPECT because ASSERT cannot be used in a function
// that returns a value.
std::unique_ptr<adc_source> make(const std::string& setting) {
    std::string error;
    EXPECT_TRUE(adc_check_setting(setting, clock_kind::virtual_clock, error)) << setting << ": " << error;
    EXPECT_TRUE(adc_attach_setting(setting, clock_kind::virtual_clock, error)) << setting << ": " << error;
    // Rebuild it standalone so the test can sample it at chosen times.
    const size_t colon = setting.find(':');
    // Only the first colon splits, so sine:1000:0.5 gives the name sine and the arguments
    // 1000:0.5. Without a colon the arguments are empty.
    const std::string name = setting.substr(0, colon), args = colon == std::string::npos ? "" : setting.substr(colon + 1);
    if (name == "sine") return make_sine_source(args, error);
    if (name == "square") return make_square_source(args, error);
    if (name == "noise") return make_noise_source(args, error);
    if (name == "const") return make_const_source(args, error);
    if (name == "bytes") return make_bytes_source(args, error);
    if (name == "file") return make_file_source(args, error);
    return make_demo_source(args, error);
}

TEST(Sources, RejectedValuesSayWhatIsAccepted) {
    struct {
        const char* setting;
        const char* mentions;
    } cases[] = {
        {"sine", "sine:HZ[:AMP]"},     {"sine:", "sine:HZ[:AMP]"},  {"sine:abc", "sine:HZ[:AMP]"},
        {"sine:100:128", "0 to 127"},  {"sine:-5", "0 to 1000000"}, {"square:1k", "square:HZ[:AMP]"},
        {"noise:200", "0 to 127"},     {"const:", "const:N"},       {"const:1.5", "whole number"},
        {"const:-1", "0 to 255"},      {"demo:x", "demo"},          {"bytes:", "bytes:PATH"},
        {"file:", "file:PATH"},        {"wave", "sine:HZ[:AMP]"},   {"audio", "PYRLAN_CLOCK=virtual"},
    };
    for (auto& c : cases) {
        // A fresh string for each case keeps an earlier message from satisfying a later search.
        std::string why;
        EXPECT_FALSE(adc_check_setting(c.setting, clock_kind::virtual_clock, why)) << c.setting;
        EXPECT_NE(why.find(c.mentions), std::string::npos) << c.setting << ": " << why;
    }
}

// Readings swing around 128. At 1000 Hz a period lasts 1 ms, so 0.25 ms is the peak, 128 + 127 =
// 255, and 0.75 ms the trough, 128 - 127 = 1.
TEST(Sources, SineAndSquareFollowTheClock) {
    auto sine = make("sine:1000");
    EXPECT_EQ(sine->sample(0.0, 0), 128);
    EXPECT_EQ(sine->sample(0.25e-3, 0), 255) << "full scale by default";
    EXPECT_EQ(sine->sample(0.75e-3, 0), 1);
    auto soft = make("sine:1000.5:50");
    // Dividing by the fractional frequency lands exactly on a quarter period, where the reading is
    // 128 + 50.
    EXPECT_EQ(soft->sample(0.25 / 1000.5, 0), 178);
    // Half a step at the peak and the trough rounds away from zero.
    auto half = make("sine:1000:0.5");
    EXPECT_EQ(half->sample(0.25e-3, 0), 129);
    // The swing has to be rounded before 128 is added: -0.5 becomes -1 and gives 127, while
    // rounding 127.5 afterwards would give 128.
    EXPECT_EQ(half->sample(0.75e-3, 0), 127);
    auto square = make("square:100:20");
    // The period is 10 ms, so 1 ms lies in the high half, 6 ms in the low half and 11 ms in the
    // next high half.
    EXPECT_EQ(square->sample(0.001, 0), 148);
    EXPECT_EQ(square->sample(0.006, 0), 108);
    EXPECT_EQ(square->sample(0.011, 0), 148);
}

// Two sources are read in lockstep and must agree at every step. An amplitude of 10 bounds the
// readings to 128 - 10 = 118 and 128 + 10 = 138.
TEST(Sources, NoiseRepeatsFromItsFixedSeedAndStaysInRange) {
    auto a = make("noise:10"), b = make("noise:10");
    bool varied = false;
    uint8_t first = a->sample(0, 0);
    EXPECT_EQ(b->sample(0, 0), first);
    for (int i = 0; i < 10000; ++i) {
        const uint8_t v = a->sample(0, 0);
        ASSERT_EQ(b->sample(0, 0), v);
        ASSERT_GE(v, 118);
        ASSERT_LE(v, 138);
        // A source stuck at one value would pass the other checks, so at least one reading has to
        // differ from the first.
        varied |= v != first;
    }
    EXPECT_TRUE(varied);
}

TEST(Sources, ConstAndDemo) {
    EXPECT_EQ(make("const:0")->sample(1.0, 0), 0);
    EXPECT_EQ(make("const:255")->sample(1.0, 0), 255);
    auto demo = make("demo");
    // The limits start reversed so that the first reading sets them both. Over two seconds the
    // demo has to swing more than 38 steps to either side of 128.
    int lo = 255, hi = 0;
    for (int i = 0; i < 20000; ++i) {
        const int v = demo->sample(i / 10000.0, 0);
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    EXPECT_LT(lo, 90);
    EXPECT_GT(hi, 166);
}

TEST(Sources, DemoGivesTheSameReadingsItAlwaysHas) {
    // 30 s sampled every 119 timer clocks, as at 10 kHz: three turns of the
    // sweep and its folds. The sum is of the readings the demo gave when its
    // remainder and rounding were the library's fmod and round; any change to
    // a single reading changes every frame drawn from it.
    adc_set_gain(0.0);
    auto demo = make("demo");
    // The hash depends on order as well as values, so two swapped readings also change it.
    // Unsigned overflow wraps by definition, which the multiplication relies on.
    uint64_t sum = 14695981039346656037ull;  // FNV-1a
    for (int64_t k = 0; k < 300000; ++k) {
        // Each time is computed from k rather than by adding steps, so no rounding error builds
        // up.
        sum ^= demo->sample(double(k * 119) / pit_clock_hz, 0);
        sum *= 1099511628211ull;
    }
    EXPECT_EQ(sum, 17826957972852201541ull);
}

TEST(Sources, BytesLoopOverTheFile) {
    const std::string path = temp_dir() + "/three.bin";
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite("\x01\x80\xff", 1, 3, f);
    std::fclose(f);
    auto bytes = make("bytes:" + path);
    // Seven reads of three bytes go round twice, with the fourth and seventh back at the first
    // byte.
    const uint8_t want[] = {1, 128, 255, 1, 128, 255, 1};
    for (uint8_t w : want) EXPECT_EQ(bytes->sample(0, 0), w);

    const std::string empty = temp_dir() + "/empty.bin";
    std::fclose(std::fopen(empty.c_str(), "wb"));
    std::string error;
    // An empty file has nothing to loop over, so it yields no source and a message saying why.
    EXPECT_EQ(make_bytes_source(empty, error), nullptr);
    EXPECT_NE(error.find("empty"), std::string::npos);
}

TEST(Sources, BytesFromStandardInputHoldTheLastByteWhileNoneWaits) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    // Descriptor 0 is kept aside and replaced by the pipe's read end, so the test controls what
    // the source finds on standard input. It must be put back at the end, or later tests would
    // read from the pipe.
    const int saved = dup(0);
    dup2(p[0], 0);
    std::string error;
    auto src = make_bytes_source("-", error);
    ASSERT_NE(src, nullptr) << error;
    EXPECT_EQ(src->sample(0, 0), 128) << "nothing yet: zero input";
    ASSERT_EQ(write(p[1], "\x10\x20", 2), 2);
    EXPECT_EQ(src->sample(0, 0), 0x10);
    EXPECT_EQ(src->sample(0, 0), 0x20);
    EXPECT_EQ(src->sample(0, 0), 0x20) << "held, without waiting";
    // This is the only write end, so closing it turns an empty pipe into end of file.
    close(p[1]);
    EXPECT_EQ(src->sample(0, 0), 0x20) << "held at EOF too";
    // The source goes before descriptor 0 is restored, so whatever its destructor does there meets
    // the pipe and not the real standard input.
    src.reset();
    dup2(saved, 0);
    close(saved);
    close(p[0]);
}

TEST(Sources, AudioFileIsMixedToMonoAndPlayedAgainstTheClock) {
    // Stereo 8 kHz: left and right average to a ramp of four values.
    const std::string path = temp_dir() + "/ramp.wav";
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    const float frames[] = {0.0f, 0.0f, 1.0f, 0.0f, -1.0f, -1.0f, 0.25f, 0.25f};
    // The count is in frames: 4 frames of 2 channels take all 8 floats. The file must be closed
    // before it is read, so that its data and header are complete.
    sf_writef_float(f, frames, 4);
    sf_close(f);

    auto src = make("file:" + path);
    // The channel averages 0, 0.5, -1 and 0.25 become 128, 192, 0 and 160, as 128 + 128 * average.
    // Playback loops, so frame 9 is frame 9 - 8 = 1 and gives 192. The first case has to be time
    // 0, because the first read sets the start.
    struct {
        double t;
        uint8_t want;
    } cases[] = {{0.0, 128}, {1.0 / 8000, 192}, {2.5 / 8000, 0}, {3.99 / 8000, 160}, {4.0 / 8000, 128},
                 {9.0 / 8000, 192}, {10.0, 128}};
    for (auto& c : cases) EXPECT_EQ(src->sample(c.t, 0), c.want) << c.t;
    // Playing starts at the first read, whenever on the clock that is.
    auto late = make("file:" + path);
    EXPECT_EQ(late->sample(42.0, 0), 128);
    const uint8_t ramp[] = {128, 192, 0, 160, 128, 192};
    // Reading half a frame in keeps rounding at a time as large as 42 s from slipping into a
    // neighbouring frame.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(late->sample(42.0 + (i + 0.5) / 8000, 0), ramp[i]) << i;

    std::string error;
    EXPECT_EQ(make_file_source(temp_dir() + "/missing.wav", error), nullptr);
    EXPECT_NE(error.find("missing.wav"), std::string::npos);
}

TEST(Sources, HardwarePortsNeedPrivilege) {
    std::string error;
    auto src = make_port_source("", error);
    // The refusal can only be seen without port access, so a process that has it skips the test.
    if (src) GTEST_SKIP() << "this process may use x86 ports";
    EXPECT_NE(error.find("CAP_SYS_RAWIO"), std::string::npos) << error;
}

TEST(Sources, TheBusGivesTheTimerItsPortsAndTheAdcTheRest) {
    std::string error;
    ASSERT_TRUE(adc_attach_setting("const:42", clock_kind::virtual_clock, error));
    // 0x3F and 0x44 lie just outside the PC timer's ports 0x40 to 0x43, so they check that the
    // timer claims no more than its own.
    for (uint16_t port : {0x22F, 0x300, 0x3F8, 0x0, 0x44, 0x3F, 0xFFFF}) EXPECT_EQ(port_in(port), 42) << port;
    adc_attach(nullptr);
    EXPECT_EQ(port_in(0x22F), 0xFF) << "no card: an empty bus";
    // Leaves a source at the centre level on the bus, so tests that run later do not find it
    // empty.
    ASSERT_TRUE(adc_attach_setting("const:128", clock_kind::virtual_clock, error));
}
}  // namespace
