// JPEG over libjpeg-turbo. Errors longjmp back to the call that started the work,
// so no libjpeg error ever reaches exit().
#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

// libjpeg's header needs size_t and FILE declared before it.
#include <jpeglib.h>
//
#include <jerror.h>

#include "vmsys/codecs.h"

namespace vmsys::codecs {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    bool endOfData;  // the data ran out and libjpeg went on with an end marker of its own
    bool damaged;    // the scan data was cut short or corrupt
    bool tooLarge;   // past the work memory or the scan limit
    bool precision;  // samples of other than 8 bits (12-bit files), which this build does not decode
    bool inScans;    // the header is read and the scans are being decoded
};

void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    // Without a backing store, libjpeg reports its memory limit as this error.
    if (err->pub.msg_code == JERR_NO_BACKING_STORE) err->tooLarge = true;
    if (err->pub.msg_code == JERR_BAD_PRECISION) err->precision = true;
    std::longjmp(err->jump, 1);
}

// Called between the scans a decoder reads: a progressive file of very many scans is
// refused instead of being decoded scan after scan over the whole image.
void onProgress(j_common_ptr cinfo) {
    if (!cinfo->is_decompressor) return;
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) {
        auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
        err->tooLarge = true;
        std::longjmp(err->jump, 1);
    }
}

// libjpeg warns and goes on where the scan data is damaged, filling what it cannot
// decode with grey or decoding garbage into shifted rows. Every warning that says the
// picture data is wrong ends the decode at once: a photo with missing or scrambled rows
// is a damaged file, not a photo. Reaching the end of the data is only remembered: a file
// that lacks nothing but its end marker has every row, and libjpeg reads ahead of the
// rows it decodes, so the end alone says nothing about the rows. Warnings about what
// does not touch the pixels let the decode go on: an unknown JFIF revision or Adobe
// transform code, a bad colour profile marker (the profile is left out), and scan
// parameters a sequential file should not carry, which its decoding never reads.
void onMessage(j_common_ptr cinfo, int level) {
    if (level >= 0 || !cinfo->is_decompressor) return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
    switch (err->pub.msg_code) {
        case JWRN_JPEG_EOF:
            err->endOfData = true;
            // Arithmetic decoding reads no further ahead than the row it decodes and
            // reports no shortage of its own: an end before the last row is a cut.
            if (d->arith_code && d->total_iMCU_rows > 0 && d->input_iMCU_row + 1 < d->total_iMCU_rows) {
                err->damaged = true;
                std::longjmp(err->jump, 1);
            }
            return;
        case JWRN_EXTRANEOUS_DATA:
            // Bytes the entropy decoder left over before a marker: the scan was decoded
            // from bits that are not what the writer coded (flipped or lost bits shift
            // every row after them). Stray bytes among the header's markers, before any
            // scan, are a sloppy writer's padding and leave the pixels alone.
            if (!err->inScans) return;
            err->damaged = true;
            std::longjmp(err->jump, 1);
        case JWRN_HIT_MARKER:          // the scan data ended before the rows did
        case JWRN_MUST_RESYNC:         // a restart marker out of order
        case JWRN_HUFF_BAD_CODE:       // bits that are no code
        case JWRN_ARITH_BAD_CODE:
        case JWRN_BOGUS_PROGRESSION:   // a refinement of coefficients never sent
            err->damaged = true;
            std::longjmp(err->jump, 1);
        default:
            return;
    }
}

// The blocks of all components the frame header declares.
uint64_t declaredBlocks(const jpeg_decompress_struct& cinfo) {
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; ++c)
        blocks += uint64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks;
    return blocks;
}

// Whether a progressive file that ended without its end marker got every coefficient
// to full precision: otherwise scans are missing and the photo is a blurred remnant.
bool progressionComplete(const jpeg_decompress_struct& cinfo) {
    if (!cinfo.progressive_mode || !cinfo.coef_bits) return true;
    for (int c = 0; c < cinfo.num_components; ++c)
        for (int k = 0; k < DCTSIZE2; ++k)
            if (cinfo.coef_bits[c][k] != 0) return false;
    return true;
}

class JpegReader : public ImageReader {
public:
    JpegReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    ~JpegReader() override {
        if (started_) jpeg_destroy_decompress(&cinfo_);
    }

