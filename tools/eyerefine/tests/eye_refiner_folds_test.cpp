// The eye points the kit hands on for people the eye refiner was fitted without.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "bundle_faces.h"
#include <set>

#include "eye_training_data.h"
#include "vm_test_data.h"
#include "vmplat/core/EyeRefiner.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/VMRPlatformWin.h"

namespace {

using namespace eyerefinetest;
using vmplat::EyeRefinerModel;
using KitFace = vmrk::VMR_FACE;

}  // namespace

// The eye points the kit hands on for the people of one person-disjoint fold of the bundle
// (every fifth person in name order), with a refiner fitted on everyone else's labelled eyes:
// on the frontal and half-profile faces, a median of at most 0.07 eye distances, at least 97 %
// within 0.2 and none over 0.5 (the worse eye of each face). The search alone leaves 2 of the
// fold's 35 faces over 0.2.
TEST(EyeRefinerFolds, PeopleLeftOutOfTheFittingGetTheirEyesFound) {
    const std::vector<Labelled> faces = labelledFaces();
    if (faces.empty()) VM_SKIP_WITHOUT_DATA("no face data bundle beside the project");
    std::set<std::string> people;
    for (const Labelled& l : faces) people.insert(l.person);
    std::set<std::string> heldOut;
    int n = 0;
    for (const std::string& p : people)
        if (n++ % 5 == 0) heldOut.insert(p);
    const auto model = std::make_shared<const EyeRefinerModel>(vmplat::trainEyeRefiner(
        eyerefine::bundleEyeFaces(bundle(), [&](const std::string& p) { return !heldOut.count(p); }), 1, 3));
    vmplat::setEyeRefiner(model);
    std::vector<double> errors;
    for (const Labelled& l : faces) {
        if (!heldOut.count(l.person)) continue;
        SCOPED_TRACE(l.photo);
        Photo photo(bundle() + "/photos/" + l.photo + ".jpg");
        ASSERT_TRUE(photo.image.data);
        vmplat::PlatformEntryPoints entry{};
        vmplat::FaceContext context(entry, nullptr);
        ASSERT_TRUE(context.kitAnalyse(photo.image, true, true, nullptr, 0));
        KitFace* list = nullptr;
        std::int32_t count = 0;
        ASSERT_TRUE(context.kitFaces(&list, &count));
        const double mx = (l.eyes[0] + l.eyes[2]) / 2, my = (l.eyes[1] + l.eyes[3]) / 2;
        const KitFace* found = nullptr;
        for (std::int32_t i = 0; i < count; ++i) {
            const vmrk::KitRect& r = list[i].faceRect;
            if (mx > r.x && mx < r.x + r.width && my > r.y && my < r.y + r.height) found = &list[i];
        }
        ASSERT_TRUE(found) << "no face box around the labelled eyes";
        const double got[4] = {double(found->leftEye.x), double(found->leftEye.y), double(found->rightEye.x),
                               double(found->rightEye.y)};
        errors.push_back(worseEye(got, l.eyes));
        EXPECT_LE(errors.back(), 0.5) << got[0] << "," << got[1] << " " << got[2] << "," << got[3];
    }
    vmplat::setEyeRefiner(nullptr);
    ASSERT_GE(errors.size(), 20u);
    std::sort(errors.begin(), errors.end());
    const double within = double(std::count_if(errors.begin(), errors.end(), [](double e) { return e <= 0.2; }));
    EXPECT_LE(errors[errors.size() / 2], 0.07);
    EXPECT_GE(within / errors.size(), 0.97) << within << " of " << errors.size();
}
