// Geometry helpers of the eye localisation, the box search and the tracking routines,
// exposed for their own tests.
#pragma once

#include <cstdint>

#include "cascade_model.h"

VM_FD_NAMESPACE_BEGIN

// Angle of the line through the centres of two eye boxes {x, y, w, h} (first minus second)
// in degrees, and the eye distance in pixels. Both stay as given (angle = roll, distance 0)
// when an eye is missing, the centres coincide, the angle is more than 20 degrees off the
// roll, or the eyes are too close for the face size.
void eyePairAngle(const int32_t first[4], const int32_t second[4], const int32_t& faceSize, int32_t roll,
                  int32_t* angle, uint32_t* distance);

// Exact floor(sqrt(v)) for any 64-bit value.
uint64_t intSqrt64(uint64_t v);

// Geometry of the upright patch the eye search cuts out of a face of width `size` and box
// height h: the scale k and sampling step (1/1024), the patch size and whether the face was
// normalised to the fixed width.
struct EyePatchGeometry {
    bool normalised;
    int32_t k;
    int32_t step;
    int32_t pw, ph;            // patch size
    int32_t bufferW, bufferH;  // rounded up to even
    int32_t factors[4];        // eye window scales in 1/1024 of the 14-pixel window
    int32_t windows[4];        // the eye window sides they give
};
EyePatchGeometry eyePatchGeometry(int32_t size, int32_t h, int32_t toneMode);

// ---- tracking mode ----

// One projection profile: three rows (luma and the two chroma planes) of `length` values.
struct ProjectionProfile {
    const int32_t* rows[3];
    int32_t length;
    int32_t horizontal;  // direction flag: set when the profile runs along x
    int32_t step;        // pixels between samples (reference profiles)
    FdRect box;          // candidate profiles: x, y and the side for each direction (w, h)
};

// Best shift of the reference within the candidate, refined in quarter steps; writes the moved
// box and returns the cost, or the largest u32 when the two cannot be matched.
uint32_t matchProjectionProfiles(const ProjectionProfile& reference, const ProjectionProfile& candidate,
                                 FdRect* out);

// The largest square centred on the box with half-side (w + h) / 4 that fits the image.
FdRect squareAroundBox(const FdRect& box, int32_t imageWidth, int32_t imageHeight);

// Overlap area of two boxes; 0 when they do not overlap.
int64_t overlapArea(const FdRect& a, const FdRect& b);

VM_FD_NAMESPACE_END
