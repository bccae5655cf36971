// The sound card timing model on synthetic bursts: jittered arrivals and a
// card clock off by a few hundred ppm, read at a steady 10 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "platform/hardware/adc/audio_timeline.h"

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
    double late_at = -1.0;     // seconds in: the bursts taken over late_for seconds from here arrive
    double late_for = 0.0;     // together at its end (the capture thread kept off the CPU)
    double stop_at = 1e9;      // seconds in: the card stops for good
};

struct read_log {
    std::vector<double> t, value, position;
    size_t silent = 0;  // reads that found nothing once the card had given something
    size_t waited = 0;  // reads that had to wait for a burst
    double end = 0;     // when the next read was due as the run ended
};

// Runs the card and the reader together for `seconds`, in time order. The
// reader reads every 0.1 ms; a read told to wait tries again after the next
// burst (or the time one was due), as the source's sleeping wait does.
read_log simulate(const card& c, double seconds, double latency = 0.025) {
    audio_timeline line(c.nominal, latency);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> spread(0.0, c.jitter);
    const double rate = c.nominal * (1.0 + c.ppm * 1e-6);
    const double start = 100.0;  // monotonic clocks do not start at zero
    uint64_t taken = 0;
    std::vector<float> burst(c.burst);
    read_log log;
    double next_read = start, now = start;
    bool waiting = false;
    for (int b = 0;; ++b) {
        // The burst's last sample is taken at its end; it arrives a little later.
        const double end = start + double(taken + c.burst) / rate;
        double arrival = end + 0.001 + spread(rng);
        const double since = end - start;
        if (since >= c.late_at && since < c.late_at + c.late_for) arrival = start + c.late_at + c.late_for + 0.001;
        while (next_read < arrival) {
            now = std::max(now, next_read);
            float v;
            const auto r = line.read(next_read, now, v);
            if (r == audio_timeline::reading::late) {
                if (!waiting) ++log.waited;
                waiting = true;
                break;
            }
            waiting = false;
            if (r == audio_timeline::reading::sample) {
                log.t.push_back(next_read);
                log.value.push_back(v);
                log.position.push_back(line.position(next_read));
            } else if (!log.t.empty()) {
                ++log.silent;
            }
            next_read += 1e-4;
        }
        now = std::max(now, arrival);
        if (arrival > start + seconds) break;
        for (size_t i = 0; i < c.burst; ++i)
            burst[i] = c.ramp ? float(taken + i) : float(std::sin(2 * M_PI * c.tone * double(taken + i) / rate));
        taken += c.burst;
        if (since >= c.stall_at && since < c.stall_at + c.stall_for) continue;  // lost
        if (since >= c.stop_at) continue;
        line.on_burst(arrival, burst.data(), burst.size());
    }
    log.end = next_read;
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
    struct timing {
        const char* what;
        double late_at, late_for;
    };
    const timing timings[] = {
        {"bursts on time", -1.0, 0.0},
        // Later than the latency: reads wait for it rather than find nothing.
        {"a burst 60 ms late", 3.0, 0.060},
        {"bursts 200 ms late", 3.0, 0.200},
    };
    for (const timing& k : timings) {
        card c;
        c.ramp = true;
        c.late_at = k.late_at;
        c.late_for = k.late_for;
        read_log log = simulate(c, 6.0);
        ASSERT_GT(log.t.size(), 50000u) << k.what;
        double lo = 1, hi = -1;
        size_t judged = 0;
        for (size_t i = 0; i < log.t.size(); ++i) {
            if (log.t[i] < log.t.front() + 1.0) continue;
            const double l = seen_latency(c, log.t[i], log.value[i]);
            lo = std::min(lo, l);
            hi = std::max(hi, l);
            ++judged;
        }
        // 25 ms, and the arrival's own delay of 1 to 3 ms.
        EXPECT_GT(lo, 0.025) << k.what;
        EXPECT_LT(hi, 0.030) << k.what;
        // A read every 0.1 ms, none of them silent once the card runs.
        EXPECT_NEAR(double(judged), (log.t.back() - log.t.front() - 1.0) * 1e4, 2.0) << k.what;
        if (k.late_at > 0) {
            EXPECT_GT(log.waited, 0u) << k.what;
        }
    }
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
            const double t = double(k) * burst / 48000.0 + dt;
            if (line.read(t, t, v) != audio_timeline::reading::sample) continue;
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
    using r = audio_timeline::reading;
    audio_timeline line(48000, 0.025);
    float v;
    EXPECT_EQ(line.read(5.0, 5.0, v), r::silent);
    std::vector<float> burst(480, 0.5f);
    double t = 5.0;
    for (int i = 0; i < 50; ++i) line.on_burst(t += 0.01, burst.data(), burst.size());
    EXPECT_EQ(line.read(t, t, v), r::sample);
    EXPECT_FLOAT_EQ(v, 0.5f);
    // The card goes quiet: for a while the next burst may only be late; past
    // the bound the stream has stopped, and there is nothing, not the last block again.
    EXPECT_EQ(line.read(t + 0.1, t + 0.1, v), r::late);
    EXPECT_EQ(line.read(t + 0.1, t + audio_timeline::stall_seconds + 0.001, v), r::silent);
    EXPECT_EQ(line.read(t - 5.0, t, v), r::silent) << "older than the ring holds";
}

TEST(AudioTimeline, ACardThatStopsForGoodReadsSilenceAfterTheBound) {
    card c;
    c.stop_at = 3.0;
    read_log log = simulate(c, 5.0);
    // Reads wait at most the bound once, then find silence at once: the reads
    // of the last two seconds are there, every one of them silent.
    EXPECT_LT(log.t.back(), 100.0 + 3.0 + 0.030);
    EXPECT_NEAR(double(log.silent), (log.end - log.t.back()) * 1e4, 2.0);
    EXPECT_EQ(log.waited, 1u);
}
// The capture thread laps the reader between its taking the samples and its
// check: a read then finds nothing rather than a mix of old and new samples.
audio_timeline* lapped = nullptr;
size_t lap_samples = 0;
double lap_at = 0.0;
void write_over_while_reading() {
    std::vector<float> fresh(lap_samples, -1.0f);  // nothing like the ramp
    lapped->on_burst(lap_at += 0.001, fresh.data(), fresh.size());
}

TEST(AudioTimeline, AReaderLappedMidReadNeverMixesOldAndNew) {
    using r = audio_timeline::reading;
    for (const size_t overwrite : {size_t(10), size_t(100), size_t(150)}) {
        SCOPED_TRACE(overwrite);
        // 1000 samples a second, a ring of 100: ramp values, sample n reads n.
        audio_timeline line(1000, 0.025, 0.1);
        std::vector<float> burst(10);
        double t = 5.0;
        float n = 0;
        for (int b = 0; b < 40; ++b) {
            for (float& v : burst) v = n++;
            line.on_burst(t += 0.01, burst.data(), burst.size());
        }
        const double expected = line.position(t) - 1.0;  // before the mapping moves on
        lapped = &line;
        lap_samples = overwrite;
        lap_at = t;
        audio_timeline::while_reading = write_over_while_reading;
        float v = -2.0f;
        const r got = line.read(t, v);
        audio_timeline::while_reading = nullptr;
        if (overwrite < 100) {
            // Written ahead, not over: the samples read are the ramp's, whole.
            ASSERT_EQ(got, r::sample);
            EXPECT_GE(v, 0.0f);
            EXPECT_NEAR(v, expected, 1e-3);
        } else {
            EXPECT_EQ(got, r::silent) << "read " << v;
        }
    }
}
}  // namespace
