// The visible eye of a face handed on in profile: the learned locator's guards, its mirrored
// frame, and the shown points the face finding hands on for bundle profiles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "vm_test_data.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/KitPlanes.h"
#include "vmplat/core/ProfileEye.h"
#include "vmplat/core/VMRPlatformWin.h"
#include "vmsys/codecs.h"

namespace {

using vmplat::ProfileBox;
using vmplat::ProfileEyeModel;

std::string bundlePhoto(const std::string& name) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return std::string(source ? source : ".") + "/../shared/facedata/photos/" + name + ".jpg";
}

// A bundle photo as the platform holds it (blue first) and its luma as the face finding reads it.
struct Photo {
    std::vector<std::uint8_t> pixels, planes, grey;
    vmplat::WorkImage image;
    explicit Photo(const std::string& path) {
        vmsys::codecs::Frame frame;
        if (vmsys::codecs::decodeFile(path, frame) != vmsys::codecs::Status::Ok || frame.bytesPerPixel() < 3)
            return;
        const std::size_t bpp = frame.bytesPerPixel();
        pixels.resize(static_cast<std::size_t>(frame.width) * frame.height * 3);
        for (std::uint32_t y = 0; y < frame.height; ++y)
            for (std::uint32_t x = 0; x < frame.width; ++x)
                for (int c = 0; c < 3; ++c)
                    pixels[(static_cast<std::size_t>(y) * frame.width + x) * 3 + c] =
                        frame.pixels[y * frame.stride() + x * bpp + c];
        image.width = static_cast<std::int32_t>(frame.width);
        image.height = static_cast<std::int32_t>(frame.height);
        image.stride = image.width * 3;
        image.bytesPerPixel = 3;
        image.data = pixels.data();
        planes.resize(vmplat::kitPlaneBytes(image.width, image.height));
        vmrk::ImageDescriptor d{};
        vmplat::toKitPlanes(image, true, planes.data(), &d);
        grey.resize(static_cast<std::size_t>(image.width) * image.height);
        for (std::int32_t y = 0; y < image.height; ++y)
            for (std::int32_t x = 0; x < image.width; ++x)
                grey[static_cast<std::size_t>(y) * image.width + x] =
                    d.planes[0].data[static_cast<std::size_t>(y) * d.planes[0].stride + x];
    }
    vmplat::GreyView view() const { return {grey.data(), image.width, image.height, image.width}; }
};

// The face the kit hands on whose box holds (x, y).
bool foundFace(Photo& photo, double x, double y, vmrk::VMR_FACE* out) {
    vmplat::PlatformEntryPoints entry{};
    vmplat::FaceContext context(entry, nullptr);
    if (!context.kitAnalyse(photo.image, true, true, nullptr, 0)) return false;
    vmrk::VMR_FACE* list = nullptr;
    std::int32_t count = 0;
    if (!context.kitFaces(&list, &count)) return false;
    for (std::int32_t i = 0; i < count; ++i) {
        const vmrk::KitRect& r = list[i].faceRect;
        if (x > r.x && x < r.x + r.width && y > r.y && y < r.y + r.height) {
            *out = list[i];
            return true;
        }
    }
    return false;
}

}  // namespace

