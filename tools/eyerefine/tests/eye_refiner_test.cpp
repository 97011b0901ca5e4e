// The eye refiner: the pairs it leaves alone, and that it reads a photo and its mirror alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bundle_faces.h"
#include "vm_test_data.h"
#include "vmplat/core/EyeRefiner.h"

namespace {

using namespace eyerefinetest;
using vmplat::EyeRefinerModel;
using vmplat::GreyView;

}  // namespace

// Pairs that hold no two eyes to read, a model that is not whole, and a featureless image,
// where nothing reads as an eye, leave the points as they were.
TEST(EyeRefiner, LeavesPairsItCannotReadWhereTheyWere) {
    std::vector<std::uint8_t> flat(200 * 120, 128);
    const GreyView view{flat.data(), 200, 120, 200};
    EyeRefinerModel broken = vmplat::shippedEyeRefiner();
    broken.weights.pop_back();
    struct Case {
        const char* what;
        const EyeRefinerModel* model;
        double eyes[4];
    } cases[] = {
        {"eyes a few pixels apart", &vmplat::shippedEyeRefiner(), {100, 60, 104, 60}},
        {"a point that is no number", &vmplat::shippedEyeRefiner(), {70, NAN, 130, 60}},
        {"a table short of a weight", &broken, {70, 60, 130, 60}},
        {"a featureless image", &vmplat::shippedEyeRefiner(), {70, 60, 130, 60}},
    };
    ASSERT_TRUE(vmplat::shippedEyeRefiner().valid());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double eyes[4];
        std::copy(c.eyes, c.eyes + 4, eyes);
        double answers[2];
        EXPECT_FALSE(vmplat::refineEyePair(*c.model, view, eyes, answers));
        for (int k = 0; k < 4; ++k) {
            if (std::isnan(c.eyes[k])) {
                EXPECT_TRUE(std::isnan(eyes[k]));
            } else {
                EXPECT_DOUBLE_EQ(eyes[k], c.eyes[k]) << k;
            }
        }
        EXPECT_TRUE(std::isnan(answers[0]) && std::isnan(answers[1]));
    }
}

// The two eyes are read in frames that mirror each other, so a photo flipped left to right
// gives the flipped points (within a tenth of a pixel, from the sampling between pixels),
// and starts beside the eyes end within 0.1 eye distances of them.
TEST(EyeRefiner, AMirroredPhotoGivesTheMirroredPoints) {
    const std::vector<Labelled> faces = labelledFaces();
    if (faces.empty()) VM_SKIP_WITHOUT_DATA("no face data bundle beside the project");
    for (const char* name : {"can_003f", "lon_smiling_left_3quarter_010_07"}) {
        SCOPED_TRACE(name);
        const auto face = std::find_if(faces.begin(), faces.end(), [&](const Labelled& l) { return l.photo == name; });
        ASSERT_NE(face, faces.end());
        Photo photo(bundle() + "/photos/" + name + ".jpg");
        ASSERT_FALSE(photo.grey.empty());
        const int w = photo.image.width, h = photo.image.height;
        std::vector<std::uint8_t> flipped(photo.grey.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                flipped[static_cast<std::size_t>(y) * w + x] = photo.grey[static_cast<std::size_t>(y) * w + (w - 1 - x)];
        const double* l = face->eyes;
        const double d = std::hypot(l[2] - l[0], l[3] - l[1]);
        // The left eye's start above and outside it, the right one's below and inside.
        double eyes[4] = {l[0] - 0.1 * d, l[1] - 0.08 * d, l[2] - 0.07 * d, l[3] + 0.09 * d};
        double mirrored[4] = {w - 1 - eyes[2], eyes[3], w - 1 - eyes[0], eyes[1]};
        ASSERT_GT(worseEye(eyes, l), 0.12);
        ASSERT_TRUE(vmplat::refineEyePair(vmplat::shippedEyeRefiner(), {photo.grey.data(), w, h, w}, eyes));
        ASSERT_TRUE(vmplat::refineEyePair(vmplat::shippedEyeRefiner(), {flipped.data(), w, h, w}, mirrored));
        EXPECT_NEAR(w - 1 - mirrored[2], eyes[0], 0.1);
        EXPECT_NEAR(mirrored[3], eyes[1], 0.1);
        EXPECT_NEAR(w - 1 - mirrored[0], eyes[2], 0.1);
        EXPECT_NEAR(mirrored[1], eyes[3], 0.1);
        EXPECT_LT(worseEye(eyes, l), 0.1) << eyes[0] << "," << eyes[1] << " " << eyes[2] << "," << eyes[3];
    }
}
