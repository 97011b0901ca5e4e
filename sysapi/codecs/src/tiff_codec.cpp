// TIFF over libtiff, read from memory so the decoder never re-opens the file.
#include <tiffio.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "vmsys/codecs.h"

namespace vmsys::codecs {
namespace {

// Decodes TIFF images of three or four 8- or 16-bit channels into frames, and encodes frames as
// uncompressed, contiguous TIFFs. For reading, libtiff pulls bytes through callbacks over a
// caller-owned buffer; the header is checked first, then strips or tiles are decoded and copied
// into place row by row. Writing goes straight to a path, one scanline at a time. In both
// directions 8-bit pixels swap between the file's red-first order and the blue-first order in
// memory, while 16-bit pixels keep red first.
struct MemoryFile {
    const uint8_t* data;
    uint64_t size;
    uint64_t pos;
};

// Gives a short count at the end of the buffer instead of failing: with size 100 and pos 90, a
// request for 20 bytes returns 10 and the next returns 0. The position can lie past the end after
// a seek, so the remainder is compared before subtracting; otherwise it would wrap to a huge
// count.
tmsize_t memRead(thandle_t h, void* buf, tmsize_t n) {
    auto* f = static_cast<MemoryFile*>(h);
    if (n < 0) return -1;
    uint64_t avail = f->pos < f->size ? f->size - f->pos : 0;
    uint64_t take = uint64_t(n) < avail ? uint64_t(n) : avail;
    if (take) std::memcpy(buf, f->data + f->pos, size_t(take));
    f->pos += take;
    return tmsize_t(take);
}
tmsize_t memWrite(thandle_t, void*, tmsize_t) {
    return -1;
}
// The offset is unsigned, so a backward seek arrives as a wrapped value and the addition wraps
// back: pos 10 plus 2^64 - 4 gives 6. The result is not limited to the buffer; memRead copes with
// that.
toff_t memSeek(thandle_t h, toff_t off, int whence) {
    auto* f = static_cast<MemoryFile*>(h);
    uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? f->pos : f->size;
    f->pos = base + off;
    return f->pos;
}
// Nothing to release: the bytes belong to the caller and the MemoryFile to the reader.
int memClose(thandle_t) {
    return 0;
}
toff_t memSize(thandle_t h) {
    return static_cast<MemoryFile*>(h)->size;
}
// Zero tells libtiff that no mapping is available, so it goes through memRead.
int memMap(thandle_t, void**, toff_t*) {
    return 0;
}
void memUnmap(thandle_t, void*, toff_t) {}

// A nonzero return marks the message as handled, which keeps libtiff from passing it on to the
// process-wide handlers that print to stderr.
int quietHandler(TIFF*, void*, const char*, const char*, va_list) {
    return 1;
}

// The caller frees the result, and may do so right after the open call because libtiff copies the
// settings into the handle. The allocation cap bounds what a damaged header can make libtiff
// request in one piece.
TIFFOpenOptions* quietOptions() {
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, quietHandler, nullptr);
    TIFFOpenOptionsSetMaxSingleMemAlloc(opts, tmsize_t(kMaxBufferBytes));
    return opts;
}

// Keeps a pointer to the data, not a copy, so the buffer must outlive the reader. libtiff in turn
// holds the address of file_ until the destructor closes the handle.
class TiffReader : public ImageReader {
public:
    TiffReader(const uint8_t* data, size_t size) : file_{data, size, 0} {}
    ~TiffReader() override {
        if (tif_) TIFFClose(tif_);
    }

