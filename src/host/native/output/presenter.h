// The thread the window and the terminal present on. The program's thread
// only hands over the finished screen and takes keystrokes at its key test;
// whatever presenting costs, it never waits for it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/hardware/framebuffer.h"
#include "platform/shared/afterglow.h"
#include "platform/host.h"

// Keystrokes and ends of input, from the presenter to the program.
class input_queue {
public:
    // Presenter: one keystroke.
    void key(int code);
    // Presenter: the user closed the display or interrupted the run.
    void quit();
    // Presenter: the keyboard is gone for good.
    void ended();
    // Program: moves everything waiting into the keyboard buffer.
    void deliver();
    // Program: sleeps until something arrives, at most timeout_ms.
    void wait(int timeout_ms);

private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::deque<int> keys_;
    bool quit_ = false, ended_ = false;
};

// What one back-end does, all of it on the presenter thread.
class presenter_backend {
public:
    virtual ~presenter_backend() = default;
    // Opens what the back-end shows on; false with a message when it cannot.
    virtual bool start(std::string& error) = 0;
    // The adapter entered a graphics mode.
    virtual void open() = 0;
    // The adapter went back to text mode: the user's screen is theirs again.
    virtual void close() = 0;
    // Moves waiting input into the queue.
    virtual void read_input(input_queue& input) = 0;
    // Shows the screen if due; fresh when it changed since the last call.
    virtual void present(const framebuffer& screen, bool fresh) = 0;
    // Sleeps until input may be there or wake() is called, at most timeout_ms.
    virtual void wait(int timeout_ms) = 0;
    // After present(): until when (monotonic_seconds) a new screen would not
    // be shown yet, so the program need not hand one over sooner.
    virtual double picture_due() const { return 0.0; }
    // How long the presenter may sleep when nothing wakes it.
    virtual int idle_ms() const { return 50; }
    // Any thread: ends a wait() early.
    virtual void wake() = 0;
    // Puts the user's desktop or terminal back as it was.
    virtual void shut_down() = 0;
};

// A display back-end that runs a presenter_backend on its own thread.
class threaded_output : public display_output {
public:
    explicit threaded_output(std::unique_ptr<presenter_backend> backend);
    ~threaded_output() override;
    // Starts the thread and the back-end on it; false with its message.
    bool start(std::string& error);
    void open() override;
    void close() override;
    void service() override;
    void wait_for_input(int timeout_ms) override;
    void shut_down() override;
    // Presenter thread, when its display is gone for good and the thread must
    // never return into it: the run ends the normal way, and nothing waits for
    // the presenter again.
    void abandon();
    // Presenter thread: the user closed the display, or it was taken away.
    void close_requested() { input_.quit(); }

private:
    enum class command { none, open, close, stop };
    void run();
    // Program: hands the screen over to the presenter and wakes it.
    void publish();
    // Has the presenter carry out c and waits until it has: only at mode changes and the end.
    void order(command c);

    std::unique_ptr<presenter_backend> backend_;
    std::thread thread_;
    input_queue input_;

    // Three screens: the program fills back_, swaps it with middle_; the presenter swaps middle_ with front_.
    std::unique_ptr<framebuffer> back_, middle_, front_;
    // With a persistence set: the phosphor, and front_ as it glows (presenter only).
    std::unique_ptr<afterglow> glow_;
    std::unique_ptr<framebuffer> glowing_;
    uint32_t published_ = 0;
    bool is_open_ = false;

    // Until when the back-end would not show a new screen: one that comes
    // sooner is not handed over (service).
    std::atomic<double> due_{0.0};

    std::mutex mutex_;
    std::condition_variable done_;
    bool middle_fresh_ = false;
    command pending_ = command::none;
    bool started_ = false, start_ok_ = false;
    std::atomic<bool> abandoned_{false};
    std::string start_error_;
};
