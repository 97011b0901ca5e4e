/*
 * Manages one block of pixel memory that comes either from the host's buffer procedures or, when
 * the host offers none, from the C heap. allocate records which source was used, and release reads
 * that record to give the block back the right way. copyFrom and allocHostBuffer build on allocate
 * and then fill in the layout fields. A buffer that already holds pixels is refused by all three,
 * so release must come first.
 */
#include "vmplat/core/PixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace vmplat {

// The size check comes before the field is read: a host with a shorter record has no bufferProcs
// member there. The suite counts only if it is large enough and has all four procedures, so
// callers need not test them one by one.
const VmBufferProcs* hostBufferSuite(const VmFilterRecord* host) {
    if (!host || host->structSize < offsetof(VmFilterRecord, bufferProcs) + sizeof(VmBufferProcs*))
        return nullptr;
    const VmBufferProcs* p = host->bufferProcs;
    if (!p || p->structSize < sizeof(VmBufferProcs) || !p->allocateProc || !p->lockProc || !p->unlockProc ||
        !p->freeProc)
        return nullptr;
    return p;
}

// The upper limit is 2^31 - 1 because the host's procedure takes a 32-bit size. When a suite
// exists but fails, the result is false, with no fallback to the heap. Only the heap block is
// zeroed here.
bool PixelBuffer::allocate(const VmFilterRecord* host, std::int64_t bytes) {
    if (pixels || bytes <= 0 || bytes > std::numeric_limits<std::int32_t>::max()) return false;
    if (const VmBufferProcs* suite = hostBufferSuite(host)) {
        VmBufferID id = nullptr;
        if (suite->allocateProc(suite->hostData, static_cast<std::int32_t>(bytes), &id) != VM_HOST_NO_ERR ||
            !id)
            return false;
        std::uint8_t* p = suite->lockProc(suite->hostData, id, 1);
        if (!p) {
            // The block was allocated but could not be locked, so it is returned before failing;
            // no member has been set yet.
            suite->freeProc(suite->hostData, id);
            return false;
        }
        hostBufferId = id;
        pixels = p;
    } else {
        void* block = std::calloc(static_cast<std::size_t>(bytes), 1);
        if (!block) return false;
        memoryHandle = block;
        pixels = static_cast<std::uint8_t*>(block);
    }
    byteCount = static_cast<std::int32_t>(bytes);
    return true;
}

// A set hostBufferId marks a host block, otherwise the memory came from calloc. The size and
// layout fields keep their values; only the pointers are cleared, which makes allocate possible
// again.
void PixelBuffer::release(const VmFilterRecord* host) {
    if (!pixels) return;
    if (hostBufferId) {
        // A host block can only go back to the host that gave it.
        if (const VmBufferProcs* suite = hostBufferSuite(host)) {
            suite->unlockProc(suite->hostData, hostBufferId);
            suite->freeProc(suite->hostData, hostBufferId);
        }
    } else {
        std::free(memoryHandle);
    }
    hostBufferId = nullptr;
    memoryHandle = nullptr;
    pixels = nullptr;
}

// The copy gets its own block, which may come from a different source than the original's. If
// allocation fails, the layout fields stay as they were. A source without pixels passes on its
// fields alone.
bool PixelBuffer::copyFrom(const PixelBuffer& source, const VmFilterRecord* host) {
    if (pixels || &source == this) return false;
    if (source.pixels) {
        if (!allocate(host, source.byteCount)) return false;
        std::memcpy(pixels, source.pixels, static_cast<std::size_t>(source.byteCount));
    }
    byteCount = source.byteCount;
    bitsPerSample = source.bitsPerSample;
    channels = source.channels;
    decoderFlags[0] = source.decoderFlags[0];
    decoderFlags[1] = source.decoderFlags[1];
    width = source.width;
    height = source.height;
    stride = source.stride;
    displayReady = source.displayReady;
    return true;
}

// Rows are rounded up to whole 32-bit words: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4
// words, so 16 bytes. Invalid input or a result beyond 32 bits gives -1, while width 0 gives 0.
std::int64_t paddedRowBytes(std::int64_t width, std::int64_t bitsPerPixel) {
    if (width < 0 || bitsPerPixel <= 0) return -1;
    const std::int64_t bytes = ((width * bitsPerPixel + 31) / 32) * 4;
    return bytes > std::numeric_limits<std::int32_t>::max() ? -1 : bytes;
}

bool allocHostBuffer(const VmFilterRecord* host, PixelBuffer& buffer) {
    if (!host || buffer.pixels) return false;
    const VmRect32 r = vmsys::hostRect(host, vmsys::HostRect::Filter);
    const std::int64_t width = static_cast<std::int64_t>(r.right) - r.left;
    const std::int64_t height = static_cast<std::int64_t>(r.bottom) - r.top;
    if (width <= 0 || height <= 0) return false;
    const std::int64_t sampleBytes = host->depth == 32 ? 4 : (host->depth == 16 ? 2 : 1);
    // Computed in 64 bits: a big document's rectangle times 3 samples times 2 or 4
    // bytes passes 2^31 long before its sides do, and a wrapped size would hand the
    // host a short block for a long copy.
    const std::int64_t bytes = width * height * 3 * sampleBytes;
    if (bytes > std::numeric_limits<std::int32_t>::max()) return false;
    if (!buffer.allocate(host, bytes)) return false;
    buffer.width = static_cast<std::int32_t>(width);
    buffer.height = static_cast<std::int32_t>(height);
    // Rows are packed without padding, unlike paddedRowBytes: 100 by 50 pixels at depth 16 take
    // 30000 bytes, so the stride is 600.
    buffer.stride = static_cast<std::int32_t>(bytes / height);
    buffer.bitsPerSample = static_cast<std::uint8_t>(sampleBytes * 8);
    buffer.channels = 3;
    return true;
}

}  // namespace vmplat
