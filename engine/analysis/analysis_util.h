// Small helpers shared by the analysis passes.
#pragma once

#include <cmath>
#include <cstdint>

namespace vmr {

// Every threaded phase of the analysis uses exactly four row bands, whatever the
// processor count, so the results never depend on the machine.
constexpr int kBandCount = 4;

// Band b covers height / 4 rows from row b * (height / 4); band 3 takes the rest.
class RowBands {
public:
    explicit RowBands(int32_t height) : height_(height), quarter_(height / 4) {}
    int32_t first(int band) const { return band * quarter_; }
    int32_t rows(int band) const { return band == kBandCount - 1 ? height_ - 3 * quarter_ : quarter_; }

private:
    int32_t height_;
    int32_t quarter_;
};

template <typename T>
inline T Max3(T a, T b, T c) {
    T m = a > b ? a : b;
    return m > c ? m : c;
}
template <typename T>
inline T Min3(T a, T b, T c) {
    T m = a < b ? a : b;
    return m < c ? m : c;
}

// Truncation toward zero that stays defined for values no int32 can hold: NaN gives 0,
// out-of-range values saturate.
inline int32_t TruncToInt(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return static_cast<int32_t>(v);
}
inline int32_t TruncToInt(double v) {
    if (!(v == v)) return 0;
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

}  // namespace vmr
