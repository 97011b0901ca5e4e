// The engine's state block: faces with their point arrays, the core's per-face analysis records,
// the two call-history words and a reference size, closed by a 16-byte digest.
#pragma once

#include "retouchkit/engine.h"

namespace vmrk {

// The block's digest: MD5 with every 32-bit word of the padded message read most significant
// byte first and the four result words written the same way. Blocks are accepted only with it.
struct Md5State {
    uint32_t words[4];
    uint64_t byteCount;  // bytes processed so far
};
void md5Init(Md5State* state);
// Runs the 64-byte block step over blockCount consecutive blocks.
void md5ProcessBlocks(Md5State* state, const uint8_t* blocks, uint32_t blockCount);
void md5Digest(const uint8_t* data, uint32_t length, uint8_t* out16);

// Point arrays a face carries: 251 pairs (landmarks and the slot measure) and 250 pairs.
constexpr uint32_t kLandmarkArrayBytes = 251 * sizeof(KitPoint);
constexpr uint32_t kLandmarkCopyBytes = 250 * sizeof(KitPoint);

// Engine slots.
int32_t engineExportState(RetouchEngine* engine, int32_t referenceSize, const VMR_FACE* faces,
                          int32_t faceCount, uint8_t* buffer, int32_t* size);
int32_t engineImportState(RetouchEngine* engine, const uint8_t* block, uint32_t length,
                          uint32_t referenceSize, VMR_FACE** facesOut, int32_t* countOut);

}  // namespace vmrk
