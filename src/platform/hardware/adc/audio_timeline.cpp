#include "platform/hardware/adc/audio_timeline.h"

#include <algorithm>
#include <cmath>

#include "platform/hardware/adc/adc.h"
#include "platform/hardware/clock.h"

namespace {
// A phase error is steered out over about this long, never bending the pitch
// by more than max_bend; the card's drift itself is followed by the fitted rate.
constexpr double steer_seconds = 1.0;
constexpr double max_bend = 2000e-6;
// Sound card crystals stay within a few hundred ppm; a fit further off is the
// sound server catching up after a start, not the card.
constexpr double max_drift = 1000e-6;
// Further out than this means a stall or a restart: snap rather than steer.
constexpr double snap_seconds = 0.020;
constexpr size_t settling_bursts = 16;
// A burst this far ahead of where the mapping expects it is a break in the
// stream (a restart, a server catching up): the old history says nothing about
// the new stream, so the fit starts again from it.
constexpr double break_seconds = 0.010;
// As far behind is either a late delivery (the capture thread lost the CPU;
// the backlog follows at once and the card's timing still holds) or samples
// lost in a stall (the stream stays behind): still behind after this long, it
// was a break.
constexpr double late_seconds = 0.050;
}  // namespace

audio_timeline::audio_timeline(double rate, double latency, double ring_seconds)
    : nominal_rate_(rate), latency_(latency), ring_(size_t(std::ceil(rate * ring_seconds)) + 1) {}

void audio_timeline::on_burst(double arrival, const float* samples, size_t n) {
    if (n == 0) return;
    uint64_t w = written_.load(std::memory_order_relaxed);
    for (size_t i = 0; i < n; ++i) ring_[(w + i) % ring_.size()].store(samples[i], std::memory_order_relaxed);
    w += n;
    written_.store(w, std::memory_order_release);

    last_arrival_.store(arrival, std::memory_order_release);

    // The burst's last sample was taken about when the burst arrived.
    const double count = double(w);
    if (started_) {
        const double off = count - (model_.p0 + model_.slope * (arrival - model_.t0));
        if (off < -break_seconds * nominal_rate_) {
            if (behind_since_ < 0) behind_since_ = arrival;
            // A late burst's arrival says nothing of when it was taken: kept out of the fit.
            if (arrival - behind_since_ < late_seconds) return;
        }
        if (std::abs(off) > break_seconds * nominal_rate_) {
            bursts_ = 0;
            started_ = false;
        }
        behind_since_ = -1.0;
    }
    arrivals_[bursts_ % window] = arrival;
    counts_[bursts_ % window] = count;
    ++bursts_;
    if (!started_) {
        started_ = true;
        model_ = {arrival, count, nominal_rate_};
        publish(model_);
        return;
    }

    // Least-squares line of count against arrival over the recent bursts: the
    // card's true rate and phase, with the arrival jitter averaged out.
    const size_t k = bursts_ < window ? bursts_ : window;
    double mt = 0, mc = 0;
    for (size_t i = 0; i < k; ++i) mt += arrivals_[i], mc += counts_[i];
    mt /= double(k);
    mc /= double(k);
    double stt = 0, stc = 0;
    for (size_t i = 0; i < k; ++i) {
        stt += (arrivals_[i] - mt) * (arrivals_[i] - mt);
        stc += (arrivals_[i] - mt) * (counts_[i] - mc);
    }
    double rate = k >= 8 && stt > 0 ? stc / stt : nominal_rate_;
    rate = std::clamp(rate, nominal_rate_ * (1 - max_drift), nominal_rate_ * (1 + max_drift));

    // From this moment on, reads look at the input around arrival - latency.
    const double anchor = arrival - latency_;
    const double fitted = mc + rate * (anchor - mt);
    const double here = model_.p0 + model_.slope * (anchor - model_.t0);
    if (bursts_ < settling_bursts || std::abs(fitted - here) > snap_seconds * nominal_rate_) {
        model_ = {anchor, fitted, rate};
    } else {
        // Continue from where the mapping stands and bend its slope a little
        // toward the fitted line: the position never jumps.
        const double slope = rate + (fitted - here) / steer_seconds;
        model_ = {anchor, here, std::clamp(slope, rate * (1 - max_bend), rate * (1 + max_bend))};
    }
    publish(model_);
}

void audio_timeline::publish(const segment& s) {
    const uint32_t seq = seq_.load(std::memory_order_relaxed);
    seq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    t0_.store(s.t0, std::memory_order_relaxed);
    p0_.store(s.p0, std::memory_order_relaxed);
    slope_.store(s.slope, std::memory_order_relaxed);
    seq_.store(seq + 2, std::memory_order_release);
}

audio_timeline::segment audio_timeline::current() const {
    for (;;) {
        const uint32_t before = seq_.load(std::memory_order_acquire);
        segment s{t0_.load(std::memory_order_relaxed), p0_.load(std::memory_order_relaxed),
                  slope_.load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (!(before & 1) && seq_.load(std::memory_order_relaxed) == before) return s;
    }
}

double audio_timeline::position(double t) const {
    const segment s = current();
    return s.p0 + s.slope * (t - latency_ - s.t0);
}

bool audio_timeline::stopped(double now) const {
    return now - last_arrival_.load(std::memory_order_acquire) > stall_seconds;
}

audio_timeline::reading audio_timeline::read(double t, float& out) const {
    if (seq_.load(std::memory_order_acquire) == 0) return reading::silent;
    // Position p is the count of samples taken by time t, so sample p - 1 is the newest one.
    const double p = position(t) - 1.0;
    const uint64_t w = written_.load(std::memory_order_acquire);
    if (p < 0.0) return reading::silent;
    const uint64_t i = uint64_t(p);
    if (i + 1 >= w) return reading::late;  // not there yet
    if (w - i >= ring_.size()) return reading::silent;  // already overwritten
    const double frac = p - double(i);
    const float a = ring_[i % ring_.size()].load(std::memory_order_relaxed);
    const float b = ring_[(i + 1) % ring_.size()].load(std::memory_order_relaxed);
    if (while_reading) while_reading();
    // Overwritten while we looked (this thread lost the CPU for a whole ring): no signal.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (written_.load(std::memory_order_relaxed) - i >= ring_.size()) return reading::silent;
    out = float(a + (b - a) * frac);
    return reading::sample;
}

uint8_t audio_timeline::level(double t, void (*nap)()) const {
    float v;
    for (;;) {
        const reading r = read(t, v);
        if (r == reading::sample) return adc_level(double(v));
        // The wall is read only when a burst is late.
        if (r == reading::silent || stopped(monotonic_seconds())) return 128;
        nap();
    }
}
