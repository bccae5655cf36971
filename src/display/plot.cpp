/*
 * Draws one frame's spectrum as vertical bars standing on plot_bottom, one for each bin in the
 * lower half of the window. Mode 1 scales them against max_magnitude; other modes use a
 * logarithmic height and add a level bar left of the plot, and they overwrite the shared
 * plot_scale that main set.
 */
#include "display/plot.h"

#include <cmath>

#include "control/frame.h"
#include "control/settings.h"
#include "platform/services/video.h"
#include "spectrum/magnitude.h"

namespace {
void draw_bar(int16_t j, int16_t height) {
    const settings_record& s = analyzer_settings;
    const int16_t x = int16_t(s.plot_left + j * s.bin_step);
    move_to(x, int16_t(s.plot_bottom - height));
    line_to(x, s.plot_bottom);
}
}  // namespace

void plot_spectrum(int16_t mode) {
    const settings_record& s = analyzer_settings;
    const int16_t bins = int16_t(s.window_size / 2);
    clear_clip_region();
    set_color(2);

    if (mode == 1) {
        const float full_scale = max_magnitude();
        // An all-128 frame has nothing to scale against: draw no bars at all.
        if (full_scale == 0.0f) return;
        for (int16_t j = 0; j < bins; ++j)
            draw_bar(j, int16_t(bin_magnitude(j) * plot_scale / full_scale));
        return;
    }

    // With the default edges this is (200 - 50) / 2 = 75 pixels a decade, so a magnitude of 100
    // fills the 150-pixel plot.
    plot_scale = float((s.plot_bottom - s.plot_top) / 2);
    float level_sum = 0.0f, level_peak = 0.0f;
    int16_t level_count = 0;
    for (int16_t j = 0; j < bins; ++j) {
        // Truncation turns magnitudes below 1 into 0, which has no logarithm, so those bins get no
        // bar.
        const int16_t a = int16_t(bin_magnitude(j));
        if (a <= 0) continue;
        const int16_t h = int16_t(std::log10(double(a)) * plot_scale);
        draw_bar(j, h);
        level_sum = level_sum + float(a);
        ++level_count;
        if (level_peak <= float(h)) level_peak = float(h);
    }
    if (level_count > 0) level_sum = float(std::log10(double(level_sum)) * plot_scale / level_count);
    const float level = (level_sum + level_peak) / 2.0f;

    set_color(4);
    draw_rectangle(rect_filled, int16_t(s.plot_left - 6), int16_t(s.plot_bottom - int16_t(level)),
                   int16_t(s.plot_left - 3), s.plot_bottom);
}
