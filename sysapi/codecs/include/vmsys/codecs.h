// Image readers and writers behind one interface: JPEG, TIFF, PNG and BMP.
//
// Every reader decodes frame 0 into interleaved samples; 8-bit frames are blue-first
// (B, G, R[, A]) and 16-bit frames red-first (R, G, B[, A]) in host byte order, the two
// layouts the platform works in. Formats the platform does not work on (grey, palette,
// CMYK, floating point) are refused with Status::Unsupported before any pixel is read,
// and every buffer size is computed in 64 bits and refused when it would not fit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vmsys/blocks.h"

namespace vmsys::codecs {

enum class Status {
    Ok,
    CannotOpen,     // the file cannot be opened or read
    NotRecognised,  // no reader knows the bytes
    Unsupported,    // a pixel layout the platform refuses
    TooLarge,       // the decoded buffer would not fit
    Corrupt,        // truncated or malformed data
    WriteFailed,
};

const char* statusText(Status s);

enum class ContainerFormat { Unknown, Jpeg, Tiff, Png, Bmp };

// The largest pixel block any buffer may have: strides and byte counts cross the
// platform interface as int32.
constexpr uint64_t kMaxBufferBytes = 0x7FFFFFFFu;

// Bytes of a tightly packed frame, or 0 when it would exceed kMaxBufferBytes.
uint64_t checkedFrameBytes(uint64_t width, uint64_t height, uint64_t bytesPerPixel);

// The largest photo the readers decode: 250 megapixels. A header that declares more is
// refused with Status::TooLarge before any pixel is decoded, so that a small file cannot
// make a reader allocate and work for gigabytes; every accepted layout of that many pixels
// (up to 8 bytes a pixel) also fits kMaxBufferBytes.
constexpr uint64_t kMaxPixels = 250000000;
bool withinPixelLimit(uint64_t width, uint64_t height);

// What libjpeg may allocate for one decode besides the frame (the whole-image coefficient
// buffers of a progressive file: 2 bytes a sample, three samples a pixel at most), and the
// scans a progressive file may have: every coefficient of every component refined ten
// times is far below it, while thousands of scans over one image only cost time.
constexpr uint64_t kMaxJpegWorkBytes = kMaxPixels * 6 + (64u << 20);
// A Huffman-coded file holds at least one bit a block, so it declares at most eight
// blocks a byte; its work memory is what its blocks need plus this much for tables and
// row buffers.
constexpr uint64_t kJpegWorkSlackBytes = 64u << 20;
constexpr int kMaxJpegScans = 500;

// The largest PNG chunk (text, colour profile, palette suggestion, calibration) read into
// memory whole; larger ones make the file damaged.
constexpr uint32_t kMaxPngChunkBytes = 8u << 20;

struct ImageInfo {
    ContainerFormat format = ContainerFormat::Unknown;
    uint32_t width = 0;
    uint32_t height = 0;
    int bitsPerSample = 0;  // 8 or 16 for accepted frames
    int channels = 0;       // 3 or 4 for accepted frames
};

struct Frame {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 3;
    int bitsPerSample = 8;
    size_t rowBytes = 0;  // 0: rows are width x bytesPerPixel() long
    blocks::PixelBytes pixels;  // rows of stride() bytes, from the block cache
    std::vector<uint8_t> iccProfile;

