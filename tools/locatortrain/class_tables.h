// Face-slot class tables: boosted stump scorers over gradient-orientation features of the
// 32 x 32 face patch and its 16 x 16 reduction, one pair per face class (entries of 12 bytes),
// with the offset each class's summed score must exceed. The trainer boosts one pair from a
// label file (face id -> class); the shipped tables keep every face at class 0.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "locator_pack.h"
#include "locator/slot_routines.h"
#include "locdata.h"

namespace loctrain {

using FaceClassStump = vmrk::OrientationFeature;  // 12 bytes, the slot unit's layout

// Entry counts per class (1, 2, 4) at 32 and at 16.
constexpr int kClassStumps32[3] = {175, 184, 187};
constexpr int kClassStumps16[3] = {25, 16, 13};

// The 32 x 32 face patch of a crop from its two eye centres (the eye line horizontal, the eye
// distance 14.5 patch pixels, 2.2 eye distances across, from 0.6 eye distances above to 1.6 below
// the eye line): the slot unit's patch geometry, sampled in floating point without its pupil
// search; and its smoothed 16 x 16 halving as the slot unit makes it.
std::vector<uint8_t> facePatch32(const std::vector<uint8_t>& crop, int side, Pt eyeA, Pt eyeB);
std::vector<uint8_t> reducePatch16(const std::vector<uint8_t>& patch32);

// Score of one stump table on an N x N patch (the slot unit's gradient maps and stump sum).
int64_t scoreStumpTable(const std::vector<uint8_t>& patch, int N, const std::vector<FaceClassStump>& table);

struct ClassScorer {
    std::vector<FaceClassStump> s32, s16;
    int64_t offset = 0;  // the class is taken when score32 + score16 - offset > 0
};

// Boosts a scorer pair separating the faces labelled `positive` from the rest of the labelled
// ones; count32 / count16 stumps. Deterministic for a seed.
ClassScorer trainClassScorer(const std::vector<std::vector<uint8_t>>& patches32, const std::vector<int>& labels,
                             int count32, int count16, uint64_t seed, int threads);
double classAccuracy(const ClassScorer& scorer, const std::vector<std::vector<uint8_t>>& patches32,
                     const std::vector<int>& labels);

// Writes the six tables and the three offsets into the pack: the scorer of each class given,
// the others (and all when none is given) empty with an offset above any score, so every face
// stays class 0.
void writeClassTables(locpack::Pack& pack, const std::map<int, ClassScorer>& scorers);

}  // namespace loctrain
