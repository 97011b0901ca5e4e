#include "vmsys/codecs.h"
#include "vmsys/metadata.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

// libjpeg's header needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

namespace vc = vmsys::codecs;

namespace {

std::string tempPath(const std::string& name) {
    return ::testing::TempDir() + "/codecs_" + name;
}

// A frame whose samples differ per position and channel, so that swaps and row
// mix-ups show.
vc::Frame pattern(uint32_t w, uint32_t h, int channels, int bits) {
    vc::Frame f;
    f.width = w;
    f.height = h;
    f.channels = channels;
    f.bitsPerSample = bits;
    f.pixels.resize(f.stride() * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                const uint32_t v = (x * 37 + y * 11 + uint32_t(c) * 71) & 0xFF;
                const size_t i = (size_t(y) * w + x) * channels + c;
                if (bits == 8)
                    f.pixels[i] = uint8_t(v);
                else
                    reinterpret_cast<uint16_t*>(f.pixels.data())[i] = uint16_t(v * 257 + c);
            }
    return f;
}

// Smooth content for the lossy round trip.
vc::Frame smooth(uint32_t w, uint32_t h) {
    vc::Frame f;
    f.width = w;
    f.height = h;
    f.pixels.resize(f.stride() * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            uint8_t* p = &f.pixels[(size_t(y) * w + x) * 3];
            p[0] = uint8_t(x * 255 / w);
            p[1] = uint8_t(y * 255 / h);
            p[2] = 200;
        }
    return f;
}

vc::FrameView view(const vc::Frame& f) {
    return vc::FrameView{f.width, f.height, f.channels, f.bitsPerSample, f.stride(), f.pixels.data()};
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::vector<uint8_t> b;
    vc::readWholeFile(path, b);
    return b;
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& b) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(b.data(), 1, b.size(), f);
    std::fclose(f);
}

TEST(CodecRoundTrip, LosslessFormatsKeepEverySample) {
    struct Case {
        vc::ContainerFormat format;
        const char* ext;
        int channels;
        int bits;
    };
    const Case cases[] = {
        {vc::ContainerFormat::Png, "png", 3, 8},   {vc::ContainerFormat::Png, "png", 4, 8},
        {vc::ContainerFormat::Png, "png", 3, 16},  {vc::ContainerFormat::Png, "png", 4, 16},
        {vc::ContainerFormat::Tiff, "tif", 3, 8},  {vc::ContainerFormat::Tiff, "tif", 4, 8},
        {vc::ContainerFormat::Tiff, "tif", 3, 16}, {vc::ContainerFormat::Tiff, "tif", 4, 16},
        {vc::ContainerFormat::Bmp, "bmp", 3, 8},   {vc::ContainerFormat::Bmp, "bmp", 4, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.ext) + " " + std::to_string(c.channels) + "x" + std::to_string(c.bits));
        // Odd width: BMP rows are padded, TIFF strips are not.
        const vc::Frame src = pattern(13, 7, c.channels, c.bits);
        const std::string path = tempPath(std::string("rt.") + c.ext);
        ASSERT_EQ(vc::encodeFile(path, c.format, view(src), {}), vc::Status::Ok);
        vc::Frame back;
        vc::ImageInfo info;
        ASSERT_EQ(vc::decodeFile(path, back, &info), vc::Status::Ok);
        EXPECT_EQ(info.format, c.format);
        EXPECT_EQ(back.width, src.width);
        EXPECT_EQ(back.height, src.height);
        EXPECT_EQ(back.channels, src.channels);
        EXPECT_EQ(back.bitsPerSample, src.bitsPerSample);
        EXPECT_EQ(back.pixels, src.pixels);
    }
}

TEST(CodecRoundTrip, JpegIsCloseAndBlueFirst) {
    const vc::Frame src = smooth(64, 48);
    const std::string path = tempPath("rt.jpg");
    vc::WriteOptions opts;
    opts.quality = 0.95f;
    ASSERT_EQ(vc::encodeFile(path, vc::ContainerFormat::Jpeg, view(src), opts), vc::Status::Ok);
    vc::Frame back;
    ASSERT_EQ(vc::decodeFile(path, back), vc::Status::Ok);
    ASSERT_EQ(back.pixels.size(), src.pixels.size());
    int worst = 0;
    for (size_t i = 0; i < src.pixels.size(); ++i)
        worst = std::max(worst, std::abs(int(src.pixels[i]) - back.pixels[i]));
    EXPECT_LE(worst, 12);
    EXPECT_NEAR(back.pixels[2], 200, 6);  // red stays third
}

