// The sound card timing model on synthetic bursts: jittered arrivals and a
// card clock off by a few hundred ppm, read at a steady 10 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/adc/audio_timeline.h"

namespace {
struct card {
    double nominal = 48000.0;
    double ppm = 300.0;        // the card runs this much fast against the monotonic clock
    size_t burst = 480;        // samples a burst
    double jitter = 0.002;     // arrival spread, seconds
    double tone = 1000.0;      // Hz, in the card's own time
};

struct read_log {
    std::vector<double> t, value, position;
};

// Runs the card and the reader together for `seconds`, in time order.
read_log simulate(const card& c, double seconds, double latency = 0.025) {
    audio_timeline line(c.nominal, latency);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> spread(0.0, c.jitter);
    const double rate = c.nominal * (1.0 + c.ppm * 1e-6);
    const double start = 100.0;  // monotonic clocks do not start at zero
    uint64_t taken = 0;
    std::vector<float> burst(c.burst);
    read_log log;
    double next_read = start;
    for (int b = 0;; ++b) {
        // The burst's last sample is taken at its end; it arrives a little later.
        const double end = start + double(taken + c.burst) / rate;
        const double arrival = end + 0.001 + spread(rng);
        while (next_read < arrival) {
            float v;
            if (line.read(next_read, v)) {
                log.t.push_back(next_read);
                log.value.push_back(v);
                log.position.push_back(line.position(next_read));
            }
            next_read += 1e-4;
        }
        if (arrival > start + seconds) break;
        for (size_t i = 0; i < c.burst; ++i)
            burst[i] = float(std::sin(2 * M_PI * c.tone * double(taken + i) / rate));
        taken += c.burst;
        line.on_burst(arrival, burst.data(), burst.size());
    }
    return log;
}

TEST(AudioTimeline, ReconstructsTheSignalWithNoRepeatedBlocks) {
    for (double ppm : {-400.0, 0.0, 300.0}) {
        card c;
        c.ppm = ppm;
        read_log log = simulate(c, 6.0);
        ASSERT_GT(log.t.size(), 50000u) << ppm;
        // Past the first seconds, each read moves 4.8 card samples on (48000 / 10000),
        // within a fraction of a sample: no hold, no jump back, no skip.
        size_t settled = 0;
        while (log.t[settled] < log.t.front() + 2.0) ++settled;
        double worst_step = 0;
        for (size_t i = settled + 1; i < log.t.size(); ++i) {
            const double step = log.position[i] - log.position[i - 1];
            worst_step = std::max(worst_step, std::abs(step - 4.8 * (1 + ppm * 1e-6)));
        }
        EXPECT_LT(worst_step, 0.05) << ppm;
        // The values follow the tone, so no value repeats for a run of reads.
        int longest = 1, run = 1;
        for (size_t i = settled + 1; i < log.value.size(); ++i) {
            run = log.value[i] == log.value[i - 1] ? run + 1 : 1;
            longest = std::max(longest, run);
        }
        EXPECT_LE(longest, 1) << ppm;
        // And they are a 1000 Hz tone at 10 kHz: each read is the rotation of the
        // two before it, whatever the phase (x[n] = 2cos(w) x[n-1] - x[n-2]).
        const double k = 2 * std::cos(2 * M_PI * 1000.0 * 1e-4);
        double worst = 0;
        for (size_t i = settled + 2; i < log.value.size(); ++i)
            worst = std::max(worst, std::abs(log.value[i] - (k * log.value[i - 1] - log.value[i - 2])));
        EXPECT_LT(worst, 0.02) << ppm;
    }
}

TEST(AudioTimeline, DriftIsFollowedSoTheLatencyStaysFixed) {
    card c;
    c.ppm = 500.0;
    read_log log = simulate(c, 20.0);
    // The position of "now - latency" in card samples stays near the newest
    // sample minus the latency: measured at the start and at the end.
    const double rate = c.nominal * (1 + c.ppm * 1e-6);
    auto lag = [&](size_t i) { return (log.t[i] - 100.0) * rate - log.position[i]; };
    size_t settled = 0;
    while (log.t[settled] < log.t.front() + 2.0) ++settled;
    const double first = lag(settled), last = lag(log.t.size() - 1);
    EXPECT_NEAR(first, last, 24.0) << "within half a millisecond over 18 s";
    EXPECT_GT(first, 0.0);
    EXPECT_LT(first / rate, 0.030) << "latency at most 30 ms";
}

TEST(AudioTimeline, NothingToReadBeforeTheFirstBurstOrAfterTheCardStops) {
    audio_timeline line(48000, 0.025);
    float v;
    EXPECT_FALSE(line.read(5.0, v));
    std::vector<float> burst(480, 0.5f);
    double t = 5.0;
    for (int i = 0; i < 50; ++i) line.on_burst(t += 0.01, burst.data(), burst.size());
    EXPECT_TRUE(line.read(t, v));
    EXPECT_FLOAT_EQ(v, 0.5f);
    // The card goes quiet: once the latency has run out there is nothing, not the last block again.
    EXPECT_FALSE(line.read(t + 0.1, v));
    EXPECT_FALSE(line.read(t - 5.0, v)) << "older than the ring holds";
}
}  // namespace