    Status readInfo(ImageInfo& info) override {
        // A 12-bit file is a layout the platform does not decode, not a damaged one.
        if (!start()) return err_.precision ? Status::Unsupported : Status::Corrupt;
        info.format = ContainerFormat::Jpeg;
        info.width = cinfo_.image_width;
        info.height = cinfo_.image_height;
        info.bitsPerSample = 8;
        info.channels = cinfo_.num_components;
        // Grey, CMYK and YCCK frames are not colour images the platform accepts.
        if (cinfo_.num_components != 3 ||
            (cinfo_.jpeg_color_space != JCS_YCbCr && cinfo_.jpeg_color_space != JCS_RGB))
            return Status::Unsupported;
        info.channels = 3;
        if (!withinPixelLimit(info.width, info.height) || checkedFrameBytes(info.width, info.height, 3) == 0)
            return Status::TooLarge;
        // Huffman coding spends at least one bit on every block (its DC code): a header
        // declaring more blocks than the file has bits belongs to a cut or patched file,
        // refused before the frame is allocated.
        const uint64_t blocks = declaredBlocks(cinfo_);
        if (!cinfo_.arith_code && blocks > uint64_t(size_) * 8) return Status::Corrupt;
        // So libjpeg's own buffers (a progressive file's coefficients, 128 bytes a block)
        // are bounded by the data as well.
        if (!cinfo_.arith_code)
            cinfo_.mem->max_memory_to_use =
                static_cast<long>(std::min<uint64_t>(kMaxJpegWorkBytes, blocks * 128 + kJpegWorkSlackBytes));
        headerOk_ = true;
        return Status::Ok;
    }

    Status readFrame(Frame& frame) override {
        if (!headerOk_) {
            ImageInfo info;
            Status s = readInfo(info);
            if (s != Status::Ok) return s;
        }
        // Volatile: these survive a longjmp out of libjpeg.
        volatile bool allocated = false;
        if (setjmp(err_.jump)) {
            if (allocated) frame.pixels.clear();
            return err_.tooLarge && !err_.damaged ? Status::TooLarge : Status::Corrupt;
        }
        JOCTET* icc = nullptr;
        unsigned int iccLen = 0;
        if (jpeg_read_icc_profile(&cinfo_, &icc, &iccLen) && icc) {
            frame.iccProfile.assign(icc, icc + iccLen);
            std::free(icc);
        }
        cinfo_.out_color_space = JCS_EXT_BGR;
        cinfo_.dct_method = JDCT_ISLOW;
        // The largest reduction that still leaves the requested long side.
        const uint32_t longSide = std::max(cinfo_.image_width, cinfo_.image_height);
        unsigned denom = 1;
        while (minLongSide_ > 0 && denom < 8 && (longSide + 2 * denom - 1) / (2 * denom) >= minLongSide_)
            denom *= 2;
        cinfo_.scale_num = 1;
        cinfo_.scale_denom = denom;
        err_.inScans = true;
        jpeg_start_decompress(&cinfo_);
        frame.width = cinfo_.output_width;
        frame.height = cinfo_.output_height;
        frame.channels = 3;
        frame.bitsPerSample = 8;
        uint64_t bytes = checkedFrameBytes(frame.width, frame.height, 3);
        if (bytes == 0) return Status::TooLarge;
        const size_t tight = size_t(frame.width) * 3;
        if (layout_ && layout_->rowBytes && layout_->blockBytes) {
            frame.rowBytes = std::max(tight, layout_->rowBytes(frame.width));
            bytes = std::max<uint64_t>({bytes, uint64_t(frame.rowBytes) * frame.height,
                                        layout_->blockBytes(frame.width, frame.height)});
            if (bytes > kMaxBufferBytes) return Status::TooLarge;
        }
        // Every byte is written below: the rows by the decoder, the rest here.
        frame.pixels.resize(size_t(bytes));
        allocated = true;
        const size_t stride = frame.stride();
        while (cinfo_.output_scanline < cinfo_.output_height) {
            JSAMPROW row = frame.pixels.data() + size_t(cinfo_.output_scanline) * stride;
            if (jpeg_read_scanlines(&cinfo_, &row, 1) != 1) return Status::Corrupt;
            if (stride > tight) std::memset(row + tight, 0, stride - tight);
        }
        const size_t rows = stride * frame.height;
        if (frame.pixels.size() > rows) std::memset(frame.pixels.data() + rows, 0, frame.pixels.size() - rows);
        // Every row came from the data; a progressive file must also have had all its scans.
        if (err_.endOfData && !progressionComplete(cinfo_)) {
            frame.pixels.clear();
            return Status::Corrupt;
        }
        jpeg_finish_decompress(&cinfo_);
        return Status::Ok;
    }

    void setMinimumLongSide(uint32_t longSide) override { minLongSide_ = longSide; }
    void setLayout(const FrameLayout* layout) override { layout_ = layout; }

private:
    bool start() {
        if (started_) return true;
        cinfo_.err = jpeg_std_error(&err_.pub);
        err_.pub.error_exit = onError;
        err_.pub.emit_message = onMessage;
        if (setjmp(err_.jump)) return false;
        jpeg_create_decompress(&cinfo_);
        started_ = true;
        cinfo_.mem->max_memory_to_use = static_cast<long>(kMaxJpegWorkBytes);
        progress_.progress_monitor = onProgress;
        cinfo_.progress = &progress_;
        jpeg_mem_src(&cinfo_, data_, static_cast<unsigned long>(size_));
        jpeg_save_markers(&cinfo_, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&cinfo_, TRUE);
        return true;
    }

