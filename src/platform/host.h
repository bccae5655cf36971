// What a host provides the PC: a display back-end, here, and the card's live
// inputs (platform/hardware/adc/live.h). Display back-ends each show the
// finished framebuffer and deliver keys to the keyboard buffer; none of them draws.
#pragma once
#include <string>

// Which display the PC shows on, and how the terminal display draws: settings a host reads.
enum class display_kind { automatic, window, terminal, none };
enum class terminal_format { automatic, kitty, sixel, symbols };

class display_output {
public:
    virtual ~display_output() = default;
    // The adapter entered a graphics mode.
    virtual void open() {}
    // The adapter went back to text mode.
    virtual void close() {}
    // Presents the screen if it is due, and moves waiting keys into the buffer; never waits.
    virtual void service() = 0;
    // Sleeps until input may be there, at most timeout_ms.
    virtual void wait_for_input(int timeout_ms) = 0;
    // Puts the user's terminal or desktop back as it was; safe to call twice.
    virtual void shut_down() {}
};

// Picks and starts the back-end for the setting; false with a message when it cannot.
bool output_select(display_kind kind, std::string& error);
// The back-end in use.
display_output& output();

// One file each.
display_output* make_none_output();
display_output* make_window_output(std::string& error);
display_output* make_terminal_output(std::string& error);
// True when a graphical desktop can be reached.
bool window_output_possible();
// False when the terminal that TERM names cannot place the cursor (dumb).
bool terminal_output_possible();
