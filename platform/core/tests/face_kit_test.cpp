// Faces through the retouch kit: the settings words handed to the kit, boxes and eyes of
// user faces, the kit analysis on the test portrait, the face retouch pass (rows 0-5 and
// untouched pixels kept), and the platform's face operations.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fixture_photos.h"
#include "model/QVMRParams.h"
#include "temp_folder.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmplat/imageio/ImageBuffer.h"
#include "vmplat/qt/VmrFace.h"
#include "vmsys/codecs.h"
#include "vm_scratch.h"

namespace {

using vmplat::ApplyRecord;
using vmplat::FaceContext;
using vmplat::WorkImage;
using KitFace = vmrk::VMR_FACE;

std::string astronautPath() {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return std::string(source ? source : ".") + "/retouchkit/tests/data/astronaut.jpg";
}

// A decoded photo as the platform holds it: blue-first, three bytes per pixel.
struct Photo {
    std::vector<std::uint8_t> pixels;
    WorkImage image;
    // Scaled by `scale` (cubic) when it is not 1: the same face at another size.
    explicit Photo(const std::string& path, double scale = 1.0) {
        vmsys::codecs::Frame frame;
        if (vmsys::codecs::decodeFile(path, frame) != vmsys::codecs::Status::Ok) {
            ADD_FAILURE() << "cannot read " << path;
            return;
        }
        const std::size_t bpp = frame.bytesPerPixel();
        vmplat::imageio::ImageBuffer whole;
        if (!whole.allocate(8, static_cast<std::int32_t>(frame.width),
                            static_cast<std::int32_t>(frame.height))) {
            ADD_FAILURE() << "cannot hold " << path;
            return;
        }
        for (std::uint32_t y = 0; y < frame.height; ++y)
            for (std::uint32_t x = 0; x < frame.width; ++x)
                std::memcpy(whole.row(static_cast<std::int32_t>(y)) + x * 3,
                            &frame.pixels[y * frame.stride() + x * bpp], 3);
        vmplat::imageio::ImageBuffer scaled;
        const vmplat::imageio::ImageBuffer* use = &whole;
        if (scale != 1.0) {
            const auto w = static_cast<std::int32_t>(std::lround(whole.width * scale));
            const auto h = static_cast<std::int32_t>(std::lround(whole.height * scale));
            if (!vmplat::imageio::resampleImage(whole, w, h, vmplat::imageio::Filter::Cubic, scaled)) {
                ADD_FAILURE() << "cannot scale " << path;
                return;
            }
            use = &scaled;
        }
        pixels.resize(static_cast<std::size_t>(use->width) * use->height * 3);
        for (std::int32_t y = 0; y < use->height; ++y)
            std::memcpy(&pixels[static_cast<std::size_t>(y) * use->width * 3], use->row(y),
                        static_cast<std::size_t>(use->width) * 3);
        image.width = use->width;
        image.height = use->height;
        image.stride = image.width * 3;
        image.bytesPerPixel = 3;
        image.data = pixels.data();
    }
};

struct Context {
    vmplat::PlatformEntryPoints entry{};
    std::unique_ptr<FaceContext> faces = std::make_unique<FaceContext>(entry, nullptr);
};

}  // namespace

TEST(FaceKitSettings, WordsForTheKit) {
    ApplyRecord r;
    r.fbSmoothOn = true;
    vmrk::FaceRetouchSettings recommended{};
    recommended.smoothingLevel = 200;
    recommended.catchlightLevel = 9;
    recommended.toningColour[3] = 77;
    struct Case {
        int smooth;
        bool relative;
        int word0;
    } cases[] = {{50, true, 198}, {100, true, 254}, {0, true, 0}, {50, false, 127}, {100, false, 255}};
    for (const Case& c : cases) {
        r.fbSmooth = c.smooth;
        r.fbCatchlightOn = true;
        r.fbCatchlight = 40;
        vmrk::FaceRetouchSettings s;
        FaceContext::faceSettingsFor(r, recommended, c.relative, &s);
        EXPECT_EQ(s.smoothingLevel, c.word0) << c.smooth << " " << c.relative;
        EXPECT_EQ(s.catchlightLevel, 102);   // absolute whatever the recommendation
        EXPECT_EQ(s.toningColour[3], 77);    // the fourth byte is kept
    }
    // Colours as red, green, blue bytes; the eyeshadow's third colour first.
    r.colorSkinToning = 0xFFF5BCA9u;
    r.colorEyeshadow1 = 0xFF010203u;
    r.colorEyeshadow3 = 0xFF0A0B0Cu;
    vmrk::FaceRetouchSettings s;
    FaceContext::faceSettingsFor(r, recommended, true, &s);
    EXPECT_EQ(s.toningColour[0], 0xF5);
    EXPECT_EQ(s.toningColour[2], 0xA9);
    EXPECT_EQ(s.eyeshadowColours[0], 0x0A);
    EXPECT_EQ(s.eyeshadowColours[8], 0x03);
    // Modes and types limited to their ranges; a switched-off feature gives 0.
    r.fbSmoothMode = 7;
    r.fbSmoothType = 1;
    r.fbSkinToningType = 9;
    r.fbLipSharpType = -4;
    r.fbTeethOn = false;
    r.fbTeeth = 80;
    FaceContext::noFaceSettings(r, &s);
    EXPECT_EQ(s.smoothingMode, 2);
    EXPECT_EQ(s.smoothingType, 3);
    EXPECT_EQ(s.toningType, 5);
    EXPECT_EQ(s.lipSharpeningType, 1);
    EXPECT_EQ(s.teethWhiteningLevel, 0);
}

