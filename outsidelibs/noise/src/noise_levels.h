// The filter at a chosen instruction-set level, for the library's own entry point and
// for tests that hold every level to the same bytes.
#pragma once

#include "vmnoise/noise_library.h"

namespace vmnoise {

// 0: SSE2; 1: AVX2 with gathers. The best one this processor runs.
int bestFilterLevel();

// NoiseFilter at `level` (brought down to what the processor runs).
int32_t noiseFilterAtLevel(int level, const VmNoiseParams* params, uint8_t* pixels, int32_t formatFlags,
                           int32_t width, int32_t height, int32_t stride, const VmNoiseProfile* profile);

}  // namespace vmnoise
