// Skin smoothing on real photos: the stage on three portraits at several levels and modes,
// with before/after images, 3x cheek crops and the skin mask written to the build tree for a
// look. The checks here are the ones a photo can support: chroma untouched, the background
// corner untouched, the cheek smoother, stronger levels changing more.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "retouchkit/skin_classifier.h"
#include "retouchkit/skin_smoothing.h"
#include "skin_test_support.h"
#include "vmsys/codecs.h"
#include "vm_test_data.h"

using namespace vmrk;
using skintest::OwnedImage;

namespace {

// Positions are in pixels of the full-size photo. The test uses them as they stand for the cheek
// area, while recordFor scales them to the analysis size before they reach the stage.
struct Photo {
    const char* file;
    double faceX, faceY, faceSide;     // face square in photo pixels
    double eyeLx, eyeLy, eyeRx, eyeRy; // eye centres (image left, image right)
};

// Face squares and eye centres from the face bundle's labels (photos.tsv, and for the
// astronaut its face record's source square with the landmark eye means).
const Photo kPhotos[] = {
    {"astronaut_skin.jpg", 179.8, 70.1, 88.5, 203.2, 101.4, 245.9, 103.7},
    {"portrait_frontal_can003.jpg", 71.2, 172.1, 336.2, 174.8, 295.5, 304.0, 295.2},
    {"portrait_halfprofile_lon003.jpg", 145.6, 212.2, 240.1, 224.6, 300.8, 304.4, 299.7},
};

std::string sourceDir() {
    const char* s = std::getenv("VM_SOURCE_DIR");
    return s ? s : ".";
}
// Only the last directory level is created, so the build directory itself must already exist. The
// result of mkdir is not looked at, which lets a second run reuse the directory.
std::string outputDir() {
    const char* b = std::getenv("VM_BINARY_DIR");
    std::string d = std::string(b ? b : ".") + "/retouch_skin_photos";
    ::mkdir(d.c_str(), 0755);
    return d;
}

// Full-range BT.601 in 16.16 fixed point, chroma averaged over each 2 x 2 block.
bool loadPlanar420(const std::string& path, OwnedImage& out) {
    vmsys::codecs::Frame f;
    // px below reads one byte per sample, so any other sample depth is refused here along with
    // files that fail to decode.
    if (vmsys::codecs::decodeFile(path, f) != vmsys::codecs::Status::Ok || f.bitsPerSample != 8) return false;
    // Clearing the lowest bit drops an odd last column or row, so every 2 x 2 chroma block has its
    // four pixels. A width of 301 becomes 300.
    const int w = int(f.width) & ~1, h = int(f.height) & ~1;
    out.make(0x30200001, w, h);
    auto px = [&](int x, int y, int c) { return int(f.pixels[size_t(y) * f.stride() + size_t(x) * f.channels + c]); };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const int B = px(x, y, 0), G = px(x, y, 1), R = px(x, y, 2);
            // The three weights add up to 65536, so a grey pixel keeps its value exactly and the
            // result stays within 0 to 255 without a clamp.
            out.luma(x, y) = uint8_t((19595 * R + 38470 * G + 7471 * B + 32768) >> 16);
        }
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            int cb = 0, cr = 0;
            // Bit 0 of k picks the column and bit 1 the row, which walks the four pixels of the
            // block.
            for (int k = 0; k < 4; ++k) {
                const int B = px(x + (k & 1), y + (k >> 1), 0), G = px(x + (k & 1), y + (k >> 1), 1),
                          R = px(x + (k & 1), y + (k >> 1), 2);
                // The weights of each chroma sum add up to zero, so a grey pixel gives exactly
                // 128. The offset of 128 is added once per pixel and the division by 4 comes after
                // the loop.
                cb += (-11059 * R - 21709 * G + 32768 * B) + (128 << 16);
                cr += (32768 * R - 27439 * G - 5329 * B) + (128 << 16);
            }
            // The clamp matters at the top end: four pure blue pixels average to 16744448, and
            // with 32768 added the shift gives 256, which would wrap to 0 in a byte.
            out.row(1, y / 2)[x / 2] = uint8_t(std::clamp((cb / 4 + 32768) >> 16, 0, 255));
            out.row(2, y / 2)[x / 2] = uint8_t(std::clamp((cr / 4 + 32768) >> 16, 0, 255));
        }
    return true;
}