    Status readInfo(ImageInfo& out) override {
        // A repeated call reuses the open handle.
        if (!tif_) {
            TIFFOpenOptions* opts = quietOptions();
            tif_ = TIFFClientOpenExt("memory", "rm", &file_, memRead, memWrite, memSeek, memClose, memSize,
                                     memMap, memUnmap, opts);
            TIFFOpenOptionsFree(opts);
        }
        if (!tif_) return Status::Corrupt;
        uint32_t w = 0, h = 0;
        uint16_t bps = 0, spp = 0, photometric = 0, format = SAMPLEFORMAT_UINT, compression = 0;
        // Size and photometric have no default in TIFF, so their absence means a damaged file; the
        // tags fetched with the Defaulted calls fall back to the standard's values.
        if (!TIFFGetField(tif_, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif_, TIFFTAG_IMAGELENGTH, &h))
            return Status::Corrupt;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_BITSPERSAMPLE, &bps);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLESPERPIXEL, &spp);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_SAMPLEFORMAT, &format);
        TIFFGetFieldDefaulted(tif_, TIFFTAG_COMPRESSION, &compression);
        if (!TIFFGetField(tif_, TIFFTAG_PHOTOMETRIC, &photometric)) return Status::Corrupt;
        out.format = ContainerFormat::Tiff;
        out.width = w;
        out.height = h;
        out.bitsPerSample = bps;
        out.channels = spp;
        bool rgb = photometric == PHOTOMETRIC_RGB;
        // The JPEG codec can convert YCbCr to RGB itself. This must be set before scanline or tile
        // sizes are asked for, because it changes them for subsampled images.
        if (photometric == PHOTOMETRIC_YCBCR && compression == COMPRESSION_JPEG && bps == 8) {
            TIFFSetField(tif_, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            rgb = true;
        }
        // Grey, palette, CMYK, Lab and floating-point frames are refused.
        if (!rgb || format != SAMPLEFORMAT_UINT || (bps != 8 && bps != 16) || (spp != 3 && spp != 4))
            return Status::Unsupported;
        if (w == 0 || h == 0) return Status::Corrupt;
        if (!withinPixelLimit(w, h) || checkedFrameBytes(w, h, uint64_t(spp) * (bps / 8)) == 0)
            return Status::TooLarge;
        // Stored only after every check has passed, so a nonzero width in info_ tells readFrame
        // that the header was accepted.
        info_ = out;
        return Status::Ok;
    }

    Status readFrame(Frame& frame) override {
        if (info_.width == 0) {
            ImageInfo tmp;
            Status s = readInfo(tmp);
            if (s != Status::Ok) return s;
        }
        uint32_t iccLen = 0;
        void* icc = nullptr;
        // libtiff owns the profile memory, so the bytes are copied out.
        if (TIFFGetField(tif_, TIFFTAG_ICCPROFILE, &iccLen, &icc) && icc && iccLen)
            frame.iccProfile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + iccLen);
        frame.width = info_.width;
        frame.height = info_.height;
        frame.channels = info_.channels;
        frame.bitsPerSample = info_.bitsPerSample;
        const uint64_t bytes = checkedFrameBytes(frame.width, frame.height, frame.bytesPerPixel());
        if (bytes == 0) return Status::TooLarge;
        frame.pixels.assign(size_t(bytes), 0);
        uint16_t planar = PLANARCONFIG_CONTIG;
        TIFFGetFieldDefaulted(tif_, TIFFTAG_PLANARCONFIG, &planar);
        Status s = TIFFIsTiled(tif_) ? readTiles(frame, planar) : readStrips(frame, planar);
        if (s != Status::Ok) return s;
        // Only samples 0 and 2 trade places; a fourth channel stays where it is.
        if (frame.bitsPerSample == 8) {  // red-first in the file, blue-first in memory
            const size_t n = size_t(frame.width) * frame.height;
            uint8_t* p = frame.pixels.data();
            for (size_t i = 0; i < n; ++i, p += frame.channels) std::swap(p[0], p[2]);
        }
        return Status::Ok;
    }

