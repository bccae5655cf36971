// The analyser's settings, their defaults and the command-line flags.
#pragma once
#include <cstdint>
#include <string>

struct settings_record {
    uint16_t window_size;
    int32_t sample_freq;
    int16_t plot_mode;
    int16_t adc_port;
    int16_t port_in_hex;
    char graphics_choice;
    int16_t plot_top;
    int16_t plot_left;
    int16_t plot_bottom;
    uint16_t plot_right;
    int16_t bin_step;
    int32_t timer_clock;
};

extern const settings_record default_settings;
extern settings_record analyzer_settings;
// The last -F flag as it was typed (printable characters only), for the
// message that refuses a frequency of 0; empty when none was given.
extern std::string sample_freq_flag;

// Applies the flags; 0 to go on, 1 to stop (help shown or a bad flag).
int16_t parse_flags(int argc, char** argv);
// Prints the help screen.
void show_help();
// Reads leading hex digits of text, upper-casing it in place.
int16_t hex_port_value(char* text);
