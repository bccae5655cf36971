/*
 * Holds the default and live settings and turns command-line flags into changes to the live ones.
 * parse_flags takes the arguments in order and stores each value at once, so a later flag
 * overrides an earlier one, and a bad flag ends the run of flags with earlier changes already
 * made. Numbers are read up to the first character that is no digit; text without digits reads as
 * 0, and large values wrap to the field's width. Refusing a frequency of 0 is left to main.
 */
#include "control/settings.h"

#include <cstring>
#include <string>

#include "platform/services/console.h"

const settings_record default_settings = {
    256,      // window_size
    10000,    // sample_freq
    0,        // plot_mode: logarithmic
    0x22F,    // adc_port
    1,        // port_in_hex
    'x',      // graphics_choice: best available
    50,       // plot_top
    60,       // plot_left
    200,      // plot_bottom
    580,      // plot_right
    4,        // bin_step
    1193180,  // timer_clock
};

settings_record analyzer_settings = default_settings;
std::string sample_freq_flag;

namespace {
bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// atol's reading, wrapping in 32 bits instead of overflowing.
uint32_t read_decimal(const char* text) {
    while (is_space(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    uint32_t value = 0;
    // Unsigned arithmetic keeps the wrap well defined: 4294967296 reads as 0.
    for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + uint32_t(*text - '0');
    return negative ? 0u - value : value;
}

int32_t read_decimal32(const char* text) { return int32_t(read_decimal(text)); }
// The low 16 bits are what a 16-bit reading would have wrapped to.
int16_t read_decimal16(const char* text) { return int16_t(uint16_t(read_decimal(text))); }
}  // namespace

int16_t hex_port_value(char* text) {
    // parse_flags has already lower-cased the argument, while the digit loop below knows only A to
    // F.
    for (char* p = text; *p; ++p)
        if (*p >= 'a' && *p <= 'z') *p = char(*p - 'a' + 'A');
    uint16_t value = 0;
    for (; *text; ++text) {
        uint16_t digit;
        if (*text >= '0' && *text <= '9') digit = uint16_t(*text - '0');
        else if (*text >= 'A' && *text <= 'F') digit = uint16_t(*text - 'A' + 10);
        else break;
        // For "24FH" value goes 2, 36, 591 (0x24F) and the H ends the loop. With more than four
        // digits only the last four survive: 1234F gives 0x234F.
        value = uint16_t(value * 16u + digit);
    }
    return int16_t(value);
}

int16_t parse_flags(int argc, char** argv) {
    for (int a = 1; a < argc; ++a) {
        std::string typed;
        // Copied before the lower-casing below, which changes argv in place, so that main can
        // quote the flag as the user wrote it.
        for (const char* p = argv[a]; *p; ++p) typed += *p >= ' ' && *p < 127 ? *p : '?';
        for (char* p = argv[a]; *p; ++p)
            if (*p >= 'A' && *p <= 'Z') *p = char(*p - 'A' + 'a');
        std::string arg = argv[a];
        // Arguments without a flag character are skipped silently. In "-f 8000" the flag's value
        // is therefore empty and reads as 0, and the 8000 is passed over.
        if (arg.empty() || (arg[0] != '-' && arg[0] != '/')) continue;
        // A bare "-" or "/" gets the letter '\0', which falls to the default case and is refused.
        const char letter = arg.size() > 1 ? arg[1] : '\0';
        std::string value = arg.size() > 2 ? arg.substr(2) : std::string();
        switch (letter) {
            case '?':
            case 'h':
                show_help();
                return 1;
            case 'e':
                analyzer_settings.graphics_choice = 'e';
                break;
            case 'v':
                analyzer_settings.graphics_choice = 'v';
                break;
            case 'f':
                analyzer_settings.sample_freq = read_decimal32(value.c_str());
                sample_freq_flag = typed;
                break;
            case 'm':
                analyzer_settings.plot_mode = read_decimal16(value.c_str());
                break;
            case 'p':
                // The suffix test sees lower case only, so H and h both work. Without the suffix,
                // "24f" is read as decimal and stops at 24.
                if (!value.empty() && value.back() == 'h') {
                    analyzer_settings.adc_port = hex_port_value(value.data());
                    analyzer_settings.port_in_hex = 1;
                } else {
                    // Ports above 32767 are stored as negative numbers, 65535 as -1; capture_frame
                    // casts back to uint16_t and gets the same port again.
                    analyzer_settings.adc_port = read_decimal16(value.c_str());
                    analyzer_settings.port_in_hex = 0;
                }
                break;
            default:
                console_printf("Pyrlan ERROR:  Bad command line flag %c%c used.\n", arg[0], letter);
                show_help();
                return 1;
        }
    }
    return 0;
}

void show_help() {
    console_printf("\nPyrlan v1.0  by Kesmarin - The PC Fourier Spectrum Analyzer\n\n");
    console_printf("Syntax: Pyrlan [-flags]\n");
    console_printf("  Note: - or / are valid flag characters.  Case ignored.\n\n");
    console_printf("    Flag       Value\n");
    console_printf("    --------------------------------------------------------\n");
    console_printf("    -Fnnnnn    Sampling frequency in Hz.\n");
    console_printf("    -Mn        0 for log amplitude plotting, 1 for linear.\n");
    console_printf("    -Pnnn      ADC input port address (appended with h for\n");
    console_printf("                 hex, otherwise decimal).\n");
    console_printf("    -V         Force VGA graphics mode.\n");
    console_printf("    -E         Force EGA graphics mode (faster).\n");
    console_printf("    -? or -h   This help screen.\n");
    console_printf("    --------------------------------------------------------\n\n");
    console_printf("Example: Pyrlan -f8000 -m1 -p24fh \n");
}
