// Tracking mode's own records: what a track keeps besides its result node, and the helpers
// the frame flow, the slice scan and the track routines share.
#pragma once

#include <cstdint>

#include "cascade_model.h"

VM_FD_NAMESPACE_BEGIN

// Per-track state, kept in the first of the node's two tracking buffers (owned[4]).
struct TrackState {
    int32_t ringCount;         // boxes in the smoothing ring
    int32_t motionX, motionY;  // centre shift per frame, 1/16 pixel
    FdRect predicted;
    FdRect previousDetection;
    FdRect scanBox;    // the track's box in the frame the cycle's scan reads
    int32_t detected;  // frames in which the cascades found the face
    int32_t carried;   // found by the scan in an earlier frame: follow it into this one first
    int32_t foundNow;  // detected in the current frame
};

// The state of a node, allocated on first use; null when that fails.
TrackState* trackStateOf(FaceScannerAllocator* allocator, ResultNode* node);

// Moves the nodes that follow `after` in the list of `head` (all of them when `after` is the
// head) to the end of the list `to`, in order. Whole runs are spliced at once, out of line:
// unlinking node by node in an inlined loop over a list head that is a member of the scanner
// let the optimiser keep the head's first link in a register across the loop.
void moveNodesAfter(FdLink* head, FdLink* after, FdLink* to);

// Whether the brightening tone modes skip the pair of this face size (the small faces of
// dark frames).
bool toneSkipsPair(const FrameState* fs, int32_t faceSize);

VM_FD_NAMESPACE_END
