// Shine mask, eye enlargement and face slimming on real photos, written to the build tree for
// a look (retouch_shape_photos/). Faces and eyes come from the photos' labels (the contour
// quad is the labelled face square widened a little), or, in the last test, from the kit's own
// detection and analysis. The checks are the ones a photo supports:
// nothing outside the circles or the face boxes changes, stronger levels change more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "retouchkit/apply_format.h"
#include "retouchkit/engine.h"
#include "retouchkit/eye_enlarge.h"
#include "retouchkit/eye_stages.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/face_list.h"
#include "retouchkit/primitives.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/shine_mask.h"
#include "retouchkit/slim_warper.h"
#include "skin_test_support.h"
#include "vmsys/codecs.h"
#include "vm_test_data.h"

using namespace vmrk;
using skintest::OwnedImage;

namespace {

// Positions in photo pixels: the top-left corner and side of the face square, then the two eye
// centres. eyeLx has to be the smaller x, since the code uses eyeRx - eyeLx as a positive eye
// distance.
struct Photo {
    const char* file;
    double faceX, faceY, faceSide;
    double eyeLx, eyeLy, eyeRx, eyeRy;
};

// Face squares and eye centres from the face bundle's labels, as the skin photo tests use them.
const Photo kPhotos[] = {
    {"astronaut_skin.jpg", 179.8, 70.1, 88.5, 203.2, 101.4, 245.9, 103.7},
    {"portrait_frontal_can003.jpg", 71.2, 172.1, 336.2, 174.8, 295.5, 304.0, 295.2},
    {"portrait_halfprofile_lon003.jpg", 145.6, 212.2, 240.1, 224.6, 300.8, 304.4, 299.7},
};

std::string sourceDir() {
    const char* s = std::getenv("VM_SOURCE_DIR");
    return s ? s : ".";
}
// mkdir simply fails when the folder is there already, so its result is ignored. It makes one
// level, so the build directory itself has to exist.
std::string outputDir() {
    const char* b = std::getenv("VM_BINARY_DIR");
    std::string d = std::string(b ? b : ".") + "/retouch_shape_photos";
    ::mkdir(d.c_str(), 0755);
    return d;
}

// Fills out with an 8-bit photo as planar 4:2:0 and returns false when the file cannot be decoded
// or has another depth. The pixels are read as blue, green, red, so the frame needs at least three
// channels.
bool loadPlanar420(const std::string& path, OwnedImage& out) {
    vmsys::codecs::Frame f;
    if (vmsys::codecs::decodeFile(path, f) != vmsys::codecs::Status::Ok || f.bitsPerSample != 8) return false;
    // Rounded down to even, so that each chroma sample has a full 2 x 2 block of pixels: 513
    // becomes 512.
    const int w = int(f.width) & ~1, h = int(f.height) & ~1;
    out.make(kFmtPlanar420, w, h);
    auto px = [&](int x, int y, int c) { return int(f.pixels[size_t(y) * f.stride() + size_t(x) * f.channels + c]); };
    // The three weights add up to 65536, so white gives exactly 255 and no clamp is needed; 32768
    // is the half that rounds.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.luma(x, y) = uint8_t((19595 * px(x, y, 2) + 38470 * px(x, y, 1) + 7471 * px(x, y, 0) + 32768) >> 16);
    for (int y = 0; y < h; y += 2)
        for (int x = 0; x < w; x += 2) {
            const int B = px(x, y, 0), G = px(x, y, 1), R = px(x, y, 2);
            // These weights add up to 0, so a grey pixel gives exactly 128. The clamp is needed at
            // the top: pure blue gives (32768 x 255 + 8388608 + 32768) >> 16 = 256.
            out.row(1, y / 2)[x / 2] = uint8_t(std::clamp(((-11059 * R - 21709 * G + 32768 * B) + (128 << 16) + 32768) >> 16, 0, 255));
            out.row(2, y / 2)[x / 2] = uint8_t(std::clamp(((32768 * R - 27439 * G - 5329 * B) + (128 << 16) + 32768) >> 16, 0, 255));
        }
    return true;
}

// Makes the same image with the two chroma planes woven into one. Luma is alike in both layouts
// and is copied whole; chroma sample 3 of a row goes to byte 6 (Cb) and byte 7 (Cr).
void toNv12(OwnedImage& src, OwnedImage& dst) {
    dst.make(kFmtSemiPlanar420, int(src.d.width), int(src.d.height));
    dst.planes[0] = src.planes[0];
    for (int y = 0; y < int(src.d.height) / 2; ++y)
        for (int x = 0; x < int(src.d.width) / 2; ++x) {
            dst.row(1, y)[2 * x] = src.row(1, y)[x];
            dst.row(1, y)[2 * x + 1] = src.row(2, y)[x];
        }
}

// Chroma of pixel (x, y) of a 4:2:0 image in either layout.
void chromaAt(OwnedImage& img, int x, int y, int* cb, int* cr) {
    // x & ~1 finds the pair shared by two columns: x = 5 reads bytes 4 and 5 here, and sample 2 in
    // the planar layout.
    if (img.d.format == kFmtSemiPlanar420) {
        *cb = img.row(1, y / 2)[x & ~1], *cr = img.row(1, y / 2)[(x & ~1) + 1];
    } else {
        *cb = img.row(1, y / 2)[x / 2], *cr = img.row(2, y / 2)[x / 2];
    }
}

// Writes the crop at (x0, y0) as a PNG, each pixel repeated zoom times both ways. The crop is not
// clipped here, so callers have to keep it inside the image. A mask, if given, has one byte per 8
// x 8 block of pixels.
void savePng(const std::string& name, OwnedImage& img, int x0, int y0, int w, int h, int zoom,
             const ImageDescriptor* mask = nullptr) {
    std::vector<uint8_t> rgb(size_t(w) * zoom * h * zoom * 3);
    for (int y = 0; y < h * zoom; ++y)
        for (int x = 0; x < w * zoom; ++x) {
            const int sx = x0 + x / zoom, sy = y0 + y / zoom;
            int cb, cr;
            chromaAt(img, sx, sy, &cb, &cr);
            const int Y = img.luma(sx, sy);
            cb -= 128, cr -= 128;
            // Bytes go out in the order the loader reads them: blue, green, red.
            uint8_t* p = &rgb[(size_t(y) * w * zoom + x) * 3];
            p[2] = uint8_t(std::clamp(Y + ((91881 * cr + 32768) >> 16), 0, 255));
            p[1] = uint8_t(std::clamp(Y - ((22554 * cb + 46802 * cr + 32768) >> 16), 0, 255));
            p[0] = uint8_t(std::clamp(Y + ((116130 * cb + 32768) >> 16), 0, 255));
            if (mask && mask->planes[0].data[size_t(sy / 8) * mask->planes[0].stride + sx / 8] == kShineSkin) {
                // Green moves halfway to 255 while blue and red are halved: (100, 100, 100)
                // becomes (50, 177, 50).
                p[1] = uint8_t((p[1] + 255) / 2);  // marked skin tinted green
                p[0] = uint8_t(p[0] / 2), p[2] = uint8_t(p[2] / 2);
            }
        }
    vmsys::codecs::FrameView v;
    v.width = uint32_t(w * zoom), v.height = uint32_t(h * zoom), v.channels = 3, v.bitsPerSample = 8;
    v.stride = size_t(w) * zoom * 3, v.pixels = rgb.data();
    EXPECT_EQ(vmsys::codecs::encodeFile(outputDir() + "/" + name, vmsys::codecs::ContainerFormat::Png, v, {}),
              vmsys::codecs::Status::Ok);
}

// Repeats each grey byte three times for a colour PNG, without stretching the range. Rows are
// found by the plane's stride, which may differ from the width.
void saveGrey(const std::string& name, const ImageDescriptor& g) {
    std::vector<uint8_t> rgb(size_t(g.width) * g.height * 3);
    for (uint32_t y = 0; y < g.height; ++y)
        for (uint32_t x = 0; x < g.width; ++x)
            std::memset(&rgb[(size_t(y) * g.width + x) * 3], g.planes[0].data[size_t(y) * g.planes[0].stride + x], 3);
    vmsys::codecs::FrameView v;
    v.width = g.width, v.height = g.height, v.channels = 3, v.bitsPerSample = 8, v.stride = size_t(g.width) * 3;
    v.pixels = rgb.data();
    EXPECT_EQ(vmsys::codecs::encodeFile(outputDir() + "/" + name, vmsys::codecs::ContainerFormat::Png, v, {}),
              vmsys::codecs::Status::Ok);
}

// Takes the place of detection and analysis: it fills in by hand, from one photo's labels, the
// parts of the core that the shape stages work from. The core points at the rig's own face and
// params, so a rig must not be copied or moved, and img has to outlive it.
struct PhotoRig {
    vmrk_test::CountingAllocator alloc;
    RetouchCore core{};
    FaceWorkRecord face{};
    FaceParamRecord params{};
    PhotoRig(OwnedImage& img, const Photo& p) {
        core.allocator = alloc.get();
        // Comes first, because the sizes in core.format scale what follows. A fatal assertion
        // cannot be used in a constructor, so a failure here is reported and the set-up goes on.
        EXPECT_EQ(setupApplyFormat(&core, 1, nullptr, &img.d, nullptr, nullptr), 0);
        const double fa = double(core.format.analysisWidth) / core.format.imageWidth;
        auto A = [&](double v) { return int32_t(std::lround(v * fa)); };
        face.entry.size = 104;
        face.entry.faceId = 1;
        face.entry.faceRect = {A(p.faceX), A(p.faceY), A(p.faceSide), A(p.faceSide)};
        // The eye box is a square of 22% of the face side around the labelled centre.
        const int32_t e = A(p.faceSide * 0.22);
        face.entry.eyeBox0 = {A(p.eyeLx) - e / 2, A(p.eyeLy) - e / 2, e, e};
        face.entry.eyeBox1 = {A(p.eyeRx) - e / 2, A(p.eyeRy) - e / 2, e, e};
        face.stageFlag = 1;
        // Analysis grid to the small image, as a fraction of 1024: at half the size the factor is
        // 512, and x = 100 becomes 100 x 512 >> 10 = 50.
        const uint32_t sx = core.format.smallWidth * 1024 / core.format.analysisWidth;
        const uint32_t sy = core.format.smallHeight * 1024 / core.format.analysisHeight;
        const KitRect& f = face.entry.faceRect;
        face.smallRect = {int32_t(f.x * sx >> 10), int32_t(f.y * sy >> 10), int32_t(f.width * sx >> 10),
                          int32_t(f.height * sy >> 10)};
        core.stageRecords = &face;
        core.stageRecordCount = 1;
        // The contour quad: the face square a little wider, reaching down to where the slimming
        // weight ends (2.5 eye distances below the eyes), as the analysis' quad reaches the chin.
        params.faceId = 1;
        // The quad is stored together with the size and centre of the face rectangle it was
        // measured against, so that it can be carried over to another scale.
        AnchoredQuad& q = params.contourQuad;
        q.refWidth = f.width;
        q.refHeight = f.height;
        q.anchorX = f.x + f.width / 2;
        q.anchorY = f.y + f.height / 2;
        q.sizeX = -f.width / 2;
        q.sizeY = f.width / 2;
        const int32_t m = f.width / 10;
        // Clockwise from the top left, a tenth of the face width outside the square on both sides.
        q.corners[0] = {f.x - m, f.y};
        q.corners[1] = {f.x + f.width + m, f.y};
        // The larger y wins. For the frontal portrait, in photo pixels, the square's bottom plus
        // the margin is about 542 and the eye rule gives 295.35 + 2.5 x 129.2 = 618, so the quad
        // ends at 618.
        const int32_t chin = std::max(f.y + f.height + m, A((p.eyeLy + p.eyeRy) / 2 + 2.5 * (p.eyeRx - p.eyeLx)));
        q.corners[2] = {f.x + f.width + m, chin};
        q.corners[3] = {f.x - m, chin};
        q.valid = 1;
        core.faceParams = &params;
        core.faceParamCount = 1;
    }
    // Whatever a test takes from this allocator has to be returned before the rig goes out of
    // scope.
    ~PhotoRig() { EXPECT_EQ(alloc.outstanding(), 0); }
};

std::string stem(const char* file) {
    std::string s(file);
    return s.substr(0, s.find('.'));
}

TEST(ShapePhotos, ShineMaskMarksFaceSkin) {
    for (const Photo& p : kPhotos) {
        OwnedImage img;
        ASSERT_TRUE(loadPlanar420(sourceDir() + "/retouchkit/tests/data/" + p.file, img)) << p.file;
        PhotoRig rig(img, p);
        SkinPass pass;
        // Has to run first: the downscale below takes its target size from the pass, and the
        // deflash step is then given the pass with that reduced image in it.
        initSkinPass(&rig.core, &pass);
        ASSERT_EQ(RetouchAllocator::downscaleImage(rig.alloc.get(), &rig.core.format.applyImage, pass.reducedWidth,
                                                   pass.reducedHeight, &pass.reducedImage),
                  0);
        EXPECT_EQ(applyDeflash(&rig.core, &pass), 0) << p.file;
        // The face centre is marked, the image corner is not.
        const ImageDescriptor& m = pass.skinMask;
        // A spot midway between the eyes and a fifth of the face side below them, in mask cells of
        // 8 pixels. For the astronaut that is pixel (224, 119), so cell (28, 14).
        const int cx = int((p.eyeLx + p.eyeRx) / 2) / 8, cy = int(p.eyeLy + p.faceSide * 0.2) / 8;
        EXPECT_EQ(m.planes[0].data[size_t(cy) * m.planes[0].stride + cx], kShineSkin) << p.file;
        EXPECT_EQ(m.planes[0].data[0], 0) << p.file;
        saveGrey(stem(p.file) + "_shine_mask.png", m);
        savePng(stem(p.file) + "_shine_overlay.png", img, 0, 0, int(img.d.width), int(img.d.height), 1, &m);
        // Both images are given back through the rig's allocator, whose balance is checked when
        // the rig is destroyed at the end of this turn.
        RetouchAllocator::freeImage(rig.alloc.get(), &pass.skinMask);
        RetouchAllocator::freeImage(rig.alloc.get(), &pass.reducedImage);
    }
}

TEST(ShapePhotos, EyesEnlargedAtThreeLevels) {
    for (const Photo& p : kPhotos) {
        OwnedImage before;
        ASSERT_TRUE(loadPlanar420(sourceDir() + "/retouchkit/tests/data/" + p.file, before));
        // The iris about a fifth of the eye's corner-to-corner width (about a quarter of the face).
        const int32_t size = int32_t(p.faceSide * 0.25 / 5);
        EyeResult eyes[2] = {};
        eyes[0].irisCentre = {int32_t(p.eyeLx), int32_t(p.eyeLy)};
        eyes[1].irisCentre = {int32_t(p.eyeRx), int32_t(p.eyeRy)};
        eyes[0].irisRadius = eyes[1].irisRadius = size;
        const int x0 = std::max(0, int(p.eyeLx - p.faceSide * 0.3)), y0 = std::max(0, int(p.eyeLy - p.faceSide * 0.2));
        const int w = std::min(int(before.d.width) - x0, int(p.eyeRx - p.eyeLx + p.faceSide * 0.6));
        const int h = std::min(int(before.d.height) - y0, int(p.faceSide * 0.4));
        const int zoom = p.faceSide < 150 ? 4 : 2;
        savePng(stem(p.file) + "_eyes_before.png", before, x0, y0, w, h, zoom);
        int previous = 0;
        // Rising order matters: each count is compared with that of the level before.
        for (int level : {1, 128, 255}) {
            OwnedImage img;
            // Loaded afresh, since the enlargement changes the image in place and would otherwise
            // build on the previous level.
            loadPlanar420(sourceDir() + "/retouchkit/tests/data/" + p.file, img);
            vmrk_test::CountingAllocator alloc;
            for (const EyeResult& e : eyes) ASSERT_EQ(enlargeEyePlanar(alloc.get(), &img.d, &e, level), 0);
            EXPECT_EQ(alloc.outstanding(), 0);
            int changed = 0, outside = 0;
            for (int y = 0; y < int(img.d.height); ++y)
                for (int x = 0; x < int(img.d.width); ++x) {
                    const bool d = img.luma(x, y) != before.luma(x, y);
                    changed += d;
                    bool in = false;
                    for (const EyeResult& e : eyes) {
                        EyeCircle c;
                        // The circle depends on the level, so it is asked for with the same level
                        // as the enlargement. A pixel on the rim counts as inside, and the squares
                        // are taken in 64 bits.
                        eyeCircleFor(&e, level, &c);
                        in |= int64_t(x - c.cx) * (x - c.cx) + int64_t(y - c.cy) * (y - c.cy) <= int64_t(c.radius) * c.radius;
                    }
                    outside += d && !in;
                }
            EXPECT_EQ(outside, 0) << p.file << " " << level;
            EXPECT_GE(changed, previous) << p.file << " " << level;
            previous = changed;
            savePng(stem(p.file) + "_eyes_level" + std::to_string(level) + ".png", img, x0, y0, w, h, zoom);
        }
    }
}

TEST(ShapePhotos, FaceSlimmedInBothFourTwoZeroLayouts) {
    for (const Photo& p : kPhotos) {
        OwnedImage base;
        ASSERT_TRUE(loadPlanar420(sourceDir() + "/retouchkit/tests/data/" + p.file, base));
        const int x0 = std::max(0, int(p.faceX - p.faceSide * 0.3)), y0 = std::max(0, int(p.faceY - p.faceSide * 0.1));
        const int w = std::min(int(base.d.width) - x0, int(p.faceSide * 1.6));
        const int h = std::min(int(base.d.height) - y0, int(p.faceSide * 1.4));
        const int zoom = p.faceSide < 150 ? 3 : 1;
        savePng(stem(p.file) + "_slim_before.png", base, x0, y0, w, h, zoom);
        for (int level : {128, 255}) {
            for (bool nv12 : {false, true}) {
                OwnedImage planar;
                loadPlanar420(sourceDir() + "/retouchkit/tests/data/" + p.file, planar);
                OwnedImage semi;
                OwnedImage& img = nv12 ? semi : planar;
                if (nv12) toNv12(planar, semi);
                PhotoRig rig(img, p);
                rig.core.featureLevels[kFaceSlimming] = level;
                // Despite its name this call also warps the image: the count below compares the
                // pixels with nothing run in between.
                ASSERT_EQ(createSlimWarper(&rig.core), 0) << p.file;
                int changed = 0;
                // Luma is laid out the same in both formats, so the planar base serves for the
                // semi-planar result too.
                for (int y = 0; y < int(img.d.height); ++y)
                    for (int x = 0; x < int(img.d.width); ++x) changed += img.luma(x, y) != base.luma(x, y);
                EXPECT_GT(changed, 0) << p.file;
                savePng(stem(p.file) + "_slim_" + (nv12 ? "nv12" : "i420") + "_level" + std::to_string(level) + ".png",
                        img, x0, y0, w, h, zoom);
            }
        }
    }
}

}  // namespace