TEST(CodecRoundTrip, JpegDecodesAtAReducedScaleOnlyAsFarAsAsked) {
    const std::string path = tempPath("scaled.jpg");
    ASSERT_EQ(vc::encodeFile(path, vc::ContainerFormat::Jpeg, view(smooth(64, 48)), {}), vc::Status::Ok);
    const std::vector<uint8_t> bytes = fileBytes(path);
    struct Case {
        uint32_t longSide, w, h;
    };
    const Case cases[] = {{0, 64, 48}, {64, 64, 48}, {40, 64, 48}, {32, 32, 24}, {16, 16, 12}, {1, 8, 6}};
    for (const Case& c : cases) {
        vc::Frame f;
        vc::ImageInfo info;
        ASSERT_EQ(vc::decodeMemory(bytes.data(), bytes.size(), f, &info, c.longSide), vc::Status::Ok);
        EXPECT_EQ(f.width, c.w) << c.longSide;
        EXPECT_EQ(f.height, c.h) << c.longSide;
        EXPECT_EQ(info.width, 64u) << c.longSide;
    }
}

TEST(CodecRoundTrip, ColourProfilesTravelInJpegAndTiff) {
    // 100000 bytes do not fit one JPEG marker segment: the profile is split on writing
    // and joined again on reading.
    std::vector<uint8_t> icc(100000);
    for (size_t i = 0; i < icc.size(); ++i) icc[i] = uint8_t(i * 7);
    for (auto [format, ext] :
         {std::pair{vc::ContainerFormat::Jpeg, "jpg"}, std::pair{vc::ContainerFormat::Tiff, "tif"}}) {
        const std::string path = tempPath(std::string("icc.") + ext);
        vc::WriteOptions opts;
        opts.iccProfile = icc;
        ASSERT_EQ(vc::encodeFile(path, format, view(smooth(16, 16)), opts), vc::Status::Ok);
        vc::Frame back;
        ASSERT_EQ(vc::decodeFile(path, back), vc::Status::Ok) << ext;
        EXPECT_EQ(back.iccProfile, icc) << ext;
    }
    // libpng checks a profile's header; one it refuses is left out rather than
    // failing the whole file.
    const std::string png = tempPath("icc.png");
    vc::WriteOptions opts;
    opts.iccProfile = icc;
    ASSERT_EQ(vc::encodeFile(png, vc::ContainerFormat::Png, view(smooth(16, 16)), opts), vc::Status::Ok);
    vc::Frame back;
    ASSERT_EQ(vc::decodeFile(png, back), vc::Status::Ok);
    EXPECT_TRUE(back.iccProfile.empty());
}

// --- refused layouts ---------------------------------------------------------------

std::string writePng(const std::string& name, int colourType, int bits, uint32_t w = 4, uint32_t h = 4) {
    const std::string path = tempPath(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, bits, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_color palette[2] = {{0, 0, 0}, {255, 255, 255}};
    if (colourType == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(png, info, palette, 2);
    png_write_info(png, info);
    std::vector<uint8_t> row(w * 8, 1);
    for (uint32_t y = 0; y < h; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return path;
}

std::string writeJpeg(const std::string& name, J_COLOR_SPACE space, int components) {
    const std::string path = tempPath(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = 8;
    cinfo.image_height = 8;
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(8 * components, 100);
    JSAMPROW r = row.data();
    for (int y = 0; y < 8; ++y) jpeg_write_scanlines(&cinfo, &r, 1);
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
    return path;
}

std::string writeTiff(const std::string& name, uint16_t photometric, uint16_t spp, uint16_t bps,
                      uint16_t format, uint32_t w = 4, uint32_t h = 4, bool withData = true) {
    const std::string path = tempPath(name);
    TIFF* t = TIFFOpen(path.c_str(), "w");
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
    TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 1);
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::vector<uint16_t> map(size_t(1) << bps, 0);
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data(), map.data());
    }
    if (withData) {
        std::vector<uint8_t> row(size_t(w) * spp * bps / 8 + 8, 3);
        for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, row.data(), y, 0);
    } else {  // only the first row: the header still claims the whole size
        std::vector<uint8_t> row(size_t(w) * spp * bps / 8, 3);
        TIFFWriteScanline(t, row.data(), 0, 0);
    }
    TIFFClose(t);
    return path;
}

