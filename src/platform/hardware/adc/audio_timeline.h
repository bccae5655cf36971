// Turns a sound card's bursts into a signal continuous in time: a read at time
// t gets the sample the card took at t - delay, however the bursts arrived.
//
// The delay is a jitter buffer's: it covers the source's cadence, so a source
// that hands over two seconds at a time reads two seconds late rather than
// silent between its blocks. It grows at once when a delivery finds the reads
// ahead of it, and shrinks slowly once the big deliveries have stopped.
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
    // rate: the card's nominal samples a second; latency: the shortest delay,
    // for a card that delivers often; ring_seconds: history kept, which also
    // bounds the delay.
    audio_timeline(double rate, double latency, double ring_seconds = 8.0);

    // Capture thread: n samples arrived at monotonic time `arrival` (seconds).
    void on_burst(double arrival, const float* samples, size_t n);

    enum class reading { sample, late, silent };
    // Analyser thread: the input as it was at time t - delay (same clock) in
    // out; late when that moment has not arrived yet; silent when the card has
    // nothing for it (not started, or older than the ring).
    reading read(double t, float& out) const;
    // True when no burst has come for stall_bound() by monotonic time now.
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

    // A stream with no burst for this long past its delay has stopped: reads
    // stop waiting for it. It also bounds how long one read ever waits.
    static constexpr double stall_seconds = 0.25;
    // How far behind the input reads look now, in seconds.
    double delay() const { return delay_.load(std::memory_order_relaxed); }
    // No burst for this long: stopped.
    double stall_bound() const { return delay() + stall_seconds; }
    // The longest delay the stream has needed so far.
    double longest_delay() const { return longest_.load(std::memory_order_relaxed); }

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
    // Capture thread: from next.t0 on, reads follow next; `far` is the smallest jump.
    void move_to(const segment& next, double far);
    // Capture thread: a delivery found the reads `deficit` seconds ahead of its first sample.
    void note(double arrival, double deficit);
    double wanted_delay(double now) const;

    const double nominal_rate_;
    const double latency_;
    const double max_delay_;
    std::vector<std::atomic<float>> ring_;  // relaxed: written_ orders them
    std::atomic<uint64_t> written_{0};
    std::atomic<double> last_arrival_{0.0};
    std::atomic<double> delay_, longest_;

    // Seqlock around the mapping: odd while the capture thread rewrites it.
    std::atomic<uint32_t> seq_{0};
    std::atomic<double> line_[2][3] = {};  // t0, p0, slope: what reads take, then the line a jump back left

    // Capture thread only: recent bursts (seconds of them), for a least-squares
    // fit of count against time that sound servers' scheduling wander averages out of.
    static constexpr size_t window = 1024;
    double arrivals_[window] = {};
    double counts_[window] = {};
    size_t bursts_ = 0;
    bool started_ = false;
    // Arrival of the first burst of a run behind the mapping, or negative, and
    // the most the reads were ahead of such a run (seconds).
    double behind_since_ = -1.0;
    double behind_deficit_ = 0.0, behind_most_ = 0.0;
    segment fit_{};   // the count of samples taken against time
    segment model_{};  // what reads take: the fit, delay_ back
    segment before_{};  // the line the last jump back left, while it had reached the stream
    double delay_now_ = 0.0, last_burst_ = 0.0, started_at_ = 0.0, last_point_ = 0.0;
    // The largest deficit of each of the last seconds (by whole second of arrival).
    static constexpr int memory_seconds = 10;
    struct second {
        long long index = -1;
        double deficit = 0.0;
    };
    second seconds_[memory_seconds];
};
