// The kit's real path for one face of a grey image: the engine's face detector, the locator
// input of the detected face, then either the box placement alone (the baseline) or the
// locator's process, read back through facePoints. Also the small parallel loop the trainer
// uses: work is split by index and every result lands in its own slot, so the thread count
// never changes a result.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "locdata.h"
#include "pack_models.h"
#include "retouchkit/engine.h"

namespace loctrain {

struct GreyView {
    const uint8_t* pixels = nullptr;
    int32_t width = 0, height = 0;
};

// One detected face, in image pixels.
struct Detection {
    bool found = false;
    vmrk::VMR_FACE face{};
};

class Detector {
public:
    Detector();
    ~Detector();
    Detector(const Detector&) = delete;
    Detector& operator=(const Detector&) = delete;
    // The detected face nearest to the expected centre (x, y) whose box holds it; none when no
    // box does.
    Detection detect(const GreyView& image, Pt expectedCentre) const;

private:
    vmrk::RetouchEngine* engine_ = nullptr;
};

enum class FitMode { BoxPlacement, Process };

struct FitResult {
    bool fitted = false;  // false when the locator refused the face
    int32_t fitStatus = 0;
    Shape62 points{};     // image pixels
    int32_t yaw = 0, pitch = 0;  // the kit's estimates (its compiled-in coefficients)
};

// levelCount 1..4 (0: all); the pack's models replace the compiled-in ones.
FitResult fitDetected(const GreyView& image, const vmrk::VMR_FACE& face, const PackModels& models,
                      int32_t levelCount, FitMode mode);
// The same from a locator input given directly (the trainer's own starting shapes).
FitResult fitInput(const GreyView& image, const vmrk::LocatorFaceInput& input, const PackModels& models,
                   int32_t levelCount, FitMode mode);

// Runs body(i, worker) for i in [0, n) on up to `threads` threads; worker is 0..threads-1.
void parallelFor(size_t n, int threads, const std::function<void(size_t, int)>& body);

// Bilinear enlargement by an integer factor (pixel centres kept: x' = (x + 0.5) k - 0.5).
std::vector<uint8_t> enlarge(const std::vector<uint8_t>& in, int width, int height, int k);

}  // namespace loctrain
