// Runs a frame sequence through the editors' build of the face detector, in tracking mode and
// in still mode. Its own translation unit: the rest of the face detector bench sees the engine
// library's build (the engine links it), this one the build the retouch kit uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace facebench {

struct SequenceTimes {
    double tracking = 0, still = 0;  // thread CPU seconds over the measured frames
    size_t measured = 0;             // frames after the first cycle
    size_t reported = 0;             // of those, frames with a face reported in tracking mode
};

// Every frame (format 14, width x height) goes through a tracking scanner (flags 0x801, the
// given cycle length) and a still-mode scanner (0x800); the frames of the first cycle are not
// measured. False when a scanner cannot be made.
bool runSequence(const std::vector<std::vector<uint8_t>>& frames, int width, int height, uint32_t cycleLength,
                 SequenceTimes& times);

}  // namespace facebench
