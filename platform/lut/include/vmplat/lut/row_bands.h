// Splits row work over the processors. Each band owns its rows; nothing is shared but
// read-only inputs, so the result equals a run on one thread.
#pragma once

#include <functional>

namespace vmplat {

// Runs fn(firstRow, endRow) over [0, rows) in up to processorCount() bands of at least
// minRowsPerBand rows, on the process's helpers beside the calling thread (vmsys::runBands).
void forEachRowBand(int rows, int minRowsPerBand, const std::function<void(int, int)>& fn);

}  // namespace vmplat
