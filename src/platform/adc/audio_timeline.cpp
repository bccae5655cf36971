#include "platform/adc/audio_timeline.h"

#include <cmath>

namespace {
// How long a correction takes to steer the mapping onto the fitted line: long
// enough that no read sees a jump, short enough to follow a warming crystal.
constexpr double steer_seconds = 0.5;
}  // namespace

audio_timeline::audio_timeline(double rate, double latency, double ring_seconds)
    : nominal_rate_(rate), latency_(latency), ring_(size_t(std::ceil(rate * ring_seconds)) + 1) {}

void audio_timeline::on_burst(double arrival, const float* samples, size_t n) {
    if (n == 0) return;
    uint64_t w = written_.load(std::memory_order_relaxed);
    for (size_t i = 0; i < n; ++i) ring_[(w + i) % ring_.size()] = samples[i];
    w += n;
    written_.store(w, std::memory_order_release);

    // The burst's last sample was taken about when the burst arrived.
    const double count = double(w);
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
    if (!(rate > nominal_rate_ * 0.9 && rate < nominal_rate_ * 1.1)) rate = nominal_rate_;

    // From this moment on, reads look at the input around arrival - latency.
    // Continue the mapping from where it stands there and aim at the fitted
    // line half a second on: the position never jumps, only its slope bends.
    const double anchor = arrival - latency_;
    const double fitted_at = mc + rate * (anchor + steer_seconds - mt);
    const double here = model_.p0 + model_.slope * (anchor - model_.t0);
    model_ = {anchor, here, (fitted_at - here) / steer_seconds};
    if (model_.slope < 0.5 * nominal_rate_) model_.slope = 0.5 * nominal_rate_;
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

bool audio_timeline::read(double t, float& out) const {
    if (seq_.load(std::memory_order_acquire) == 0) return false;
    // Position p is the count of samples taken by time t, so sample p - 1 is the newest one.
    const double p = position(t) - 1.0;
    const uint64_t w = written_.load(std::memory_order_acquire);
    if (p < 0.0) return false;
    const uint64_t i = uint64_t(p);
    // Not there yet (a stall, a lost card) or already overwritten: no signal.
    if (i + 1 >= w || w - i >= ring_.size()) return false;
    const double frac = p - double(i);
    const float a = ring_[i % ring_.size()], b = ring_[(i + 1) % ring_.size()];
    out = float(a + (b - a) * frac);
    return true;
}
