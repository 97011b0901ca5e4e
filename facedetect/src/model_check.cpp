// Structural rules of a face model (counts, kinds, bounds, thresholds, outputs, pairs, and
// the fixed rows of the upright cascade).
#include "model_check.h"

#include <algorithm>
#include <tuple>

// Tests a face model's tables against fixed shapes and value ranges and returns the broken rules
// as text messages. checkFaceModel walks the bucket entries to learn which cascades are in use,
// then sends each shared cascade once through checkCascade and each pair through checkPair.
// checkCascade handles a single cascade, stage by stage and record by record, and
// checkEngineEyeCascades reuses it with other shapes. Messages are collected rather than thrown,
// and a check returns or skips ahead where later steps would need data that is absent.
VM_FD_NAMESPACE_BEGIN

namespace {

// Bit k of a mask admits kind k. Rectangle kinds are 9 to 16 and block kinds 0 to 8, which is why
// 0x1FF covers the nine block kinds.
constexpr uint32_t kRectFaceKinds = (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12) | (1u << 13);
constexpr uint32_t kBlockKinds = 0x1FFu;
constexpr uint32_t kEyeRectKinds = (1u << 10) | (1u << 12) | (1u << 14) | (1u << 16);
// Stage 1 holds rectangle records and stage 2 block records; 100 + 60 gives the 160 classifiers
// that the upright cascade is required to declare.
constexpr StageShape kFaceShape[2] = {{100, kRectRecordSize, kRectFaceKinds},
                                      {60, kBlockRecordSize, kBlockKinds}};
constexpr StageShape kEyeShape[2] = {{10, kRectRecordSize, kEyeRectKinds},
                                     {30, kBlockRecordSize, kBlockKinds}};
constexpr uint32_t kEngineEyeRectKinds1 = (1u << 11) | (1u << 13) | (1u << 15);
constexpr uint32_t kEngineEyeRectKinds2 = (1u << 9) | (1u << 10) | (1u << 11) | (1u << 12);
constexpr StageShape kEngineEyeShape1[2] = {{10, kRectRecordSize, kEngineEyeRectKinds1},
                                            {30, kBlockRecordSize, kBlockKinds}};
constexpr StageShape kEngineEyeShape2[2] = {{20, kRectRecordSize, kEngineEyeRectKinds2},
                                            {40, kBlockRecordSize, kBlockKinds}};
// These numbers have remainder 0, 2, 3 or 4 modulo 6, which fits the three roll families that
// checkFaceModel derives from the same remainder.
constexpr int kSupportedBuckets[16] = {0, 2, 3, 4, 6, 8, 9, 10, 12, 14, 15, 16, 18, 20, 21, 22};

// Grid of units of each rectangle kind, for the "inside the window" rule.
void unitsOf(int kind, int& gw, int& gh) {
    // Valid for kinds 9 to 16, since kind - 9 is the index; the caller tests the range first. The
    // sizes follow the case order of rectLayout, and the two must agree.
    static constexpr int kW[8] = {2, 1, 3, 1, 2, 3, 4, 1}, kH[8] = {1, 2, 1, 3, 2, 3, 1, 4};
    gw = kW[kind - 9];
    gh = kH[kind - 9];
}

std::string at(const std::string& name, uint32_t stage, uint32_t i) {
    return name + " stage " + std::to_string(stage + 1) + " classifier " + std::to_string(i + 1) + ": ";
}

using Key = std::tuple<int, int, int, int, int, int, const void*>;

// The keys are sorted, so two stages compare equal whatever order their records come in. The
// threshold is left out, which lets pair members differ in it; duplicates are kept and so must
// match in number.
std::vector<Key> keysOf(const CascadeStage& stage) {
    std::vector<Key> keys;
    for (uint32_t i = 0; i < stage.count; ++i) {
        const WeakClassifier& wc = *stage.at(i);
        if (stage.recordSize == kRectRecordSize) {
            const auto& r = reinterpret_cast<const RectClassifier&>(wc);
            // The output table enters by address, not by content, so both members of a pair have
            // to share the same tables.
            keys.emplace_back(wc.kind, wc.x, wc.y, wc.w, r.h, r.shift, r.outputs);
        } else {
            const auto& b = reinterpret_cast<const BlockClassifier&>(wc);
            keys.emplace_back(wc.kind, wc.x, wc.y, 0, 0, 0, b.outputs);
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

void checkPair(const CascadeModel* a, const CascadeModel* b, const std::string& name,
               std::vector<std::string>& out) {
    if (!a || !b || a == b) {
        out.push_back(name + ": a pair needs two distinct cascades");
        return;
    }
    if (a->stageCount != b->stageCount) {
        out.push_back(name + ": pair members differ in stage count");
        return;
    }
    for (uint32_t s = 0; s < a->stageCount; ++s)
        if (keysOf(a->stages[s]) != keysOf(b->stages[s]))
            out.push_back(name + ": pair members must hold the same classifiers in stage " +
                          std::to_string(s + 1));
}

}  // namespace

std::vector<std::string> checkCascade(const CascadeModel& c, int P, const StageShape* shapes,
                                      uint32_t stageCount, const std::string& name) {
    std::vector<std::string> out;
    // Without this return the loop below could read stages or shapes that do not exist.
    if (c.stageCount != stageCount || !c.stages) {
        out.push_back(name + ": expected " + std::to_string(stageCount) + " stages");
        return out;
    }
    const int maxUnit = P == 14 ? 8 : 16;
    // The previous threshold is carried from stage to stage, so thresholds must not decrease over
    // the whole cascade. INT32_MIN lets the first value pass, and equal neighbours are allowed.
    int32_t previous = INT32_MIN;
    int32_t last = 0;
    uint32_t total = 0;
    for (uint32_t s = 0; s < stageCount; ++s) {
        const CascadeStage& stage = c.stages[s];
        const StageShape& shape = shapes[s];
        // recordSize decides below how a record is cast, so a stage of the wrong shape is skipped
        // before at() reads it. Its records are then missing from total, which can bring a second
        // message about the classifier total.
        if (stage.count != shape.count || stage.recordSize != shape.recordSize || !stage.classifiers) {
            out.push_back(name + " stage " + std::to_string(s + 1) + ": expected " +
                          std::to_string(shape.count) + " records of " + std::to_string(shape.recordSize) +
                          " bytes");
            continue;
        }
        total += stage.count;
        for (uint32_t i = 0; i < stage.count; ++i) {
            const WeakClassifier& wc = *stage.at(i);
            const std::string where = at(name, s, i);
            if (wc.kind >= kFeatureKindCount || !(shape.kindMask & (1u << wc.kind)))
                out.push_back(where + "kind " + std::to_string(wc.kind) + " not allowed in this stage");
            if (wc.threshold < previous) out.push_back(where + "threshold decreases");
            previous = last = wc.threshold;
            const int16_t* outputs;
            int outputCount;
            if (stage.recordSize == kRectRecordSize) {
                const auto& r = reinterpret_cast<const RectClassifier&>(wc);
                outputs = r.outputs;
                outputCount = kRectOutputCount;
                if (wc.x < 1 || wc.x > P || wc.y < 1 || wc.y > P)
                    out.push_back(where + "anchor out of bounds");
                if (wc.w < 1 || wc.w > maxUnit || r.h < 1 || r.h > maxUnit)
                    out.push_back(where + "unit size out of bounds");
                if (r.shift < 2 || r.shift > 9) out.push_back(where + "shift out of 2..9");
                if (std::any_of(r.zero, r.zero + 6, [](uint8_t z) { return z != 0; }))
                    out.push_back(where + "reserved bytes must be zero");
                // A kind refused above still reaches this point, and unitsOf would index outside
                // its tables without this guard.
                if (wc.kind >= 9 && wc.kind <= 16) {
                    int gw = 0, gh = 0;
                    unitsOf(wc.kind, gw, gh);
                    // The anchor lies one unit in from the upper-left corner, so the corner is
                    // found by stepping back one unit. Kind 11, three units wide, with x 16 and w
                    // 4 starts at 12 and ends at 12 + 3 * 4 = 24, outside a window of 22.
                    const int left = wc.x - wc.w, top = wc.y - r.h;
                    // Every cell must lie in the model window: the window tests only check
                    // that the window itself is inside the built integral region.
                    if (left < 0 || top < 0 || left + gw * wc.w > P || top + gh * r.h > P)
                        out.push_back(where + "cells leave the model window");
                }
            } else {
                const auto& b = reinterpret_cast<const BlockClassifier&>(wc);
                outputs = b.outputs;
                outputCount = kBlockOutputCount;
                // Block anchors stop at P - 2: in a 22-pixel window 20 is the last column, the one
                // the fixed block classifier uses.
                if (wc.x < 1 || wc.x > P - 2 || wc.y < 1 || wc.y > P - 2)
                    out.push_back(where + "anchor out of bounds");
                if (wc.w != 0) out.push_back(where + "byte 7 of a block record must be zero");
            }
            if (!outputs) {
                out.push_back(where + "no output table");
                continue;
            }
            for (int k = 0; k < outputCount; ++k)
                if (outputs[k] < 0 || outputs[k] > kMaxModelOutput) {
                    out.push_back(where + "output " + std::to_string(k) + " outside 0..3462");
                    break;
                }
        }
    }
    if (static_cast<uint32_t>(c.classifierTotal) != total)
        out.push_back(name + ": classifier total " + std::to_string(c.classifierTotal) + " but " +
                      std::to_string(total) + " records");
    // The value compared is the threshold of the final record walked, so bias repeats the end of
    // the non-decreasing run.
    if (c.bias != last) out.push_back(name + ": bias must equal the last threshold");
    return out;
}

std::vector<std::string> checkEngineEyeCascades(const CascadeModel* first, const CascadeModel* second) {
    if (!first || !second) return {"engine eye cascades: both must be present"};
    std::vector<std::string> out = checkCascade(*first, 14, kEngineEyeShape1, 2, "engine eye 1");
    std::vector<std::string> more = checkCascade(*second, 14, kEngineEyeShape2, 2, "engine eye 2");
    out.insert(out.end(), more.begin(), more.end());
    return out;
}

// Cascades are compared by address here: sharing a pair between buckets means pointing at the same
// CascadeModel, not at an equal copy. Apart from a missing set or eye cascade, a broken rule does
// not end the checks.
std::vector<std::string> checkFaceModel(const FaceModel& model) {
    std::vector<std::string> out;
    auto add = [&out](std::vector<std::string> more) { out.insert(out.end(), more.begin(), more.end()); };
    if (!model.frontal || !model.halfProfile || !model.profile || !model.eyeCascade) {
        out.push_back("model: every set and the eye cascade must be present");
        return out;
    }
    // Frontal set: every supported bucket filled; pairs shared as the roll families say.
    const CascadeSet& f = *model.frontal;
    auto supported = [](int b) {
        return std::find(std::begin(kSupportedBuckets), std::end(kSupportedBuckets), b) !=
               std::end(kSupportedBuckets);
    };
    auto family = [](int b) { return b % 6 == 0 ? 0 : (b % 6 == 3 ? 2 : 1); };  // upright, 30, 45
    const CascadeModel* pairOf[3][2] = {};
    // Bucket 0 supplies the reference for the small-face pair, so a gap there also shows up as a
    // mismatch in the other filled buckets.
    const CascadeModel* small[2] = {f.entries[0], f.entries[1]};
    for (int b = 0; b < kBucketCount; ++b) {
        const std::string where = "frontal bucket " + std::to_string(b);
        for (int e = 0; e < 4; ++e) {
            // Each bucket has four entries: 0 and 1 are the small-face pair, 2 and 3 the pair of
            // its roll family. Bucket 8 starts at entry 32, has remainder 2 and so takes the
            // 30-degree pair.
            const CascadeModel* c = f.entries[b * 4 + e];
            if (!supported(b)) {
                if (c) out.push_back(where + ": must be empty");
                continue;
            }
            if (!c) {
                out.push_back(where + " entry " + std::to_string(e) + ": missing");
                continue;
            }
            if (e < 2) {
                if (c != small[e])
                    out.push_back(where + ": the small-face pair must be the same in every bucket");
            } else {
                // This is a reference into pairOf, so the first bucket of a family with this entry
                // filled sets what the later ones must match.
                const CascadeModel*& p = pairOf[family(b)][e - 2];
                if (!p) p = c;
                if (p != c) out.push_back(where + ": bucket holds another pair than its roll family");
            }
        }
    }
    // The null test keeps two families that are both missing from being reported as sharing a
    // pair.
    for (int i = 0; i < 3; ++i)
        for (int j = i + 1; j < 3; ++j)
            if (pairOf[i][0] && pairOf[i][0] == pairOf[j][0])
                out.push_back("frontal: roll families need their own pairs");
    static const char* kFamily[3] = {"upright", "30-degree", "45-degree"};
    for (int v = 0; v < 2; ++v) {
        // Shared cascades are checked here once instead of once per bucket; the small-face ones
        // use a 14-pixel window, the family pairs 22.
        if (small[v]) add(checkCascade(*small[v], 14, kFaceShape, 2, "small-face " + std::to_string(v)));
        for (int i = 0; i < 3; ++i)
            if (pairOf[i][v])
                add(checkCascade(*pairOf[i][v], 22, kFaceShape, 2,
                                 std::string(kFamily[i]) + " " + std::to_string(v)));
    }
    checkPair(small[0], small[1], "small-face pair", out);
    for (int i = 0; i < 3; ++i) checkPair(pairOf[i][0], pairOf[i][1], std::string(kFamily[i]) + " pair", out);

    const std::pair<const CascadeSet*, const char*> others[2] = {{model.halfProfile, "half-profile"},
                                                                 {model.profile, "profile"}};
    for (const auto& [set, label] : others) {
        // Bucket 0 gives the reference pair. If the entry is empty there and in the other buckets
        // that need it, the loop finds no difference, and checkPair reports the gap.
        const CascadeModel* pair[2] = {set->entries[2], set->entries[3]};
        for (int b = 0; b < kBucketCount; ++b)
            for (int e = 0; e < 4; ++e) {
                const CascadeModel* c = set->entries[b * 4 + e];
                // These sets fill only buckets divisible by 6, the upright family, and have no
                // small-face pair.
                const bool filled = b % 6 == 0 && e >= 2;
                if (filled && c != pair[e - 2])
                    out.push_back(std::string(label) + " bucket " + std::to_string(b) +
                                  ": must hold the set's pair");
                if (!filled && c)
                    out.push_back(std::string(label) + " bucket " + std::to_string(b) + ": must be empty");
            }
        for (int v = 0; v < 2; ++v)
            if (pair[v])
                add(checkCascade(*pair[v], 22, kFaceShape, 2, std::string(label) + " " + std::to_string(v)));
        checkPair(pair[0], pair[1], std::string(label) + " pair", out);
    }
    // The eye search walks the eye cascade in 14-pixel windows.
    add(checkCascade(*model.eyeCascade, 14, kEyeShape, 2, "eye"));

    // The fixed rows of the upright variant-0 cascade.
    if (const CascadeModel* u = pairOf[0][0];
        u && u->stageCount == 2 && u->stages[0].count > 0 && u->stages[1].count > 0) {
        // checkCascade only reports, so a broken cascade can get this far; the condition above
        // makes sure both stages hold a record before the first ones are read.
        const auto& r = reinterpret_cast<const RectClassifier&>(*u->stages[0].at(0));
        const WeakClassifier& b = *u->stages[1].at(0);
        if (u->bias != 62441 || u->scoreScale != 2059 || u->classifierTotal != 160)
            out.push_back("upright 0: bias 62441, score scale 2059 and 160 classifiers are fixed");
        // This row also meets the window rule: left is 7 - 4 = 3, top is 8 - 4 = 4, and a grid of
        // one by two units of 4 ends at 7 and 12.
        if (r.head.kind != 10 || r.head.x != 7 || r.head.y != 8 || r.head.w != 4 || r.h != 4 ||
            r.shift != 6 || r.head.threshold != 0)
            out.push_back(
                "upright 0: the first rectangle classifier is fixed (kind 10 at 7,8, 4x4, shift 6, threshold "
                "0)");
        if (b.kind != 7 || b.x != 20 || b.y != 1 || b.threshold != 31137)
            out.push_back("upright 0: the first block classifier is fixed (kind 7 at 20,1, threshold 31137)");
    }
    return out;
}

VM_FD_NAMESPACE_END