// Bundle profiles as the face finding hands them on: the point the view shows lies within 0.05
// face sides (a quarter of an eye's width) of the eye read off the photo by hand
// (tools/eyerefine/data/profile_eyes.tsv). On the first six the eye search alone leaves it on the
// brow, the lid crease, the cheek or the nose bridge, 0.07 to 0.32 face sides off, and the
// locator fitted without their people puts it on the eye; on the last two the search's point is
// on the eye and stays there.
TEST(ProfileEye, TheShownPointOfABundleProfileLiesOnItsVisibleEye) {
    struct Case {
        const char* photo;
        double eye[2];  // the hand-read eye
        double side;    // the labelled face square's side (photos.tsv)
    } cases[] = {
        {"lon_neutral_left_profile_007_01", {171, 316}, 249.1},
        {"lon_neutral_right_profile_061_05", {476, 289}, 311.1},
        {"lon_smiling_left_profile_112_06", {210, 346}, 229.7},
        {"lon_neutral_left_profile_097_01", {204, 309}, 231.2},
        {"lon_smiling_left_profile_099_06", {204, 320}, 262.4},
        {"lon_neutral_left_profile_107_01", {197, 303}, 239.1},
        {"lon_neutral_right_profile_101_05", {456, 330}, 277.6},
        {"lon_smiling_left_profile_009_06", {209, 347}, 237.7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.photo);
        Photo photo(bundlePhoto(c.photo));
        if (!photo.image.data) VM_SKIP_WITHOUT_DATA("no face data bundle beside the project");
        vmrk::VMR_FACE face{};
        ASSERT_TRUE(foundFace(photo, c.eye[0], c.eye[1], &face)) << "no face box round the eye";
        ASSERT_GE(std::abs(face.yawValue), 60) << "handed on two-eyed";
        // Positive views point the nose to the image's left: the first eye is the one shown.
        const vmrk::KitPoint& shown = face.yawValue > 0 ? face.leftEye : face.rightEye;
        EXPECT_LE(std::hypot(shown.x - c.eye[0], shown.y - c.eye[1]), 0.05 * c.side)
            << "shown at " << shown.x << "," << shown.y;
    }
}

// The locator leaves the point as it is, and says so, where it has nothing to read: no model,
// a box too small to hold an eye, no start point; and answers the same, mirrored, on a mirrored
// photo with the mirrored box (the frame is turned so the nose points one way).
TEST(ProfileEye, GuardsAndTheMirroredFrame) {
    Photo photo(bundlePhoto("lon_neutral_left_profile_007_01"));
    if (!photo.image.data) VM_SKIP_WITHOUT_DATA("no face data bundle beside the project");
    const ProfileBox box{99, 217, 251, true};
    const ProfileEyeModel& model = vmplat::shippedProfileEye();
    ASSERT_TRUE(model.valid());
    struct Guard {
        const char* what;
        const ProfileEyeModel* model;
        ProfileBox box;
        double start[2];
    } guards[] = {
        {"no model", nullptr, box, {174, 292}},
        {"a box of 12 pixels", &model, {150, 280, 12, true}, {156, 286}},
        {"no start point", &model, box, {NAN, 292}},
    };
    const ProfileEyeModel empty;
    for (const Guard& g : guards) {
        SCOPED_TRACE(g.what);
        double at[2] = {g.start[0], g.start[1]}, answer = 0;
        EXPECT_FALSE(vmplat::locateProfileEye(g.model ? *g.model : empty, photo.view(), g.box, at, &answer));
        EXPECT_TRUE(std::isnan(answer));
        EXPECT_TRUE(at[0] == g.start[0] || (std::isnan(at[0]) && std::isnan(g.start[0])));
        EXPECT_EQ(at[1], g.start[1]);
    }

    double at[2] = {174, 292};
    double answer = NAN;
    ASSERT_TRUE(vmplat::locateProfileEye(model, photo.view(), box, at, &answer));
    const std::int32_t w = photo.image.width;
    std::vector<std::uint8_t> mirrored(photo.grey.size());
    for (std::int32_t y = 0; y < photo.image.height; ++y)
        for (std::int32_t x = 0; x < w; ++x)
            mirrored[static_cast<std::size_t>(y) * w + x] =
                photo.grey[static_cast<std::size_t>(y) * w + (w - 1 - x)];
    const vmplat::GreyView view{mirrored.data(), w, photo.image.height, w};
    const ProfileBox turned{w - box.x - box.side, box.y, box.side, false};
    double back[2] = {w - 1 - 174.0, 292}, again = NAN;
    ASSERT_TRUE(vmplat::locateProfileEye(model, view, turned, back, &again));
    EXPECT_NEAR(back[0], w - 1 - at[0], 1e-6);
    EXPECT_NEAR(back[1], at[1], 1e-6);
    EXPECT_NEAR(again, answer, 1e-6);
}
