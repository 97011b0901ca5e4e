// Which form of the per-pixel kernels runs: the baseline build (SSE2, always present on
// x86-64) or AVX2 (chosen at run time when the processor has it). Every form gives the
// same bytes; the choice only changes the speed.
#pragma once

#include <cstdint>
#include <vector>

namespace vmr {

enum PixelKernelLevel { kKernelBaseline = 0, kKernelAvx2 = 1 };

// The level the stages use now: the best the processor supports unless a test forced one.
int ActivePixelKernelLevel();

// Every level this processor can run, the baseline first.
std::vector<int> AvailablePixelKernelLevels();
const char* PixelKernelLevelName(int level);

// Test seam: forces a level (one this processor can run) while alive; process-wide,
// so set it only while no correction runs.
class ScopedPixelKernelLevel {
public:
    explicit ScopedPixelKernelLevel(int level);
    ~ScopedPixelKernelLevel();
    ScopedPixelKernelLevel(const ScopedPixelKernelLevel&) = delete;
    ScopedPixelKernelLevel& operator=(const ScopedPixelKernelLevel&) = delete;

private:
    int previous_;
};

// 1 / m in double for m = 1..255 (0 for 0). For every int16 L, (float)(L * (1 / m)) is
// L / m rounded once (a quotient of such integers is never near enough to a rounding
// boundary for the product's tiny error to matter), so the 8-bit stages multiply where
// their formulas divide.
const double* Reciprocals8();

}  // namespace vmr
