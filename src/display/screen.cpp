/*
 * Draws the fixed parts of the screen once, before sampling starts, and handles the start prompt.
 * draw_screen sets the video mode before anything is drawn, then lays out the border, texts, axis
 * and ticks from analyzer_settings, so the flags must have been parsed by then. Text goes by row
 * and column, while lines and rectangles go by pixel.
 */
#include "display/screen.h"

#include <cstring>

#include "control/settings.h"
#include "platform/services/console.h"
#include "platform/services/video.h"

namespace {
void draw_ticks(int16_t colour, int16_t every, int16_t length) {
    const settings_record& s = analyzer_settings;
    set_color(colour);
    // Must not come out as 0, or the loop would never pass the right edge. With the defaults,
    // every = 1 steps 4 pixels from 60 to 580, which makes 131 ticks.
    const int16_t step = int16_t(every * s.bin_step);
    // Compared unsigned, as the right edge is.
    for (int16_t x = s.plot_left; uint16_t(x) <= s.plot_right; x = int16_t(x + step)) {
        move_to(x, int16_t(s.plot_bottom + 1));
        line_to(x, int16_t(s.plot_bottom + length));
    }
}
}  // namespace

void draw_screen() {
    const settings_record& s = analyzer_settings;
    const int16_t t = s.plot_top, l = s.plot_left, b = s.plot_bottom, r = int16_t(s.plot_right);

    if (s.graphics_choice == 'e') set_video_mode(video_mode_640x350);
    else if (s.graphics_choice == 'v') set_video_mode(video_mode_640x480);
    else set_video_mode(video_mode_highest);

    set_color(1);
    set_background_color(0);
    draw_rectangle(rect_border, int16_t(l - 10), int16_t(t - 10), int16_t(r + 10), int16_t(b + 10));

    set_text_color(4);
    set_text_position(1, 24);
    write_text("Pyrlan v1.0 - Spectrum Analyzer");
    set_text_position(2, 31);
    write_text("By Kesmarin");
    set_text_position(23, 1);
    write_text("  ADC Input Port:    Sampling Freq:      FFT Window Size:       Fundamental:");

    set_text_position(24, 6);
    if (s.port_in_hex) console_printf("%x (hex)", unsigned(uint16_t(s.adc_port)));  // a 16-bit int's hex
    else console_printf("%d (dec)", s.adc_port);
    set_text_position(24, 25);
    console_printf("%ld Hz", long(s.sample_freq));
    set_text_position(24, 44);
    console_printf("%d samples", s.window_size);
    set_text_position(24, 64);
    // The spacing between bins: 10000 Hz over 256 samples shows as 39.0625 Hz.
    console_printf("%8.4f Hz", double(float(s.sample_freq) / float(s.window_size)));

    draw_vertical_text(s.plot_mode == 1 ? "MAX AMP" : "LOG AMP", 5, 1);

    set_color(4);
    move_to(int16_t(l - 5), b);
    line_to(int16_t(l - 3), b);

    set_color(2);
    move_to(l, b);
    line_to(r, b);

    // Longer ticks are drawn last because they share positions with shorter ones: every tenth is
    // also a fifth, and must end up in the last colour.
    draw_ticks(7, 1, 3);
    draw_ticks(6, 5, 5);
    draw_ticks(4, 10, 7);

    set_clip_region(int16_t(l - 5), int16_t(t - 5), int16_t(r + 5), int16_t(b - 1));
    set_background_color(0);
    set_color(2);
    clear_clip_region();
}

void draw_vertical_text(const char* text, int16_t row, int16_t column) {
    const size_t length = std::strlen(text);
    for (size_t i = 0; i < length; ++i) {
        // Placed anew for each character to stay in the same column; "LOG AMP" from row 5 runs
        // down to row 11.
        set_text_position(int16_t(row + int16_t(i)), column);
        console_putc(text[i]);
    }
}

void wait_for_start() {
    set_text_color(4);
    set_text_position(21, 24);
    write_text("<Press a key to begin sampling>");
    // The key is taken here because main's loop ends on a waiting key; one left unread would stop
    // it before the first frame.
    read_key();
    set_text_color(7);
    set_text_position(21, 24);
    // The blanks must cover the prompt's 31 characters from the same position, so change both
    // texts together.
    write_text("                               ");
}
