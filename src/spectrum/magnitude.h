// Bin magnitudes of the transformed frame, read in spectrum order.
#pragma once
#include <cstdint>

// Magnitude of bin b (0-255).
float bin_magnitude(int16_t b);
// Largest magnitude over all 256 bins.
float max_magnitude();
