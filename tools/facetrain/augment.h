// Positive windows from the aligned face crops, with the augmentations the detector's
// inputs call for: mirror, shift and scale within the crop margin, a small roll,
// brightness, contrast, noise and blur.
#pragma once

#include <cstdint>
#include <vector>

#include "facedata.h"
#include "window_features.h"

namespace facetrain {

struct AugmentRange {
    double shift = 0.06;       // of the face square side
    double scale = 0.08;       // log of the side factor, +-
    double roll = 5.0;         // degrees, +-
    double brightness = 25.0;  // grey levels, +-
    double contrastLow = 0.65, contrastHigh = 1.35;
    double noise = 5.0;  // largest noise sigma
    double blur = 0.35;  // chance of a [1 2 1] blur
};

// How a face becomes a window: the roll it shows (degrees, positive: the image-right eye
// lower), the window side, whether the face is mirrored (a half-profile or profile facing the
// other way turned into the trained facing), and whether augmentation may mirror at random
// (not for the facing-bound views).
struct PatchSpec {
    double faceRoll = 0;
    int side = kWindow;
    bool mirror = false;
    bool randomMirror = true;
    // A window as the scan reads it: the patch is scanSide(scanScale, side) pixels, and the
    // face square's centre lies offsetX, offsetY (shares of the face square) off the window's,
    // where the scan's grid leaves it. 0: a side x side patch, no grid offset.
    int32_t scanScale = 0;
    double offsetX = 0, offsetY = 0;
    int patchSide() const { return scanScale > 0 ? scanSide(scanScale, side) : side; }
};

// plain: the face square as it is (no augmentation) apart from the PatchSpec's roll, mirror
// and grid offset. The patch holds spec.patchSide() squared bytes.
void positivePatch(const FaceSample& face, Rng& rng, const AugmentRange& range, bool plain, uint8_t* patch,
                   const PatchSpec& spec);
inline void positivePatch(const FaceSample& face, Rng& rng, const AugmentRange& range, bool plain,
                          uint8_t* patch, double faceRoll = 0) {
    PatchSpec spec;
    spec.faceRoll = faceRoll;
    positivePatch(face, rng, range, plain, patch, spec);
}

// A square grey image turned about its centre so that its content shows faceRoll more roll
// (bilinear, border pixels repeated).
std::vector<uint8_t> rollSquare(const std::vector<uint8_t>& pixels, int side, double faceRoll);

}  // namespace facetrain