TEST(FaceKitRecords, BoxesFromEyesAndEstimatedEyes) {
    KitFace f{};
    f.leftEye = {100, 100};
    f.rightEye = {140, 100};
    FaceContext::faceBoxFromEyes(f);
    EXPECT_EQ(f.rollAngle, 0);
    EXPECT_EQ(f.faceRect.x, 76);
    EXPECT_EQ(f.faceRect.y, 76);
    EXPECT_EQ(f.faceRect.width, 88);
    EXPECT_EQ(f.faceRect.height, 88);

    struct Case {
        vmrk::KitPoint first, second, wantFirst, wantSecond;
    } cases[] = {
        {{0, 0}, {0, 0}, {40, 50}, {80, 50}},      // from the box
        {{0, 0}, {90, 60}, {44, 60}, {90, 60}},    // from the other eye: 90 - 45.5
        {{30, 55}, {0, 0}, {30, 55}, {75, 55}},    // 30 + 45.5
        {{0, 0}, {20, 60}, {0, 0}, {20, 60}},      // an estimate outside the box is not stored
    };
    for (const Case& c : cases) {
        KitFace g{};
        g.faceRect = {10, 20, 100, 100};
        g.leftEye = c.first;
        g.rightEye = c.second;
        FaceContext::estimateEyes(&g, 1);
        EXPECT_EQ(g.leftEye.x, c.wantFirst.x) << c.second.x;
        EXPECT_EQ(g.leftEye.y, c.wantFirst.y) << c.second.x;
        EXPECT_EQ(g.rightEye.x, c.wantSecond.x) << c.first.x;
        EXPECT_EQ(g.rightEye.y, c.wantSecond.y) << c.first.x;
    }
    // With landmarks, the means of the eye points.
    std::vector<vmrk::KitPoint> marks(251, vmrk::KitPoint{0, 0});
    for (int k = 12; k < 18; ++k) marks[k] = {50 + k, 60};
    for (int k = 18; k < 24; ++k) marks[k] = {80, 62};
    KitFace h{};
    h.faceRect = {10, 20, 100, 100};
    h.landmarks = marks.data();
    h.landmarkCount = 62;
    FaceContext::estimateEyes(&h, 1);
    EXPECT_EQ(h.leftEye.x, 64);  // mean of 62..67 is 64.5
    EXPECT_EQ(h.rightEye.y, 62);
}

TEST(FaceKitAnalysis, TestPortraitAndRefusedShapes) {
    Photo photo(astronautPath());
    Context c;
    ASSERT_TRUE(c.faces->kitAnalyse(photo.image, true, true, nullptr, 0));
    KitFace* list = nullptr;
    std::int32_t count = 0;
    ASSERT_TRUE(c.faces->kitFaces(&list, &count));
    ASSERT_EQ(count, 1);
    EXPECT_NE(list[0].landmarks, nullptr);
    EXPECT_NE(list[0].featureMask, 0);
    EXPECT_EQ(c.faces->faceSettings().size(), 1u);
    EXPECT_EQ(c.faces->analysisMaxSide(), 400);

    // 30 x 1000: 1000 / 30 = 33 > 20, refused.
    std::vector<std::uint8_t> tall(30 * 1000 * 3, 128);
    WorkImage narrow{0, 30, 1000, 90, 3, tall.data()};
    Context d;
    EXPECT_FALSE(d.faces->kitAnalyse(narrow, true, true, nullptr, 0));
}

TEST(FaceKitRetouch, SmoothingChangesTheFaceOnlyAndKeepsTheTopRows) {
    Photo photo(astronautPath());
    Context c;
    ASSERT_TRUE(c.faces->kitAnalyse(photo.image, true, true, nullptr, 0));
    ApplyRecord r;
    r.fbSmoothOn = true;
    r.fbSmooth = 100;
    r.fbTeethOn = true;
    r.fbTeeth = 100;
    const std::vector<std::uint8_t> before = photo.pixels;
    EXPECT_TRUE(c.faces->faceRetouchPass(photo.image, true, true, true, r, nullptr));
    EXPECT_NE(photo.pixels, before);
    // Rows 0-5 and everything far from the face keep their bytes.
    for (int y = 0; y < 6; ++y) {
        EXPECT_EQ(std::memcmp(&photo.pixels[y * 1200], &before[y * 1200], 1200), 0) << y;
    }
    int changedFar = 0;
    for (int y = 300; y < 400; ++y)
        for (int x = 0; x < 100 * 3; ++x) changedFar += photo.pixels[y * 1200 + x] != before[y * 1200 + x];
    EXPECT_EQ(changedFar, 0);

    // The same retouch on a 16-bit copy: untouched pixels keep their full 16-bit values.
    std::vector<std::uint16_t> wide(before.size());
    for (std::size_t i = 0; i < before.size(); ++i) wide[i] = static_cast<std::uint16_t>(before[i] * 257 + 3);
    const std::vector<std::uint16_t> wideBefore = wide;
    WorkImage w16{1, 400, 400, 400 * 6, 6, reinterpret_cast<std::uint8_t*>(wide.data())};
    EXPECT_TRUE(c.faces->faceRetouchPass(w16, true, true, true, r, nullptr));
    int kept = 0, changed = 0;
    for (std::size_t i = 0; i < wide.size(); ++i) {
        if (wide[i] == wideBefore[i]) {
            ++kept;
        } else {
            ++changed;
            EXPECT_EQ(wide[i] % 256, 0) << i;  // a rewritten sample is an 8-bit value x 256
        }
    }
    EXPECT_GT(changed, 0);
    for (std::size_t i = 0; i < 6 * 1200; ++i) {
        EXPECT_EQ(wide[i], wideBefore[i]) << i;
    }
}

