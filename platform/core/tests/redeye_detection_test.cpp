// Red-eye detection of the face context with the outside red-eye library: the lists in
// both images' coordinates, in every pixel layout, and the analysed images left alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "vmplat/core/FaceContext.h"
#include "vmplat/core/LibraryBinding.h"
#include "vmplat/passes/redeye_pass.h"

namespace {

using vmplat::BoundLibrary;
using vmplat::FaceContext;
using vmplat::WorkImage;

struct Layout {
    const char* name;
    bool sixteen;
    int channels;
    bool bgr;
};

// Skin with the whites of two eyes and red pupils, drawn at `scale` times a 200 x 120
// face (pupils of radius 4 at (40, 30) and (80, 30)).
struct Face {
    Layout f;
    double scale;
    int width, height, stride;
    std::vector<std::uint8_t> px;

    Face(const Layout& layout, double s)
        : f(layout), scale(s), width(static_cast<int>(200 * s)), height(static_cast<int>(120 * s)) {
        stride = width * f.channels * (f.sixteen ? 2 : 1);
        px.assign(static_cast<std::size_t>(stride) * height, 0);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                int c[3] = {210, 160, 130};
                for (int eye : {40, 80}) {
                    const double fx = x / scale, fy = y / scale;
                    const double ex = (fx - eye) / 12.0, ey = (fy - 30) / 7.0;
                    if (ex * ex + ey * ey <= 1.0) c[0] = 235, c[1] = 235, c[2] = 230;
                    if (std::hypot(fx - eye, fy - 30) <= 4.0) c[0] = 200, c[1] = 40, c[2] = 50;
                }
                for (int s2 = 0; s2 < 3; ++s2) set(x, y, f.bgr ? 2 - s2 : s2, c[s2]);
                if (f.channels == 4) set(x, y, 3, 99);
            }
    }
    std::size_t at(int x, int y, int s) const {
        return static_cast<std::size_t>(y) * stride +
               (static_cast<std::size_t>(x) * f.channels + s) * (f.sixteen ? 2 : 1);
    }
    void set(int x, int y, int s, int v) {
        if (f.sixteen) {
            const std::uint16_t w = static_cast<std::uint16_t>(v * 257);
            std::memcpy(&px[at(x, y, s)], &w, 2);
        } else {
            px[at(x, y, s)] = static_cast<std::uint8_t>(v);
        }
    }
    int get(int x, int y, int s) const {
        if (!f.sixteen) return px[at(x, y, s)];
        std::uint16_t w;
        std::memcpy(&w, &px[at(x, y, s)], 2);
        return w / 257;
    }
    int red(int x, int y) const { return get(x, y, f.bgr ? 2 : 0); }
    int green(int x, int y) const { return get(x, y, 1); }
    WorkImage image() {
        WorkImage im;
        im.sampleType = f.sixteen ? 1 : 0;
        im.width = width;
        im.height = height;
        im.stride = stride;
        im.bytesPerPixel = f.channels * (f.sixteen ? 2 : 1);
        im.data = px.data();
        return im;
    }
};

// The regions' centres, in list order.
std::vector<std::pair<int, int>> centres(const VmReList* list) {
    std::vector<std::pair<int, int>> out;
    for (const VmReRegion* r = list ? list->head : nullptr; r; r = r->next)
        out.emplace_back(r->centreX, r->centreY);
    return out;
}

// Every pixel layout the face context hands the library.
const Layout kLayouts[] = {
    {"8-bit blue-first", false, 3, true},
    {"8-bit red-first, four samples", false, 4, false},
    {"8-bit blue-first, four samples", false, 4, true},
    {"16-bit red-first", true, 3, false},
    // The library reads this one red-first only: it must get a swapped copy.
    {"16-bit blue-first, four samples", true, 4, true},
};

// The red-eye library copied into a plug-in folder and bound from there.
struct BoundRedEyeLibrary {
    vmtest::TempFolder folder;
    vmplat::LibraryBinding binding;
    BoundRedEyeLibrary() {
        folder.put(VM_REDEYE_LIBRARY, vmplat::libraryFileName(BoundLibrary::RedEye));
        binding.bind(folder.path());
    }
};

