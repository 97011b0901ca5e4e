// The shipped tables on a small public-domain photo (a crop of the astronaut portrait of the
// kit's test photos, reduced to grey): found by the kit's detector, handed to the locator as the
// face analysis does, fitted through every level the face's size allows. The eye centres and
// mouth corners must stay within a tenth of the eye distance of the hand-placed ones. The face
// may be among the training faces, so this guards against regressions and measures nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../../tests/kit_test_support.h"
#include "locator/face_input.h"
#include "locator/locator_process.h"
#include "locator/slot_routines.h"
#include "retouchkit/engine.h"

using namespace vmrk;

namespace {

struct Photo {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
    double eyes[4] = {}, mouth[4] = {};  // hand-placed: eye centres, mouth corners (x, y each)
};

bool readPhoto(Photo* out) {
    const char* root = std::getenv("VM_SOURCE_DIR");
    if (!root) return false;
    std::ifstream in(std::string(root) + "/retouchkit/locator/tests/data/astronaut_face.pgm", std::ios::binary);
    std::string magic, line;
    std::getline(in, magic);
    std::getline(in, line);
    const size_t e = line.find("eyes "), m = line.find("mouth ");
    if (magic != "P5" || e == std::string::npos || m == std::string::npos) return false;
    std::istringstream eyes(line.substr(e + 5)), mouth(line.substr(m + 6));
    for (double& v : out->eyes) eyes >> v;
    for (double& v : out->mouth) mouth >> v;
    int maxValue = 0;
    in >> out->width >> out->height >> maxValue;
    in.get();
    out->pixels.resize(size_t(out->width) * size_t(out->height));
    return bool(in.read(reinterpret_cast<char*>(out->pixels.data()), std::streamsize(out->pixels.size())));
}

// Nearest-pixel enlargement, so the same face also runs through the finer levels.
Photo enlarged(const Photo& p, int32_t k) {
    Photo out = p;
    out.width = p.width * k;
    out.height = p.height * k;
    out.pixels.resize(size_t(out.width) * size_t(out.height));
    for (int32_t y = 0; y < out.height; ++y)
        for (int32_t x = 0; x < out.width; ++x)
            out.pixels[size_t(y * out.width + x)] = p.pixels[size_t((y / k) * p.width + x / k)];
    for (double& v : out.eyes) v = (v + 0.5) * k - 0.5;
    for (double& v : out.mouth) v = (v + 0.5) * k - 0.5;
    return out;
}

ImageDescriptor greyView(const Photo& p) {
    ImageDescriptor image{};
    image.format = kFmtGrey;
    image.width = uint32_t(p.width);
    image.height = uint32_t(p.height);
    image.planes[0].stride = p.width;
    image.planes[0].data = const_cast<uint8_t*>(p.pixels.data());
    return image;
}

// Fits one face of the locator input through every level the photo's size allows and checks the
// eye centres and mouth corners against the hand-placed ones (a tenth of the eye distance); the
// worst offset in thousandths of the eye distance.
int32_t fitAndCheckEyesAndMouth(const Photo& p, const LocatorFaceInput& in) {
    LocatorConfig config{12, 0, 0};
    LandmarkLocator* loc = nullptr;
    EXPECT_EQ(createLandmarkLocator(defaultRetouchAllocator(), &config, &loc), 0);
    if (!loc) return -1;
    EXPECT_EQ(loc->ops->addFace(loc, &in), 0);
    const ImageDescriptor image = greyView(p);
    EXPECT_EQ(loc->ops->process(loc, &image), 0);
    const int32_t* pts = nullptr;
    int32_t n = 0;
    loc->ops->facePoints(loc, 0, &pts, &n);
    EXPECT_EQ(n, 62);
    double worst = 1;
    if (n == 62) {
        const double eyeDistance = std::hypot(p.eyes[2] - p.eyes[0], p.eyes[3] - p.eyes[1]);
        auto centre = [&](int first) {
            double x = 0, y = 0;
            for (int i = first; i < first + 6; ++i) x += pts[2 * i] / 6.0, y += pts[2 * i + 1] / 6.0;
            return std::make_pair(x, y);
        };
        const struct {
            const char* what;
            double x, y, hx, hy;
        } checks[] = {
            {"image-left eye centre", centre(12).first, centre(12).second, p.eyes[0], p.eyes[1]},
            {"image-right eye centre", centre(18).first, centre(18).second, p.eyes[2], p.eyes[3]},
            {"image-left mouth corner", double(pts[2 * 32]), double(pts[2 * 32 + 1]), p.mouth[0], p.mouth[1]},
            {"image-right mouth corner", double(pts[2 * 38]), double(pts[2 * 38 + 1]), p.mouth[2], p.mouth[3]},
        };
        worst = 0;
        for (const auto& c : checks) {
            const double off = std::hypot(c.x - c.hx, c.y - c.hy) / eyeDistance;
            worst = std::max(worst, off);
            EXPECT_LE(off, 0.1) << c.what << " at (" << c.x << ", " << c.y << "), hand-placed (" << c.hx << ", "
                                << c.hy << ")";
        }
    }
    loc->ops->release(loc);
    return int32_t(std::lround(worst * 1000));
}

}  // namespace

