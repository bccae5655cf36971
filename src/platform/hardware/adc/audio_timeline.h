// Turns a sound card's bursts into a signal continuous in time: a read at time
// t gets the sample the card took at t, however the bursts arrived.
//
// The capture thread calls on_burst; the analyser's thread calls read. They
// share only the ring of samples and the published mapping, both lock-free.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

class audio_timeline {
public:
    // rate: the card's nominal samples a second; latency: how far behind the
    // present reads look, so a burst has always arrived; ring_seconds: history kept.
    audio_timeline(double rate, double latency, double ring_seconds = 1.0);

    // Capture thread: n samples arrived at monotonic time `arrival` (seconds).
    void on_burst(double arrival, const float* samples, size_t n);

    enum class reading { sample, late, silent };
    // Analyser thread: the input as it was at time t - latency (same clock) in
    // out; late when that moment has not arrived yet; silent when the card has
    // nothing for it (not started, or older than the ring).
    reading read(double t, float& out) const;
    // True when no burst has come for stall_seconds by monotonic time now.
    bool stopped(double now) const;
    // read, with a moment not arrived taken as silence once the stream has stopped.
    reading read(double t, double now, float& out) const {
        const reading r = read(t, out);
        return r == reading::late && stopped(now) ? reading::silent : r;
    }

    // The card's reading for time t (same clock): while the moment has not
    // arrived and the stream lives, nap() is called and it looks again; 128
    // where there is nothing (not started, stopped, the device lost).
    uint8_t level(double t, void (*nap)()) const;

    // A stream with no burst for this long has stopped: reads stop waiting for it.
    static constexpr double stall_seconds = 0.25;

    // The stream position (in samples) a read at time t takes; for tests.
    double position(double t) const;
    // For tests: runs inside read after it took its samples and before it
    // checks they were not overwritten meanwhile, where a capture thread that
    // laps the reader would strike.
    static inline void (*while_reading)() = nullptr;

private:
    struct segment {
        double t0, p0, slope;  // position of the input at time t: p0 + slope * (t - t0)
    };
    void publish(const segment& s);
    segment current() const;

    const double nominal_rate_;
    const double latency_;
    std::vector<std::atomic<float>> ring_;  // relaxed: written_ orders them
    std::atomic<uint64_t> written_{0};
    std::atomic<double> last_arrival_{0.0};

    // Seqlock around the mapping: odd while the capture thread rewrites it.
    std::atomic<uint32_t> seq_{0};
    std::atomic<double> t0_{0.0}, p0_{0.0}, slope_{0.0};

    // Capture thread only: recent bursts (seconds of them), for a least-squares
    // fit of count against time that sound servers' scheduling wander averages out of.
    static constexpr size_t window = 1024;
    double arrivals_[window] = {};
    double counts_[window] = {};
    size_t bursts_ = 0;
    bool started_ = false;
    // Arrival of the first burst of a run behind the mapping, or negative.
    double behind_since_ = -1.0;
    segment model_{};
};
