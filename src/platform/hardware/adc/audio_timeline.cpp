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
// A source in blocks keeps its own time to a few percent of a block only.
constexpr double snap_seconds = 0.020;
constexpr double snap_share = 0.025;
// The first bursts after a start are snapped to, while the fit has little to go
// on; a source in big blocks gives few bursts, so a time bounds it as well.
constexpr size_t settling_bursts = 16;
constexpr double settling_seconds = 0.3;
// A burst this far ahead of where the mapping expects it is a break in the
// stream (a restart, a server catching up): the old history says nothing about
// the new stream, so the fit starts again from it.
constexpr double break_seconds = 0.010;
// As far behind is either a late delivery (the capture thread lost the CPU;
// the backlog follows at once and the card's timing still holds) or samples
// lost in a stall (the stream stays behind): still behind after this long, it
// was a break.
constexpr double late_seconds = 0.050;
// A run of bursts behind the line has caught up when within this share of
// how far behind it was.
constexpr double caught_up_share = 0.02;
// Calls this close together are pieces of one delivery.
constexpr double piece_seconds = 0.0005;

// What the delay covers beyond the deficits seen: a little, and a share of
// big ones, whose timing wanders more.
constexpr double headroom_seconds = 0.010;
constexpr double headroom_share = 0.05;
// Once no delivery needs it, the delay shrinks this much a second: the input
// is read 1% fast meanwhile, too little to move a bar.
constexpr double shrink_rate = 0.01;
}  // namespace

audio_timeline::audio_timeline(double rate, double latency, double ring_seconds)
    : nominal_rate_(rate),
      latency_(latency),
      max_delay_(std::max(latency, ring_seconds * 0.75)),
      ring_(size_t(std::ceil(rate * ring_seconds)) + 1),
      delay_(latency),
      longest_(latency),
      delay_now_(latency) {}

void audio_timeline::note(double arrival, double deficit) {
    const long long index = (long long)std::floor(arrival);
    second& s = seconds_[((index % memory_seconds) + memory_seconds) % memory_seconds];
    if (s.index != index) s = {index, deficit};
    else s.deficit = std::max(s.deficit, deficit);
}