namespace {

struct Released {
    void operator()(vmplat::IVMRPlatform* p) const {
        if (p) p->release();
    }
};

}  // namespace

TEST(FaceKitPlatform, FaceOperationsEndAnalysed) {
    vmtest::TempFolder folder;
    folder.put(VM_NOISE_LIBRARY, vmplat::libraryFileName(vmplat::BoundLibrary::Noise));
    std::unique_ptr<vmplat::IVMRPlatform, Released> p(vmplat::createPlatform(
        "Velmora Test", folder.path().c_str(), vmScratchDir().c_str(), vmNoLooksDir().c_str(), false, false));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->openImage(astronautPath().c_str(), nullptr, 200, nullptr, nullptr), 0);
    VMR_FACE* faces = nullptr;
    std::int32_t count = 0;
    ASSERT_EQ(p->faces(&faces, &count), 0);
    ASSERT_EQ(count, 1);
    const VMR_FACE found = faces[0];
    EXPECT_GT(found.eye2X, found.eye1X);
    EXPECT_NE(found.landmarks, nullptr);

    // Add a face by its eyes (a second copy of the same eyes, moved), then move it.
    VMR_FACE added{};
    added.eye1X = found.eye1X + 150;
    added.eye1Y = found.eye1Y + 150;
    added.eye2X = found.eye2X + 150;
    added.eye2Y = found.eye2Y + 150;
    ASSERT_EQ(p->addFaces(&added, 1), 0);
    ASSERT_EQ(p->faces(&faces, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_GT(faces[1].id, faces[0].id);
    EXPECT_GT(faces[1].width, 0);
    VMR_FACE moved = faces[0];
    moved.eye1X += 2;
    ASSERT_EQ(p->updateFace(&moved), 0);
    ASSERT_EQ(p->faces(&faces, &count), 0);
    ASSERT_EQ(count, 2);
    for (int i = 0; i < count; ++i) {
        EXPECT_NE(faces[i].landmarks, nullptr) << i;
    }
    ASSERT_EQ(p->resetFaces(), 0);
    ASSERT_EQ(p->faces(&faces, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_NE(faces[0].landmarks, nullptr);
}

// Moving one eye of one face rebuilds that face from its eyes; every other face keeps what the
// detector gave it (mouth point and yaw), and with them its landmarks, bit for bit. The photo is
// a frontal portrait (the detector gives eyes and mouth) beside a half-profile one (eyes and a
// turned view).
TEST(FaceKitPlatform, MovingOneFaceKeepsTheOthersAsDetected) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    const std::string data = std::string(source ? source : ".") + "/retouchkit/tests/data/";
    vmsys::codecs::Frame left, right;
    ASSERT_EQ(vmsys::codecs::decodeFile(data + "portrait_frontal_can003.jpg", left),
              vmsys::codecs::Status::Ok);
    ASSERT_EQ(vmsys::codecs::decodeFile(data + "portrait_halfprofile_lon003.jpg", right),
              vmsys::codecs::Status::Ok);
    ASSERT_EQ(left.bytesPerPixel(), 3u);
    ASSERT_EQ(right.bytesPerPixel(), 3u);
    const std::uint32_t W = left.width + right.width, H = std::max(left.height, right.height);
    std::vector<std::uint8_t> both(static_cast<std::size_t>(W) * H * 3, 128);
    for (std::uint32_t y = 0; y < H; ++y) {
        if (y < left.height) std::memcpy(&both[y * W * 3], &left.pixels[y * left.stride()], left.stride());
        if (y < right.height)
            std::memcpy(&both[(y * W + left.width) * 3], &right.pixels[y * right.stride()], right.stride());
    }
    vmtest::TempFolder folder;
    const std::string photo = folder.path() + "/two_faces.png";
    vmsys::codecs::FrameView view;
    view.width = W;
    view.height = H;
    view.stride = static_cast<std::size_t>(W) * 3;
    view.pixels = both.data();
    ASSERT_EQ(vmsys::codecs::encodeFile(photo, vmsys::codecs::ContainerFormat::Png, view, {}),
              vmsys::codecs::Status::Ok);
    folder.put(VM_NOISE_LIBRARY, vmplat::libraryFileName(vmplat::BoundLibrary::Noise));
    std::unique_ptr<vmplat::IVMRPlatform, Released> p(vmplat::createPlatform(
        "Velmora Test", folder.path().c_str(), vmScratchDir().c_str(), vmNoLooksDir().c_str(), false, false));
    ASSERT_TRUE(p);
    ASSERT_EQ(p->openImage(photo.c_str(), nullptr, 1100, nullptr, nullptr), 0);
    VMR_FACE* faces = nullptr;
    std::int32_t count = 0;
    ASSERT_EQ(p->faces(&faces, &count), 0);
    ASSERT_EQ(count, 2);
    struct Kept {
        std::int32_t mouthX, mouthY, yaw;
        std::vector<std::int32_t> landmarks;
    };
    std::vector<Kept> before;
    for (int i = 0; i < count; ++i) {
        EXPECT_NE(faces[i].eye1X, 0);
        EXPECT_NE(faces[i].eye2X, 0);
        ASSERT_NE(faces[i].landmarks, nullptr);
        before.push_back({faces[i].mouthX, faces[i].mouthY, faces[i].yaw,
                          std::vector<std::int32_t>(faces[i].landmarks, faces[i].landmarks + 124)});
    }
    EXPECT_NE(before[0].mouthX, 0);  // the frontal face
    EXPECT_NE(before[1].yaw, 0);     // the half-profile
    for (int moved = 0; moved < 2; ++moved) {
        SCOPED_TRACE(moved);
        ASSERT_EQ(p->faces(&faces, &count), 0);
        ASSERT_EQ(count, 2);
        VMR_FACE edit = faces[moved];
        edit.eye1X += 3;
        const std::int32_t yaw = edit.yaw;
        ASSERT_EQ(p->updateFace(&edit), 0);
        ASSERT_EQ(p->faces(&faces, &count), 0);
        ASSERT_EQ(count, 2);
        const VMR_FACE& other = faces[1 - moved];
        const Kept& was = before[static_cast<std::size_t>(1 - moved)];
        EXPECT_EQ(other.mouthX, was.mouthX);
        EXPECT_EQ(other.mouthY, was.mouthY);
        EXPECT_EQ(other.yaw, was.yaw);
        ASSERT_NE(other.landmarks, nullptr);
        EXPECT_EQ(std::vector<std::int32_t>(other.landmarks, other.landmarks + 124), was.landmarks);
        // The edited face keeps its yaw; its old mouth point no longer belongs to its eyes.
        EXPECT_EQ(faces[moved].yaw, yaw);
        EXPECT_EQ(faces[moved].mouthX, 0);
        EXPECT_EQ(faces[moved].mouthY, 0);
        before[static_cast<std::size_t>(moved)].landmarks.assign(faces[moved].landmarks,
                                                                 faces[moved].landmarks + 124);
        before[static_cast<std::size_t>(moved)].mouthX = 0;
        before[static_cast<std::size_t>(moved)].mouthY = 0;
    }
}

TEST(FaceKitRetouch, EveryFeatureAtFullOnPortraits) {
    const char* binary = std::getenv("VM_BINARY_DIR");
    const std::string out = std::string(binary ? binary : ".");
    for (const std::string& path : {astronautPath(), vmtest::fixturePhoto("studio_portrait.jpg")}) {
        Photo photo(path);
        Context c;
        ASSERT_TRUE(c.faces->kitAnalyse(photo.image, true, true, nullptr, 0)) << path;
        KitFace* list = nullptr;
        std::int32_t count = 0;
        ASSERT_TRUE(c.faces->kitFaces(&list, &count));
        EXPECT_GE(count, 1) << path;
        ApplyRecord r;
        for (auto* on : {&r.fbSmoothOn, &r.fbTeethOn, &r.fbFaceSlimOn, &r.fbEyeEnhanceOn, &r.fbEyeEnlargeOn,
                         &r.fbEyeCirclesOn, &r.fbCatchlightOn, &r.fbBlemishOn, &r.fbDeflashOn, &r.fbSkinToningOn,
                         &r.fbBlushOn, &r.fbLipSharpOn, &r.bMascara, &r.bEyeshadow, &r.bEyeliner, &r.bLipstick,
                         &r.bLipliner})
            *on = true;
        for (auto* level : {&r.fbSmooth, &r.fbTeeth, &r.fbFaceSlim, &r.fbEyeEnhance, &r.fbEyeEnlarge, &r.fbEyeCircles,
                            &r.fbCatchlight, &r.fbBlemish, &r.fbDeflash, &r.fbSkinToning, &r.fbBlush, &r.fbLipSharp,
                            &r.iMascara, &r.iEyeshadow, &r.iEyeliner, &r.iLipstick, &r.iLipliner})
            *level = 100;
        const std::vector<std::uint8_t> before = photo.pixels;
        c.faces->faceRetouchPass(photo.image, true, true, false, r, nullptr);
        EXPECT_NE(photo.pixels, before) << path;
        // Before and after side by side.
        const int w = photo.image.width, h = photo.image.height;
        std::vector<std::uint8_t> pair(static_cast<std::size_t>(w) * 2 * h * 3);
        for (int y = 0; y < h; ++y) {
            std::memcpy(&pair[static_cast<std::size_t>(y) * w * 6], &before[static_cast<std::size_t>(y) * w * 3], w * 3);
            std::memcpy(&pair[static_cast<std::size_t>(y) * w * 6 + w * 3], &photo.pixels[static_cast<std::size_t>(y) * w * 3], w * 3);
        }
        vmsys::codecs::FrameView view;
        view.width = static_cast<std::uint32_t>(2 * w);
        view.height = static_cast<std::uint32_t>(h);
        view.stride = static_cast<std::size_t>(w) * 6;
        view.pixels = pair.data();
        const std::string name = out + "/face_retouch_" + (path == astronautPath() ? "astronaut" : "studio") + ".png";
        EXPECT_EQ(vmsys::codecs::encodeFile(name, vmsys::codecs::ContainerFormat::Png, view, {}),
                  vmsys::codecs::Status::Ok);
    }
}

namespace {

std::string bundlePhoto(const std::string& name) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return std::string(source ? source : ".") + "/../shared/facedata/photos/" + name + ".jpg";
}

double distanceTo(const vmrk::KitPoint& p, double x, double y) {
    return std::hypot(p.x - x, p.y - y);
}

}  // namespace

// Whole portraits of the face bundle on which the detector's own eye search gives up or
// lands on the forehead: every face the kit hands on carries both eye points on the
// labelled eyes (photos.tsv), not at the box's guess in the hair, and is handed on as showing
// both eyes; a profile is handed on in profile (one eye shown, no eye feature on the other).
TEST(FaceKitEyes, DetectedFacesCarryEyePointsOnTheirEyes) {
    struct Case {
        const char* photo;
        double eyes[4];        // left x, y, right x, y, in the photo as the kit gets it
        double scale = 0;      // of the bundle's photo (0: as it is)
        bool profile = false;  // then `eyes` holds the middle of its labelled square, twice
        double shown[3] = {};  // a profile's eye, read off the photo, and its square's side (0: unchecked)
    } cases[] = {
        {"lon_smiling_front_008_08", {284.3, 317.5, 393.6, 326.2}},
        {"lon_smiling_front_063_08", {286.0, 339.3, 380.8, 333.3}},
        {"lon_smiling_left_3quarter_010_07", {228.0, 315.7, 300.7, 312.8}},
        {"lon_smiling_right_3quarter_014_09", {369.0, 313.7, 436.6, 319.7}},
        {"lon_neutral_right_3quarter_019_04", {373.8, 290.1, 440.5, 297.9}},
        // A turned head whose eyes lie low in a box reported as a profile, where a narrow pair
        // was once taken for the nostrils.
        {"lon_smiling_right_3quarter_037_09", {384.3, 311.1, 457.4, 319.1}},
        // A turned head in a box reported as a profile, with a dark spot on the hair behind it
        // as far from its near eye as a frontal face's other eye would be.
        {"lon_smiling_left_3quarter_090_07", {223.6, 326.3, 297.9, 321.2}},
        // A turned head a little larger, in a box reported as a profile: the narrower pair found
        // again is its two eyes, but lies off the wide pair's point on the nose's side, where
        // the search once asked it to lie (the wide pair was kept, 0.34 eye distances off, and
        // the face handed on in profile).
        {"lon_smiling_right_3quarter_025_09", {484.3, 432.8, 589.0, 438.5}, 1.3},
        // A profile a little larger, where the narrower pair found again held the wide pair's
        // point on the nose's side with a point that reads as no eye: that pair was taken and
        // the profile handed on two-eyed.
        {"lon_neutral_right_profile_102_05", {479.4, 369.9, 479.4, 369.9}, 1.15, true},
        // A profile whose search found a pair on the nose's tip and the cheek below the eye, low
        // in the box as nostrils lie: the point the view shows belongs on the eye.
        {"lon_smiling_left_profile_086_06", {239.1, 375.9, 239.1, 375.9}, 0, true, {200, 335, 210.6}},
        // A profile whose search found its eye and a point beyond it on the side of the nose,
        // which the refiner reads nearly as an eye but which holds nothing as dark as one. Its
        // search then found the nose's tip and the cheek below the eye, as wide apart as the view
        // puts its eyes and so kept; as on the profile below, the point the view shows belongs on
        // the eye, read off the photo (the skin ends behind a nose tip above and below it).
        {"lon_smiling_right_profile_172_10", {418.6, 339.9, 418.6, 339.9}, 0, true, {458, 299, 238.4}},
        {"lon_neutral_right_profile_090_05", {434.1, 340.3, 434.1, 340.3}, 0, true, {479, 303, 256.4}},
        // Profiles whose search once took for its pair a point on the cheek below the eye or by
        // the ear with a point behind it, the pair on the eye marked down as tilted by more than
        // two peaks so close together can tell: the point the view shows belongs on the eye.
        {"lon_neutral_right_profile_010_05", {424.9, 313.1, 424.9, 313.1}, 0, true, {472, 290, 265.4}},
        {"lon_smiling_right_profile_070_10", {433.0, 343.8, 433.0, 343.8}, 0, true, {464, 309, 275.2}},
        // Profiles whose search found the eye and a point behind it on the hairline or the
        // sideburn, both read nearly as eyes and both dark: the hidden point's dark spot lies in
        // hair that fills much of its surroundings, an eye's does not.
        {"lon_neutral_right_profile_068_05", {384.4, 333.7, 384.4, 333.7}, 0, true, {422, 304, 262.1}},
        {"lon_neutral_left_profile_130_01", {244.0, 340.2, 244.0, 340.2}, 0, true, {216, 310, 217.4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo + (c.scale != 0 ? " at " + std::to_string(c.scale) : std::string()));
        Photo photo(bundlePhoto(c.photo), c.scale != 0 ? c.scale : 1.0);
        ASSERT_TRUE(photo.image.data);
        Context context;
        ASSERT_TRUE(context.faces->kitAnalyse(photo.image, true, true, nullptr, 0));
        KitFace* list = nullptr;
        std::int32_t count = 0;
        ASSERT_TRUE(context.faces->kitFaces(&list, &count));
        const double mx = (c.eyes[0] + c.eyes[2]) / 2, my = (c.eyes[1] + c.eyes[3]) / 2;
        const double d = std::hypot(c.eyes[2] - c.eyes[0], c.eyes[3] - c.eyes[1]);
        const KitFace* face = nullptr;
        for (std::int32_t i = 0; i < count; ++i) {
            const vmrk::KitRect& r = list[i].faceRect;
            if (mx > r.x && mx < r.x + r.width && my > r.y && my < r.y + r.height) face = &list[i];
        }
        ASSERT_TRUE(face) << "no face box around the labelled eyes";
        if (c.profile) {
            EXPECT_GE(std::abs(face->yawValue), 60)
                << "a profile handed on two-eyed (view " << face->yawValue << ")";
            // Positive views point the nose to the image's left: the first eye is the one shown.
            const vmrk::KitPoint& point = face->yawValue > 0 ? face->leftEye : face->rightEye;
            if (c.shown[2] > 0) {
                EXPECT_LE(distanceTo(point, c.shown[0], c.shown[1]), 0.1 * c.shown[2])
                    << "the eye shown at " << point.x << "," << point.y;
            }
            continue;
        }
        EXPECT_LT(std::abs(face->yawValue), 60) << "handed on in profile (view " << face->yawValue << ")";
        EXPECT_LE(distanceTo(face->leftEye, c.eyes[0], c.eyes[1]), 0.2 * d)
            << "left eye at " << face->leftEye.x << "," << face->leftEye.y;
        EXPECT_LE(distanceTo(face->rightEye, c.eyes[2], c.eyes[3]), 0.2 * d)
            << "right eye at " << face->rightEye.x << "," << face->rightEye.y;
    }
}

namespace {

// Turns an RGB photo (3 bytes a pixel, rows packed) by `degrees` about (cx, cy), counter-clockwise
// on screen for positive degrees, as a tilted head appears; bilinear, the corners filled from the
// photo mirrored at its edges. `eyes` (left x, y, right x, y) are carried along.
void rollPhoto(std::vector<std::uint8_t>& pixels, int w, int h, double cx, double cy, double degrees, double* eyes) {
    const double t = degrees * 3.14159265358979 / 180.0, c = std::cos(t), s = std::sin(t);
    auto mirrored = [](int v, int n) {
        while (v < 0 || v >= n) v = v < 0 ? -v - 1 : 2 * n - v - 1;
        return v;
    };
    std::vector<std::uint8_t> out(pixels.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double sx = cx + c * dx - s * dy, sy = cy + s * dx + c * dy;
            const int x0 = static_cast<int>(std::floor(sx)), y0 = static_cast<int>(std::floor(sy));
            const double fx = sx - x0, fy = sy - y0;
            for (int k = 0; k < 3; ++k) {
                auto at = [&](int px, int py) {
                    return double(pixels[(static_cast<std::size_t>(mirrored(py, h)) * w + mirrored(px, w)) * 3 + k]);
                };
                const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                                 fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
                out[(static_cast<std::size_t>(y) * w + x) * 3 + k] = static_cast<std::uint8_t>(std::lround(v));
            }
        }
    pixels.swap(out);
    for (int k = 0; k < 4; k += 2) {
        const double dx = eyes[k] - cx, dy = eyes[k + 1] - cy;
        eyes[k] = cx + dx * c + dy * s, eyes[k + 1] = cy - dx * s + dy * c;
    }
}

// Analyses the photo as the editor does and expects the face whose box holds the middle of the
// labelled eyes to carry both eye points within 0.2 eye distances of them.
void expectEyePointsOnTheLabels(const Photo& photo, const double eyes[4]) {
    Context context;
    ASSERT_TRUE(context.faces->kitAnalyse(photo.image, true, true, nullptr, 0));
    KitFace* list = nullptr;
    std::int32_t count = 0;
    ASSERT_TRUE(context.faces->kitFaces(&list, &count));
    const double mx = (eyes[0] + eyes[2]) / 2, my = (eyes[1] + eyes[3]) / 2;
    const double d = std::hypot(eyes[2] - eyes[0], eyes[3] - eyes[1]);
    const KitFace* face = nullptr;
    for (std::int32_t i = 0; i < count; ++i) {
        const vmrk::KitRect& r = list[i].faceRect;
        if (mx > r.x && mx < r.x + r.width && my > r.y && my < r.y + r.height) face = &list[i];
    }
    ASSERT_TRUE(face) << "no face box around the labelled eyes";
    EXPECT_LE(distanceTo(face->leftEye, eyes[0], eyes[1]), 0.2 * d)
        << "left eye at " << face->leftEye.x << "," << face->leftEye.y << ", label " << eyes[0] << "," << eyes[1];
    EXPECT_LE(distanceTo(face->rightEye, eyes[2], eyes[3]), 0.2 * d)
        << "right eye at " << face->rightEye.x << "," << face->rightEye.y << ", label " << eyes[2] << ","
        << eyes[3];
}

}  // namespace

// Heads tilted by a dozen degrees or more, which the detector reports upright (its rolled cascades
// are coarse steps): bundle portraits of people the face trainer held out, turned about the middle
// of their labelled eyes, keep both eye points within 0.2 eye distances of the turned labels. The
// first face once lost an eye to a level pair of the other eye and a brow or a point beside it,
// turned either way; the last four, turned by 14 to 18 degrees, once had their points handed on
// off the eyes by two thirds of an eye distance or more (the last no box round its eyes): the band
// search's best pair read as no eye, and the pair the learned step reads clearly lay below the
// band or tilted further than the search held a pair to. The others guard against a rolled pair
// taken where the upright one was right.
TEST(FaceKitEyes, RolledHeadsKeepTheirEyePoints) {
    struct Case {
        const char* photo;
        double eyes[4];  // labelled left x, y, right x, y (photos.tsv), before the turn
        double degrees;
    } cases[] = {
        {"lon_neutral_front_096_03", {291.3, 333.3, 384.0, 333.7}, 12},
        {"lon_neutral_front_096_03", {291.3, 333.3, 384.0, 333.7}, -12},
        {"lon_neutral_left_3quarter_103_02", {229.6, 300.9, 302.6, 290.9}, 12},
        {"can_114m", {178.4, 294.2, 302.1, 296.3}, -12},
        {"lon_neutral_right_3quarter_122_04", {368.8, 306.6, 440.4, 308.3}, -12},
        {"lon_smiling_front_063_08", {286.0, 339.3, 380.8, 333.3}, 12},
        {"lon_neutral_front_120_03", {282.0, 314.1, 393.4, 313.7}, -12},
        {"lon_smiling_left_3quarter_135_07", {225.8, 344.7, 307.5, 344.1}, 12},
        {"lon_smiling_left_3quarter_135_07", {225.8, 344.7, 307.5, 344.1}, -12},
        {"lon_neutral_front_096_03", {291.3, 333.3, 384.0, 333.7}, 14},
        {"lon_smiling_front_103_08", {288.0, 319.2, 381.6, 314.0}, 16},
        {"lon_smiling_left_3quarter_043_07", {226.7, 315.5, 302.5, 316.2}, -18},
        {"lon_smiling_right_3quarter_026_09", {368.9, 343.1, 440.7, 345.4}, -16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + " turned " + std::to_string(c.degrees));
        Photo photo(bundlePhoto(c.photo));
        ASSERT_TRUE(photo.image.data);
        double eyes[4] = {c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]};
        rollPhoto(photo.pixels, photo.image.width, photo.image.height, (eyes[0] + eyes[2]) / 2, (eyes[1] + eyes[3]) / 2,
                  c.degrees, eyes);
        photo.image.data = photo.pixels.data();
        expectEyePointsOnTheLabels(photo, eyes);
    }
}

namespace {

// Mirrors an RGB photo (3 bytes a pixel, rows packed) left to right, carrying `eyes` (left x, y,
// right x, y) along: the image-left eye is then the other one.
void mirrorPhoto(std::vector<std::uint8_t>& pixels, int w, int h, double* eyes) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            for (int k = 0; k < 3; ++k)
                std::swap(pixels[(static_cast<std::size_t>(y) * w + x) * 3 + k],
                          pixels[(static_cast<std::size_t>(y) * w + (w - 1 - x)) * 3 + k]);
    const double left[2] = {w - 1 - eyes[2], eyes[3]}, right[2] = {w - 1 - eyes[0], eyes[1]};
    eyes[0] = left[0], eyes[1] = left[1], eyes[2] = right[0], eyes[3] = right[1];
}

// Adds Gaussian noise of `sigma` levels to every channel, drawn from `seed` by a generator of
// its own (the same pixels on every library), rounded and clipped.
void addNoise(std::vector<std::uint8_t>& pixels, double sigma, std::uint64_t seed) {
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    auto uniform = [&state] {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        return (static_cast<double>(state >> 11) + 0.5) / 9007199254740992.0;
    };
    for (std::size_t i = 0; i < pixels.size(); i += 2) {
        const double r = std::sqrt(-2.0 * std::log(uniform())), t = 6.283185307179586 * uniform();
        const double n[2] = {r * std::cos(t), r * std::sin(t)};
        for (std::size_t k = 0; k < 2 && i + k < pixels.size(); ++k)
            pixels[i + k] = static_cast<std::uint8_t>(std::clamp(std::lround(pixels[i + k] + sigma * n[k]), 0L, 255L));
    }
}

}  // namespace

