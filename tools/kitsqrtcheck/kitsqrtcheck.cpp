// Compares the retouch kit's table-seeded integer square root with the exact floor root for
// all 2^32 inputs. Prints the number of mismatches and the first few; exits 1 on any.
#include <cinttypes>
#include <cstdio>

#include "retouchkit/primitives.h"

int main() {
    uint64_t mismatches = 0;
    uint32_t root = 0;  // exact floor root of x, advanced as x grows
    for (uint64_t x = 0; x <= UINT32_MAX; ++x) {
        while (uint64_t(root + 1) * (root + 1) <= x) ++root;
        const uint32_t got = vmrk::tableIntegerSqrt(uint32_t(x));
        if (got != root) {
            if (mismatches < 10) std::printf("x=%" PRIu64 " got %u expected %u\n", x, got, root);
            ++mismatches;
        }
    }
    std::printf("tableIntegerSqrt: %" PRIu64 " mismatches over 4294967296 inputs\n", mismatches);
    return mismatches ? 1 : 0;
}