TEST(RedEyeDetection, ListsInBothSizesForEveryLayout) {
    const BoundRedEyeLibrary library;
    const vmplat::LibraryBinding& binding = library.binding;
    ASSERT_NE(binding.entry().reDetectAutoEx, nullptr);

    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        Face full(l, 2.0), preview(l, 1.0);
        const std::vector<std::uint8_t> fullBefore = full.px, previewBefore = preview.px;
        FaceContext context(binding.entry(), nullptr);
        context.detectRedEyes(full.image(), preview.image(), l.bgr);
        EXPECT_EQ(full.px, fullBefore) << "detection leaves the analysed image alone";
        EXPECT_EQ(preview.px, previewBefore) << "detection leaves the analysed image alone";

        const vmplat::RedEyeFindings found = context.redEyeFindings();
        ASSERT_TRUE(found.detected);
        EXPECT_EQ(found.secondWidth, preview.width);
        const auto inPreview = centres(found.second), inFull = centres(found.first);
        ASSERT_EQ(inPreview.size(), 2u);
        ASSERT_EQ(inFull.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_NEAR(inPreview[i].first, 40 + 40 * static_cast<int>(i), 1);
            EXPECT_NEAR(inPreview[i].second, 30, 1);
            EXPECT_NEAR(inFull[i].first, 80 + 80 * static_cast<int>(i), 2);
            EXPECT_NEAR(inFull[i].second, 60, 2);
        }

        // Each image is corrected through the list of its own size.
        for (Face* face : {&full, &preview}) {
            WorkImage im = face->image();
            ASSERT_TRUE(vmplat::redEyePass(found, im, l.bgr, binding.entry().reCorrectRegions));
            for (int eye : {40, 80}) {
                const int x = static_cast<int>(eye * face->scale), y = static_cast<int>(30 * face->scale);
                EXPECT_LE(face->red(x, y) - face->green(x, y), 6) << "pupil at " << x << "," << y;
            }
            EXPECT_EQ(face->red(5, 5), 210) << "skin keeps its colour";
        }
    }
}

TEST(RedEyeDetection, NothingFoundWithoutTheLibraryOrOnACleanImage) {
    const Layout layout{"8-bit blue-first", false, 3, true};
    Face face(layout, 1.0);
    {
        vmplat::PlatformEntryPoints none;
        FaceContext context(none, nullptr);
        context.detectRedEyes(face.image(), face.image(), true);
        EXPECT_FALSE(context.redEyeFindings().detected);
    }
    const BoundRedEyeLibrary library;
    const vmplat::LibraryBinding& binding = library.binding;
    ASSERT_NE(binding.entry().reDetectAutoEx, nullptr);
    Face clean(layout, 1.0);
    for (int y = 0; y < clean.height; ++y)
        for (int x = 0; x < clean.width; ++x)
            for (int s = 0; s < 3; ++s) clean.set(x, y, s, 150);
    FaceContext context(binding.entry(), nullptr);
    // A second detection replaces the lists of the first.
    context.detectRedEyes(face.image(), face.image(), true);
    context.detectRedEyes(clean.image(), clean.image(), true);
    const vmplat::RedEyeFindings found = context.redEyeFindings();
    EXPECT_TRUE(found.detected);
    EXPECT_TRUE(centres(found.first).empty());
    EXPECT_TRUE(centres(found.second).empty());
}

// A caller that corrects the searched image itself (a save) asks for the list in its own
// coordinates only: that list, the found flag and the corrected pixels are what both lists'
// search gives, in every layout; the other list stays empty.
TEST(RedEyeDetection, OwnSizeOnlyGivesTheSameListAndCorrection) {
    const BoundRedEyeLibrary library;
    const vmplat::LibraryBinding& binding = library.binding;
    ASSERT_NE(binding.entry().reDetectAutoEx, nullptr);
    for (const Layout& l : kLayouts) {
        SCOPED_TRACE(l.name);
        Face both(l, 1.5), own(l, 1.5);
        FaceContext bothLists(binding.entry(), nullptr), ownList(binding.entry(), nullptr);
        bothLists.detectRedEyes(both.image(), both.image(), l.bgr);
        ownList.detectRedEyes(own.image(), own.image(), l.bgr, true);
        const vmplat::RedEyeFindings a = bothLists.redEyeFindings(), b = ownList.redEyeFindings();
        EXPECT_EQ(b.detected, a.detected);
        EXPECT_EQ(b.secondWidth, a.secondWidth);
        EXPECT_EQ(centres(b.second), centres(a.second));
        EXPECT_EQ(centres(b.second).size(), 2u);
        EXPECT_TRUE(centres(b.first).empty());
        WorkImage ia = both.image(), ib = own.image();
        ASSERT_TRUE(vmplat::redEyePass(a, ia, l.bgr, binding.entry().reCorrectRegions));
        ASSERT_TRUE(vmplat::redEyePass(b, ib, l.bgr, binding.entry().reCorrectRegions));
        EXPECT_EQ(own.px, both.px);
    }
}

}  // namespace
