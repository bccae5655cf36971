#include "host/native/output/presenter.h"

#include <pthread.h>

#include <algorithm>
#include <chrono>

#include "platform/hardware/clock.h"
#include "platform/hardware/interrupts.h"
#include "platform/hardware/keyboard.h"
#include "platform/machine.h"

namespace {
// How often a fading glow is shown again when no new screen comes.
constexpr int glow_step_ms = 20;
// A screen held back (picture_due) is taken this long after it came, if no newer one has.
constexpr double hold_seconds = 0.05;

int64_t monotonic_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
}  // namespace

void input_queue::key(int code) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        keys_.push_back(code);
    }
    arrived_.notify_all();
}

void input_queue::quit() {
    // Whatever the program is doing: a frame at 2 Hz takes two minutes.
    raise_ctrl_break();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        quit_ = true;
    }
    arrived_.notify_all();
}

void input_queue::ended() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ended_ = true;
    }
    arrived_.notify_all();
}

void input_queue::deliver() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int k : keys_) keyboard_push(k);
    keys_.clear();
    if (quit_) keyboard_quit();
    if (ended_) keyboard_input_ended();
}

void input_queue::wait(int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [this] { return !keys_.empty() || quit_ || ended_; });
}

threaded_output::threaded_output(std::unique_ptr<presenter_backend> backend)
    : backend_(std::move(backend)),
      back_(std::make_unique<framebuffer>()),
      middle_(std::make_unique<framebuffer>()),
      front_(std::make_unique<framebuffer>()) {
    if (const int ms = machine().persistence_ms) {
        glow_ = std::make_unique<afterglow>(ms);
        glowing_ = std::make_unique<framebuffer>();
    }
}

threaded_output::~threaded_output() { shut_down(); }

bool threaded_output::start(std::string& error) {
    thread_ = std::thread(&threaded_output::run, this);
    // So top -H and the benchmarks can tell it from the program's thread.
    pthread_setname_np(thread_.native_handle(), "presenter");
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return started_; });
    if (start_ok_) return true;
    error = start_error_;
    lock.unlock();
    thread_.join();
    return false;
}

void threaded_output::order(command c) {
    if (!thread_.joinable() || abandoned_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_ = c;
    }
    // Woken with no lock of ours held: waking goes through the display's own locks.
    backend_->wake();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [this] { return pending_ == command::none || abandoned_; });
}

void threaded_output::abandon() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
        pending_ = command::none;
    }
    done_.notify_all();
    input_.quit();
}

void threaded_output::open() {
    published_ = screen.generation - 1;  // the first screen always goes out
    order(command::open);
    is_open_ = true;
}

void threaded_output::close() {
    is_open_ = false;
    order(command::close);
}

void threaded_output::service() {
    if (is_open_ && screen.generation != published_) {
        fb_copy_changed(*back_, screen);  // back_ holds an earlier screen: only what changed since
        published_ = screen.generation;
        // A screen the back-end would not show yet wakes nobody: the next one
        // replaces it, or the presenter takes it when its time comes.
        const double now = monotonic_seconds();
        const bool hold = now < due_.load(std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            std::swap(back_, middle_);
            middle_fresh_ = true;
            middle_held_at_ = hold ? now : -1.0;
        }
        if (!hold && !abandoned_) backend_->wake();
    }
    input_.deliver();
}

void threaded_output::wait_for_input(int timeout_ms) {
    // The program waits for a key: a held screen is its last for now, so it goes out.
    bool held = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (middle_fresh_ && middle_held_at_ >= 0) middle_held_at_ = -1.0, held = true;
    }
    if (held && !abandoned_) backend_->wake();
    input_.wait(timeout_ms);
}

void threaded_output::shut_down() {
    if (!thread_.joinable()) return;
    // Abandoned, or the process ending from the presenter's own thread (a
    // library calling exit there): nothing can wait for it.
    if (abandoned_ || std::this_thread::get_id() == thread_.get_id()) {
        thread_.detach();  // it stays where it stopped until the process ends
        return;
    }
    order(command::stop);
    thread_.join();
}

void threaded_output::run() {
    // Started with no lock of ours held, as everything the back-end does.
    std::string error;
    const bool ok = backend_->start(error);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        start_ok_ = ok;
        start_error_ = error;
        started_ = true;
    }
    done_.notify_all();
    if (!start_ok_) return;
    bool shown = false, fading = false;
    for (;;) {
        bool fresh = false;
        command c;
        int hold_ms = -1;  // how long until a held screen is taken
        {
            std::lock_guard<std::mutex> lock(mutex_);
            c = pending_;
            if (middle_fresh_) {
                const double left = middle_held_at_ < 0 ? 0.0 : middle_held_at_ + hold_seconds - monotonic_seconds();
                if (left <= 0 || fading) {
                    std::swap(middle_, front_);
                    middle_fresh_ = false;
                    fresh = true;
                } else {
                    hold_ms = int(left * 1000) + 1;
                }
            }
        }
        if (c != command::none) {
            if (c == command::open) {
                backend_->open();
                shown = true;
                if (glow_) glow_->clear();
            }
            else if (c == command::close || c == command::stop) backend_->close(), shown = false;
            if (c == command::stop) backend_->shut_down();
            {
                std::lock_guard<std::mutex> lock(mutex_);
                pending_ = command::none;
            }
            done_.notify_all();
            if (c == command::stop) return;
        }
        backend_->read_input(input_);
        if (shown && glow_) {
            // The glow changes with time alone: while it fades, every pass is a new picture.
            if (fresh || fading) {
                *glowing_ = *front_;
                fading = glowing_->graphics && glow_->apply(*glowing_, monotonic_ms());
                // The glow is none of the screen's drawing: every band counts as changed.
                for (uint32_t& g : glowing_->band_generation) g = glowing_->generation + 1;
                fresh = true;
            }
            backend_->present(*glowing_, fresh);
        } else if (shown) {
            backend_->present(*front_, fresh);
        }
        due_.store(shown ? backend_->picture_due() : 0.0, std::memory_order_relaxed);
        int timeout = fading ? glow_step_ms : backend_->idle_ms();
        if (hold_ms >= 0) timeout = std::min(timeout, hold_ms);
        backend_->wait(timeout);
    }
}
