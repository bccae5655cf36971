// The terminal the screen is shown on: taking it over, giving it back on every
// way out (exit, error, signals, Ctrl-Z) without ever blocking, and asking it
// what pictures it can show. Process-wide, so signal handlers can reach it.
#pragma once
#include <string>

struct tty_size {
    int cols, rows;        // character cells
    int cell_w, cell_h;    // pixels a cell, 0 when the terminal does not say (or says nonsense)
};

// Finds the terminal (standard output, keys from standard input or /dev/tty)
// and registers the restore on every way out; false with a message.
bool tty_start(bool keys_from_tty, std::string& error);
// Raw keys, non-blocking output, the alternate screen, no cursor, our title;
// only while the process is in the foreground (see tty_in_foreground).
void tty_take(const std::string& title);
// Puts everything back, giving up on a terminal that will not take the bytes.
void tty_give_back();
// Lets go of /dev/tty.
void tty_stop();
// True while the process owns the terminal's foreground.
bool tty_in_foreground();
// True once since the terminal was taken again (after Ctrl-Z, a resize):
// the next picture must be drawn whole.
bool tty_take_redraw();
// The terminal's size; never zero.
tty_size tty_current_size();
// The descriptors: pictures go out on one, keys come in on the other.
int tty_out();
int tty_keys();

struct tty_graphics {
    bool sixel = false, kitty = false;
};
// Asks the terminal (DA1, the kitty graphics query) within timeout_ms; any
// other bytes that came in meanwhile are left in `typed`, for the keys.
tty_graphics tty_query_graphics(int timeout_ms, std::string& typed);
// Sends the title again, so it is the last word whatever came before.
void tty_send_title();