TEST(KitLocatorTrainedTables, AstronautEyesAndMouthCorners) {
    Photo photo;
    ASSERT_TRUE(readPhoto(&photo)) << "retouchkit/locator/tests/data/astronaut_face.pgm";
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngine(&engine), 0);
    // As it is (levels 1 and 2) and enlarged three times (all four levels).
    for (int32_t k : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "enlarged " << k << " times");
        const Photo p = k == 1 ? photo : enlarged(photo, k);
        const ImageDescriptor image = greyView(p);
        VMR_FACE* faces = nullptr;
        int32_t count = 0;
        ASSERT_GE(engine->ops->detectFaces(engine, &image, &faces, &count), 0);
        ASSERT_EQ(count, 1);
        LocatorFaceInput in{};
        const int32_t longest = std::max(p.width, p.height);
        ASSERT_EQ(locatorInputFromFace(&faces[0], longest, locatorWorkingLongest(p.width, p.height), &in), 0);
        RecordProperty(k == 1 ? "worstOffsetPerMille" : "worstOffsetPerMilleEnlarged",
                       fitAndCheckEyesAndMouth(p, in));
        engine->ops->freeFaces(engine, faces, count);
    }
    engine->ops->release(engine);
}

// The face handed over as the faces panel hands it over: its two hand-placed eye centres, the
// box the platform builds from them (2.2 eye distances square, centred half an eye distance below
// the eye midpoint), no mouth point and no yaw, so the level-1 fit takes the sparse path.
TEST(KitLocatorTrainedTables, AstronautFromItsEyesAlone) {
    Photo photo;
    ASSERT_TRUE(readPhoto(&photo));
    for (int32_t k : {1, 3}) {
        SCOPED_TRACE(testing::Message() << "enlarged " << k << " times");
        const Photo p = k == 1 ? photo : enlarged(photo, k);
        VMR_FACE face{};
        face.id = 1;
        face.leftEye = {int32_t(std::lround(p.eyes[0])), int32_t(std::lround(p.eyes[1]))};
        face.rightEye = {int32_t(std::lround(p.eyes[2])), int32_t(std::lround(p.eyes[3]))};
        const double dx = face.rightEye.x - face.leftEye.x, dy = face.leftEye.y - face.rightEye.y;
        const double side = 2.2 * std::hypot(dx, dy);
        const double cx = face.leftEye.x + (dx + dy) / 2, cy = face.leftEye.y - (dy - dx) / 2;
        face.faceRect = {int32_t(cx - side / 2), int32_t(cy - side / 2), int32_t(side), int32_t(side)};
        LocatorFaceInput in{};
        ASSERT_EQ(locatorInputFromFace(&face, std::max(p.width, p.height),
                                       locatorWorkingLongest(p.width, p.height), &in),
                  0);
        ASSERT_EQ(in.mouthX, 0);
        RecordProperty(k == 1 ? "worstOffsetPerMille" : "worstOffsetPerMilleEnlarged",
                       fitAndCheckEyesAndMouth(p, in));
    }
}