namespace {

// The first two frontal faces with landmarks of the face bundle beside the project
// (../shared/facedata): 128 x 128 grey crops enlarged 4x as the luma of a neutral-chroma
// image, with their labelled eye centres.
struct BundleCrop {
    uint32_t faceId = 0;
    OwnedImage img;
    double eyes[4] = {};  // in the enlarged crop
};

// Fills out with up to wanted faces and returns how many it found. A file that is missing, shorter
// than 64 bytes or without the leading tag gives 0; fewer than two faces make the test skip.
int loadBundleCrops(BundleCrop* out, int wanted) {
    const std::string path = sourceDir() + "/../shared/facedata/faces.bin";
    std::vector<uint8_t> bytes;
    if (!vmsys::codecs::readWholeFile(path, bytes) || bytes.size() < 64 || std::memcmp(bytes.data(), "FACEBIN1", 8) != 0)
        return 0;
    uint32_t header, recordSize, count;
    // Copied out because the byte buffer gives no alignment promise for wider types; the fields
    // are read in the machine's own byte order.
    std::memcpy(&header, &bytes[8], 4);
    std::memcpy(&recordSize, &bytes[12], 4);
    std::memcpy(&count, &bytes[16], 4);
    int found = 0;
    // Record i has to end inside the file, so a cut-off last record is left out. The sum is done
    // in 64 bits, where it cannot wrap.
    for (uint32_t i = 0; i < count && found < wanted && header + uint64_t(i + 1) * recordSize <= bytes.size(); ++i) {
        const uint8_t* r = &bytes[header + size_t(i) * recordSize];
        if (r[4] != 0 || (r[6] & 1) == 0) continue;
        BundleCrop& c = out[found++];
        std::memcpy(&c.faceId, r, 4);
        float e[4];
        std::memcpy(e, r + 40, 16);
        // Same factor as the picture: an eye at 30 in the 128-pixel crop is at 120 in the
        // 512-pixel image.
        for (int k = 0; k < 4; ++k) c.eyes[k] = 4.0 * e[k];
        c.img.make(kFmtPlanar420, 512, 512);
        // Each stored pixel becomes a 4 x 4 block: image pixel (5, 9) reads byte 2 x 128 + 1 = 257
        // of the crop.
        c.img.paint([&](int x, int y) { return skintest::Yuv{r[9272 + (y / 4) * 128 + x / 4], 128, 128}; });
    }
    return found;
}

TEST(ShapePhotos, GreyBundleCropsEnlargedAndSlimmed) {
    BundleCrop crops[2];
    if (loadBundleCrops(crops, 2) < 2) VM_SKIP_WITHOUT_DATA("face bundle not beside the project");
    for (BundleCrop& c : crops) {
        const std::string tag = "bundle_face" + std::to_string(c.faceId);
        // The eye distance sets the face square: it starts 0.6 D left of the first eye and is 2.2
        // D wide, which leaves 2.2 - 1.6 = 0.6 D beyond the second eye as well.
        const double D = c.eyes[2] - c.eyes[0];
        // The face square from the labelled eyes; the iris about a fifth of the eye's width,
        // taken as 0.45 of the eye distance.
        const Photo p{"", c.eyes[0] - 0.6 * D, c.eyes[1] - 0.8 * D, 2.2 * D, c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]};
        savePng(tag + "_before.png", c.img, 0, 0, 512, 512, 1);
        EyeResult eyes[2] = {};
        eyes[0].irisCentre = {int32_t(c.eyes[0]), int32_t(c.eyes[1])};
        eyes[1].irisCentre = {int32_t(c.eyes[2]), int32_t(c.eyes[3])};
        eyes[0].irisRadius = eyes[1].irisRadius = int32_t(0.45 * D / 5);
        for (int level : {1, 128, 255}) {
            OwnedImage img = c.img;
            // A copied image still has plane pointers into the original's buffers. Without these
            // three lines the enlargement would write into c.img, and the next level would start
            // from an altered picture.
            img.d.planes[0].data = img.planes[0].data();
            img.d.planes[1].data = img.planes[1].data();
            img.d.planes[2].data = img.planes[2].data();
            vmrk_test::CountingAllocator alloc;
            for (const EyeResult& e : eyes) {
                EXPECT_EQ(enlargeEyePlanar(alloc.get(), &img.d, &e, level), 0);
            }
            savePng(tag + "_eyes_level" + std::to_string(level) + ".png", img, 0, 0, 512, 512, 1);
        }
        for (int level : {128, 255}) {
            for (bool nv12 : {false, true}) {
                OwnedImage planar = c.img;
                planar.d.planes[0].data = planar.planes[0].data();
                planar.d.planes[1].data = planar.planes[1].data();
                planar.d.planes[2].data = planar.planes[2].data();
                OwnedImage semi;
                if (nv12) toNv12(planar, semi);
                OwnedImage& img = nv12 ? semi : planar;
                PhotoRig rig(img, p);
                rig.core.featureLevels[kFaceSlimming] = level;
                EXPECT_EQ(createSlimWarper(&rig.core), 0);
                savePng(tag + "_slim_" + (nv12 ? "nv12" : "i420") + "_level" + std::to_string(level) + ".png", img, 0,
                        0, 512, 512, 1);
            }
        }
    }
}

}  // namespace

