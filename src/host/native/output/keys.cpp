#include "host/native/output/keys.h"

#include <signal.h>
#include <unistd.h>

#include "host/native/output/presenter.h"

namespace {
// Longer than any terminal takes between the bytes of one sequence, shorter than a person between two keys.
constexpr double lone_escape_seconds = 0.05;
// An answer string cut short (its end lost) is given up after this long.
constexpr double string_seconds = 1.0;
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
    if (state_ == state::string || state_ == state::string_escape) {
        if (string_bytes_ == 0) {
            input.key(no_ascii);  // it was Alt+_, Alt+P or Alt+]
            state_ = state::idle;
        } else if (now - since_ >= string_seconds) {
            state_ = state::idle;  // an answer cut short: still no key
        }
        return;
    }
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
            if (c == '[') {
                state_ = state::csi;
                csi_private_ = false;
            } else if (c == 'O') {
                state_ = state::ss3;
            } else if (c == '_' || c == 'P' || c == ']') {
                // The terminal answering a query (kitty graphics, DCS reports, colours),
                // however late; or Alt with one of these keys, if nothing follows at once.
                state_ = state::string;
                string_bytes_ = 0;
            } else {
                input.key(no_ascii);  // Alt+key
                state_ = state::idle;
            }
            return;
        case state::csi:
            // Parameters and intermediates run on until the final byte.
            if (c == '?') csi_private_ = true;
            if (c >= 0x40 && c <= 0x7E) {
                // A device attributes answer (CSI ? ... c) or a window report (CSI ... t)
                // is the terminal talking, not a key, whenever it comes.
                if (!(csi_private_ && c == 'c') && c != 't') input.key(no_ascii);
                state_ = state::idle;
            }
            return;
        case state::string:
            ++string_bytes_;
            if (c == 7) state_ = state::idle;  // BEL ends an OSC
            else if (c == 27) state_ = state::string_escape;
            return;
        case state::string_escape:
            state_ = c == '\\' ? state::idle : state::string;
            return;
        case state::ss3:
            input.key(no_ascii);
            state_ = state::idle;
            return;
    }
}
