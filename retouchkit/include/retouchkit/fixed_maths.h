// Integer-only fixed-point helpers of the skin colour statistics: a hypotenuse and the
// eigen-decomposition of a symmetric 3 x 3 matrix. F is the number of fraction bits.
#pragma once

#include <cstdint>

namespace vmrk {

// sqrt(a^2 + b^2) in the same fixed-point format; never 0 (1 for two zeros), so it can divide.
int64_t fixedHypot(int64_t a, int64_t b, int32_t fractionBits);

// Eigenvalues (ascending) and eigenvectors (as the columns of vectors) of the symmetric matrix
// given row-major. Only the diagonal and the lower triangle are read; vectors may be the same
// buffer as matrix. No state: any thread may call it.
void fixedSymEigen3x3(const int64_t* matrix, int64_t* vectors, int64_t* values, int32_t fractionBits);

// The bitwise floor square root of a 64-bit value (values up to 2^63 - 1).
uint64_t bitwiseIntegerSqrt(uint64_t m);

}  // namespace vmrk