private:
    // Copies one plane's samples (or whole contiguous pixels when plane < 0) of a row
    // of `count` pixels into the frame at (x, y).
    static void place(Frame& frame, const uint8_t* src, uint32_t x, uint32_t y, uint32_t count, int plane) {
        const size_t bps = size_t(frame.bitsPerSample / 8);
        uint8_t* dst = frame.pixels.data() + size_t(y) * frame.stride() + size_t(x) * frame.bytesPerPixel();
        if (plane < 0) {
            std::memcpy(dst, src, size_t(count) * frame.bytesPerPixel());
            return;
        }
        // Spreads a plane's packed samples over interleaved pixels: for plane 2 of 8-bit RGB,
        // sample i lands at byte 3 * i + 2 from dst.
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(dst + i * frame.bytesPerPixel() + size_t(plane) * bps, src + i * bps, bps);
    }

    Status readStrips(Frame& frame, uint16_t planar) {
        const tmsize_t lineSize = TIFFScanlineSize(tif_);
        const int planes = planar == PLANARCONFIG_SEPARATE ? frame.channels : 1;
        // A contiguous line holds whole pixels, a separate one a single channel: 100 pixels of
        // 8-bit RGB need 300 or 100 bytes. A shorter line is refused, since place would read past
        // its end.
        const size_t expect = planes == 1 ? frame.stride() : size_t(frame.width) * (frame.bitsPerSample / 8);
        if (lineSize <= 0 || size_t(lineSize) < expect) return Status::Corrupt;
        std::vector<uint8_t> line(static_cast<size_t>(lineSize));
        // Rows are requested in ascending order within each plane because compressed strips decode
        // sequentially from their start.
        for (int p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < frame.height; ++y) {
                if (TIFFReadScanline(tif_, line.data(), y, uint16_t(p)) < 0) return Status::Corrupt;
                place(frame, line.data(), 0, y, frame.width, planes == 1 ? -1 : p);
            }
        return Status::Ok;
    }

    Status readTiles(Frame& frame, uint16_t planar) {
        uint32_t tw = 0, th = 0;
        if (!TIFFGetField(tif_, TIFFTAG_TILEWIDTH, &tw) || !TIFFGetField(tif_, TIFFTAG_TILELENGTH, &th) ||
            !tw || !th)
            return Status::Corrupt;
        const tmsize_t tileSize = TIFFTileSize(tif_);
        const int planes = planar == PLANARCONFIG_SEPARATE ? frame.channels : 1;
        const size_t pixelBytes = planes == 1 ? frame.bytesPerPixel() : size_t(frame.bitsPerSample / 8);
        // Computed in 64 bits so that large tile dimensions do not wrap. The buffer must cover a
        // full tile, even where only part of it lies inside the image.
        if (tileSize <= 0 || uint64_t(tileSize) < uint64_t(tw) * th * pixelBytes) return Status::Corrupt;
        std::vector<uint8_t> tile(static_cast<size_t>(tileSize));
        for (int p = 0; p < planes; ++p)
            for (uint32_t ty = 0; ty < frame.height; ty += th)
                for (uint32_t tx = 0; tx < frame.width; tx += tw) {
                    if (TIFFReadTile(tif_, tile.data(), tx, ty, 0, uint16_t(p)) < 0) return Status::Corrupt;
                    // Edge tiles are stored at full size, padding included. With width 100 and
                    // 64-pixel tiles, the second column starts at 64 and only 36 pixels are copied
                    // per row, while the source still advances by the full tile width.
                    const uint32_t cw = std::min(tw, frame.width - tx);
                    const uint32_t ch = std::min(th, frame.height - ty);
                    for (uint32_t r = 0; r < ch; ++r)
                        place(frame, tile.data() + size_t(r) * tw * pixelBytes, tx, ty + r, cw,
                              planes == 1 ? -1 : p);
                }
        return Status::Ok;
    }

    MemoryFile file_;
    // Null until readInfo opens it.
    TIFF* tif_ = nullptr;
    ImageInfo info_;
};

class TiffWriter : public ImageWriter {
public:
    Status write(const std::string& path, const FrameView& frame, const WriteOptions& options) override {
        TIFFOpenOptions* opts = quietOptions();
        TIFF* tif = TIFFOpenExt(path.c_str(), "w", opts);
        TIFFOpenOptionsFree(opts);
        if (!tif) {
            noteSystemError(errno);
            return Status::CannotOpen;
        }
        // Cleared so that a nonzero errno below comes from the writing, not from something
        // earlier.
        errno = 0;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, frame.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, frame.height);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(frame.bitsPerSample));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(frame.channels));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
        TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
        // libtiff derives its default strip height from the bytes per row, so the size, sample and
        // layout fields above must be set first.
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(tif, 0));
        // Declares the fourth sample as alpha that the colours are not premultiplied by.
        if (frame.channels == 4) {
            uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
        }
        if (options.dotsPerInch > 0) {
            TIFFSetField(tif, TIFFTAG_XRESOLUTION, float(options.dotsPerInch));
            TIFFSetField(tif, TIFFTAG_YRESOLUTION, float(options.dotsPerInch));
            TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        }
        if (!options.iccProfile.empty())
            TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(options.iccProfile.size()),
                         options.iccProfile.data());
        // Each row is copied without its stride padding into a scratch buffer, since the swap must
        // not alter the caller's const pixels.
        const size_t rowBytes = size_t(frame.width) * frame.channels * (frame.bitsPerSample / 8);
        std::vector<uint8_t> row(rowBytes);
        bool ok = true;
        for (uint32_t y = 0; ok && y < frame.height; ++y) {
            std::memcpy(row.data(), frame.pixels + size_t(y) * frame.stride, rowBytes);
            if (frame.bitsPerSample == 8)
                for (size_t i = 0; i < rowBytes; i += frame.channels) std::swap(row[i], row[i + 2]);
            ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
            if (!ok && errno != 0) noteSystemError(errno);
        }
        // The directory write comes first in the expression so that it runs even after a failed
        // row. It also flushes buffered strip data, so a full disk may show up only here;
        // TIFFClose returns no status.
        ok = TIFFWriteDirectory(tif) && ok;
        if (!ok && errno != 0) noteSystemError(errno);
        TIFFClose(tif);
        return ok ? Status::Ok : Status::WriteFailed;
    }
};

}  // namespace

// The data is not copied and must stay valid for as long as the reader is used.
std::unique_ptr<ImageReader> makeTiffReader(const uint8_t* data, size_t size) {
    return std::make_unique<TiffReader>(data, size);
}
std::unique_ptr<ImageWriter> makeTiffWriter() {
    return std::make_unique<TiffWriter>();
}

}  // namespace vmsys::codecs
