// The shown point of profiles whose people the profile eye locator was fitted without.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "profile_eye_data.h"
#include "vm_test_data.h"
#include "vmplat/core/ProfileEye.h"

namespace {

std::string source() {
    const char* s = std::getenv("VM_SOURCE_DIR");
    return s ? s : ".";
}

}  // namespace

// One person-disjoint fold of the labelled profiles (every fifth person in name order, as
// vm_profileeye_gen deals the first fold), the locator fitted on everyone else and every choice
// made there: the face finding hands on at least 16 of the fold's 19 profiles with the shown
// point within 0.05 face sides of the hand-read eye (the locator reaches 18; the eye search
// alone 9), and loses none the search had on the eye beyond one.
TEST(ProfileEyeFolds, PeopleLeftOutOfTheFittingGetTheShownPointOnTheirEye) {
    const std::string bundle = source() + "/../shared/facedata";
    const std::string labels = source() + "/tools/eyerefine/data/profile_eyes.tsv";
    if (!std::ifstream(bundle + "/photos.tsv"))
        VM_SKIP_WITHOUT_DATA("no face data bundle beside the project");
    const std::vector<eyerefine::LabelledProfile> profiles = eyerefine::labelledProfiles(bundle, labels);
    std::set<std::string> people;
    for (const eyerefine::LabelledProfile& l : profiles) people.insert(l.person);
    std::set<std::string> heldOut;
    int n = 0;
    for (const std::string& p : people)
        if (n++ % 5 == 0) heldOut.insert(p);
    const eyerefine::ProfileEyeData train =
        eyerefine::profileEyeData(bundle, labels, [&](const std::string& p) { return !heldOut.count(p); });
    ASSERT_GE(train.samples.size(), 60u);
    const auto model =
        std::make_shared<const vmplat::ProfileEyeModel>(vmplat::trainProfileEye(train.samples, 1, 3));
    ASSERT_TRUE(model->valid());
    const eyerefine::ProfileEyeData before =
        eyerefine::profileEyeData(bundle, labels, [&](const std::string& p) { return heldOut.count(p) > 0; });
    vmplat::setProfileEye(model);
    std::size_t held = 0, onEye = 0, lost = 0, onEyeBefore = 0;
    for (std::size_t i = 0; i < before.samples.size(); ++i) {
        const vmplat::ProfileEyeSample& s = before.samples[i];
        SCOPED_TRACE(before.photos[i]);
        eyerefine::FoundProfile found;
        ASSERT_TRUE(eyerefine::findProfile(bundle + "/photos/" + before.photos[i] + ".jpg", s.eye[0],
                                           s.eye[1], &found));
        const bool was = std::hypot(s.start[0] - s.eye[0], s.start[1] - s.eye[1]) <= 0.05 * s.faceSide;
        const bool now =
            std::hypot(found.shown[0] - s.eye[0], found.shown[1] - s.eye[1]) <= 0.05 * s.faceSide;
        ++held;
        onEye += now, onEyeBefore += was, lost += was && !now;
    }
    vmplat::setProfileEye(nullptr);
    EXPECT_TRUE(before.unmatched.empty());
    ASSERT_GE(held, 15u);
    EXPECT_GE(onEye, held - 3) << onEye << " of " << held << " (" << onEyeBefore << " before)";
    EXPECT_GT(onEye, onEyeBefore);
    EXPECT_LE(lost, 1u);
}