// Mirrored and noisy photos are as easy as the originals: bundle portraits of people the face
// trainer held out, mirrored, with noise of 8 levels or both, keep both eye points within 0.2 eye
// distances of the labels carried along. The detector reports such faces at other views or with
// boxes beside them, where the search's place priors once outranked a pair the learned step reads
// clearly as two eyes (a turned head's far eye beyond a box reported in profile; a frontal face's
// eye with a point one eye over); the others guard against a pair taken where the band's was right.
TEST(FaceKitEyes, MirroredAndNoisyPhotosKeepTheirEyePoints) {
    struct Case {
        const char* photo;
        double eyes[4];  // labelled left x, y, right x, y (photos.tsv), as the bundle has it
        bool mirrored;
        double noise;  // levels (0: none)
    } cases[] = {
        {"lon_neutral_left_3quarter_024_02", {235.6, 296.9, 310.7, 292.9}, true, 0},
        {"lon_neutral_left_3quarter_024_02", {235.6, 296.9, 310.7, 292.9}, true, 8},
        {"lon_neutral_front_120_03", {282.0, 314.1, 393.4, 313.7}, false, 8},
        {"lon_neutral_front_120_03", {282.0, 314.1, 393.4, 313.7}, true, 0},
        {"lon_neutral_front_120_03", {282.0, 314.1, 393.4, 313.7}, true, 8},
        {"lon_neutral_left_3quarter_103_02", {229.6, 300.9, 302.6, 290.9}, true, 8},
        {"lon_neutral_right_3quarter_122_04", {368.8, 306.6, 440.4, 308.3}, true, 8},
        {"lon_smiling_left_3quarter_135_07", {225.8, 344.7, 307.5, 344.1}, true, 8},
        {"lon_neutral_front_096_03", {291.3, 333.3, 384.0, 333.7}, false, 8},
        {"can_114m", {178.4, 294.2, 302.1, 296.3}, true, 8},
    };
    std::uint64_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.photo) + (c.mirrored ? " mirrored" : "") +
                     (c.noise > 0 ? " noise " + std::to_string(c.noise) : std::string()));
        Photo photo(bundlePhoto(c.photo));
        ASSERT_TRUE(photo.image.data);
        double eyes[4] = {c.eyes[0], c.eyes[1], c.eyes[2], c.eyes[3]};
        if (c.mirrored) mirrorPhoto(photo.pixels, photo.image.width, photo.image.height, eyes);
        if (c.noise > 0) addNoise(photo.pixels, c.noise, seed++);
        photo.image.data = photo.pixels.data();
        expectEyePointsOnTheLabels(photo, eyes);
    }
}