// Writes the whole image when w is negative, otherwise the crop at (x0, y0). Coordinates are not
// clamped, so a crop must lie inside the image.
void savePng(const std::string& path, OwnedImage& img, int x0 = 0, int y0 = 0, int w = -1, int h = -1, int zoom = 1) {
    if (w < 0) w = int(img.d.width), h = int(img.d.height);
    std::vector<uint8_t> rgb(size_t(w) * zoom * h * zoom * 3);
    for (int y = 0; y < h * zoom; ++y)
        for (int x = 0; x < w * zoom; ++x) {
            // Integer division repeats each source pixel as a zoom x zoom square, so the enlarged
            // crops show real pixel values with no interpolation. At zoom 3, output columns 0 to 2
            // all read column x0.
            const int sx = x0 + x / zoom, sy = y0 + y / zoom;
            const int Y = img.luma(sx, sy), cb = img.row(1, sy / 2)[sx / 2] - 128, cr = img.row(2, sy / 2)[sx / 2] - 128;
            uint8_t* p = &rgb[(size_t(y) * w * zoom + x) * 3];
            // Inverse of the conversion in loadPlanar420, written in the same blue, green, red
            // byte order. The added 32768 rounds, and chroma of 128 leaves all three channels
            // equal to the luma.
            p[2] = uint8_t(std::clamp(Y + ((91881 * cr + 32768) >> 16), 0, 255));
            p[1] = uint8_t(std::clamp(Y - ((22554 * cb + 46802 * cr + 32768) >> 16), 0, 255));
            p[0] = uint8_t(std::clamp(Y + ((116130 * cb + 32768) >> 16), 0, 255));
        }
    vmsys::codecs::FrameView v;
    v.width = uint32_t(w * zoom), v.height = uint32_t(h * zoom), v.channels = 3, v.bitsPerSample = 8;
    v.stride = size_t(w) * zoom * 3, v.pixels = rgb.data();
    EXPECT_EQ(vmsys::codecs::encodeFile(path, vmsys::codecs::ContainerFormat::Png, v, {}), vmsys::codecs::Status::Ok);
}

void saveGreyPng(const std::string& path, const ImageDescriptor& g) {
    std::vector<uint8_t> rgb(size_t(g.width) * g.height * 3);
    for (uint32_t y = 0; y < g.height; ++y)
        for (uint32_t x = 0; x < g.width; ++x) {
            const uint8_t v = g.planes[0].data[size_t(y) * g.planes[0].stride + x];
            // A mask value of 1 would look the same as the black of 0 in the picture, so it is
            // lifted to 100. Only the saved picture is changed, not the mask.
            const uint8_t shown = v == 254 ? 255 : v == 1 ? 100 : v;  // weak skin shown mid grey
            std::memset(&rgb[(size_t(y) * g.width + x) * 3], shown, 3);
        }
    vmsys::codecs::FrameView v;
    v.width = g.width, v.height = g.height, v.channels = 3, v.bitsPerSample = 8, v.stride = size_t(g.width) * 3;
    v.pixels = rgb.data();
    EXPECT_EQ(vmsys::codecs::encodeFile(path, vmsys::codecs::ContainerFormat::Png, v, {}), vmsys::codecs::Status::Ok);
}

// Builds by hand the face record the stage works from. It reads the sizes in core.format, so
// setupApplyFormat must have run on this core first; in an empty core the divisors would be zero.
FaceWorkRecord recordFor(const Photo& p, const RetouchCore& core) {
    FaceWorkRecord r{};
    r.entry.size = 104;
    // One factor, taken from the widths, serves both axes.
    const double fa = double(core.format.analysisWidth) / core.format.imageWidth;
    auto A = [&](double v) { return int32_t(std::lround(v * fa)); };
    r.entry.faceRect = {A(p.faceX), A(p.faceY), A(p.faceSide), A(p.faceSide)};
    // The eye boxes are squares of 0.22 of the face side, centred on the labelled eyes. With a
    // factor of 1, the astronaut's side of 88.5 gives e = 19, and the eye at x = 203.2 gives a box
    // starting at 203 - 9 = 194.
    const int32_t e = A(p.faceSide * 0.22);
    r.entry.eyeBox0 = {A(p.eyeLx) - e / 2, A(p.eyeLy) - e / 2, e, e};
    r.entry.eyeBox1 = {A(p.eyeRx) - e / 2, A(p.eyeRy) - e / 2, e, e};
    r.stageFlag = 1;
    r.shapeOk = 1;
    // Ratio of small to analysis size with 10 fraction bits, rounded down. A ratio of 100 to 300
    // becomes 341, and a coordinate of 300 then maps to 99 rather than 100.
    const uint32_t sx = core.format.smallWidth * 1024 / core.format.analysisWidth;
    const uint32_t sy = core.format.smallHeight * 1024 / core.format.analysisHeight;
    const KitRect& f = r.entry.faceRect;
    // The products are unsigned, so the face rectangle must not have negative coordinates; they
    // would wrap to large positive values.
    r.smallRect = {int32_t(f.x * sx >> 10), int32_t(f.y * sy >> 10), int32_t(f.width * sx >> 10), int32_t(f.height * sy >> 10)};
    return r;
}

