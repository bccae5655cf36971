// The sound card timing model on synthetic bursts: jittered arrivals and a
// card clock off by a few hundred ppm, read at a steady 10 kHz.
#include <gtest/gtest.h>

#include <algorithm>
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
    size_t callback = 0;       // handed over in calls of this many samples, one right after another (0: one call)
    double steady_at = 1e9;    // seconds in: from here on, bursts of steady_burst
    size_t steady_burst = 480;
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
    std::vector<double> t, value, position, delay;
    std::vector<double> silent_at;  // reads that found nothing once the card had given something
    size_t silent = 0;
    size_t waited = 0;       // reads that had to wait for a burst
    double longest_wait = 0; // wall seconds one read waited, at most
    double end = 0;          // when the next read was due as the run ended
};

// Runs the card and the reader together for `seconds`, in time order. The
// reader reads every 0.1 ms; a read told to wait tries again every
// millisecond, as the source's sleeping wait does, and once its moment is
// there reads catch up with the wall at once, as the pacer does.
read_log simulate(const card& c, double seconds, double latency = 0.025) {
    audio_timeline line(c.nominal, latency);
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> spread(0.0, c.jitter);
    const double rate = c.nominal * (1.0 + c.ppm * 1e-6);
    const double start = 100.0;  // monotonic clocks do not start at zero
    uint64_t taken = 0;
    std::vector<float> burst;
    read_log log;
    double next_read = start, now = start, retry = 0, wait_from = 0;
    bool waiting = false;
    for (;;) {
        const size_t size = double(taken) / rate >= c.steady_at ? c.steady_burst : c.burst;
        // The burst's last sample is taken at its end; it arrives a little later.
        const double end = start + double(taken + size) / rate;
        double arrival = end + 0.001 + spread(rng);
        const double since = end - start;
        if (since >= c.late_at && since < c.late_at + c.late_for) arrival = start + c.late_at + c.late_for + 0.001;
        for (;;) {
            const double due = waiting ? retry : next_read;
            if (due >= arrival) break;
            now = std::max(now, due);
            float v;
            const auto r = line.read(next_read, now, v);
            if (r == audio_timeline::reading::late) {
                if (!waiting) ++log.waited, wait_from = now;
                waiting = true;
                retry = now + 0.001;
                continue;
            }
            if (waiting) log.longest_wait = std::max(log.longest_wait, now - wait_from);
            waiting = false;
            if (r == audio_timeline::reading::sample) {
                log.t.push_back(next_read);
                log.value.push_back(v);
                log.position.push_back(line.position(next_read));
                log.delay.push_back(line.delay());
            } else if (!log.t.empty()) {
                ++log.silent;
                log.silent_at.push_back(next_read);
            }
            next_read += 1e-4;
        }
        now = std::max(now, arrival);
        if (arrival > start + seconds) break;
        burst.resize(size);
        for (size_t i = 0; i < size; ++i)
            burst[i] = c.ramp ? float(taken + i) : float(std::sin(2 * M_PI * c.tone * double(taken + i) / rate));
        taken += size;
        if (since >= c.stall_at && since < c.stall_at + c.stall_for) continue;  // lost
        if (since >= c.stop_at) continue;
        const size_t call = c.callback ? c.callback : size;
        for (size_t i = 0; i < size; i += call)
            line.on_burst(arrival + double(i / call) * 2e-6, burst.data() + i, std::min(call, size - i));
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

TEST(AudioTimeline, EveryReadReturnsTheInputAsItWasOneDelayAgo) {
    struct timing {
        const char* what;
        double late_at, late_for;
        double low, high;  // the delay afterwards
    };
    const timing timings[] = {
        {"bursts on time", -1.0, 0.0, 0.025, 0.025},
        // Later than the delay: reads wait for them rather than find nothing,
        // and the delay grows to cover such a delivery should it come again.
        {"a burst 60 ms late", 3.0, 0.060, 0.070, 0.085},
        {"bursts 200 ms late", 3.0, 0.200, 0.210, 0.235},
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
            const double l = seen_latency(c, log.t[i], log.value[i]) - log.delay[i];
            lo = std::min(lo, l);
            hi = std::max(hi, l);
            ++judged;
        }
        // The delay, and the arrival's own delay of 1 to 3 ms.
        EXPECT_GT(lo, 0.0) << k.what;
        EXPECT_LT(hi, 0.005) << k.what;
        EXPECT_GE(log.delay.back(), k.low) << k.what;
        EXPECT_LE(log.delay.back(), k.high) << k.what;
        // A read every 0.1 ms, none of them silent once the card runs.
        EXPECT_NEAR(double(judged), (log.t.back() - log.t.front() - 1.0) * 1e4, 2.0) << k.what;
        if (k.late_at > 0) {
            EXPECT_GT(log.waited, 0u) << k.what;
        }
    }
}

TEST(AudioTimeline, ADeliveryLateInTheStreamsFirstMomentsNeverSilencesWhatWasHeard) {
    // Late by more than the stream is old: the longer delay it asks for
    // reaches back before the stream's first sample.
    struct timing {
        const char* what;
        double late_at, late_for;
    };
    const timing timings[] = {
        {"50 ms late, 20 ms in", 0.020, 0.050},
        {"100 ms late, 20 ms in", 0.020, 0.100},
        {"100 ms late, 50 ms in", 0.050, 0.100},
        {"200 ms late, 30 ms in", 0.030, 0.200},
        {"200 ms late, 100 ms in", 0.100, 0.200},
    };
    for (const timing& k : timings) {
        card c;
        c.ramp = true;
        c.burst = 256;
        c.late_at = k.late_at;
        c.late_for = k.late_for;
        read_log log = simulate(c, 3.0);
        ASSERT_FALSE(log.t.empty()) << k.what;
        EXPECT_EQ(log.silent, 0u) << k.what << ": first silent read "
                                   << (log.silent_at.empty() ? 0.0 : log.silent_at.front() - 100.0) << " s in";
        EXPECT_GT(log.waited, 0u) << k.what;
        // Once the stream is older than the delay, reads are at it again.
        for (size_t i = 0; i < log.t.size(); ++i) {
            if (log.t[i] < 101.0) continue;
            const double l = seen_latency(c, log.t[i], log.value[i]) - log.delay[i];
            if (l < 0.0 || l > 0.005) {
                ADD_FAILURE() << k.what << ": at " << log.t[i] - 100.0 << " s the input is " << l
                              << " s older than the delay";
                break;
            }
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
    EXPECT_EQ(line.read(t + 0.1, t + line.stall_bound() - 0.001, v), r::late);
    EXPECT_EQ(line.read(t + 0.1, t + line.stall_bound() + 0.001, v), r::silent);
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

// A source that hands over its samples in blocks (a sound server at a large
// quantum, a network source): after the first blocks, reads run late by about a
// block and never go silent between blocks.
TEST(AudioTimeline, ASourceInBlocksIsReadLateNeverSilent) {
    struct source {
        const char* what;
        double block;   // seconds a block
        double low, high;  // the delay it should settle on
    };
    const source sources[] = {
        {"blocks of 10 ms", 0.010, 0.025, 0.025},
        {"blocks of 100 ms", 0.100, 0.100, 0.125},
        {"blocks of 0.5 s", 0.5, 0.5, 0.55},
        {"blocks of 2 s", 2.0, 2.0, 2.15},
        {"blocks of 3 s", 3.0, 3.0, 3.2},
    };
    for (const source& k : sources) {
        card c;
        c.ramp = true;
        c.burst = size_t(k.block * c.nominal);
        c.callback = 256;  // as SDL hands a block over
        read_log log = simulate(c, 20.0);
        ASSERT_FALSE(log.t.empty()) << k.what;
        // Two blocks to learn from: the first gap may read silent, nothing after it.
        const double learnt = 100.0 + 2 * k.block + 0.1;
        size_t silent = 0;
        for (double t : log.silent_at) silent += t > learnt;
        EXPECT_EQ(silent, 0u) << k.what;
        EXPECT_GE(log.delay.back(), k.low) << k.what;
        EXPECT_LE(log.delay.back(), k.high) << k.what;
        // Once learnt and settled, every read is the input one delay ago, moving
        // on a sample at a time with no hold and no jump.
        const double settled = std::max(learnt + k.block, 101.0);
        size_t judged = 0;
        for (size_t i = 1; i < log.t.size(); ++i) {
            if (log.t[i] < settled) continue;
            ++judged;
            const double step = log.value[i] - log.value[i - 1];
            if (step < 4.0 || step > 5.6) {
                ADD_FAILURE() << k.what << ": at " << log.t[i] - 100.0 << " s the input moved " << step << " samples";
                break;
            }
            // The delay, and the arrival's own delay and what the fit makes of
            // bursts that come in clumps, some milliseconds.
            const double behind = seen_latency(c, log.t[i], log.value[i]);
            if (behind > log.delay[i] + 0.015 || behind < log.delay[i]) {
                ADD_FAILURE() << k.what << ": at " << log.t[i] - 100.0 << " s the input is " << behind
                              << " s old with a delay of " << log.delay[i];
                break;
            }
        }
        EXPECT_NEAR(double(judged), (log.t.back() - settled) * 1e4, 2.0) << k.what;
        // A read waits at most the bound past the delay, so a quit is seen soon.
        EXPECT_LT(log.longest_wait, audio_timeline::stall_seconds + 0.01) << k.what;
    }
}

TEST(AudioTimeline, TheDelayShrinksSlowlyOnceTheSourceIsSteady) {
    card c;
    c.ramp = true;
    c.burst = 96000;  // 2 s blocks, then 10 ms ones from 10 s in
    c.callback = 256;
    c.steady_at = 10.0;
    read_log log = simulate(c, 300.0);
    ASSERT_FALSE(log.t.empty());
    auto at = [&](double seconds) {
        return size_t(std::lower_bound(log.t.begin(), log.t.end(), 100.0 + seconds) - log.t.begin());
    };
    const double big = log.delay[at(10.0)];
    EXPECT_GT(big, 2.0);
    // Kept while the blocks are remembered, then about 1% of the time passing.
    EXPECT_NEAR(log.delay[at(19.0)], big, 0.01);
    EXPECT_NEAR(log.delay[at(120.0)], big - 0.01 * (120.0 - 20.0), 0.02);
    EXPECT_NEAR(log.delay.back(), 0.025, 1e-9) << "back to a sound card's delay";
    // All the while every read moves the input on, never back, never by more than the 1%.
    for (size_t i = at(12.5) + 1; i < log.t.size(); ++i) {
        const double step = log.position[i] - log.position[i - 1];
        if (step < 4.75 || step > 4.8 * 1.015) {
            ADD_FAILURE() << "at " << log.t[i] - 100.0 << " s the input moved " << step << " samples";
            break;
        }
    }
    EXPECT_EQ(log.silent, size_t(std::count_if(log.silent_at.begin(), log.silent_at.end(),
                                               [](double t) { return t < 104.2; })));
}

TEST(AudioTimeline, ASourceInBlocksThatStopsReadsSilenceAfterItsBound) {
    card c;
    c.burst = 96000;
    c.callback = 256;
    c.stop_at = 9.0;  // the blocks up to 8 s come, the rest never do
    read_log log = simulate(c, 16.0);
    const double last_block = 100.0 + 8.0;
    const double bound = log.delay.back() + audio_timeline::stall_seconds;
    // The input is read to its end, a delay after the last block, and the
    // stream counts as stopped a quarter second later: silence from then on.
    EXPECT_NEAR(log.t.back(), last_block + log.delay.back() - 0.001, 0.03);
    EXPECT_GT(log.silent_at.back(), 100.0 + 15.0);
    ASSERT_FALSE(log.silent_at.empty());
    const auto first_after = std::find_if(log.silent_at.begin(), log.silent_at.end(),
                                          [&](double t) { return t > 100.0 + 5.0; });
    ASSERT_NE(first_after, log.silent_at.end());
    EXPECT_NEAR(*first_after, log.t.back() + 1e-4, 1e-6) << "silent straight after the last sample";
    EXPECT_LT(log.longest_wait, audio_timeline::stall_seconds + 0.03);
    EXPECT_LT(last_block + bound, 100.0 + 11.0);
}
}  // namespace
