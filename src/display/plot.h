// The per-frame spectrum plot.
#pragma once
#include <cstdint>

// Draws bins 0-127 as bars: mode 1 linear, anything else logarithmic with a level bar.
void plot_spectrum(int16_t mode);