// Standard deviation of the luma, from the mean of the squares less the square of the mean. x1 and
// y1 are exclusive, and the area must hold at least one pixel because n is the divisor.
double sigma(OwnedImage& img, int x0, int y0, int x1, int y1) {
    double s = 0, q = 0;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) s += img.luma(x, y), q += double(img.luma(x, y)) * img.luma(x, y), ++n;
    return std::sqrt(q / n - (s / n) * (s / n));
}

}  // namespace

// For each photo, checks the skin mask by itself first, then runs the whole stage for three modes
// at three rising levels, each run on a new copy of the photo with its own allocator, core and
// pass.
TEST(retouch_skin_photos, PortraitsAreSmoothedOnTheSkinOnly) {
    const std::string out = outputDir();
    for (const Photo& p : kPhotos) {
        OwnedImage original;
        ASSERT_TRUE(loadPlanar420(sourceDir() + "/retouchkit/tests/data/" + p.file, original)) << p.file;
        const std::string stem = out + "/" + std::string(p.file).substr(0, std::string(p.file).find('.'));
        savePng(stem + "_before.png", original);
        // Cheek: below the image-left eye, toward the face's centre.
        const int cx0 = int(p.eyeLx - p.faceSide * 0.05), cy0 = int(p.eyeLy + p.faceSide * 0.14);
        const int cw = int(p.faceSide * 0.22), ch = int(p.faceSide * 0.18);
        savePng(stem + "_cheek_before_x3.png", original, cx0, cy0, cw, ch, 3);

        // The skin mask of the face, as the stage's first step makes it.
        {
            OwnedImage img = original;
            // Points the copied descriptor at the copy's own planes. If it still pointed into the
            // original, work on the copy would reach the picture it is compared with.
            for (int k = 0; k < 3; ++k) img.d.planes[k].data = img.planes[k].data();
            vmrk_test::CountingAllocator alloc;
            RetouchCore core{};
            core.allocator = alloc.get();
            ASSERT_EQ(setupApplyFormat(&core, 1, nullptr, &img.d, nullptr, nullptr), 0);
            SkinPass pass;
            initSkinPass(&core, &pass);
            // Set after initSkinPass so that the initialisation cannot overwrite it.
            pass.faceCount = 1;
            FaceWorkRecord rec = recordFor(p, core);
            // The core holds only a pointer to the record, so rec must outlive the calls below.
            core.stageRecords = &rec;
            core.stageRecordCount = 1;
            // refineSkinMask is called directly here, so the test makes the reduced image itself.
            // The full runs further down hand applySkinSmoothing no such image.
            ASSERT_EQ(RetouchAllocator::downscaleImage(alloc.get(), &img.d, pass.reducedWidth, pass.reducedHeight,
                                                       &pass.reducedImage), 0);
            ASSERT_EQ(refineSkinMask(&core, &pass), 0) << p.file;
            saveGreyPng(stem + "_mask.png", pass.skinMask);
            // Face centre skin; eye centres not.
            const ImageDescriptor& m = pass.skinMask;
            const double s = double(m.width) / img.d.width;
            // Takes photo coordinates and steps from row to row by the mask's width, so it relies
            // on mask rows without padding.
            auto maskAt = [&](double x, double y) { return m.planes[0].data[size_t(y * s) * m.width + size_t(x * s)]; };
            EXPECT_EQ(maskAt(p.eyeLx, p.eyeLy), 0) << p.file;
            // Requires the full skin value; the weak value 1 that saveGreyPng shows as mid grey
            // would fail.
            EXPECT_EQ(maskAt(cx0 + cw / 2, cy0 + ch / 2), 254) << p.file;
            // Both images came from this allocator and must go back to it before the count of
            // outstanding blocks is checked.
            RetouchAllocator::freeImage(alloc.get(), &pass.skinMask);
            RetouchAllocator::freeImage(alloc.get(), &pass.reducedImage);
            EXPECT_EQ(alloc.outstanding(), 0);
        }

        for (int mode = 1; mode <= 3; ++mode) {
            // Starts anew for each mode, so levels are compared only within one mode. The -1 lets
            // the first level pass the comparison whatever its change; the check for a change
            // above zero covers that case.
            int64_t previousChange = -1;
            // The levels must stay in rising order, because each run's change is compared with
            // that of the run before.
            for (int level : {64, 160, 255}) {
                OwnedImage img = original;
                for (int k = 0; k < 3; ++k) img.d.planes[k].data = img.planes[k].data();
                vmrk_test::CountingAllocator alloc;
                RetouchCore core{};
                core.allocator = alloc.get();
                ASSERT_EQ(setupApplyFormat(&core, 1, nullptr, &img.d, nullptr, nullptr), 0);
                SkinPass pass;
                initSkinPass(&core, &pass);
                pass.faceCount = 1;
                pass.skinSmoothLevel = level;
                pass.skinSmoothMode = mode;
                // One entry per image column. The pass only borrows the buffer, so it has to live
                // until applySkinSmoothing returns.
                std::vector<int32_t> widths(img.d.width);
                pass.blockWidths = widths.data();
                // Only the first record is filled and counted; the rest stay zeroed.
                std::vector<FaceWorkRecord> recs(100);
                recs[0] = recordFor(p, core);
                core.stageRecords = recs.data();
                core.stageRecordCount = 1;
                ASSERT_EQ(applySkinSmoothing(&core, &pass), 0) << p.file << " mode " << mode << " level " << level;
                EXPECT_EQ(alloc.outstanding(), 0);
                EXPECT_EQ(img.chromaBytes(), original.chromaBytes());
                // The top left corner lies outside all three face squares, the nearest of which
                // starts 71 pixels from the left and 172 from the top.
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x) ASSERT_EQ(img.luma(x, y), original.luma(x, y));
                int64_t change = 0;
                // Absolute differences are summed so that brightened and darkened pixels do not
                // cancel out.
                for (int y = cy0; y < cy0 + ch; ++y)
                    for (int x = cx0; x < cx0 + cw; ++x) change += std::abs(img.luma(x, y) - original.luma(x, y));
                EXPECT_GT(change, 0) << p.file;
                // An equal change is accepted, so a stronger level may leave the cheek as the
                // weaker one did but may not change it less.
                EXPECT_GE(change, previousChange) << p.file << " mode " << mode << " level " << level;
                previousChange = change;
                EXPECT_LE(sigma(img, cx0, cy0, cx0 + cw, cy0 + ch), sigma(original, cx0, cy0, cx0 + cw, cy0 + ch));
                const std::string tag = "_m" + std::to_string(mode) + "_l" + std::to_string(level);
                savePng(stem + "_after" + tag + ".png", img);
                savePng(stem + "_cheek_after" + tag + "_x3.png", img, cx0, cy0, cw, ch, 3);
            }
        }
    }
}

