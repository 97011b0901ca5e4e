// The platform's own pixel buffer: every source and display image of a platform is
// one. In host mode the block comes from the host's buffer suite (so the host accounts
// for the memory), otherwise from zero-initialised heap memory.
#pragma once

#include <cstdint>

#include "vmsys/filterhost.h"

namespace vmplat {

struct PixelBuffer {
    VmBufferID hostBufferId = nullptr;  // host mode: the host buffer that holds the pixels
    void* memoryHandle = nullptr;       // otherwise: the heap block that holds them
    std::uint8_t* pixels = nullptr;     // first byte of the first row; none without pixels
    std::int32_t byteCount = 0;
    std::uint8_t bitsPerSample = 8;
    std::uint8_t channels = 3;
    std::uint8_t decoderFlags[2] = {0, 0};
    bool displayReady = true;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;

    PixelBuffer() = default;
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    bool hasPixels() const { return pixels != nullptr; }
    bool fromHost() const { return hostBufferId != nullptr; }

    // Allocates a block of `bytes` (host suite when a host record with a buffer suite is
    // given, else heap). Refuses, leaving the buffer as it was, when the buffer already
    // holds pixels, when the size is not positive or does not fit the host's 32-bit
    // size, or when the memory is not there.
    bool allocate(const VmFilterRecord* host, std::int64_t bytes);
    // Frees the block the way it was allocated and clears the handle and pixel pointer;
    // the other fields stay. A buffer without pixels is left alone.
    void release(const VmFilterRecord* host);
    // Takes the source's sizes and flags and a copy of its pixels. The destination
    // must hold no pixels. False (and nothing changed) when the copy cannot be made.
    bool copyFrom(const PixelBuffer& source, const VmFilterRecord* host);
};

// Bytes of one row of `width` pixels of `bitsPerPixel`, rounded up to a multiple of 4;
// -1 when it does not fit 32 bits.
std::int64_t paddedRowBytes(std::int64_t width, std::int64_t bitsPerPixel);

// Sizes the buffer to the host's filter rectangle: three samples per pixel at the
// host's depth, rows packed. Without a host record, or when the size does not fit 32
// bits (a rectangle of big-document size), it allocates nothing and answers false.
bool allocHostBuffer(const VmFilterRecord* host, PixelBuffer& buffer);

// The host's buffer suite, none when the record does not carry a usable one.
const VmBufferProcs* hostBufferSuite(const VmFilterRecord* host);

}  // namespace vmplat
