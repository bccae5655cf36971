// The sound card timing model on synthetic bursts: jittered arrivals and a
// card clock off by a few hundred ppm, read at a steady 10 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "platform/adc/audio_timeline.h"

namespace {
struct card {
    double nominal = 48000.0;
    double ppm = 300.0;        // the card runs this much fast against the monotonic clock
    size_t burst = 480;        // samples a burst
    double jitter = 0.002;     // arrival spread, seconds
    double tone = 1000.0;      // Hz, in the card's own time
    bool ramp = false;         // instead of the tone, sample n reads n: what a read returns says when it was taken
    double stall_at = -1.0;    // seconds in: the stream stalls here and loses stall_for seconds of samples
    double stall_for = 0.0;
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
            burst[i] = c.ramp ? float(taken + i) : float(std::sin(2 * M_PI * c.tone * double(taken + i) / rate));
        taken += c.burst;
        const double since = end - start;
        if (since >= c.stall_at && since < c.stall_at + c.stall_for) continue;  // lost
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

// What a ramp read at time t says of the latency: how long before t its sample was taken.
double seen_latency(const card& c, double t, double value) {
    return t - 100.0 - (value + 1.0) / (c.nominal * (1.0 + c.ppm * 1e-6));
}

TEST(AudioTimeline, EveryReadReturnsTheInputAsItWasOneLatencyAgo) {
    card c;
    c.ramp = true;
    read_log log = simulate(c, 6.0);
    ASSERT_GT(log.t.size(), 50000u);
    double lo = 1, hi = -1;
    for (size_t i = 0; i < log.t.size(); ++i) {
        if (log.t[i] < log.t.front() + 1.0) continue;
        const double l = seen_latency(c, log.t[i], log.value[i]);
        lo = std::min(lo, l);
        hi = std::max(hi, l);
    }
    // 25 ms, and the arrival's own delay of 1 to 3 ms.
    EXPECT_GT(lo, 0.025);
    EXPECT_LT(hi, 0.030);
}

TEST(AudioTimeline, LiveAgainWithinATenthOfASecondAfterStalls) {
    struct stall {
        const char* what;
        double at, length;
    };
    const stall stalls[] = {
        {"a 30 ms hiccup", 3.0, 0.030},
        {"a 0.3 s stall", 3.0, 0.3},
        {"a 2 s stall", 3.0, 2.0},
    };
    for (const stall& s : stalls) {
        card c;
        c.ramp = true;
        c.stall_at = s.at;
        c.stall_for = s.length;
        read_log log = simulate(c, s.at + s.length + 2.0);
        const double back = 100.0 + s.at + s.length;  // the first sample after the stall is taken
        size_t live = 0, reads = 0;
        for (size_t i = 0; i < log.t.size(); ++i) {
            if (log.t[i] < back + 0.1) continue;
            ++reads;
            if (std::abs(seen_latency(c, log.t[i], log.value[i]) - 0.0275) < 0.005) ++live;
        }
        // Every tenth of a millisecond from 0.1 s after the stall to the end is a read, and
        // each returns fresh input at its latency.
        const double expected = (log.t.back() - back - 0.1) * 1e4;
        EXPECT_GT(double(reads), expected - 2) << s.what;
        EXPECT_EQ(live, reads) << s.what;
    }
}

TEST(AudioTimeline, CaptureAndReadsOnTwoThreads) {
    // The capture thread runs ahead as fast as it can (never more than a few
    // bursts ahead of the reads); every read must still be whole: a value that
    // lies on the ramp of what was written, never a torn mix.
    audio_timeline line(48000, 0.025);
    constexpr size_t burst = 256, bursts = 20000;
    std::atomic<size_t> pushed{0}, seen{0};
    std::thread capture([&] {
        std::vector<float> b(burst);
        for (size_t k = 0; k < bursts; ++k) {
            while (k > seen.load() + 64) std::this_thread::yield();
            for (size_t i = 0; i < burst; ++i) b[i] = float(k * burst + i);
            line.on_burst(double(k + 1) * burst / 48000.0, b.data(), burst);
            pushed.store(k + 1);
        }
    });
    size_t good = 0, bad = 0;
    while (seen.load() < bursts) {
        const size_t k = pushed.load();
        seen.store(k);
        float v;
        // Reads from a little before the newest burst to a little after it.
        for (double dt : {0.0, 0.01, 0.02, 0.03}) {
            if (!line.read(double(k) * burst / 48000.0 + dt, v)) continue;
            // One burst may be written and not yet counted as pushed.
            const double newest = double((pushed.load() + 1) * burst);
            const bool whole = v >= 0 && v <= newest && v > newest - 48000.0;
            if (!whole && bad < 3) ADD_FAILURE() << "read " << v << " with " << newest << " written";
            (whole ? good : bad)++;
        }
    }
    capture.join();
    EXPECT_EQ(bad, 0u);
    EXPECT_GT(good, 0u);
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