namespace {

// The first frontal face with landmarks of the face bundle (found beside the project as
// ../shared/facedata): its 128 x 128 grey crop, doubled, and its eye centres.
struct BundleCrop {
    uint32_t faceId = 0;
    std::vector<uint8_t> grey;  // 256 x 256
    float eyes[4] = {};         // in the doubled crop
};

// Returns false when the file is absent, too short, wrongly marked or without a suitable record;
// the test then skips instead of failing.
bool loadBundleCrop(BundleCrop& out) {
    const std::string path = sourceDir() + "/../shared/facedata/faces.bin";
    std::vector<uint8_t> bytes;
    // The size test comes before the comparison and the header reads, which need the first 20
    // bytes.
    if (!vmsys::codecs::readWholeFile(path, bytes) || bytes.size() < 64 || std::memcmp(bytes.data(), "FACEBIN1", 8) != 0)
        return false;
    uint32_t header, recordSize, count;
    std::memcpy(&header, &bytes[8], 4);
    std::memcpy(&recordSize, &bytes[12], 4);
    std::memcpy(&count, &bytes[16], 4);
    // A record is read only if it ends within the file, so a truncated file just ends the search.
    // The 64-bit product keeps a large count or record size from wrapping past this test.
    for (uint32_t i = 0; i < count && header + uint64_t(i + 1) * recordSize <= bytes.size(); ++i) {
        const uint8_t* r = &bytes[header + size_t(i) * recordSize];
        // Passes over records until one has byte 4 zero and the lowest bit of byte 6 set; the
        // first such record is used.
        if (r[4] != 0 || (r[6] & 1) == 0) continue;
        std::memcpy(&out.faceId, r, 4);
        float e[4];
        // Copied rather than read through a float pointer, as a record need not start at an
        // aligned address.
        std::memcpy(e, r + 40, 16);
        for (int k = 0; k < 4; ++k) out.eyes[k] = 2 * e[k];
        out.grey.resize(256 * 256);
        // Output rows 0 and 1 both read source row 0, and likewise for columns. The 128 x 128
        // bytes start at offset 9272, so a record must be at least 25656 bytes long.
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) out.grey[size_t(y) * 256 + x] = r[9272 + (y / 2) * 128 + x / 2];
        return true;
    }
    return false;
}

}  // namespace

