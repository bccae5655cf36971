// No picture at all: keys come from standard input, for scripts and pipes.
#include <poll.h>
#include <unistd.h>

#include "platform/adc/adc.h"
#include "platform/keyboard.h"
#include "platform/output/output.h"

namespace {
class none_output : public display_output {
public:
    none_output() {
        // Standard input carrying samples is no keyboard.
        if (adc_uses_stdin()) keyboard_input_ended();
    }

    void service() override {
        while (!keyboard_ended() && readable(0)) take_byte();
    }

    void wait_for_input(int timeout_ms) override {
        if (keyboard_ended()) return;
        pollfd p{0, POLLIN, 0};
        poll(&p, 1, timeout_ms);
    }

private:
    static bool readable(int timeout_ms) {
        pollfd p{0, POLLIN, 0};
        return poll(&p, 1, timeout_ms) > 0;
    }

    static void take_byte() {
        unsigned char c;
        ssize_t n = read(0, &c, 1);
        if (n == 1) keyboard_push(c);
        else keyboard_input_ended();  // EOF, or an error that will not mend
    }
};
}  // namespace

display_output* make_none_output() { return new none_output; }
