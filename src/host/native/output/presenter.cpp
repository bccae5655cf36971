#include "host/native/output/presenter.h"

#include <pthread.h>

#include <chrono>

#include "platform/hardware/clock.h"
#include "platform/hardware/interrupts.h"
#include "platform/hardware/keyboard.h"
#include "platform/machine.h"

namespace {
// How often a fading glow is shown again when no new screen comes.
constexpr int glow_step_ms = 20;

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
    // A screen the back-end would not show yet is not even handed over: the
    // next one will be, or this one once its time comes or the program waits
    // for a key. With a glow every screen counts, for what it lights.
    if (is_open_ && screen.generation != published_ &&
        (glow_ || monotonic_seconds() >= due_.load(std::memory_order_relaxed)))
        publish();
    input_.deliver();
}

void threaded_output::publish() {
    fb_copy_changed(*back_, screen);  // back_ holds an earlier screen: only what changed since
    published_ = screen.generation;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::swap(back_, middle_);
        middle_fresh_ = true;
    }
    if (!abandoned_) backend_->wake();
}

void threaded_output::wait_for_input(int timeout_ms) {
    // The program waits for a key: its last screen goes out now.
    if (is_open_ && screen.generation != published_) publish();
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
        {
            std::lock_guard<std::mutex> lock(mutex_);
            c = pending_;
            if (middle_fresh_) {
                std::swap(middle_, front_);
                middle_fresh_ = false;
                fresh = true;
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
        backend_->wait(fading ? glow_step_ms : backend_->idle_ms());
    }
}
