/*
 * Splits rows into adjoining bands that may run in parallel.
 */
#include "vmplat/lut/row_bands.h"

#include <algorithm>

#include "vmsys/threads.h"

namespace vmplat {

void forEachRowBand(int rows, int minRowsPerBand, const std::function<void(int, int)>& fn) {
    if (rows <= 0) return;
    const int perBand = std::max(1, minRowsPerBand);
    const int bands = std::max(1, std::min(vmsys::processorCount(), rows / perBand));
    const int step = rows / bands;
    // The last band takes the remainder: 100 rows in 3 bands end at 33, 66, 100.
    vmsys::runBands(bands, [&](int k) { fn(k * step, k == bands - 1 ? rows : (k + 1) * step); }, bands);
}

}  // namespace vmplat