// Runs the stage twice on the same luma and changes only the chroma, so the different outcomes can
// come only from the colour.
TEST(retouch_skin_photos, GreyBundleCropIsLeftAloneAndSkinChromaShowsTheKernels) {
    BundleCrop crop;
    if (!loadBundleCrop(crop)) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    const std::string stem = outputDir() + "/bundle_crop_" + std::to_string(crop.faceId);
    for (int withChroma = 0; withChroma < 2; ++withChroma) {
        OwnedImage img(0x30200001, 256, 256);
        img.paint([&](int x, int y) {
            const int v = crop.grey[size_t(y) * 256 + x];
            // Read as cb and cr, 110 and 156 give, by the formulas in savePng, red 39 above the
            // luma, green 14 below and blue 32 below, before clamping. 128 and 128 give pure grey.
            return withChroma ? skintest::Yuv{v, 110, 156} : skintest::Yuv{v, 128, 128};
        });
        OwnedImage before = img;
        // The stage works on img in place, so the reference copy needs its descriptor on its own
        // planes, or it would change along with img.
        for (int k = 0; k < 3; ++k) before.d.planes[k].data = before.planes[k].data();
        vmrk_test::CountingAllocator alloc;
        RetouchCore core{};
        core.allocator = alloc.get();
        ASSERT_EQ(setupApplyFormat(&core, 1, nullptr, &img.d, nullptr, nullptr), 0);
        SkinPass pass;
        initSkinPass(&core, &pass);
        pass.faceCount = 1;
        pass.skinSmoothLevel = 200;
        std::vector<int32_t> widths(256);
        pass.blockWidths = widths.data();
        std::vector<FaceWorkRecord> recs(100);
        FaceWorkRecord& r = recs[0];
        r.entry.faceRect = {48, 48, 160, 160};  // the crop's face square, doubled
        const int32_t e = 36;
        r.entry.eyeBox0 = {int32_t(crop.eyes[0]) - e / 2, int32_t(crop.eyes[1]) - e / 2, e, e};
        r.entry.eyeBox1 = {int32_t(crop.eyes[2]) - e / 2, int32_t(crop.eyes[3]) - e / 2, e, e};
        r.stageFlag = 1;
        // The rectangles here are crop pixels used without the scaling of recordFor, and the small
        // rectangle is simply the same square.
        r.smallRect = r.entry.faceRect;
        core.stageRecords = recs.data();
        core.stageRecordCount = 1;
        // The status is kept and not asserted at once because the two rounds expect different
        // values. The allocator check after it holds for both, so the refused grey face must leave
        // no block behind either.
        const int32_t s = applySkinSmoothing(&core, &pass);
        EXPECT_EQ(alloc.outstanding(), 0);
        if (!withChroma) {
            EXPECT_EQ(s, 97) << "a grey face has no skin colour";
            EXPECT_EQ(img.lumaBytes(), before.lumaBytes());
        } else {
            EXPECT_EQ(s, 0);
            EXPECT_NE(img.lumaBytes(), before.lumaBytes());
            EXPECT_EQ(img.chromaBytes(), before.chromaBytes());
            savePng(stem + "_skin_before.png", before);
            savePng(stem + "_skin_after.png", img);
            // A fixed cheek area, inside the face square that spans 48 to 207 on both axes.
            savePng(stem + "_cheek_before_x3.png", before, 70, 120, 60, 50, 3);
            savePng(stem + "_cheek_after_x3.png", img, 70, 120, 60, 50, 3);
        }
    }
}
