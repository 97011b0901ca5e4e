// Developer program: runs the locator's level fits on crops of the face data bundle with the
// compiled-in tables and writes every level patch as PNG, the points before the fit as dots and
// after it as crosses: the 96-pixel level in passes 0 and 1, then the 192-pixel level.
//
//   vm_locator_fits_lookat OUTPUT_DIR [FACEDATA_DIR]
//
// The crops are enlarged four times first, so that the 192 level reduces rather than enlarges.
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "locator/landmark_locator.h"
#include "locator/level_fits.h"
#include "locator/locator_math.h"
#include "lookat_support.h"

using namespace vmrk;
using namespace vmlookat;

namespace {

// The zoom is a whole factor that brings the view to 384 pixels or just below: 4 for a 96-pixel
// patch, 2 for a 192-pixel one. The lower bound of 1 keeps a patch wider than 384 from getting a
// zoom of 0.
bool drawPatch(const std::string& file, const uint8_t* patch, int32_t N, const int32_t* before, const int32_t* after) {
    const int32_t zoom = std::max(1, 384 / N);
    Rgb view(patch, N, N, zoom);
    // Shifts by half a pixel before and after the zoom, so a pixel's centre lands on the centre of
    // its enlarged block: 10240 (pixel 10) at zoom 4 gives 10.5 x 4 - 0.5 = 41.5, the middle of
    // columns 40 to 43.
    auto at = [&](int32_t v) { return (v / 1024.0 + 0.5) * zoom - 0.5; };
    for (int i = 0; i < 62; ++i) view.dot(at(before[2 * i]), at(before[2 * i + 1]), colourOf(i), 1);
    for (int i = 0; i < 62; ++i) view.cross(at(after[2 * i]), at(after[2 * i + 1]), colourOf(i), zoom > 2 ? 3 : 2);
    return writePng(file, view);
}

// Compares coordinate by coordinate over 62 x and y pairs, so the result is not a distance: a
// point that moved 3 pixels in x and 4 in y counts as 4.
int32_t largestMove(const int32_t* a, const int32_t* b) {
    int32_t worst = 0;
    for (int i = 0; i < 124; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

// Returns the number of failed levels and images, or 1 at once when the locator cannot be created
// or the face cannot be placed.
int fitAndDraw(const Crop& crop, const std::string& outDir) {
    RetouchAllocator* allocator = defaultRetouchAllocator();
    LocatorConfig config{12, 0, 4};
    LandmarkLocator* locator = nullptr;
    if (createLandmarkLocator(allocator, &config, &locator) != 0) return 1;
    LocatorFaceInput input{};
    input.size = 60;
    input.eye1X = int32_t(std::lround(crop.eyes[0]));
    input.eye1Y = int32_t(std::lround(crop.eyes[1]));
    input.eye2X = int32_t(std::lround(crop.eyes[2]));
    input.eye2Y = int32_t(std::lround(crop.eyes[3]));
    int failures = 0;
    int status = locator->ops->addFace(locator, &input);
    LocatorFace* face = locator->faces->head;
    // Runs only for a face that was added. The check below accepts nothing but 0, so status 102, a
    // placement from the box or from eyes at most 21 pixels apart, also ends the crop.
    if (status == 0) status = placeInitialPose(face, locator->model96, locator->boxScale, locator->altPlacement);
    if (status != 0) {
        std::cerr << crop.name << ": placement status " << status << "\n";
        locator->ops->release(locator);
        return 1;
    }
    // Placement stores only the pose and the model points in a zero-filled state; this call
    // derives the fitted image points from them, so it has to come before the first copy and the
    // first level.
    placeShapeByPose(face->fitState);
    ImageDescriptor image{};
    image.format = kFmtGrey;
    image.width = uint32_t(crop.image.width);
    image.height = uint32_t(crop.image.height);
    image.planes[0].stride = crop.image.width;
    image.planes[0].data = const_cast<uint8_t*>(crop.image.pixels.data());
    int32_t placed[124];
    // The levels overwrite fittedPoints, so the starting position is copied here for the printed
    // distances and the final picture.
    std::memcpy(placed, face->fitState->fittedPoints, sizeof placed);

    struct Step {
        int32_t level;
        uint32_t pass;
    } steps[] = {{1, 0}, {1, 1}, {3, 0}};
    for (const Step& s : steps) {
        const int32_t N = levelPatchSide(s.level);
        std::vector<uint8_t> patch(size_t(N) * size_t(N), 0);
        int32_t points[124], before[124];
        PatchFrame frame{};
        // This two-way choice covers levels 1 and 3 only; another level in the list above would
        // need its own mean shape and its own fit call.
        const int32_t* mean = s.level == 1 ? locator->model96->patchMeanShape : locator->model192->patchMeanShape;
        status = normaliseFacePatch(face, &image, N, patch.data(), points, &frame, mean, s.level);
        if (status == 0) {
            // The fit moves the points in place, so the dots need a copy taken first.
            std::memcpy(before, points, sizeof before);
            status = s.level == 1 ? fitLevel96(face, locator->model96, patch.data(), points, s.pass)
                                  : fitLevel192(face, locator->model192, patch.data(), points);
        }
        // Leaving the round here skips the mapping back, so fittedPoints keeps the result of the
        // last step that worked.
        if (status != 0) {
            std::cerr << crop.name << " level " << s.level << ": status " << status << "\n";
            ++failures;
            continue;
        }
        const std::string file = outDir + "/" + crop.name + "_level" + std::to_string(s.level) +
                                 (s.level == 1 ? "_pass" + std::to_string(s.pass) : std::string()) + ".png";
        if (!drawPatch(file, patch.data(), N, before, points)) ++failures;
        // Hands this step's result on through the face's fit state, even when its picture could
        // not be written.
        mapShapeToImage(face->input.roll, points, face->fitState->fittedPoints, &frame, N);
        // The two distances have different units: the first is in pixels of the level patch, the
        // second in pixels of the enlarged crop and summed up over all steps so far.
        std::cout << crop.name << " level " << s.level << " pass " << s.pass << ": largest move "
                  << largestMove(before, points) / 1024.0 << " patch px, score " << face->fitState->fitScore
                  << ", from placed " << largestMove(placed, face->fitState->fittedPoints) / 1024.0
                  << " image px -> " << file << "\n";
    }
    // At zoom 1 the half-pixel shifts of drawPatch cancel out, so plain division by 1024 is enough
    // here.
    Rgb whole(crop.image.pixels.data(), crop.image.width, crop.image.height, 1);
    for (int i = 0; i < 62; ++i) whole.dot(placed[2 * i] / 1024.0, placed[2 * i + 1] / 1024.0, colourOf(i), 1);
    for (int i = 0; i < 62; ++i)
        whole.cross(face->fitState->fittedPoints[2 * i] / 1024.0, face->fitState->fittedPoints[2 * i + 1] / 1024.0,
                    colourOf(i), 3);
    if (!writePng(outDir + "/" + crop.name + "_fitted.png", whole)) ++failures;
    locator->ops->release(locator);
    return failures;
}

}  // namespace

// Exit status 2 means wrong arguments, 1 unreadable crops or at least one failure, 0 that every
// picture was written.
int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: vm_locator_fits_lookat OUTPUT_DIR [FACEDATA_DIR]\n";
        return 2;
    }
    const std::string outDir = argv[1];
    const std::string data = argc == 3 ? argv[2] : std::string(VM_LOOKAT_ROOT) + "/../shared/facedata";
    ::mkdir(outDir.c_str(), 0755);
    Crop frontal, half;
    if (!readCrops(data + "/faces.bin", &frontal, &half)) {
        std::cerr << "cannot read a frontal and a half-profile crop from " << data << "/faces.bin\n";
        return 1;
    }
    int failures = 0;
    // Failures are added up rather than ending the run, so a crop that fails does not keep the
    // later ones from being drawn.
    failures += fitAndDraw(transform(frontal, "frontal", 4, 0, 512), outDir);
    failures += fitAndDraw(transform(half, "halfprofile", 4, 0, 512), outDir);
    failures += fitAndDraw(transform(frontal, "turned100", 4, 100, 640), outDir);
    return failures == 0 ? 0 : 1;
}
