// Eye windows as the eye search sees them: the upright upper-face patch the search cuts out
// of a detected face (same geometry, scale and sampling as the detector), its integrals, and
// 14-pixel model windows on it at the search's eye sizes. Positives are windows centred on a
// labelled eye; negatives are the patch's other windows and windows of face-free images.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "cascade_model.h"
#include "facedata.h"

namespace facetrain {

constexpr int kEyeWindow = 14;

// Zero-padded integrals of a grey image: entry (x, y) sums the pixels [0, x) x [0, y), so a
// window whose top-left pixel is (x, y) has its corner entry at (x, y).
struct EyeIntegral {
    int width = 0, height = 0;  // pixels
    std::vector<uint32_t> sum;  // (width + 1) x (height + 1)
    std::vector<uint32_t> sq;   // squares; empty once only the sums are needed
    int rowLength() const { return width + 1; }
};
EyeIntegral integralOf(const uint8_t* pixels, int width, int height, bool keepSquares);

// The detector's contrast factor of the n x n window at (x, y); negative when it skips it.
int32_t eyeWindowContrast(const EyeIntegral& image, int x, int y, int n);

// The context the eye test hands to the evaluators for a window at scale f (1/1024 of the
// 14-pixel model window), upright.
vmfd::WindowContext eyeContext(const EyeIntegral& image, int x, int y, int32_t scale, int32_t contrast);

// One search patch: pixels, integrals, the two labelled eyes in patch pixels (pixel-centre
// coordinates, as the search reports window centres) and the search's eye window scales.
struct EyePatch {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
    EyeIntegral integral;
    double eyes[4] = {0, 0, 0, 0};  // image-left x, y, image-right x, y
    double eyeDistance = 0;
    int32_t factors[4] = {0, 0, 0, 0};
    int32_t windows[4] = {0, 0, 0, 0};
};

struct EyeAugment {
    double boxShift = 0.06;    // detector box error, of its side
    double boxScale = 0.08;    // log of the side factor, +-
    double roll = 10.0;        // residual roll the patch keeps, degrees +-
    double normalised = 0.7;   // chance of a face large enough to be normalised to 51 pixels
    double brightness = 25.0;  // grey levels +-
    double contrastLow = 0.65, contrastHigh = 1.35;
    double noise = 4.0;  // largest noise sigma
    double blur = 0.3;   // chance of a [1 2 1] blur
};

// The patch the eye search cuts from a face whose detector box is the crop's face square,
// jittered by the augmentation (plain: the square itself, normalised, no changes).
EyePatch eyePatchOf(const FaceSample& face, Rng& rng, const EyeAugment& range, bool plain);

// Distance (patch pixels) from a window's reported centre to the nearer labelled eye, in
// units of the eye distance.
double eyeOffset(const EyePatch& patch, int x, int y, int n);

// Window of size n whose reported centre (x + n / 2, y + n / 2) is nearest to the point.
inline int windowCornerFor(double centre, int n) {
    return static_cast<int>(std::lround(centre - n / 2.0));
}

// Whether the search can test an n-pixel window at (x, y) on the patch.
bool windowInside(const EyePatch& patch, int x, int y, int n);

// A window with the integral it reads kept alive.
struct EyeSample {
    vmfd::WindowContext context;
    std::shared_ptr<const EyeIntegral> owner;
};

// Positive windows of a patch: for each eye and eye size, the window centred on the eye and
// one more shifted by a pixel when it stays within `tolerance` eye distances.
void positiveWindows(const std::shared_ptr<const EyePatch>& patch, Rng& rng, double tolerance,
                     std::vector<EyeSample>& out);

// A random window of the patch at one of its eye sizes whose centre lies beyond `minOffset`
// eye distances from both eyes; false when the draw missed (outside, flat, too close).
bool randomNegative(const std::shared_ptr<const EyePatch>& patch, Rng& rng, double minOffset, EyeSample& out);

// Copies an n-pixel window (corner entry at origin) into its own small integral.
std::shared_ptr<EyeIntegral> copyWindow(const uint32_t* origin, int rowLength, int n);

}  // namespace facetrain
