// Developer program: places the locator's mean face on three crops of the face data bundle (a
// frontal face, a half-profile and the frontal face turned by 100 degrees) from their eye
// points, cuts the four level patches and writes each as PNG with the placed landmarks drawn,
// plus the enlarged crop with the placed face.
//
//   vm_locator_lookat OUTPUT_DIR [FACEDATA_DIR]
//
// The crops are enlarged four times first, so that the larger levels reduce rather than
// enlarge (only level 2 may enlarge).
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
#include "locator/locator_math.h"
#include "lookat_support.h"

using namespace vmrk;
using namespace vmlookat;

namespace {

// Places one face and cuts all four levels from that same placement. No fit runs and nothing is
// mapped back, so the levels do not depend on each other. Returns the number of failures, or 1 at
// once when there is no locator or no placement.
int lookAt(const Crop& crop, const std::string& outDir) {
    RetouchAllocator* allocator = defaultRetouchAllocator();
    LocatorConfig config{12, 0, 4};
    LandmarkLocator* locator = nullptr;
    if (createLandmarkLocator(allocator, &config, &locator) != 0) return 1;
    LocatorFaceInput input{};
    input.size = 60;
    // The input takes whole pixels, so the eye positions are rounded to the nearest one, halves
    // away from zero: 101.5 becomes 102.
    input.eye1X = int32_t(std::lround(crop.eyes[0]));
    input.eye1Y = int32_t(std::lround(crop.eyes[1]));
    input.eye2X = int32_t(std::lround(crop.eyes[2]));
    input.eye2Y = int32_t(std::lround(crop.eyes[3]));
    int status = locator->ops->addFace(locator, &input);
    LocatorFace* face = locator->faces->head;
    if (status == 0)
        status = placeInitialPose(face, locator->model96, locator->boxScale, locator->altPlacement);
    // A status of 102 stops here as well, although it stands for a pose found from the box or from
    // close eyes; the pictures are therefore drawn only for faces placed from well separated eyes.
    if (status != 0) {
        std::cerr << crop.name << ": placement status " << status << "\n";
        locator->ops->release(locator);
        return 1;
    }
    // Has to run before any drawing or cutting: until then the fit state holds the pose and model
    // points, but its fitted points are still zero.
    placeShapeByPose(face->fitState);
    std::cout << crop.name << ": eyes (" << input.eye1X << ", " << input.eye1Y << ") (" << input.eye2X << ", "
              << input.eye2Y << "), roll " << face->input.roll << "\n";

    ImageDescriptor image{};
    image.format = kFmtGrey;
    image.width = uint32_t(crop.image.width);
    image.height = uint32_t(crop.image.height);
    image.planes[0].stride = crop.image.width;
    // The descriptor points straight at the crop's pixels without copying them; the cast is needed
    // because its data pointer is not const, while the cutting below takes the descriptor as
    // const.
    image.planes[0].data = const_cast<uint8_t*>(crop.image.pixels.data());
    Rgb placed(crop.image.pixels.data(), crop.image.width, crop.image.height, 1);
    for (int i = 0; i < 62; ++i)
        placed.dot(face->fitState->fittedPoints[2 * i] / 1024.0,
                   face->fitState->fittedPoints[2 * i + 1] / 1024.0, colourOf(i), 2);
    int failures = writePng(outDir + "/" + crop.name + "_placed.png", placed) ? 0 : 1;

    // In level order, so level 1 to 4 reads entry level - 1; each mean shape belongs to the patch
    // size of its own level.
    const int32_t* means[4] = {locator->model96->patchMeanShape, locator->model128->patchMeanShape,
                               locator->model192->patchMeanShape, locator->model320->patchMeanShape};
    for (int32_t level = 1; level <= 4; ++level) {
        const int32_t N = levelPatchSide(level);
        // The cutting routine expects a zero-filled N x N buffer, so a fresh one is made for each
        // level.
        std::vector<uint8_t> patch(size_t(N) * size_t(N), 0);
        int32_t points[124];
        PatchFrame frame{};
        const int32_t s =
            normaliseFacePatch(face, &image, N, patch.data(), points, &frame, means[level - 1], level);
        // One level can fail alone, for instance with -6 when the face is too small for the
        // 320-pixel patch and would have to be enlarged; it is counted and the remaining levels
        // are still cut.
        if (s != 0) {
            std::cerr << crop.name << " level " << level << ": status " << s << "\n";
            ++failures;
            continue;
        }
        // Gives 4, 3, 2 and 1 for patches of 96, 128, 192 and 320 pixels, so the first three views
        // are all 384 pixels wide and the last stays at 320.
        const int32_t zoom = std::max(1, 384 / N);
        Rgb view(patch.data(), N, N, zoom);
        for (int i = 0; i < 62; ++i)
            view.dot((points[2 * i] / 1024.0 + 0.5) * zoom - 0.5,
                     (points[2 * i + 1] / 1024.0 + 0.5) * zoom - 0.5, colourOf(i), zoom > 1 ? 2 : 1);
        const std::string file = outDir + "/" + crop.name + "_level" + std::to_string(level) + ".png";
        if (!writePng(file, view)) ++failures;
        // These values are in 1/1024: a scale of 2048 means two image pixels per crop pixel, and a
        // = 1024 with b = 0 is an alignment that neither resizes nor turns.
        std::cout << "  level " << level << ": scale " << frame.scale << ", a " << frame.a << ", b "
                  << frame.b << " -> " << file << "\n";
    }
    // Comes last because the face and its fit state, used throughout the loop, are reached through
    // the locator.
    locator->ops->release(locator);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: vm_locator_lookat OUTPUT_DIR [FACEDATA_DIR]\n";
        return 2;
    }
    const std::string outDir = argv[1];
    const std::string data = argc == 3 ? argv[2] : std::string(VM_LOOKAT_ROOT) + "/../shared/facedata";
    ::mkdir(outDir.c_str(), 0755);
    Crop frontal, half;
    // Both crops are required, since the turned picture is made from the frontal one and the
    // second call needs the half-profile.
    if (!readCrops(data + "/faces.bin", &frontal, &half)) {
        std::cerr << "cannot read a frontal and a half-profile crop from " << data << "/faces.bin\n";
        return 1;
    }
    int failures = 0;
    failures += lookAt(transform(frontal, "frontal", 4, 0, 512), outDir);
    failures += lookAt(transform(half, "halfprofile", 4, 0, 512), outDir);
    failures += lookAt(transform(frontal, "turned100", 4, 100, 640), outDir);
    // Any failed level or picture in any of the three crops turns the exit status to 1; 2 is kept
    // for wrong arguments.
    return failures == 0 ? 0 : 1;
}
