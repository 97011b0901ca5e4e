// Uncompressed 24- and 32-bit Windows bitmaps: the layouts the platform accepts.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vmsys/codecs.h"

namespace vmsys::codecs {
namespace {

uint16_t le16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
// Assembled byte by byte, so the field may sit at an unaligned address and the host's byte order
// does not matter. Each byte is widened before its shift, which keeps a top byte of 0x80 or more
// out of a signed int's sign bit.
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
void put16(std::vector<uint8_t>& v, uint16_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kBiBitfields = 3;

// Works on the caller's bytes without copying them, so they must outlive the reader. readInfo
// validates the header and stores what readFrame needs to walk the rows; readFrame does no bounds
// checks of its own.
class BmpReader : public ImageReader {
public:
    BmpReader(const uint8_t* data, size_t size) : d_(data), n_(size) {}

    Status readInfo(ImageInfo& out) override {
        // 54 bytes cover the file header and the basic info header, so the fixed-offset reads
        // below stay inside the data.
        if (n_ < 14 + 40) return Status::Corrupt;
        offset_ = le32(d_ + 10);
        const uint32_t headerSize = le32(d_ + 14);
        // The 64-bit sum cannot wrap, even for a declared header size near 2^32.
        if (headerSize < 40 || 14ull + headerSize > n_) return Status::Corrupt;
        const int32_t w = int32_t(le32(d_ + 18));
        const int32_t h = int32_t(le32(d_ + 22));
        const uint16_t bits = le16(d_ + 28);
        const uint32_t compression = le32(d_ + 30);
        out.format = ContainerFormat::Bmp;
        // INT32_MIN has no positive counterpart; it is simply refused.
        if (w <= 0 || h == 0 || h == INT32_MIN) return Status::Corrupt;
        // A negative height marks rows stored top to bottom: -480 gives 480 rows, the first one at
        // the top.
        topDown_ = h < 0;
        out.width = uint32_t(w);
        out.height = topDown_ ? uint32_t(-int64_t(h)) : uint32_t(h);
        out.bitsPerSample = 8;
        bits_ = bits;
        // Palette and 16-bit bitmaps, and compressed ones, are not accepted layouts.
        if (bits != 24 && bits != 32) return Status::Unsupported;
        if (compression != kBiRgb && !(compression == kBiBitfields && bits == 32)) return Status::Unsupported;
        alpha_ = false;
        if (compression == kBiBitfields) {
            if (14ull + 40 + 12 > n_) return Status::Corrupt;  // the three masks follow the basic header
            const uint8_t* masks = d_ + 14 + 40;
            if (le32(masks) != 0x00FF0000u || le32(masks + 4) != 0x0000FF00u ||
                le32(masks + 8) != 0x000000FFu)
                return Status::Unsupported;
            // The alpha mask lies at bytes 66 to 69. A header of 56 bytes or more was already
            // checked to end within the data (14 + 56 = 70), so the size test must come first.
            alpha_ = headerSize >= 56 && le32(masks + 12) == 0xFF000000u;
        }
        out.channels = alpha_ ? 4 : 3;
        if (!withinPixelLimit(out.width, out.height) ||
            checkedFrameBytes(out.width, out.height, out.channels) == 0)
            return Status::TooLarge;
        // Stored rows are padded to a multiple of four bytes: 5 pixels at 24 bits are 120 bits,
        // (120 + 31) / 32 = 4 words, so 16 bytes for 15 of pixels.
        const uint64_t srcStride = (uint64_t(out.width) * bits + 31) / 32 * 4;
        // The offset is tested first so that the subtraction cannot wrap below zero. The last row
        // needs its padding too.
        if (offset_ > n_ || srcStride * out.height > n_ - offset_) return Status::Corrupt;
        srcStride_ = size_t(srcStride);
        // Kept only once every check has passed: readFrame takes a nonzero width here as proof
        // that the offset and stride are valid.
        info_ = out;
        return Status::Ok;
    }

    Status readFrame(Frame& frame) override {
        if (info_.width == 0) {
            ImageInfo tmp;
            Status s = readInfo(tmp);
            if (s != Status::Ok) return s;
        }
        frame.width = info_.width;
        frame.height = info_.height;
        frame.channels = info_.channels;
        frame.bitsPerSample = 8;
        frame.pixels.assign(frame.stride() * frame.height, 0);
        // Source and output pixels can differ in size: a 32-bit bitmap without an alpha mask
        // advances four bytes and copies three, dropping the fourth.
        const size_t srcPixel = bits_ / 8;
        for (uint32_t y = 0; y < frame.height; ++y) {
            // The frame is top-down, so a bottom-up file is read from its end: with 3 rows, output
            // row 0 comes from stored row 2.
            const uint32_t srcRow = topDown_ ? y : frame.height - 1 - y;
            const uint8_t* src = d_ + offset_ + size_t(srcRow) * srcStride_;
            uint8_t* dst = frame.pixels.data() + size_t(y) * frame.stride();
            for (uint32_t x = 0; x < frame.width; ++x, src += srcPixel, dst += frame.channels)
                std::memcpy(dst, src, size_t(frame.channels));
        }
        return Status::Ok;
    }

private:
    const uint8_t* d_;
    size_t n_;
    uint32_t offset_ = 0;
    size_t srcStride_ = 0;
    uint16_t bits_ = 0;
    bool topDown_ = false;
    bool alpha_ = false;
    ImageInfo info_;
};

class BmpWriter : public ImageWriter {
public:
    Status write(const std::string& path, const FrameView& frame, const WriteOptions&) override {
        // 4-channel frames get the version-5 header with an alpha mask; others 24 bits.
        const bool alpha = frame.channels == 4;
        const uint32_t bits = alpha ? 32 : 24;
        const uint32_t headerSize = alpha ? 124 : 40;
        const uint64_t stride = (uint64_t(frame.width) * bits + 31) / 32 * 4;
        const uint64_t imageBytes = stride * frame.height;
        // The header holds the file size in 32 bits. Refusing here, before the open truncates the
        // target, leaves an existing file as it was.
        if (imageBytes + 14 + headerSize > 0xFFFFFFFFull) return Status::TooLarge;
        std::vector<uint8_t> head;
        head.push_back('B');
        head.push_back('M');
        put32(head, uint32_t(14 + headerSize + imageBytes));
        put32(head, 0);
        put32(head, 14 + headerSize);
        put32(head, headerSize);
        put32(head, frame.width);
        put32(head, frame.height);  // bottom-up
        put16(head, 1);
        put16(head, uint16_t(bits));
        put32(head, alpha ? kBiBitfields : kBiRgb);
        put32(head, uint32_t(imageBytes));
        put32(head, 2835);  // 72 dpi in pixels per metre
        put32(head, 2835);
        put32(head, 0);
        put32(head, 0);
        if (alpha) {
            put32(head, 0x00FF0000u);
            put32(head, 0x0000FF00u);
            put32(head, 0x000000FFu);
            put32(head, 0xFF000000u);
            put32(head, 0x73524742u);  // 'sRGB' colour space
            // 74 bytes are written by now; the remaining 64 of the 138 are header fields left at
            // zero. The length must match the pixel offset stored above.
            head.resize(14 + headerSize, 0);
        }
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            noteSystemError(errno);
            return Status::CannotOpen;
        }
        bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size();
        if (!ok) noteSystemError(errno);
        // Zeroed once and reused: the loop writes only the pixel bytes, so the padding at the end
        // of the row stays zero.
        std::vector<uint8_t> row(size_t(stride), 0);
        const size_t outPixel = bits / 8;
        // Runs from the last row down to row 0, as the positive height promises, and stops at the
        // first short write.
        for (uint32_t y = frame.height; ok && y-- > 0;) {
            const uint8_t* src = frame.pixels + size_t(y) * frame.stride;
            for (uint32_t x = 0; x < frame.width; ++x) {
                uint8_t* dst = row.data() + size_t(x) * outPixel;
                if (frame.bitsPerSample == 8) {
                    // 8-bit frames are already blue-first like the file. A frame without four
                    // channels gives its first three bytes per pixel, so it needs at least three
                    // channels.
                    std::memcpy(dst, src + size_t(x) * frame.channels, outPixel);
                } else {  // 16-bit frames are red-first
                    const uint16_t* p = reinterpret_cast<const uint16_t*>(src) + size_t(x) * frame.channels;
                    // Red and blue change places, and each sample keeps its high byte without
                    // rounding: 0x12FF becomes 0x12.
                    dst[0] = uint8_t(p[2] >> 8);
                    dst[1] = uint8_t(p[1] >> 8);
                    dst[2] = uint8_t(p[0] >> 8);
                    if (alpha) dst[3] = uint8_t(p[3] >> 8);
                }
            }
            ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
            if (!ok) noteSystemError(errno);
        }
        // Buffered bytes may reach the disk only here, so a failed close counts as a failed write.
        // It runs after an earlier failure too, to release the handle.
        if (std::fclose(f) != 0) {
            noteSystemError(errno);
            ok = false;
        }
        return ok ? Status::Ok : Status::WriteFailed;
    }
};

}  // namespace

std::unique_ptr<ImageReader> makeBmpReader(const uint8_t* data, size_t size) {
    return std::make_unique<BmpReader>(data, size);
}
std::unique_ptr<ImageWriter> makeBmpWriter() {
    return std::make_unique<BmpWriter>();
}

}  // namespace vmsys::codecs
