#include "platform/output/keys.h"

#include <signal.h>
#include <unistd.h>

#include "platform/output/presenter.h"

namespace {
// Longer than any terminal takes between the bytes of one sequence, shorter than a person between two keys.
constexpr double lone_escape_seconds = 0.05;
// What a PC reads for a key with no ASCII code (arrows, function keys, Alt+key).
constexpr int no_ascii = 0;
}  // namespace

void key_decoder::feed(const unsigned char* bytes, size_t n, double now, input_queue& input) {
    tick(now, input);
    for (size_t i = 0; i < n; ++i) byte(bytes[i], input);
    since_ = now;
}

void key_decoder::tick(double now, input_queue& input) {
    if (state_ == state::idle || now - since_ < lone_escape_seconds) return;
    // Esc on its own, or a sequence cut short: one key press either way.
    input.key(state_ == state::escape ? 27 : no_ascii);
    state_ = state::idle;
}

void key_decoder::byte(unsigned char c, input_queue& input) {
    switch (state_) {
        case state::idle:
            if (c == 27) state_ = state::escape;
            else if (c == 3) input.quit();  // Ctrl-C
            else if (c == 26) kill(getpid(), SIGTSTP);  // Ctrl-Z suspends, as in any terminal program
            else input.key(c);
            return;
        case state::escape:
            if (c == '[') state_ = state::csi;
            else if (c == 'O') state_ = state::ss3;
            else {
                input.key(no_ascii);  // Alt+key
                state_ = state::idle;
            }
            return;
        case state::csi:
            // Parameters and intermediates run on until the final byte.
            if (c >= 0x40 && c <= 0x7E) {
                input.key(no_ascii);
                state_ = state::idle;
            }
            return;
        case state::ss3:
            input.key(no_ascii);
            state_ = state::idle;
            return;
    }
}