// A level fit that runs out of memory stops the process with -3 instead of passing the face as
// fitted with the points of the level before: the level-1 work block, and the descriptor block
// that the 192-pixel level needs (the 128- and 320-pixel levels skip without theirs).
TEST(KitLocatorTrainedTables, ALevelFitWithoutMemoryStopsTheProcess) {
    Photo photo;
    ASSERT_TRUE(readPhoto(&photo));
    const Photo p = enlarged(photo, 6);  // large enough for every level
    const ImageDescriptor image = greyView(p);
    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngine(&engine), 0);
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    ASSERT_GE(engine->ops->detectFaces(engine, &image, &faces, &count), 0);
    ASSERT_EQ(count, 1);
    LocatorFaceInput in{};
    ASSERT_EQ(locatorInputFromFace(&faces[0], p.width, locatorWorkingLongest(p.width, p.height), &in), 0);
    engine->ops->freeFaces(engine, faces, count);
    engine->ops->release(engine);

    const struct {
        const char* what;
        uint32_t refusedSize;
        int32_t status, fitStatus;
    } cases[] = {
        {"nothing refused", 0, 0, 1},
        {"level-1 work block", uint32_t(sizeof(Level96Work)), -3, 0},
        {"descriptor blocks of the finer levels", uint32_t(kLocatorPoints * kDescriptorValues * 2), -3, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        vmrk_test::CountingAllocator alloc;
        LocatorConfig config{12, 0, 0};
        LandmarkLocator* loc = nullptr;
        ASSERT_EQ(createLandmarkLocator(alloc.get(), &config, &loc), 0);
        ASSERT_EQ(loc->ops->addFace(loc, &in), 0);
        alloc.failSize(c.refusedSize);
        EXPECT_EQ(loc->ops->process(loc, &image), c.status);
        EXPECT_EQ(loc->faces->head->fitStatus, c.fitStatus);
        alloc.failSize(0);
        loc->ops->release(loc);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

// The shipped face-slot class tables take no class: on any patch every class's two scores stay
// below its offset, so every face keeps class 0 until labels for the classes exist.
TEST(KitLocatorTrainedTables, FaceClassTablesKeepEveryFaceAtClassZero) {
    const struct {
        int32_t index, count32, count16;
    } sizes[] = {{0, 175, 25}, {1, 184, 16}, {2, 187, 13}};
    Photo photo;
    ASSERT_TRUE(readPhoto(&photo));
    for (const auto& z : sizes) {
        const FaceClassTables* t = faceClassTables(z.index);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->count32, z.count32);
        EXPECT_EQ(t->count16, z.count16);
        // Patches of the photo around the face, and a flat one.
        for (int32_t at : {0, 40, 64, 96}) {
            uint8_t patch32[32 * 32], patch16[16 * 16];
            for (int32_t y = 0; y < 32; ++y)
                for (int32_t x = 0; x < 32; ++x)
                    patch32[y * 32 + x] = at == 0 ? 128 : photo.pixels[size_t((at + y) * photo.width + at + x)];
            halveRegion(patch32, 32, 32, 32, patch16, 16);
            int16_t gx[1024], gy[1024], m[1024];
            uint8_t bins[1024];
            gradientOrientationMap(patch32, 32, gx, gy, m, bins);
            const int32_t s32 = orientationFeatureScore(m, bins, 32,
                                                        reinterpret_cast<const OrientationFeature*>(t->entries32),
                                                        t->count32);
            gradientOrientationMap(patch16, 16, gx, gy, m, bins);
            const int32_t s16 = orientationFeatureScore(m, bins, 16,
                                                        reinterpret_cast<const OrientationFeature*>(t->entries16),
                                                        t->count16);
            EXPECT_LT(int64_t(s32) + s16 - t->offset, 0) << "class index " << z.index << ", patch at " << at;
        }
    }
    EXPECT_EQ(faceClassTables(3), nullptr);
    EXPECT_EQ(faceClassTables(-1), nullptr);
}