    size_t bytesPerPixel() const { return size_t(channels) * size_t(bitsPerSample / 8); }
    size_t stride() const { return rowBytes ? rowBytes : size_t(width) * bytesPerPixel(); }
};

// The block a caller would copy a decoded 8-bit three-sample frame into, asked of the
// reader instead: rows of rowBytes(width) bytes, a block of blockBytes(width, height) bytes
// (both at least what the rows need). A reader that can lays its frame out so, the bytes
// past each row's pixels and past the last row zero; the others decode as without it.
struct FrameLayout {
    size_t (*rowBytes)(uint32_t width) = nullptr;
    uint64_t (*blockBytes)(uint32_t width, uint32_t height) = nullptr;
};

// A frame to be written: rows of `stride` bytes in the layout described above.
struct FrameView {
    uint32_t width = 0;
    uint32_t height = 0;
    int channels = 3;
    int bitsPerSample = 8;
    size_t stride = 0;
    const uint8_t* pixels = nullptr;
};

struct WriteOptions {
    float quality = 0.93f;            // JPEG, 0..1
    uint16_t dotsPerInch = 0;         // JFIF density, 0 = not written
    std::vector<uint8_t> iccProfile;  // JPEG, TIFF and PNG
};

class ImageReader {
public:
    virtual ~ImageReader() = default;
    // Reads the header; refuses layouts the platform does not accept.
    virtual Status readInfo(ImageInfo& info) = 0;
    // Decodes frame 0 with its embedded colour profile.
    virtual Status readFrame(Frame& frame) = 0;
    // Allows a reader that can decode at a reduced scale (JPEG) to deliver a smaller
    // frame whose longer side is still at least `longSide`; 0 = full size.
    virtual void setMinimumLongSide(uint32_t longSide) { (void)longSide; }
    // Asks for the frame's layout (JPEG); the layout must outlive readFrame.
    virtual void setLayout(const FrameLayout* layout) { (void)layout; }
};

class ImageWriter {
public:
    virtual ~ImageWriter() = default;
    virtual Status write(const std::string& path, const FrameView& frame, const WriteOptions& options) = 0;
    // After a write that failed: the system's error number of the first call that failed
    // (ENOSPC for a full disk, EACCES, ...), 0 when no system call failed.
    int systemError() const { return systemError_; }

protected:
    // Keeps the first error: later calls (a close after a failed write) report less.
    void noteSystemError(int error) {
        if (systemError_ == 0) systemError_ = error;
    }
    int systemError_ = 0;
};

ContainerFormat sniffFormat(const uint8_t* data, size_t size);

// The reader of the format the bytes start with; the bytes must outlive the reader.
std::unique_ptr<ImageReader> makeReader(const uint8_t* data, size_t size);
std::unique_ptr<ImageWriter> makeWriter(ContainerFormat format);

// The bytes of a regular file of at most maxBytes (and kMaxBufferBytes); false for
// anything else (a folder, a pipe, a device: none of them is waited on) and for a file
// that cannot be read whole.
bool readWholeFile(const std::string& path, std::vector<uint8_t>& bytes, uint64_t maxBytes = kMaxBufferBytes);

// Whether `path` names a regular file (or a link to one), looked at without waiting: a
// pipe, a device or a folder is not, and is not waited on. For code that hands a path to
// a library that opens it itself; what reads the file should read it through a checked
// descriptor (readWholeFile), since the path may name something else a moment later.
bool isRegularFile(const std::string& path);

// `info` receives the stored size even when the frame was decoded smaller.
Status decodeMemory(const uint8_t* data, size_t size, Frame& frame, ImageInfo* info = nullptr,
                    uint32_t minimumLongSide = 0, const FrameLayout* layout = nullptr);
Status decodeFile(const std::string& path, Frame& frame, ImageInfo* info = nullptr);
// `systemError`, when given, receives the writer's systemError() (0 on success).
Status encodeFile(const std::string& path, ContainerFormat format, const FrameView& frame,
                  const WriteOptions& options, int* systemError = nullptr);
// A baseline JPEG in memory, used for embedded thumbnails.
Status encodeJpegMemory(const FrameView& frame, float quality, std::vector<uint8_t>& out);

// Per-format factories (used by makeReader/makeWriter and by the tests).
std::unique_ptr<ImageReader> makeJpegReader(const uint8_t* data, size_t size);
std::unique_ptr<ImageReader> makePngReader(const uint8_t* data, size_t size);
std::unique_ptr<ImageReader> makeTiffReader(const uint8_t* data, size_t size);
std::unique_ptr<ImageReader> makeBmpReader(const uint8_t* data, size_t size);
std::unique_ptr<ImageWriter> makeJpegWriter();
std::unique_ptr<ImageWriter> makePngWriter();
std::unique_ptr<ImageWriter> makeTiffWriter();
std::unique_ptr<ImageWriter> makeBmpWriter();

}  // namespace vmsys::codecs
