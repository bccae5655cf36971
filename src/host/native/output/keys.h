// Terminal bytes to PC keystrokes, for the terminal display and for keys typed
// into the none display: one key press is one keystroke, however
// many bytes the terminal sends for it.
#pragma once
#include <cstddef>

class input_queue;

class key_decoder {
public:
    // Takes bytes read from the terminal at time now (seconds).
    void feed(const unsigned char* bytes, size_t n, double now, input_queue& input);
    // A lone Esc is only known as such once nothing has followed it for a while.
    void tick(double now, input_queue& input);
    // Inside a sequence: tick() has something to decide before long.
    bool waiting() const { return state_ != state::idle; }

private:
    void byte(unsigned char c, input_queue& input);
    // string: inside an APC, DCS, OSC, PM or SOS (a terminal's answer), up to its ST or BEL.
    enum class state { idle, escape, csi, ss3, string, string_escape } state_ = state::idle;
    bool csi_private_ = false;  // the CSI began with "?": an answer (DA1), never a key
    int string_bytes_ = 0;
    double since_ = 0.0;
};
