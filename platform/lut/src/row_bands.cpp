#include "vmplat/lut/row_bands.h"

#include <algorithm>
#include <vector>

#include "vmsys/threads.h"

namespace vmplat {

void forEachRowBand(int rows, int minRowsPerBand, const std::function<void(int, int)>& fn) {
    if (rows <= 0) return;
    const int perBand = std::max(1, minRowsPerBand);
    const int bands = std::max(1, std::min(vmsys::processorCount(), rows / perBand));
    if (bands == 1) {
        fn(0, rows);
        return;
    }
    const int step = rows / bands;
    std::vector<vmsys::Thread> threads(static_cast<std::size_t>(bands - 1));
    // Bands 1.. go to threads; band 0 runs here while they work.
    for (int k = 1; k < bands; ++k) {
        const int first = k * step;
        const int end = k == bands - 1 ? rows : first + step;
        if (!threads[static_cast<std::size_t>(k - 1)].start([&fn, first, end] { fn(first, end); }))
            fn(first, end);
    }
    fn(0, step);
    for (auto& t : threads) t.join();
}

}  // namespace vmplat
