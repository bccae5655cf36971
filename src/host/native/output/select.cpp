#include <unistd.h>

#include <cstdlib>

#include "platform/host.h"

namespace {
// Not destroyed at exit: a presenter whose display went away stays parked on
// it, and the object must outlive that thread (the process ends it).
display_output* current = nullptr;
}  // namespace

bool output_select(display_kind kind, std::string& error) {
    if (kind == display_kind::automatic) {
        if (window_output_possible()) kind = display_kind::window;
        else if (isatty(1) && terminal_output_possible()) kind = display_kind::terminal;
        else kind = display_kind::none;
    }
    display_output* chosen = nullptr;
    switch (kind) {
        case display_kind::window:
            chosen = make_window_output(error);
            break;
        case display_kind::terminal:
            chosen = make_terminal_output(error);
            break;
        default:
            chosen = make_none_output();
            break;
    }
    if (!chosen) return false;
    if (current) {
        current->shut_down();
        delete current;
    }
    current = chosen;
    return true;
}

display_output& output() { return *current; }