// A second box on the neck or collar below a found face goes, also as large as the face's
// (the detector fires on a neck at the face's own scale step or the next) and also clear of
// the chin by a little, also when the face's eye points lie off to one side; faces beside it,
// a face lower down with room for its forehead between, and a much larger box below stay.
TEST(FaceKitEyes, NoFaceBoxBelowAFoundFacesChin) {
    auto face = [](std::int32_t id, vmrk::KitRect box, vmrk::KitPoint left, vmrk::KitPoint right) {
        KitFace f{};
        f.id = id;
        f.faceRect = box;
        f.leftEye = left;
        f.rightEye = right;
        return f;
    };
    // A face with eyes 100 apart at y 400, its box (as the detector's, the eye line at 0.45
    // of it) reaching down to 565.
    const KitFace head = face(1, {150, 265, 300, 300}, {250, 400}, {350, 400});
    struct Case {
        const char* what;
        KitFace other;
        bool kept;
    } cases[] = {
        {"a neck box under the chin", face(2, {240, 540, 120, 120}, {270, 580}, {330, 580}), false},
        {"a collar box touching the chin", face(2, {230, 560, 130, 130}, {0, 0}, {0, 0}), false},
        {"a neck box as large as the face", face(2, {130, 545, 300, 300}, {240, 640}, {340, 640}), false},
        {"a neck box a scale step larger", face(2, {120, 520, 340, 340}, {240, 630}, {350, 630}), false},
        {"a neck box just clear of the chin", face(2, {230, 590, 150, 150}, {270, 640}, {330, 640}), false},
        {"a much larger box below", face(2, {60, 520, 480, 480}, {250, 700}, {400, 700}), true},
        {"a face beside it", face(2, {480, 260, 280, 280}, {570, 400}, {670, 400}), true},
        {"a smaller face below that does not touch it", face(2, {230, 700, 140, 140}, {270, 750}, {330, 750}),
         true},
        {"a box over the eyes (another detection of the face)", face(2, {200, 300, 200, 200}, {0, 0}, {0, 0}),
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        KitFace list[2] = {head, c.other};
        const std::int32_t kept = FaceContext::dropFacesBelowChins(list, 2);
        ASSERT_EQ(kept, c.kept ? 2 : 1);
        EXPECT_EQ(list[0].id, 1);
        // Also when the neck box comes first in the list.
        KitFace swapped[2] = {c.other, head};
        ASSERT_EQ(FaceContext::dropFacesBelowChins(swapped, 2), c.kept ? 2 : 1);
        if (!c.kept) {
            EXPECT_EQ(swapped[0].id, 1);
        }
    }
    // The face's eye points found off to the right of its box (on the temple): a neck box under
    // the box's left half still goes.
    {
        KitFace list[2] = {face(1, {150, 265, 300, 300}, {330, 390}, {400, 385}),
                           face(2, {130, 565, 260, 260}, {200, 650}, {300, 650})};
        EXPECT_EQ(FaceContext::dropFacesBelowChins(list, 2), 1);
        EXPECT_EQ(list[0].id, 1);
    }
}
