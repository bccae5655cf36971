#include "acquisition/capture.h"

#include "acquisition/timer.h"
#include "control/frame.h"
#include "control/settings.h"
#include "platform/services/ports.h"

int32_t wait_ticks = 0;

// This loop is the time base: only the port read, the store and the timer
// readings may run between two samples.
void capture_frame() {
    const uint16_t port = uint16_t(analyzer_settings.adc_port);
    for (uint16_t i = 0; i < analyzer_settings.window_size; ++i) {
        const uint8_t v = port_in(port);
        real[i] = float(int16_t(v) - 128);
        wait_ticks = 0;
        while (wait_ticks < ticks_per_sample) wait_ticks += elapsed_ticks();
    }
}

void clear_imag() {
    for (uint16_t i = 0; i < analyzer_settings.window_size; ++i) imag[i] = 0.0f;
}

void normalise_frame() {
    const float n = float(analyzer_settings.window_size);
    for (uint16_t i = 0; i < analyzer_settings.window_size; ++i) {
        real[i] = real[i] / n;
        imag[i] = imag[i] / n;
    }
}