double audio_timeline::wanted_delay(double now) const {
    const long long index = (long long)std::floor(now);
    double most = 0.0;
    for (const second& s : seconds_)
        if (s.index > index - memory_seconds) most = std::max(most, s.deficit);
    return std::clamp(most * (1 + headroom_share) + headroom_seconds, latency_, max_delay_);
}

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
        const double off = count - (fit_.p0 + fit_.slope * (arrival - fit_.t0));
        // How far past this burst's first sample reads at no delay would be by now.
        const double deficit = std::max(0.0, double(n) - off) / nominal_rate_;
        // A delivery that has come in (almost: a source in blocks keeps its
        // own time only to a few percent) ends a run of bursts behind the line.
        const bool caught_up = behind_since_ >= 0 && off > -caught_up_share * behind_most_;
        if (off < -break_seconds * nominal_rate_ && !caught_up) {
            if (behind_since_ < 0) behind_since_ = arrival, behind_deficit_ = 0.0, behind_most_ = 0.0;
            behind_deficit_ = std::max(behind_deficit_, deficit);
            behind_most_ = std::max(behind_most_, -off);
            // A late burst's arrival says nothing of when it was taken: kept out
            // of the fit. A source that delivers in blocks is behind the line
            // until each block is in, so the bound is its delay at least.
            if (arrival - behind_since_ < std::max(late_seconds, delay_now_)) return;
        }
        if (std::abs(off) > break_seconds * nominal_rate_) {
            // A block in: the line starts again at its end, where the block's timing is.
            if (caught_up) note(arrival, std::max(deficit, behind_deficit_));
            bursts_ = 0;
            started_ = false;
        } else {
            // Caught up with the line: a late or a big delivery, which the delay must cover.
            note(arrival, behind_since_ < 0 ? deficit : std::max(deficit, behind_deficit_));
        }
        behind_since_ = -1.0;
    }
    // Calls that come right after one another are one delivery, handed over in
    // pieces: only where it ends says when its samples were taken.
    if (bursts_ == 0 || arrival - last_point_ > piece_seconds) ++bursts_;
    arrivals_[(bursts_ - 1) % window] = arrival;
    counts_[(bursts_ - 1) % window] = count;
    last_point_ = arrival;

    // The delay: up at once to what the deliveries need, down slowly.
    const double wanted = wanted_delay(arrival);
    double shrinking = 0.0;
    if (wanted >= delay_now_) {
        delay_now_ = wanted;
    } else if (last_burst_ > 0.0) {
        delay_now_ = std::max(wanted, delay_now_ - shrink_rate * std::max(0.0, arrival - last_burst_));
        if (delay_now_ > wanted) shrinking = shrink_rate;
    }
    // A small growth is steered in like a phase error; a big one is a jump back.
    const bool grew =
        delay_now_ > delay_.load(std::memory_order_relaxed) + std::max(snap_seconds, snap_share * delay_now_);
    last_burst_ = arrival;
    delay_.store(delay_now_, std::memory_order_relaxed);
    if (delay_now_ > longest_.load(std::memory_order_relaxed)) longest_.store(delay_now_, std::memory_order_relaxed);

    if (!started_) {
        started_ = true;
        fit_ = {arrival, count, nominal_rate_};
        // The first start, or a stall that lost samples, moves the reads at
        // once; a block's end a little off the line is steered to, as drift is.
        const double target = count - delay_now_ * nominal_rate_;
        const double far = std::max(snap_seconds, snap_share * delay_now_) * nominal_rate_;
        const double here = model_.p0 + model_.slope * (arrival - model_.t0);
        const bool snap = seq_.load(std::memory_order_relaxed) == 0 || grew || std::abs(target - here) > far;
        started_at_ = snap ? arrival : -1e300;
        move_to({arrival, snap ? target : here, nominal_rate_ * (1 + shrinking)}, far);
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
    fit_ = {mt, mc, rate};

    // From this moment on, reads look at the input around arrival - delay;
    // while the delay shrinks they move on that much faster.
    const double fitted = mc + rate * (arrival - delay_now_ - mt);
    const double here = model_.p0 + model_.slope * (arrival - model_.t0);
    const double pace = rate * (1 + shrinking);
    const bool settling = bursts_ < settling_bursts && arrival - started_at_ < settling_seconds;
    const double far = std::max(snap_seconds, snap_share * delay_now_) * nominal_rate_;
    if (settling || grew || std::abs(fitted - here) > far) {
        move_to({arrival, fitted, pace}, far);
    } else {
        // Continue from where the mapping stands and bend its slope a little
        // toward the fitted line: the position never jumps.
        const double slope = pace + (fitted - here) / steer_seconds;
        move_to({arrival, here, std::clamp(slope, pace * (1 - max_bend), pace * (1 + max_bend))}, far);
    }
}

void audio_timeline::move_to(const segment& next, double far) {
    // A jump back further than `far` keeps the line it leaves, if that line
    // had reached the stream: reads the new line sends before the stream's
    // first sample go on along it (see position).
    if (seq_.load(std::memory_order_relaxed) != 0) {
        const double here = model_.p0 + model_.slope * (next.t0 - model_.t0);
        if (next.p0 < here - far && here >= 1.0) before_ = model_;
    }
    model_ = next;
    const uint32_t seq = seq_.load(std::memory_order_relaxed);
    seq_.store(seq + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (int i = 0; i < 2; ++i) {
        const segment& s = i ? before_ : model_;
        line_[i][0].store(s.t0, std::memory_order_relaxed);
        line_[i][1].store(s.p0, std::memory_order_relaxed);
        line_[i][2].store(s.slope, std::memory_order_relaxed);
    }
    seq_.store(seq + 2, std::memory_order_release);
}

double audio_timeline::position(double t) const {
    segment s[2];
    for (;;) {
        const uint32_t seen = seq_.load(std::memory_order_acquire);
        for (int i = 0; i < 2; ++i)
            s[i] = {line_[i][0].load(std::memory_order_relaxed), line_[i][1].load(std::memory_order_relaxed),
                    line_[i][2].load(std::memory_order_relaxed)};
        std::atomic_thread_fence(std::memory_order_acquire);
        if (!(seen & 1) && seq_.load(std::memory_order_relaxed) == seen) break;
    }
    const double p = s[0].p0 + s[0].slope * (t - s[0].t0);
    if (p >= 1.0) return p;
    // A delivery late in the stream's first moments asks for a longer delay
    // than the stream is old: the line jumps back before its first sample,
    // where there is only silence, though the reads have heard it. They go
    // on along the line they left until the new one reaches the stream.
    const double kept = s[1].p0 + s[1].slope * (t - s[1].t0);
    return kept >= 1.0 ? kept : p;
}

bool audio_timeline::stopped(double now) const {
    return now - last_arrival_.load(std::memory_order_acquire) > stall_bound();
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