namespace {

// A photo as an apply pass prepares it: the kit's engine finds the face and analyses it (eye
// shapes, contour quad), the apply format is set up and the face gets a work record.
struct AnalysedPhoto {
    RetouchEngine* engine = nullptr;
    RetouchCore* core = nullptr;
    RetouchFaceEntry entry{};  // image pixels
    FaceWorkRecord rec{};      // analysis grid
    // Stays false when a step of the constructor fails; an engine created by then is still
    // released by the destructor.
    bool ready = false;
    explicit AnalysedPhoto(OwnedImage& img) {
        if (createRetouchEngine(&engine) != kKitOk) return;
        core = engine->core;
        VMR_FACE* faces = nullptr;
        int32_t count = 0;
        if (engine->ops->detectFaces(engine, &img.d, &faces, &count) != kKitOk || count < 1) return;
        // Taken out by value before the list is freed. The landmark pointer is cleared so that the
        // copy keeps no link to the freed list.
        VMR_FACE face = faces[0];
        engine->ops->freeFaces(engine, faces, count);
        face.landmarks = nullptr;
        face.landmarkCount = 0;
        buildFaceEntry(&face, int32_t(img.d.width), int32_t(img.d.height), &entry);
        int32_t ids[1] = {};
        // The results, such as the contour quad, stay in the core, where the test looks them up by
        // the face's id.
        if (core->ops->analyse(core, &img.d, &entry, 1, ids) != kKitOk) return;
        ready = true;
    }
    // Points the core at the image to change and its one face record.
    bool prepare(OwnedImage& img) {
        if (setupApplyFormat(core, 0, nullptr, &img.d, nullptr, nullptr) != kKitOk) return false;
        // Fixed-point factors with 1024 as one: a grid of half the image width gives 512. The
        // shift is done in 64 bits so that it cannot overflow.
        const int32_t fx = int32_t((uint64_t(core->format.analysisWidth) << 10) / core->format.imageWidth);
        const int32_t fy = int32_t((uint64_t(core->format.analysisHeight) << 10) / core->format.imageHeight);
        rec = FaceWorkRecord{};
        scaleFaceEntry(&entry, &rec.entry, fx, fy);
        rec.stageFlag = 1;
        // The core borrows rec, so release() has to cut this link before the record or the engine
        // goes away.
        core->stageRecords = &rec;
        core->stageRecordCount = 1;
        return true;
    }
    void release() {
        if (core) core->stageRecords = nullptr, core->stageRecordCount = 0;
    }
    ~AnalysedPhoto() {
        release();
        if (engine) engine->ops->release(engine);
    }
};

}  // namespace

