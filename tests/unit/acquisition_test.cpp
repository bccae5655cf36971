// Timer and capture on the emulated 8253 and the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "acquisition/capture.h"
#include "acquisition/timer.h"
#include "control/frame.h"
#include "control/settings.h"
#include "platform/hardware/adc/adc.h"
#include "platform/hardware/clock.h"
#include "platform/hardware/pit.h"
#include "platform/services/ports.h"

namespace {
// Lets k timer clocks pass on the virtual clock without touching the timer.
void pass(int64_t k) {
    for (int64_t i = 0; i < k; ++i) clock_on_latch();
}

class Timer : public testing::Test {
protected:
    void SetUp() override {
        clock_start(clock_kind::virtual_clock);
        pit_reset();
        last_count = 0;
        start_interval_timer();
    }
};

TEST_F(Timer, ReportsClocksSincePreviousCall) {
    // Each latch lets one clock pass, so k clocks between calls read as k + 1.
    elapsed_ticks();
    struct {
        int64_t gap;
        int16_t want;
    } cases[] = {{0, 1}, {5, 6}, {118, 119}, {32766, 32767}, {32767, -32768}, {40000, -25535}, {65535, 0}};
    for (auto& c : cases) {
        pass(c.gap);
        EXPECT_EQ(elapsed_ticks(), c.want) << "after " << c.gap;
    }
}

TEST_F(Timer, WrapOfTheCounterBetweenCalls) {
    pass(5);  // the counter reads 65536 - 6 = 65530 after the next latch
    last_count = 10;
    EXPECT_EQ(elapsed_ticks(), 16);
    EXPECT_EQ(last_count, 65530);
}

TEST_F(Timer, FirstCallMeasuresFromZero) {
    struct {
        int64_t gap;
        int16_t want;
    } cases[] = {{0, 1}, {39999, -25536}, {32767, -32768}};
    for (auto& c : cases) {
        SetUp();
        pass(c.gap);
        EXPECT_EQ(elapsed_ticks(), c.want) << c.gap;
    }
}

TEST(TimerAtPowerOn, ChannelZeroIsASquareWaveFrom65536CountingByTwo) {
    // As the BIOS leaves it: mode 3, reload 0 (65536), before anyone programs it.
    clock_start(clock_kind::virtual_clock);
    pit_reset();
    pass(9);
    port_out(0x43, 0x00);  // the latch is the tenth clock
    EXPECT_EQ(port_in(0x40) | port_in(0x40) << 8, 65536 - 2 * 10);
}

TEST_F(Timer, ProgramsChannelZeroThroughThePorts) {
    // Mode 2 from 65536: the live counter reads 0 at once, then runs down by one a clock.
    SetUp();
    EXPECT_EQ(port_in(0x40) | port_in(0x40) << 8, 0);
    pass(3);
    EXPECT_EQ(port_in(0x40) | port_in(0x40) << 8, 65533);
    // A latch holds its value while the counter runs on, until both bytes are read.
    port_out(0x43, 0x00);
    pass(100);
    const int latched = port_in(0x40) | port_in(0x40) << 8;
    EXPECT_EQ(latched, 65532);
    EXPECT_EQ(port_in(0x40) | port_in(0x40) << 8, 65432);
}

TEST_F(Timer, OtherModesAndAccessesReadAsThe8253Gives) {
    // Program channel 0, let `gap` clocks pass, send `latch` to 43h, read 40h.
    struct {
        const char* what;
        uint8_t command;
        std::vector<uint8_t> reload;
        int64_t gap;
        uint8_t latch;
        std::vector<int> reads;
    } cases[] = {
        {"square wave steps by two", 0x36, {0xE8, 0x03}, 9, 0x00, {0xD4, 0x03}},              // 1000 - 2*10
        {"square wave starts again each half period", 0x36, {0xE8, 0x03}, 499, 0x00, {0xE8, 0x03}},
        {"rate generator from 100", 0x34, {100, 0}, 149, 0x00, {50, 0}},
        {"reload 0 counts from 65536", 0x34, {0, 0}, 9, 0x00, {0xF6, 0xFF}},
        {"low byte only", 0x14, {200}, 9, 0x00, {190, 190}},
        {"high byte only", 0x24, {0x02}, 9, 0x00, {0x01}},  // 512 - 10 = 1F6h
        {"mode 6 is mode 2", 0x3C, {100, 0}, 9, 0x00, {90, 0}},
        {"mode 7 is mode 3", 0x3E, {100, 0}, 9, 0x00, {80, 0}},
        {"a latch ignores bits 0-3", 0x34, {100, 0}, 9, 0x0F, {90, 0}},
        {"another channel's latch holds nothing and takes no clock", 0x34, {100, 0}, 9, 0x40, {91, 0}},
    };
    for (auto& c : cases) {
        SetUp();
        port_out(0x43, c.command);
        for (uint8_t b : c.reload) port_out(0x40, b);
        pass(c.gap);
        port_out(0x43, c.latch);
        std::vector<int> got;
        for (size_t i = 0; i < c.reads.size(); ++i) got.push_back(port_in(0x40));
        EXPECT_EQ(got, c.reads) << c.what;
    }
    EXPECT_EQ(port_in(0x41), 0xFF) << "channels 1 and 2 are not wired";
}

TEST_F(Timer, TheTicksLatchMixedWithLiveReadsAndReprogrammingReadsAsThe8253Gives) {
    // On the BIOS's tick (mode 2 from 65536) a latch usually takes the short
    // path; these steps leave it and come back. Each: port 43h (-1: none),
    // then writes to 40h, then clocks passed, then latch or not, then reads.
    struct step {
        int command;
        std::vector<uint8_t> writes;
        int64_t gap;
        bool latch;
        int reads;
    };
    struct {
        const char* what;
        std::vector<step> steps;
        std::vector<int> want;
    } cases[] = {
        {"a live read half done: the latch still reads low then high, and the live count's high byte waits",
         {{-1, {}, 3, false, 1}, {-1, {}, 0, true, 2}, {-1, {}, 0, false, 2}},
         {0xFD, 0xFC, 0xFF, 0xFC, 0xFF}},
        {"a second latch before the reads holds the first",
         {{-1, {}, 9, true, 0}, {-1, {}, 0, true, 2}, {-1, {}, 0, true, 2}},
         {0xF6, 0xFF, 0xF4, 0xFF}},
        {"a new reload while the tick's word is latched: the word, then the new count",
         {{-1, {}, 9, true, 0}, {-1, {100, 0}, 0, false, 2}, {-1, {}, 4, true, 2}},
         {0xF6, 0xFF, 95, 0}},
        {"back to the tick between the bytes of another word",
         {{0x34, {100, 0}, 9, true, 1}, {-1, {0, 0}, 0, false, 1}, {-1, {}, 4, true, 2}},
         {90, 0, 0xFB, 0xFF}},
        {"square wave, then the tick again",
         {{0x36, {0, 0}, 9, true, 2}, {0x34, {0, 0}, 4, true, 2}},
         {0xEC, 0xFF, 0xFB, 0xFF}},
    };
    for (auto& c : cases) {
        SetUp();
        std::vector<int> got;
        for (const step& s : c.steps) {
            if (s.command >= 0) port_out(0x43, uint8_t(s.command));
            for (uint8_t b : s.writes) port_out(0x40, b);
            pass(s.gap);
            if (s.latch) port_out(0x43, 0x00);
            for (int i = 0; i < s.reads; ++i) got.push_back(port_in(0x40));
        }
        EXPECT_EQ(got, c.want) << c.what;
    }
}

// A source that notes when it was read, in timer clocks.
class recording_source : public adc_source {
public:
    explicit recording_source(std::vector<int64_t>* at, std::vector<uint8_t> values = {128})
        : at_(at), values_(std::move(values)) {}
    uint8_t sample(double, uint16_t) override {
        at_->push_back(clock_ticks());
        const uint8_t v = values_[next_];
        next_ = (next_ + 1) % values_.size();
        return v;
    }
    std::string describe() const override { return "recording"; }

private:
    std::vector<int64_t>* at_;
    std::vector<uint8_t> values_;
    size_t next_ = 0;
};

class Capture : public Timer {
protected:
    float re[256], im[256];
    std::vector<int64_t> read_at;
    void SetUp() override {
        Timer::SetUp();
        analyzer_settings = default_settings;
        real = re;
        imag = im;
        read_at.clear();
    }
    void TearDown() override {
        real = imag = nullptr;
        std::string ignored;
        adc_attach_setting("const:128", clock_kind::virtual_clock, ignored);
    }
};

TEST_F(Capture, SamplesAreSpacedByTicksPerSample) {
    adc_attach(std::make_unique<recording_source>(&read_at));
    for (int32_t tps : {119, 1, 2000}) {
        ticks_per_sample = tps;
        read_at.clear();
        capture_frame();
        capture_frame();
        ASSERT_EQ(read_at.size(), 512u);
        for (size_t i = 1; i < read_at.size(); ++i) ASSERT_EQ(read_at[i] - read_at[i - 1], tps) << i;
        // Each timer reading after the first of a sample is one clock: the wait
        // ends exactly on the period, with no overshoot carried in.
        EXPECT_EQ(wait_ticks, tps);
    }
}

TEST_F(Capture, NoWaitWhenTicksPerSampleIsZeroOrBelow) {
    adc_attach(std::make_unique<recording_source>(&read_at));
    for (int32_t tps : {0, -119}) {
        ticks_per_sample = tps;
        read_at.clear();
        capture_frame();
        EXPECT_EQ(read_at.back() - read_at.front(), 0) << "back to back, no timer reads";
        EXPECT_EQ(wait_ticks, 0);
    }
}

TEST_F(Capture, ReadingsAreCentredOn128AndNormalised) {
    adc_attach(std::make_unique<recording_source>(&read_at, std::vector<uint8_t>{0, 128, 255, 200}));
    ticks_per_sample = 0;
    for (int i = 0; i < 256; ++i) im[i] = 5.0f;
    capture_frame();
    EXPECT_EQ(re[0], -128.0f);
    EXPECT_EQ(re[1], 0.0f);
    EXPECT_EQ(re[2], 127.0f);
    EXPECT_EQ(re[3], 72.0f);
    EXPECT_EQ(im[0], 5.0f) << "capture leaves imag alone";
    clear_imag();
    normalise_frame();
    EXPECT_EQ(re[0], -0.5f);
    EXPECT_EQ(re[3], 0.28125f);
    for (int i = 0; i < 256; ++i) EXPECT_EQ(im[i], 0.0f);
}

TEST_F(Capture, ReadsTheConfiguredPortWhateverItIs) {
    struct port_source : adc_source {
        uint16_t last = 0;
        uint8_t sample(double, uint16_t port) override {
            last = port;
            return 128;
        }
        std::string describe() const override { return "port"; }
    };
    auto owned = std::make_unique<port_source>();
    port_source* src = owned.get();
    adc_attach(std::move(owned));
    ticks_per_sample = 0;
    analyzer_settings.adc_port = int16_t(0x8300);  // negative as signed: read as unsigned
    capture_frame();
    EXPECT_EQ(src->last, 0x8300);
}
}  // namespace

