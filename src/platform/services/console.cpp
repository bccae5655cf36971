#include "platform/services/console.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/hardware/adc/adc.h"
#include "platform/hardware/clock.h"
#include "platform/hardware/framebuffer.h"
#include "platform/hardware/interrupts.h"
#include "platform/hardware/keyboard.h"
#include "platform/machine.h"
#include "platform/shared/movie.h"
#include "platform/host.h"
#include "platform/shared/snapshot.h"
#include "platform/services/video.h"

namespace {
// Waiting for a key: a key or the end of input wakes the wait at once, so the
// slice only bounds how late a signal taken on another thread is seen, and
// what the prompt costs while it sits there (each slice is a wake-up).
constexpr int wait_slice_ms = 50;

// The program never picks a colour for console output over graphics; DOS's
// own light grey keeps it apart from the red labels.
constexpr uint8_t console_colour = 7;

void put_byte(char c) {
    if (!screen.graphics) {
        std::fputc(c, stdout);
        return;
    }
    if (c == '\n') {
        screen.text_column = 1;
        if (screen.text_row < screen.text_rows) ++screen.text_row;
        return;
    }
    if (c == '\r') {
        screen.text_column = 1;
        return;
    }
    if (screen.text_column > text_columns) {
        screen.text_column = 1;
        if (screen.text_row < screen.text_rows) ++screen.text_row;
    }
    fb_put_cell(screen.text_row, screen.text_column, c, console_colour, screen.background);
    ++screen.text_column;
}

// As DOS sets the Ctrl-Break vector when it starts: Ctrl-Break ends the run the normal way.
void on_ctrl_break() { exit_program(0); }
[[maybe_unused]] const bool ctrl_break_vector_set = (set_ctrl_break_handler(on_ctrl_break), true);
}  // namespace

void console_printf(const char* format, ...) {
    power_on();
    char small[256];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    std::vector<char> big;
    const char* text = small;
    if (size_t(n) >= sizeof small) {
        big.resize(size_t(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        text = big.data();
    }
    va_end(again);
    // Count by length, not by NUL: "%c" of a NUL is output too.
    for (int i = 0; i < n; ++i) put_byte(text[i]);
}

bool key_waiting() {
    devices_on();
    // Between frames: what the card read goes out to the recording now, and
    // the finished picture to the movie.
    adc_flush_record();
    movie_frame(clock_ticks());
    clock_between_pictures();
    output().service();
    return keyboard_key_test();
}

int read_key() {
    devices_on();
    if (const int start = keyboard_scripted_start(); start >= 0) {
        output().service();
        return start;
    }
    for (;;) {
        output().service();
        if (const int key = keyboard_take(); key >= 0) return key;
        output().wait_for_input(wait_slice_ms);
    }
}

// A file the run was asked to write (snapshot, movie, recording) that is not
// whole: the run did not do what it was asked.
static int status_with_files(int status) {
    return status == 0 && (snapshot_failed() || movie_failed() || adc_record_failed()) ? 1 : status;
}

void console_putc(char c) {
    power_on();
    put_byte(c);
}

void exit_program(int status) {
    // Asked again on the way out (a display that went away mid-exit): what was
    // to be kept has been, and nothing more can be done safely.
    static bool exiting = false;
    if (exiting) {
        std::fflush(stdout);
        _exit(status_with_files(status));
    }
    exiting = true;
    if (screen.graphics) set_video_mode(video_mode_startup);
    adc_flush_record();
    status = status_with_files(status);
    std::fflush(stdout);
    if (devices_attached()) output().shut_down();
    std::exit(status);
}