// The kit's own face pass drives both shape stages on the colour portraits: eyes enlarged only
// round the analysed eyes, the face slimmed only inside the analysed contour's box (one grid step
// round it), in both 4:2:0 layouts.
TEST(ShapePhotos, StagesDrivenByTheKitsOwnAnalysis) {
    for (const char* file : {"astronaut_skin.jpg", "portrait_frontal_can003.jpg"}) {
        SCOPED_TRACE(file);
        OwnedImage base;
        ASSERT_TRUE(loadPlanar420(sourceDir() + "/retouchkit/tests/data/" + file, base));
        AnalysedPhoto pass(base);
        ASSERT_TRUE(pass.ready);
        const RetouchFaceEntry& e = pass.entry;
        // Points into the core's own array, matched by face id. It is used again after the
        // slimming stage to rebuild the quad.
        const FaceParamRecord* prm = nullptr;
        for (int32_t i = 0; i < pass.core->faceParamCount; ++i)
            if (pass.core->faceParams[i].faceId == e.faceId) prm = &pass.core->faceParams[i];
        ASSERT_NE(prm, nullptr);
        ASSERT_EQ(prm->contourQuad.valid, 1);
        const int W = int(base.d.width), H = int(base.d.height);
        for (bool nv12 : {false, true}) {
            SCOPED_TRACE(nv12 ? "semi-planar" : "planar");
            // Eyes: changes only inside the analysed eye squares grown by their own size.
            {
                OwnedImage planar;
                loadPlanar420(sourceDir() + "/retouchkit/tests/data/" + file, planar);
                OwnedImage semi;
                if (nv12) toNv12(planar, semi);
                OwnedImage& img = nv12 ? semi : planar;
                ASSERT_TRUE(pass.prepare(img));
                pass.core->featureLevels[kEyeEnlargement] = 255;
                EXPECT_EQ(applyEyeEnlargement(pass.core, nullptr), kKitOk);
                pass.release();
                int changed = 0, away = 0;
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        if (img.luma(x, y) == base.luma(x, y)) continue;
                        ++changed;
                        bool near = false;
                        // Each eye box is grown by its own size on all sides: a box at x = 100, 20
                        // wide, allows 80 to 139.
                        for (const KitRect* r : {&e.eyeBox0, &e.eyeBox1})
                            near |= x >= r->x - r->width && x < r->x + 2 * r->width && y >= r->y - r->height &&
                                    y < r->y + 2 * r->height;
                        away += !near;
                    }
                EXPECT_GT(changed, 20);
                EXPECT_EQ(away, 0);
                if (!nv12) {
                    // The crop runs from one box width left of the first eye box to one box width
                    // right of the second, with one box height above and below. This takes eyeBox0
                    // to be the left one in the picture.
                    const int x0 = std::max(0, e.eyeBox0.x - e.eyeBox0.width), y0 = std::max(0, e.eyeBox0.y - e.eyeBox0.height);
                    const int w = std::min(W - x0, e.eyeBox1.x + 2 * e.eyeBox1.width - x0);
                    const int h = std::min(H - y0, 3 * e.eyeBox0.height);
                    savePng(stem(file) + "_analysed_eyes_before.png", base, x0, y0, w, h, W < 600 ? 3 : 2);
                    savePng(stem(file) + "_analysed_eyes_255.png", img, x0, y0, w, h, W < 600 ? 3 : 2);
                }
            }
            // Slimming: changes only inside the contour quad's box, one grid step round it.
            {
                OwnedImage planar;
                loadPlanar420(sourceDir() + "/retouchkit/tests/data/" + file, planar);
                OwnedImage semi;
                if (nv12) toNv12(planar, semi);
                OwnedImage& img = nv12 ? semi : planar;
                ASSERT_TRUE(pass.prepare(img));
                pass.core->featureLevels[kFaceSlimming] = 255;
                int32_t C, R;
                // Asked for after prepare, because the node count is taken from the core.
                slimGridSize(W, H, slimGridNodes(pass.core), &C, &R);
                EXPECT_EQ(createSlimWarper(pass.core), kKitOk);
                pass.release();
                AnchoredQuad q{};
                // q describes the same face rectangle in image pixels, so rescaleRegionRecord can
                // carry the analysed corners from their own reference size over to the image.
                q.refWidth = e.faceRect.width;
                q.refHeight = e.faceRect.height;
                q.anchorX = e.faceRect.x + e.faceRect.width / 2;
                q.anchorY = e.faceRect.y + e.faceRect.height / 2;
                rescaleRegionRecord(&prm->contourQuad, &q);
                int qx0 = W, qx1 = 0, qy0 = H, qy1 = 0;
                for (const KitPoint& c : q.corners)
                    qx0 = std::min(qx0, c.x), qx1 = std::max(qx1, c.x), qy0 = std::min(qy0, c.y), qy1 = std::max(qy1, c.y);
                // One grid step in pixels, counting C - 3 steps across the image, with 2 pixels
                // added as slack for rounding. W = 512 and C = 19 would give 511 / 16 + 2 = 33.
                const int sx = (W - 1) / (C - 3) + 2, sy = (H - 1) / (R - 3) + 2;
                int changed = 0, away = 0;
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        if (img.luma(x, y) == base.luma(x, y)) continue;
                        ++changed;
                        away += x < qx0 - sx || x > qx1 + sx || y < qy0 - sy || y > qy1 + sy;
                    }
                EXPECT_GT(changed, 100);
                EXPECT_EQ(away, 0);
                const int x0 = std::max(0, qx0 - sx), y0 = std::max(0, qy0 - sy);
                const int w = std::min(W - x0, qx1 - qx0 + 2 * sx), h = std::min(H - y0, qy1 - qy0 + 2 * sy);
                if (!nv12) savePng(stem(file) + "_analysed_slim_before.png", base, x0, y0, w, h, W < 600 ? 2 : 1);
                savePng(stem(file) + "_analysed_slim_" + (nv12 ? "nv12" : "i420") + "_255.png", img, x0, y0, w, h,
                        W < 600 ? 2 : 1);
            }
        }
    }
}
