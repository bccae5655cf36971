// The program entry: flags, screen, then capture-transform-plot until a key.
#include <cmath>
#include <cstdlib>

#include "acquisition/capture.h"
#include "acquisition/timer.h"
#include "control/frame.h"
#include "control/settings.h"
#include "display/plot.h"
#include "display/screen.h"
#include "platform/services/console.h"
#include "platform/services/video.h"
#include "spectrum/fft.h"

int main(int argc, char** argv) {
    if (parse_flags(argc, argv) != 0) exit_program(1);

    // Zero would divide by zero below; refuse it while still on the console.
    if (analyzer_settings.sample_freq == 0) {
        // Name what was typed: "-fabc" or "-f 8000" is no zero anyone meant.
        console_printf("Pyrlan ERROR:  Sampling frequency of 0 Hz used (\"%s\" reads as 0); give -F a whole "
                       "number of Hz other than 0, right after the letter, as in -F8000.\n",
                       sample_freq_flag.c_str());
        exit_program(1);
    }

    fft_stages = int16_t(std::log(double(analyzer_settings.window_size)) / std::log(2.0));
    plot_scale = float(analyzer_settings.plot_bottom - analyzer_settings.plot_top);

    real = static_cast<float*>(std::calloc(analyzer_settings.window_size, 4));
    imag = real ? static_cast<float*>(std::calloc(analyzer_settings.window_size, 4)) : nullptr;
    if (!real || !imag) {
        console_printf("Pyrlan: Memory error allocating arrays.\n");
        exit_program(1);
    }

    draw_screen();
    wait_for_start();

    ticks_per_sample = analyzer_settings.timer_clock / analyzer_settings.sample_freq;
    start_interval_timer();

    while (!key_waiting()) {
        capture_frame();
        clear_imag();
        normalise_frame();
        fft(real, imag, int16_t(analyzer_settings.window_size), fft_stages);
        plot_spectrum(analyzer_settings.plot_mode);
    }

    std::free(real);
    std::free(imag);
    set_video_mode(video_mode_startup);
    exit_program(0);
}