std::vector<uint8_t> bmpHeader(int32_t w, int32_t h, uint16_t bits, uint32_t compression) {
    std::vector<uint8_t> b(54, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(10, 54);
    put32(14, 40);
    put32(18, uint32_t(w));
    put32(22, uint32_t(h));
    b[26] = 1;
    b[28] = uint8_t(bits);
    put32(30, compression);
    return b;
}

TEST(CodecRefusals, LayoutsOutsideTheAcceptedTableFailCleanly) {
    struct Case {
        const char* name;
        std::string path;
    };
    std::vector<uint8_t> paletteBmp = bmpHeader(4, 4, 8, 0);
    paletteBmp.resize(54 + 1024 + 16, 0);
    writeBytes(tempPath("pal.bmp"), paletteBmp);
    std::vector<uint8_t> rgb16Bmp = bmpHeader(4, 4, 16, 0);
    rgb16Bmp.resize(54 + 32, 0);
    writeBytes(tempPath("555.bmp"), rgb16Bmp);
    // A 12-bit JPEG: the extended frame header of an 8-bit file given 12-bit precision.
    {
        std::vector<uint8_t> b = fileBytes(writeJpeg("eight.jpg", JCS_RGB, 3));
        for (size_t i = 2; i + 4 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] == 0xC0) {
                b[i + 1] = 0xC1;
                b[i + 4] = 12;
                break;
            }
        writeBytes(tempPath("twelve.jpg"), b);
    }
    const Case cases[] = {
        {"12-bit jpeg", tempPath("twelve.jpg")},
        {"12-bit tiff", writeTiff("twelve.tif", PHOTOMETRIC_RGB, 3, 12, SAMPLEFORMAT_UINT)},
        {"grey png", writePng("grey.png", PNG_COLOR_TYPE_GRAY, 8)},
        {"grey+alpha png", writePng("greya.png", PNG_COLOR_TYPE_GRAY_ALPHA, 8)},
        {"palette png", writePng("pal.png", PNG_COLOR_TYPE_PALETTE, 8)},
        {"grey jpeg", writeJpeg("grey.jpg", JCS_GRAYSCALE, 1)},
        {"cmyk jpeg", writeJpeg("cmyk.jpg", JCS_CMYK, 4)},
        {"grey tiff", writeTiff("grey.tif", PHOTOMETRIC_MINISBLACK, 1, 8, SAMPLEFORMAT_UINT)},
        {"palette tiff", writeTiff("pal.tif", PHOTOMETRIC_PALETTE, 1, 8, SAMPLEFORMAT_UINT)},
        {"cmyk tiff", writeTiff("cmyk.tif", PHOTOMETRIC_SEPARATED, 4, 8, SAMPLEFORMAT_UINT)},
        {"float tiff", writeTiff("float.tif", PHOTOMETRIC_RGB, 3, 32, SAMPLEFORMAT_IEEEFP)},
        {"palette bmp", tempPath("pal.bmp")},
        {"16-bit bmp", tempPath("555.bmp")},
    };
    for (const Case& c : cases) {
        vc::Frame frame;
        EXPECT_EQ(vc::decodeFile(c.path, frame), vc::Status::Unsupported) << c.name;
        EXPECT_TRUE(frame.pixels.empty()) << c.name;
    }
}

// --- damaged input -------------------------------------------------------------------

uint32_t crc32(const uint8_t* p, size_t n) {
    uint32_t c = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
    }
    return ~c;
}

void putBe32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}

TEST(CodecDamage, TruncatedAndCorruptFilesFailWithoutACrash) {
    struct Source {
        vc::ContainerFormat format;
        const char* ext;
    };
    const Source sources[] = {{vc::ContainerFormat::Jpeg, "jpg"},
                              {vc::ContainerFormat::Png, "png"},
                              {vc::ContainerFormat::Tiff, "tif"},
                              {vc::ContainerFormat::Bmp, "bmp"}};
    for (const Source& s : sources) {
        const std::string path = tempPath(std::string("whole.") + s.ext);
        ASSERT_EQ(vc::encodeFile(path, s.format, view(smooth(40, 30)), {}), vc::Status::Ok);
        const std::vector<uint8_t> whole = fileBytes(path);
        for (double keep : {0.02, 0.3, 0.6, 0.9}) {
            std::vector<uint8_t> cut(whole.begin(), whole.begin() + long(whole.size() * keep));
            vc::Frame frame;
            const vc::Status st = vc::decodeMemory(cut.data(), cut.size(), frame);
            EXPECT_NE(st, vc::Status::Ok) << s.ext << " cut at " << keep;
            EXPECT_TRUE(frame.pixels.empty());
        }
        // Everything after the signature overwritten.
        std::vector<uint8_t> junk = whole;
        for (size_t i = 4; i < junk.size(); ++i) junk[i] = uint8_t(i * 131 + 7);
        vc::Frame frame;
        EXPECT_NE(vc::decodeMemory(junk.data(), junk.size(), frame), vc::Status::Ok) << s.ext << " junk";
    }
}

