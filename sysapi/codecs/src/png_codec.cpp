// PNG over libpng. Errors longjmp back to the call that started the work.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "vmsys/codecs.h"

namespace vmsys::codecs {
namespace {

struct MemorySource {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto* src = static_cast<MemorySource*>(png_get_io_ptr(png));
    if (count > src->size - src->pos) png_error(png, "truncated");
    std::memcpy(out, src->data + src->pos, count);
    src->pos += count;
}

void silentWarning(png_structp, png_const_charp) {}
void throwError(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

class PngReader : public ImageReader {
public:
    PngReader(const uint8_t* data, size_t size) : src_{data, size, 0} {}
    ~PngReader() override {
        if (png_) png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr);
    }

    Status readInfo(ImageInfo& out) override {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, throwError, silentWarning);
        if (!png_) return Status::Corrupt;
        info_ = png_create_info_struct(png_);
        if (!info_) return Status::Corrupt;
        if (setjmp(png_jmpbuf(png_))) return Status::Corrupt;
        png_set_read_fn(png_, &src_, readFromMemory);
        // libpng's own size guard sits far above what the buffer check allows, so the
        // buffer check below is the one that decides.
        png_set_user_limits(png_, 0x7FFFFFFF, 0x7FFFFFFF);
        png_set_chunk_malloc_max(png_, kMaxPngChunkBytes);
        if (!chunksFit()) return Status::Corrupt;
        png_read_info(png_, info_);
        out.format = ContainerFormat::Png;
        out.width = png_get_image_width(png_, info_);
        out.height = png_get_image_height(png_, info_);
        out.bitsPerSample = png_get_bit_depth(png_, info_);
        const int type = png_get_color_type(png_, info_);
        out.channels = png_get_channels(png_, info_);
        if ((type != PNG_COLOR_TYPE_RGB && type != PNG_COLOR_TYPE_RGB_ALPHA) ||
            (out.bitsPerSample != 8 && out.bitsPerSample != 16))
            return Status::Unsupported;
        if (!withinPixelLimit(out.width, out.height) ||
            checkedFrameBytes(out.width, out.height, uint64_t(out.channels) * (out.bitsPerSample / 8)) == 0)
            return Status::TooLarge;
        info = out;
        return Status::Ok;
    }

    Status readFrame(Frame& frame) override {
        if (info.width == 0) {
            ImageInfo tmp;
            Status s = readInfo(tmp);
            if (s != Status::Ok) return s;
        }
        if (setjmp(png_jmpbuf(png_))) return Status::Corrupt;
        png_charp name = nullptr;
        int compression = 0;
        png_bytep profile = nullptr;
        png_uint_32 profileLen = 0;
        if (png_get_iCCP(png_, info_, &name, &compression, &profile, &profileLen) && profile)
            frame.iccProfile.assign(profile, profile + profileLen);
        if (info.bitsPerSample == 8)
            png_set_bgr(png_);
        else
            png_set_swap(png_);  // host order (little-endian machines)
        const int passes = png_set_interlace_handling(png_);
        png_read_update_info(png_, info_);
        frame.width = info.width;
        frame.height = info.height;
        frame.channels = info.channels;
        frame.bitsPerSample = info.bitsPerSample;
        const uint64_t bytes = checkedFrameBytes(frame.width, frame.height, frame.bytesPerPixel());
        if (bytes == 0 || png_get_rowbytes(png_, info_) != frame.stride()) return Status::TooLarge;
        frame.pixels.assign(size_t(bytes), 0);
        const size_t stride = frame.stride();
        for (int pass = 0; pass < passes; ++pass)
            for (uint32_t y = 0; y < frame.height; ++y)
                png_read_row(png_, frame.pixels.data() + size_t(y) * stride, nullptr);
        // Every row is there: what follows the pixels (the data's checksum, later text
        // chunks, the end chunk) may be cut off without losing any of them.
        if (setjmp(png_jmpbuf(png_))) return Status::Ok;
        png_read_end(png_, nullptr);
        return Status::Ok;
    }

private:
    // libpng allocates (and clears) a text, calibration or palette-suggestion chunk whole
    // before it reads it, even one declaring a gigabyte in a file of 57 bytes, and only
    // warns about its own limit. So the chunks are walked first: one before the pixel
    // data that is larger than the limit or than the rest of the file makes the file
    // damaged; one after the pixel data is where the file ends for libpng, since every
    // row lies before it. Pixel data streams and is bound by neither.
    bool chunksFit() {
        const uint8_t* d = src_.data;
        const size_t n = src_.size;
        bool sawPixels = false;
        for (size_t at = 8; at + 8 <= n;) {
            const uint32_t length = uint32_t(d[at]) << 24 | uint32_t(d[at + 1]) << 16 | uint32_t(d[at + 2]) << 8 | d[at + 3];
            const bool pixels = std::memcmp(d + at + 4, "IDAT", 4) == 0;
            if (pixels) {
                sawPixels = true;
            } else if (length > kMaxPngChunkBytes || uint64_t(length) + 12 > n - at) {
                if (!sawPixels) return false;
                src_.size = at;
                return true;
            }
            if (std::memcmp(d + at + 4, "IEND", 4) == 0) break;
            at += size_t(length) + 12;
        }
        return true;
    }

    MemorySource src_;
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
    ImageInfo info;
};

class PngWriter : public ImageWriter {
public:
    Status write(const std::string& path, const FrameView& frame, const WriteOptions& options) override {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            noteSystemError(errno);
            return Status::CannotOpen;
        }
        Status s = writeTo(f, frame, options);
        // libpng's file output stops at the first short write; the stream keeps the error.
        if (s != Status::Ok && std::ferror(f) && errno != 0) noteSystemError(errno);
        if (std::fclose(f) != 0 && s == Status::Ok) {
            noteSystemError(errno);
            s = Status::WriteFailed;
        }
        return s;
    }

private:
    static Status writeTo(FILE* f, const FrameView& frame, const WriteOptions& options) {
        errno = 0;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, throwError, silentWarning);
        if (!png) return Status::WriteFailed;
        png_infop info = png_create_info_struct(png);
        if (!info || setjmp(png_jmpbuf(png))) {
            png_destroy_write_struct(&png, info ? &info : nullptr);
            return Status::WriteFailed;
        }
        png_init_io(png, f);
        png_set_IHDR(png, info, frame.width, frame.height, frame.bitsPerSample,
                     frame.channels == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_set_benign_errors(png, 1);
        if (!options.iccProfile.empty())
            png_set_iCCP(png, info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, options.iccProfile.data(),
                         png_uint_32(options.iccProfile.size()));
        png_write_info(png, info);
        if (frame.bitsPerSample == 8)
            png_set_bgr(png);
        else
            png_set_swap(png);
        for (uint32_t y = 0; y < frame.height; ++y)
            png_write_row(png, const_cast<png_bytep>(frame.pixels + size_t(y) * frame.stride));
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
        return Status::Ok;
    }
};

}  // namespace

std::unique_ptr<ImageReader> makePngReader(const uint8_t* data, size_t size) {
    return std::make_unique<PngReader>(data, size);
}
std::unique_ptr<ImageWriter> makePngWriter() {
    return std::make_unique<PngWriter>();
}

}  // namespace vmsys::codecs