    const uint8_t* data_;
    size_t size_;
    jpeg_decompress_struct cinfo_{};
    ErrorManager err_{};
    jpeg_progress_mgr progress_{};
    bool started_ = false;
    const FrameLayout* layout_ = nullptr;
    bool headerOk_ = false;
    uint32_t minLongSide_ = 0;
};

Status compress(const FrameView& frame, const WriteOptions& options, FILE* file, unsigned char** mem,
                unsigned long* memSize, int* systemError = nullptr) {
    jpeg_compress_struct cinfo{};
    ErrorManager err{};
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onMessage;
    std::vector<uint8_t> row8;
    if (setjmp(err.jump)) {
        // libjpeg's file destination ends the write at the first short write, whose error
        // number nothing has touched since.
        if (systemError && file && err.pub.msg_code == JERR_FILE_WRITE) *systemError = errno;
        jpeg_destroy_compress(&cinfo);
        return Status::WriteFailed;
    }
    jpeg_create_compress(&cinfo);
    if (file)
        jpeg_stdio_dest(&cinfo, file);
    else
        jpeg_mem_dest(&cinfo, mem, memSize);
    cinfo.image_width = frame.width;
    cinfo.image_height = frame.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    float q = options.quality;
    if (!(q >= 0.0f)) q = 0.0f;
    if (q > 1.0f) q = 1.0f;
    jpeg_set_quality(&cinfo, int(q * 100.0f + 0.5f), TRUE);
    if (options.dotsPerInch > 0) {
        cinfo.density_unit = 1;
        cinfo.X_density = options.dotsPerInch;
        cinfo.Y_density = options.dotsPerInch;
    }
    jpeg_start_compress(&cinfo, TRUE);
    if (!options.iccProfile.empty())
        jpeg_write_icc_profile(&cinfo, options.iccProfile.data(), unsigned(options.iccProfile.size()));
    // JPEG keeps 8 bits and no alpha: other layouts are narrowed to blue-first 8-bit rows.
    const bool direct = frame.bitsPerSample == 8 && frame.channels == 3;
    row8.resize(size_t(frame.width) * 3);
    for (uint32_t y = 0; y < frame.height; ++y) {
        const uint8_t* src = frame.pixels + size_t(y) * frame.stride;
        JSAMPROW row;
        if (direct) {
            row = const_cast<JSAMPROW>(src);
        } else {
            for (uint32_t x = 0; x < frame.width; ++x) {
                if (frame.bitsPerSample == 8) {
                    const uint8_t* p = src + size_t(x) * frame.channels;
                    std::memcpy(&row8[x * 3], p, 3);
                } else {
                    const uint16_t* p = reinterpret_cast<const uint16_t*>(src) + size_t(x) * frame.channels;
                    row8[x * 3 + 0] = uint8_t(p[2] >> 8);
                    row8[x * 3 + 1] = uint8_t(p[1] >> 8);
                    row8[x * 3 + 2] = uint8_t(p[0] >> 8);
                }
            }
            row = row8.data();
        }
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return Status::Ok;
}

class JpegWriter : public ImageWriter {
public:
    Status write(const std::string& path, const FrameView& frame, const WriteOptions& options) override {
        FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) {
            noteSystemError(errno);
            return Status::CannotOpen;
        }
        int error = 0;
        Status s = compress(frame, options, f, nullptr, nullptr, &error);
        if (error) noteSystemError(error);
        // The last buffered bytes reach the file in the close.
        if (std::fclose(f) != 0 && s == Status::Ok) {
            noteSystemError(errno);
            s = Status::WriteFailed;
        }
        return s;
    }
};

}  // namespace

std::unique_ptr<ImageReader> makeJpegReader(const uint8_t* data, size_t size) {
    return std::make_unique<JpegReader>(data, size);
}
std::unique_ptr<ImageWriter> makeJpegWriter() {
    return std::make_unique<JpegWriter>();
}

Status encodeJpegMemory(const FrameView& frame, float quality, std::vector<uint8_t>& out) {
    out.clear();
    unsigned char* mem = nullptr;
    unsigned long memSize = 0;
    WriteOptions options;
    options.quality = quality;
    Status s = compress(frame, options, nullptr, &mem, &memSize);
    if (s == Status::Ok && mem) out.assign(mem, mem + memSize);
    std::free(mem);
    return s;
}

}  // namespace vmsys::codecs