namespace {
// A wall for the pacer that only moves when it sleeps, or when a test stops the "process".
int64_t fake_wall_ns = 0;

TEST(Pacer, AfterAStopKeepsToTheWallRatherThanRacingThroughTheBacklog) {
    struct {
        const char* what;
        int64_t stop_ns;
        int64_t wall_after_ns;  // how long half a second of emulated time then takes on the wall
    } cases[] = {
        {"a stop of 1 s", 1000000000, 500000000},
        {"a stop of 2 s", 2000000000, 500000000},
        // A short stall is made up: the emulated half second goes by 0.1 s sooner.
        {"a stall of 0.1 s", 100000000, 400000000},
    };
    for (const auto& c : cases) {
        fake_wall_ns = 7000000000;
        clock_use_wall([] { return fake_wall_ns; }, [](int64_t until) { fake_wall_ns = until; });
        clock_start(clock_kind::paced);
        pass(pit_clock_hz);  // a second of emulated time, slept away on the wall
        EXPECT_NEAR(double(fake_wall_ns - 7000000000), 1e9, 1e7) << c.what;
        fake_wall_ns += c.stop_ns;
        const int64_t resumed = fake_wall_ns;
        pass(pit_clock_hz / 2);
        EXPECT_NEAR(double(fake_wall_ns - resumed), double(c.wall_after_ns), 1e7) << c.what;
    }
    clock_use_wall(nullptr, nullptr);
}

// Between pictures the pacer sleeps once, so a picture goes out a fixed time
// after it is due and a frame needs no other wake-up; the lead stays under 5 ms.
TEST(Pacer, HandsEveryPictureOverTheSameTimeAfterItIsDueInOneWakeUpAFrame) {
    struct {
        const char* what;
        int64_t frame_ticks;
        int sleeps_a_frame;  // at most, once the first frame has set the lag
        bool even;           // pictures the same time apart on the wall
    } cases[] = {
        {"25.6 ms frames (10 kHz, 256 samples)", 30545, 1, true},
        // 40 ms late, then 10 ms steps within the frame's other 60 ms: under the 10 of 10 ms steps alone.
        {"0.1 s frames", 119318, 8, true},
        {"2 ms frames: paced by the lead limit alone", 2386, 1, false},
    };
    static int sleeps = 0;
    static int64_t lead_max = 0;
    for (const auto& c : cases) {
        fake_wall_ns = 7000000000;
        sleeps = 0;
        lead_max = 0;
        clock_use_wall([] { return fake_wall_ns; }, [](int64_t until) {
            ++sleeps;
            fake_wall_ns = until;
        });
        clock_start(clock_kind::paced);
        std::vector<int64_t> handed;
        for (int frame = 0; frame < 40; ++frame) {
            for (int64_t i = 0; i < c.frame_ticks; ++i) {
                clock_on_latch();
                // The wall moves a little while the program works.
                if (i % 1024 == 0) fake_wall_ns += 1000;
                const int64_t lead = int64_t(clock_wall_seconds(clock_seconds()) * 1e9) - fake_wall_ns;
                if (i % 1024 == 1) lead_max = std::max(lead_max, lead);
            }
            clock_between_pictures();
            handed.push_back(fake_wall_ns);
        }
        EXPECT_LE(lead_max, 5000000 + 1000000) << c.what;  // the check runs every 1024 ticks, under 1 ms
        EXPECT_LE(sleeps, 40 * c.sleeps_a_frame + 2) << c.what;
        if (c.even) {
            for (size_t k = 3; k + 1 < handed.size(); ++k)
                EXPECT_NEAR(double(handed[k + 1] - handed[k]), double(c.frame_ticks) * 1e9 / pit_clock_hz, 2e4)
                    << c.what << ", picture " << k;
        }
    }
    clock_use_wall(nullptr, nullptr);
}

// A wall that moves at a tenth of emulated time's pace between sleeps, as on a
// fast machine: the pacer lets emulated time lead it by about 5 ms at most
// (more comes in bursts of frames), and sleeps it back.
int64_t lead_start_ns = 0, largest_lead_ns = 0;
int64_t lead_now() {
    fake_wall_ns += 85800;  // a tenth of the 1024 timer clocks between looks
    const int64_t emulated = clock_ticks() * 1000000000 / pit_clock_hz;
    largest_lead_ns = std::max(largest_lead_ns, emulated - (fake_wall_ns - lead_start_ns));
    return fake_wall_ns;
}

TEST(Pacer, EmulatedTimeNeverLeadsTheWallByMoreThanAboutFiveMilliseconds) {
    fake_wall_ns = lead_start_ns = 3000000000;
    largest_lead_ns = 0;
    clock_use_wall(lead_now, [](int64_t until) { fake_wall_ns = std::max(fake_wall_ns, until); });
    clock_start(clock_kind::paced);
    pass(2 * pit_clock_hz);
    clock_use_wall(nullptr, nullptr);
    // Once a look between latches: 1024 timer clocks, 0.86 ms.
    EXPECT_LE(largest_lead_ns, 5000000 + 860000);
    EXPECT_GT(largest_lead_ns, 4000000) << "the wall never fell behind: nothing was paced";
    // Two emulated seconds took about two on the wall.
    EXPECT_NEAR(double(fake_wall_ns - lead_start_ns), 2e9, 1e7);
}

// On a machine so loaded that a frame takes far longer on the wall than it
// lasts. The page waits between frames until its live input has reached the
// frame's end, and cannot wait within one: there the frame's reads must look
// at the moments it waited for to the last, and the backlog is dropped only
// between frames. Native reads wait for their input themselves, and drop it
// as soon as it grows.
TEST(Pacer, AHostThatWaitsBetweenFramesHasTheBacklogDroppedOnlyThere) {
    struct {
        const char* what;
        bool between_frames_only;
        bool frame_keeps_to_its_wait;
    } cases[] = {
        {"the page, which waits between frames", true, true},
        {"a native host", false, false},
    };
    constexpr int64_t frame_ticks = 30545;  // 25.6 ms: 256 readings at 10 kHz
    for (const auto& c : cases) {
        fake_wall_ns = 7000000000;
        clock_use_wall([] { return fake_wall_ns; }, [](int64_t until) { fake_wall_ns = std::max(fake_wall_ns, until); });
        clock_catch_up_between_frames_only(c.between_frames_only);
        clock_start(clock_kind::paced);
        for (int frame = 0; frame < 5; ++frame) {
            if (c.between_frames_only) {
                clock_catch_up();
                EXPECT_NEAR(clock_wall_seconds(clock_seconds()), double(fake_wall_ns) * 1e-9, 1e-6)
                    << c.what << ": the backlog was not dropped between frames, frame " << frame;
            }
            // What the host waits for: the wall moment of the frame's last reading.
            const double waited_for = clock_wall_seconds(clock_seconds() + double(frame_ticks) / pit_clock_hz);
            for (int64_t i = 0; i < frame_ticks; ++i) {
                clock_on_latch();
                if (i % 1024 == 0) fake_wall_ns += 20000000;  // 0.6 s of the wall for the frame
            }
            const double read_at = clock_wall_seconds(clock_seconds());
            if (c.frame_keeps_to_its_wait)
                EXPECT_NEAR(read_at, waited_for, 1e-6) << c.what << ", frame " << frame;
            else
                EXPECT_GT(read_at - waited_for, 0.25) << c.what << ": the backlog stayed within frame " << frame;
        }
    }
    clock_catch_up_between_frames_only(false);
    clock_use_wall(nullptr, nullptr);
}
}  // namespace