TEST(CodecDamage, HeadersClaimingEnormousSizesAreRefusedBeforeAllocation) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    {  // JPEG: patch the frame header to 65000 x 65000
        const std::string path = tempPath("big.jpg");
        ASSERT_EQ(vc::encodeFile(path, vc::ContainerFormat::Jpeg, view(smooth(16, 16)), {}), vc::Status::Ok);
        std::vector<uint8_t> b = fileBytes(path);
        for (size_t i = 2; i + 9 < b.size(); ++i)
            if (b[i] == 0xFF && b[i + 1] == 0xC0) {
                b[i + 5] = b[i + 7] = 0xFD;
                b[i + 6] = b[i + 8] = 0xE8;
                break;
            }
        cases.push_back({"jpeg 65000^2", b});
    }
    {  // PNG: IHDR of 100000 x 100000 with a valid checksum
        const std::string path = tempPath("big.png");
        ASSERT_EQ(vc::encodeFile(path, vc::ContainerFormat::Png, view(smooth(16, 16)), {}), vc::Status::Ok);
        std::vector<uint8_t> b = fileBytes(path);
        putBe32(b, 16, 100000);
        putBe32(b, 20, 100000);
        putBe32(b, 29, crc32(&b[12], 17));
        cases.push_back({"png 100000^2", b});
    }
    cases.push_back({"tiff 70000^2", fileBytes(writeTiff("big.tif", PHOTOMETRIC_RGB, 3, 16, SAMPLEFORMAT_UINT,
                                                         70000, 70000, false))});
    {
        std::vector<uint8_t> b = bmpHeader(60000, -60000, 24, 0);
        b.resize(200, 0);
        cases.push_back({"bmp 60000^2", b});
    }
    for (const Case& c : cases) {
        vc::Frame frame;
        vc::ImageInfo info;
        EXPECT_EQ(vc::decodeMemory(c.bytes.data(), c.bytes.size(), frame, &info), vc::Status::TooLarge)
            << c.name;
        EXPECT_TRUE(frame.pixels.empty()) << c.name;
    }
}

