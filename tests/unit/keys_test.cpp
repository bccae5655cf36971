// The key decoder: terminal bytes, as they arrive in time, to PC keystrokes.
// A terminal's late answers to the start-up queries are no keys; a lone
// Alt+_, Alt+P or Alt+] (which begin as an answer does) is one, and an answer
// cut short is given up after a second, so the keys after it count again.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hardware/keyboard.h"
#include "host/native/output/keys.h"
#include "host/native/output/presenter.h"

namespace {
struct arrival {
    double at;  // seconds
    std::string bytes;
};

struct key_row {
    const char* what;
    std::vector<arrival> arrivals;
    std::vector<int> keys;  // what the program reads; 0 for a key with no ASCII code
};

const std::string kitty_answer = "\x1b_Gi=31;OK\x1b\\";

const key_row rows[] = {
    {"a letter", {{0, "a"}}, {'a'}},
    {"a lone Esc", {{0, "\x1b"}}, {27}},
    {"Alt+x", {{0, "\x1bx"}}, {0}},
    {"an arrow", {{0, "\x1b[A"}}, {0}},
    {"F12 and a letter at once", {{0, "\x1b[24~x"}}, {0, 'x'}},
    {"a lone Alt+_", {{0, "\x1b_"}}, {0}},
    {"a lone Alt+P", {{0, "\x1bP"}}, {0}},
    {"a lone Alt+]", {{0, "\x1b]"}}, {0}},
    {"a late kitty answer", {{0, kitty_answer}}, {}},
    {"a late DA1 answer", {{0, "\x1b[?62;4c"}}, {}},
    {"a late kitty answer, then a lone Alt+_", {{0, kitty_answer}, {2, "\x1b_"}}, {0}},
    {"a late kitty answer, then a lone Alt+P", {{0, kitty_answer}, {2, "\x1bP"}}, {0}},
    {"a late kitty answer, then a lone Alt+]", {{0, kitty_answer}, {2, "\x1b]"}}, {0}},
    {"a late colour answer ended by BEL, then a lone Alt+]", {{0, "\x1b]11;rgb:0000/0000/0000\x07"}, {2, "\x1b]"}},
     {0}},
    {"a late answer and a letter at once", {{0, kitty_answer + "q"}}, {'q'}},
    {"an answer cut short, then keys after the give-up", {{0, "\x1b_Gi=31;O"}, {1.5, "ab"}}, {'a', 'b'}},
    {"an answer cut short, then an arrow after the give-up", {{0, "\x1bP>|xterm"}, {1.5, "\x1b[B"}}, {0}},
    {"an answer cut short, then Esc after the give-up", {{0, "\x1b]11;rgb:00"}, {1.5, "\x1b"}}, {27}},
    // Within the second the bytes may still be the answer's; the give-up counts from the last.
    {"an answer cut short, a byte within the give-up, then a key", {{0, "\x1b_Gi=31;O"}, {0.5, "a"}, {2, "b"}},
     {'b'}},
};

std::vector<int> keys_read() {
    std::vector<int> keys;
    for (int k; (k = keyboard_take()) >= 0;) {
        keys.push_back(k);
        if (keys.size() > 16) break;
    }
    return keys;
}
}  // namespace

TEST(KeyDecoder, EachRowReadsAsItsKeys) {
    for (const key_row& r : rows) {
        keyboard_reset(false, 0);
        key_decoder decoder;
        input_queue input;
        double last = 0;
        for (const arrival& a : r.arrivals) {
            decoder.feed(reinterpret_cast<const unsigned char*>(a.bytes.data()), a.bytes.size(), a.at, input);
            last = a.at;
        }
        // The presenter looks in now and then: a lone Esc is known once nothing followed it.
        decoder.tick(last + 0.1, input);
        input.deliver();
        EXPECT_EQ(keys_read(), r.keys) << r.what;
    }
}