// A JPEG of the smooth 16 x 16 frame: baseline, progressive by libjpeg's own script, or
// progressive through `scans` (the coefficient bands one at a time, refined bit by bit).
std::vector<uint8_t> jpegBytes(bool progressive, const std::vector<jpeg_scan_info>& scans = {}) {
    const vc::Frame f = smooth(16, 16);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = f.width;
    cinfo.image_height = f.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    if (progressive) jpeg_simple_progression(&cinfo);
    if (!scans.empty()) {
        cinfo.scan_info = scans.data();
        cinfo.num_scans = static_cast<int>(scans.size());
    }
    jpeg_start_compress(&cinfo, TRUE);
    for (uint32_t y = 0; y < f.height; ++y) {
        JSAMPROW row = const_cast<uint8_t*>(f.pixels.data() + size_t(y) * f.stride());
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// Sets the size in the first frame header (baseline or progressive) of a JPEG.
std::vector<uint8_t> withJpegSize(std::vector<uint8_t> b, uint16_t w, uint16_t h) {
    for (size_t i = 2; i + 9 < b.size(); ++i)
        if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
            b[i + 5] = uint8_t(h >> 8), b[i + 6] = uint8_t(h);
            b[i + 7] = uint8_t(w >> 8), b[i + 8] = uint8_t(w);
            break;
        }
    return b;
}

struct ChildDecode {
    bool finished = false;
    vc::Status status = vc::Status::Ok;
    long peakKiB = 0;
};

// Decodes in a child process, so that its peak memory is its own.
ChildDecode decodeInChild(const std::vector<uint8_t>& bytes) {
    ChildDecode result;
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(300);  // a decode that never ends fails the case instead of holding the suite
        vc::Frame frame;
        _exit(static_cast<int>(vc::decodeMemory(bytes.data(), bytes.size(), frame)));
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return result;
    result.finished = WIFEXITED(status);
    result.status = static_cast<vc::Status>(WEXITSTATUS(status));
    result.peakKiB = usage.ru_maxrss;
    return result;
}

// Small files that declare photos above the pixel limit, or a progressive file of
// thousands of scans, are refused before any pixel is decoded; the same kinds of file
// within the limits still decode. Each refusal stays far below the memory a decode of
// the declared size needs (several GB).
TEST(CodecLimits, DecompressionBombsAreRefusedFromTheHeader) {
    std::vector<jpeg_scan_info> manyScans;
    manyScans.push_back(jpeg_scan_info{3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k) {
            manyScans.push_back(jpeg_scan_info{1, {c, 0, 0, 0}, k, k, 0, 9});
            for (int al = 8; al >= 0; --al)
                manyScans.push_back(jpeg_scan_info{1, {c, 0, 0, 0}, k, k, al + 1, al});
        }
    std::vector<uint8_t> png = fileBytes(writePng("bomb.png", PNG_COLOR_TYPE_RGB, 8));
    putBe32(png, 16, 20000);
    putBe32(png, 20, 20000);
    putBe32(png, 29, crc32(&png[12], 17));
    std::vector<uint8_t> bmp = bmpHeader(20000, 20000, 24, 0);
    bmp.resize(200, 0);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        vc::Status expected;
    };
    const Case cases[] = {
        {"baseline JPEG of 26000 x 27000", withJpegSize(jpegBytes(false), 26000, 27000),
         vc::Status::TooLarge},
        {"progressive JPEG of 26000 x 27000", withJpegSize(jpegBytes(true), 26000, 27000),
         vc::Status::TooLarge},
        {"progressive JPEG of 16 x 16 in 1891 scans", jpegBytes(true, manyScans), vc::Status::TooLarge},
        {"PNG of 20000 x 20000", png, vc::Status::TooLarge},
        {"TIFF of 20000 x 20000",
         fileBytes(writeTiff("bomb.tif", PHOTOMETRIC_RGB, 3, 8, SAMPLEFORMAT_UINT, 20000, 20000, false)),
         vc::Status::TooLarge},
        {"BMP of 20000 x 20000", bmp, vc::Status::TooLarge},
        {"progressive JPEG of 16 x 16", jpegBytes(true), vc::Status::Ok},
        {"baseline JPEG of 16 x 16", jpegBytes(false), vc::Status::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_LT(c.bytes.size(), 1000000u);  // small files: the strip table of the TIFF is the largest
        const ChildDecode d = decodeInChild(c.bytes);
        ASSERT_TRUE(d.finished);
        EXPECT_EQ(d.status, c.expected) << vc::statusText(d.status);
        EXPECT_LT(d.peakKiB, 100 * 1024) << "peak memory of the decode";
        ::testing::Test::RecordProperty(c.name, static_cast<int>(d.peakKiB));
    }
    // At the limit itself a header is accepted; one pixel more is refused.
    EXPECT_TRUE(vc::withinPixelLimit(20000, 12500));
    EXPECT_FALSE(vc::withinPixelLimit(20000, 12501));
    EXPECT_FALSE(vc::withinPixelLimit(0xFFFFFFFFu, 0xFFFFFFFFu));
}

TEST(CodecDamage, UnreadableAndUnknownFiles) {
    vc::Frame frame;
    EXPECT_EQ(vc::decodeFile("/nonexistent/x.jpg", frame), vc::Status::CannotOpen);
    EXPECT_EQ(vc::decodeFile(::testing::TempDir(), frame), vc::Status::CannotOpen);  // a folder
    const std::vector<uint8_t> text = {'h', 'e', 'l', 'l', 'o'};
    EXPECT_EQ(vc::decodeMemory(text.data(), text.size(), frame), vc::Status::NotRecognised);
    EXPECT_EQ(vc::decodeMemory(nullptr, 0, frame), vc::Status::NotRecognised);
}

TEST(CodecLimits, BufferSizesAreCheckedIn64Bits) {
    struct Case {
        uint64_t w, h, bpp, expect;
    };
    const Case cases[] = {
        {4000, 3000, 3, 36000000},
        {65536, 65536, 3, 0},  // wraps to a small number in 32 bits
        {70000, 70000, 6, 0},
        {0x7FFFFFFF, 1, 1, 0x7FFFFFFF},
        {0x80000000u, 1, 1, 0},
        {46341, 46341, 1, 0},  // 2^31 + a little
        {0, 10, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vc::checkedFrameBytes(c.w, c.h, c.bpp), c.expect) << c.w << "x" << c.h << "x" << c.bpp;
}

TEST(CodecWriters, UnwritableTargetsReportFailure) {
    const vc::Frame f = smooth(8, 8);
    for (auto format : {vc::ContainerFormat::Jpeg, vc::ContainerFormat::Png, vc::ContainerFormat::Tiff,
                        vc::ContainerFormat::Bmp})
        EXPECT_NE(vc::encodeFile("/nonexistent/dir/out", format, view(f), {}), vc::Status::Ok);
    EXPECT_EQ(vc::encodeFile(tempPath("x.psd"), vc::ContainerFormat::Unknown, view(f), {}),
              vc::Status::Unsupported);
}

}  // namespace

namespace {

// The launch photo kept with the platform's tests (640 x 427, baseline, no restart
// markers), found through the source tree.
std::vector<uint8_t> rocketBytes() {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return fileBytes(std::string(source ? source : ".") + "/platform/core/tests/data/rocket.jpg");
}

// Where the first scan's entropy-coded data begins.
size_t scanDataStart(const std::vector<uint8_t>& b) {
    size_t i = 2;
    while (i + 4 <= b.size() && b[i] == 0xFF) {
        const size_t length = size_t(b[i + 2]) << 8 | b[i + 3];
        if (b[i + 1] == 0xDA) return i + 2 + length;
        i += 2 + length;
    }
    return 0;
}

// The rocket decoded and encoded again by libjpeg: progressive, or with a restart marker
// after every MCU row, or both.
std::vector<uint8_t> rocketReencoded(bool progressive, unsigned restartRows, bool arithmetic = false) {
    const std::vector<uint8_t> original = rocketBytes();
    vc::Frame f;
    EXPECT_EQ(vc::decodeMemory(original.data(), original.size(), f), vc::Status::Ok);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = f.width;
    cinfo.image_height = f.height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    if (progressive) jpeg_simple_progression(&cinfo);
    cinfo.restart_in_rows = int(restartRows);
    cinfo.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    for (uint32_t y = 0; y < f.height; ++y) {
        JSAMPROW row = f.pixels.data() + size_t(y) * f.stride();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

std::vector<uint8_t> withoutEnd(std::vector<uint8_t> b, size_t cut) {
    b.resize(b.size() - cut);
    return b;
}

// The scan headers of a progressive file, in order.
std::vector<size_t> scanHeaders(const std::vector<uint8_t>& b) {
    std::vector<size_t> at;
    for (size_t i = 2; i + 1 < b.size(); ++i)
        if (b[i] == 0xFF && b[i + 1] == 0xDA) at.push_back(i);
    return at;
}

struct ChildRun {
    bool finished = false;  // ended by itself, not by the alarm
    vc::Status status = vc::Status::Ok;
    long peakKiB = 0;
};

// Runs a decode in a child process: its peak memory is its own, and a decode that would
// wait for ever ends the child through its alarm and fails the case instead of holding
// the suite.
template <typename Fn>
ChildRun inChild(Fn decode) {
    ChildRun result;
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(120);
        _exit(static_cast<int>(decode()));
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return result;
    result.finished = WIFEXITED(status);
    result.status = static_cast<vc::Status>(WEXITSTATUS(status));
    result.peakKiB = usage.ru_maxrss;
    return result;
}

}  // namespace

// A pipe (standing for a file on a share that hangs) is never opened for waiting: only
// regular files are read; a pipe, a device or a folder is refused as a file of no known
// kind, at once.
TEST(CodecFiles, OnlyRegularFilesAreReadAndNothingIsWaitedOn) {
    const std::string fifo = tempPath("pipe.jpg");
    std::remove(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string photo = tempPath("regular.png");
    ASSERT_EQ(vc::encodeFile(photo, vc::ContainerFormat::Png, view(smooth(8, 8)), {}), vc::Status::Ok);
    const std::string link = tempPath("link.png");
    std::remove(link.c_str());
    ASSERT_EQ(symlink(photo.c_str(), link.c_str()), 0);
    const struct {
        const char* name;
        std::string path;
        vc::Status expected;
    } cases[] = {
        {"a pipe without a writer", fifo, vc::Status::CannotOpen},
        {"a character device", "/dev/zero", vc::Status::CannotOpen},
        {"a folder", ::testing::TempDir(), vc::Status::CannotOpen},
        {"a regular file", photo, vc::Status::Ok},
        {"a link to a regular file", link, vc::Status::Ok},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ChildRun run = inChild([&] {
            vc::Frame frame;
            return vc::decodeFile(c.path, frame);
        });
        ASSERT_TRUE(run.finished) << "the read waited";
        EXPECT_EQ(run.status, c.expected) << vc::statusText(run.status);
        // The shooting data are read by path as well, after the pixels.
        const ChildRun metadata = inChild([&] {
            vmsys::metadata::SourceMetadata md;
            return vmsys::metadata::readSourceMetadata(c.path, md) ? vc::Status::Ok : vc::Status::CannotOpen;
        });
        ASSERT_TRUE(metadata.finished) << "the metadata read waited";
        if (c.expected != vc::Status::Ok) {
            EXPECT_EQ(metadata.status, vc::Status::CannotOpen);
        }
    }
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(vc::readWholeFile(photo, bytes));
    const size_t size = bytes.size();
    EXPECT_FALSE(vc::readWholeFile(photo, bytes, size - 1)) << "past the caller's limit";
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(vc::readWholeFile(photo, bytes, size));
    std::remove(fifo.c_str());
    std::remove(link.c_str());
}

// Missing or scrambled scan data makes a damaged file, refused with its reason, never a
// photo with grey rows; a file that lacks nothing but its end marker has every row and
// opens with exactly the pixels of the whole file.
TEST(JpegDamage, CutOrCorruptScanDataIsRefusedAndAMissingEndMarkerIsNot) {
    const std::vector<uint8_t> rocket = rocketBytes();
    ASSERT_GT(rocket.size(), 100000u);
    const size_t scan = scanDataStart(rocket);
    ASSERT_GT(scan, 0u);
    std::vector<uint8_t> half(rocket.begin(), rocket.begin() + long(rocket.size() / 2));
    std::vector<uint8_t> halfWithEnd = half;
    halfWithEnd.push_back(0xFF);
    halfWithEnd.push_back(0xD9);
    // A marker in the middle of the scan data, where a camera's card lost a block.
    std::vector<uint8_t> strayMarker = rocket;
    const size_t middle = scan + (rocket.size() - scan) / 3;
    strayMarker[middle] = 0xFF;
    strayMarker[middle + 1] = 0xD3;
    // Two restart markers exchanged.
    std::vector<uint8_t> swapped = rocketReencoded(false, 1);  // NOLINT: a copy to damage
    {
        std::vector<size_t> restarts;
        for (size_t i = scanDataStart(swapped); i + 1 < swapped.size(); ++i)
            if (swapped[i] == 0xFF && swapped[i + 1] >= 0xD0 && swapped[i + 1] <= 0xD7) restarts.push_back(i);
        ASSERT_GT(restarts.size(), 10u);
        std::swap(swapped[restarts[4] + 1], swapped[restarts[5] + 1]);
    }
    // Bits that are no Huffman code: a run of ones through several blocks.
    std::vector<uint8_t> noCode = rocket;
    for (size_t i = middle; i < middle + 64; ++i) noCode[i] = (i % 2) ? 0xFE : 0xFF;
    // Eight bytes inverted inside the scan: the decoder goes on through codes that exist
    // but are not the writer's and stops short of the end marker, the rows after the
    // damage shifted sideways. (At some other places the inverted bits happen to fall
    // back into step and libjpeg says nothing; those cannot be told from a photo.)
    const auto inverted = [&](size_t at) {
        std::vector<uint8_t> b = rocket;
        for (size_t i = at; i < at + 8; ++i) b[i] = uint8_t(~b[i]);
        return b;
    };
    const size_t scanBytes = rocket.size() - scan;
    // Bytes a sloppy writer left between two markers of the header: the pixels are intact.
    std::vector<uint8_t> headerPadding = rocket;
    {
        const size_t afterFirst = 4 + (size_t(rocket[4]) << 8 | rocket[5]);
        ASSERT_LT(afterFirst, scan);
        ASSERT_EQ(rocket[afterFirst], 0xFF);
        headerPadding.insert(headerPadding.begin() + long(afterFirst), {0x00, 0x11, 0x22, 0x33});
    }
    const std::vector<uint8_t> progressive = rocketReencoded(true, 0);
    const std::vector<size_t> scans = scanHeaders(progressive);
    ASSERT_GE(scans.size(), 6u);
    const std::vector<uint8_t> firstScansOnly(progressive.begin(), progressive.begin() + long(scans[4]));
    const std::vector<uint8_t> restarts = rocketReencoded(false, 1);
    // Arithmetic coding reports no shortage of bits of its own.
    const std::vector<uint8_t> arithmetic = rocketReencoded(false, 0, true);
    std::vector<uint8_t> arithmeticHalf(arithmetic.begin(), arithmetic.begin() + long(arithmetic.size() / 2));
    const std::vector<uint8_t> narrow = [] {
        std::vector<uint8_t> b;
        EXPECT_EQ(vc::encodeJpegMemory(view(smooth(8, 600)), 0.9f, b), vc::Status::Ok);
        return b;
    }();

    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        const std::vector<uint8_t>* same;  // opens with the pixels of this file; null: refused
    } cases[] = {
        {"the first half with an end marker", halfWithEnd, nullptr},
        {"the first half", half, nullptr},
        {"a stray marker in the scan data", strayMarker, nullptr},
        {"restart markers out of order", swapped, nullptr},
        {"bits that are no code", noCode, nullptr},
        {"eight bytes inverted 6/40 into the scan", inverted(scan + scanBytes * 6 / 40), nullptr},
        {"eight bytes inverted 16/40 into the scan", inverted(scan + scanBytes * 16 / 40), nullptr},
        {"eight bytes inverted 33/40 into the scan", inverted(scan + scanBytes * 33 / 40), nullptr},
        {"stray bytes between two header markers", headerPadding, &rocket},
        {"a progressive file cut after four scans", firstScansOnly, nullptr},
        {"a progressive file cut inside its last scan", withoutEnd(progressive, 40), nullptr},
        {"without its end marker", withoutEnd(rocket, 2), &rocket},
        {"with half of its end marker", withoutEnd(rocket, 1), &rocket},
        {"a progressive file without its end marker", withoutEnd(progressive, 2), &progressive},
        {"a narrow photo without its end marker", withoutEnd(narrow, 2), &narrow},
        {"with restart markers, without its end marker", withoutEnd(restarts, 2), &restarts},
        {"arithmetic coding, the first half", arithmeticHalf, nullptr},
        {"arithmetic coding, without its end marker", withoutEnd(arithmetic, 2), &arithmetic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vc::Frame frame;
        const vc::Status st = vc::decodeMemory(c.bytes.data(), c.bytes.size(), frame);
        if (!c.same) {
            EXPECT_EQ(st, vc::Status::Corrupt) << vc::statusText(st);
            EXPECT_STREQ(vc::statusText(st), "damaged file");
            EXPECT_TRUE(frame.pixels.empty());
            continue;
        }
        ASSERT_EQ(st, vc::Status::Ok) << vc::statusText(st);
        vc::Frame whole;
        ASSERT_EQ(vc::decodeMemory(c.same->data(), c.same->size(), whole), vc::Status::Ok);
        ASSERT_EQ(frame.width, whole.width);
        ASSERT_EQ(frame.height, whole.height);
        EXPECT_EQ(std::memcmp(frame.pixels.data(), whole.pixels.data(), whole.stride() * whole.height), 0);
    }
}

// The rocket's frame header patched to 15800 x 15800 (within the pixel limit) declares
// far more blocks than its 112 KB can code: it is refused from the header, before the
// 750 MB frame exists, in a child whose peak memory shows it.
TEST(JpegDamage, AHeaderDeclaringMoreThanTheDataHoldsIsRefusedBeforeAllocation) {
    const std::vector<uint8_t> patched = withJpegSize(rocketBytes(), 15800, 15800);
    ASSERT_TRUE(vc::withinPixelLimit(15800, 15800));
    const ChildRun run = inChild([&] {
        vc::Frame frame;
        vc::ImageInfo info;
        const vc::Status st = vc::decodeMemory(patched.data(), patched.size(), frame, &info);
        return info.width == 15800 ? st : vc::Status::Ok;
    });
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, vc::Status::Corrupt) << vc::statusText(run.status);
    EXPECT_LT(run.peakKiB, 100 * 1024) << "peak memory of the refusal";
    ::testing::Test::RecordProperty("peakKiB", static_cast<int>(run.peakKiB));
}

// libpng's 57-byte files of one text, calibration or palette-suggestion chunk that
// declares a gigabyte: refused as damaged without that gigabyte being had (libpng clears
// what it allocates for a chunk, so the cost shows in the child's peak memory).
TEST(PngDamage, AChunkDeclaringAGigabyteIsRefusedWithoutItsMemory) {
    const std::string path = tempPath("tiny.png");
    ASSERT_EQ(vc::encodeFile(path, vc::ContainerFormat::Png, view(smooth(1, 1)), {}), vc::Status::Ok);
    const std::vector<uint8_t> tiny = fileBytes(path);
    for (const char* type : {"iTXt", "tEXt", "zTXt", "pCAL", "sCAL", "sPLT"}) {
        SCOPED_TRACE(type);
        std::vector<uint8_t> b(tiny.begin(), tiny.begin() + 33);  // signature and header
        b.resize(b.size() + 8, 0);
        putBe32(b, 33, 1u << 30);
        std::memcpy(&b[37], type, 4);
        const char text[] = "Comment\0AAAAAAAA";
        b.insert(b.end(), text, text + 16);
        ASSERT_EQ(b.size(), 57u);
        const ChildRun run = inChild([&] {
            vc::Frame frame;
            return vc::decodeMemory(b.data(), b.size(), frame);
        });
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.status, vc::Status::Corrupt) << vc::statusText(run.status);
        EXPECT_LT(run.peakKiB, 100 * 1024) << "peak memory of the refusal";
        ::testing::Test::RecordProperty(type, static_cast<int>(run.peakKiB));
    }
}

// Every row is in the file: a PNG cut inside its end chunk opens with all its pixels; one
// cut inside its pixel data does not.
TEST(PngDamage, AFileMissingOnlyWhatFollowsItsRowsOpens) {
    const vc::Frame original = pattern(37, 23, 3, 8);
    const std::string path = tempPath("rows.png");
    ASSERT_EQ(vc::encodeFile(path, vc::ContainerFormat::Png, view(original), {}), vc::Status::Ok);
    const std::vector<uint8_t> whole = fileBytes(path);
    for (size_t cut : {size_t(1), size_t(4), size_t(12)}) {
        SCOPED_TRACE(cut);
        const std::vector<uint8_t> b = withoutEnd(whole, cut);
        vc::Frame frame;
        ASSERT_EQ(vc::decodeMemory(b.data(), b.size(), frame), vc::Status::Ok);
        EXPECT_EQ(std::memcmp(frame.pixels.data(), original.pixels.data(), original.stride() * original.height), 0);
    }
    const std::vector<uint8_t> b = withoutEnd(whole, 40);
    vc::Frame frame;
    EXPECT_EQ(vc::decodeMemory(b.data(), b.size(), frame), vc::Status::Corrupt);
}
