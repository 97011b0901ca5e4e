// The compiled-in model and the rules the model checker enforces.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "model_check.h"

namespace {

using namespace vmfd;

// Holds an editable copy of a cascade, so a test can break one rule and see whether the checker
// names it. The constructor copies the records of both stages into vectors, tests edit those or
// the model, and relink() then points the model at them. Until relink() runs, model.stages still
// refers to the source's stages. Afterwards it points into this object, so a copied or moved
// MutableCascade would keep pointing at the old one.
struct MutableCascade {
    std::vector<RectClassifier> rects;
    std::vector<BlockClassifier> blocks;
    CascadeStage stages[2]{};
    CascadeModel model{};

    explicit MutableCascade(const CascadeModel& src) : model(src) {
        // Stage classifiers are untyped pointers, so the order matters: stage 0 holds rectangle
        // records and stage 1 block records, and the casts below rely on it.
        const CascadeStage& r = src.stages[0];
        const CascadeStage& b = src.stages[1];
        rects.assign(static_cast<const RectClassifier*>(r.classifiers),
                     static_cast<const RectClassifier*>(r.classifiers) + r.count);
        blocks.assign(static_cast<const BlockClassifier*>(b.classifiers),
                      static_cast<const BlockClassifier*>(b.classifiers) + b.count);
    }
    // Call again after anything that resizes a vector: the count and the data pointer are
    // snapshots, and pop_back() changes the first while growth can change both.
    void relink() {
        stages[0] = CascadeStage{rects.data(), static_cast<uint32_t>(rects.size()), kRectRecordSize};
        stages[1] = CascadeStage{blocks.data(), static_cast<uint32_t>(blocks.size()), kBlockRecordSize};
        model.stages = stages;
    }
};

// A substring match, because one broken value can trip several rules and the messages may carry
// more detail than the test names. An empty list gives false.
bool mentions(const std::vector<std::string>& problems, const std::string& text) {
    for (const std::string& p : problems)
        if (p.find(text) != std::string::npos) return true;
    return false;
}

std::string joined(const std::vector<std::string>& problems) {
    std::string s;
    for (const std::string& p : problems) s += p + "\n";
    return s;
}

// Also the baseline for RefusesBrokenModels: as the untouched model reports nothing, a problem
// found there comes from the change made.
TEST(BuiltinModel, PassesEveryRule) {
    const std::vector<std::string> problems = checkFaceModel(kBuiltinFaceModel);
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

TEST(BuiltinModel, SelectionFindsTheDocumentedEntries) {
    const FaceModel& m = kBuiltinFaceModel;
    // Upright pair at the quarter turns, other pairs between, nothing for side views off axis.
    const CascadeModel* upright = selectCascade(m, 0, rollBucket(0), 22, 0);
    ASSERT_NE(upright, nullptr);
    // The bias serves as a fingerprint of the cascade; the checks after it compare addresses, so
    // equal means the very same object.
    EXPECT_EQ(upright->bias, 62441);
    for (int roll : {90, 180, -90}) EXPECT_EQ(selectCascade(m, 0, rollBucket(roll), 22, 0), upright) << roll;
    EXPECT_NE(selectCascade(m, 0, rollBucket(30), 22, 0), upright);
    EXPECT_NE(selectCascade(m, 0, rollBucket(45), 22, 0), selectCascade(m, 0, rollBucket(30), 22, 0));
    // The last argument picks the other member of the pair in the same bucket.
    EXPECT_NE(selectCascade(m, 0, rollBucket(0), 22, 1), upright);
    EXPECT_NE(selectCascade(m, 0, rollBucket(30), 14, 0), nullptr);
    for (int view : {45, -45, 90, -90}) {
        EXPECT_NE(selectCascade(m, view, rollBucket(0), 22, 0), nullptr) << view;
        EXPECT_EQ(selectCascade(m, view, rollBucket(30), 22, 0), nullptr) << view;
        EXPECT_EQ(selectCascade(m, view, rollBucket(0), 14, 0), nullptr) << view;
    }
}

TEST(ModelChecker, RefusesBrokenModels) {
    struct Case {
        const char* name;
        std::function<void(MutableCascade&, CascadeSet&)> breakIt;
        const char* expected;
    };
    // Static storage lets the captureless lambdas name these tables and leaves the other elements
    // zero, so only the one value set is out of range: 3463 is one above the limit, -1 one below.
    static int16_t tooLarge[64];
    tooLarge[7] = 3463;
    static int16_t negative[256];
    negative[0] = -1;
    const std::vector<Case> cases = {
        {"decreasing threshold",
         [](MutableCascade& c, CascadeSet&) { c.rects[30].head.threshold = c.rects[29].head.threshold - 1; },
         "threshold decreases"},
        {"bias off the last threshold", [](MutableCascade& c, CascadeSet&) { c.model.bias += 1; },
         "bias must equal"},
        {"output above 3462", [](MutableCascade& c, CascadeSet&) { c.rects[3].outputs = tooLarge; },
         "outside 0..3462"},
        {"negative block output", [](MutableCascade& c, CascadeSet&) { c.blocks[3].outputs = negative; },
         "outside 0..3462"},
        {"centre-surround in the first stage",
         [](MutableCascade& c, CascadeSet&) { c.rects[4].head.kind = 14; }, "not allowed"},
        {"rectangle kind among the blocks", [](MutableCascade& c, CascadeSet&) { c.blocks[4].head.kind = 9; },
         "not allowed"},
        {"anchor 0", [](MutableCascade& c, CascadeSet&) { c.rects[8].head.x = 0; }, "anchor out of bounds"},
        {"block anchor 21", [](MutableCascade& c, CascadeSet&) { c.blocks[8].head.y = 21; },
         "anchor out of bounds"},
        {"cells beyond the window",
         [](MutableCascade& c, CascadeSet&) {
             // One cell alone spans 20 to 25. The kind is set as well, so the outcome doesn't hang
             // on the layout record 9 happens to have.
             c.rects[9].head.kind = 9, c.rects[9].head.x = 20, c.rects[9].head.w = 5;
         },
         "cells leave the model window"},
        {"unit of 17", [](MutableCascade& c, CascadeSet&) { c.rects[9].h = 17; }, "unit size"},
        {"shift 10", [](MutableCascade& c, CascadeSet&) { c.rects[10].shift = 10; }, "shift out of 2..9"},
        {"99 rectangle classifiers", [](MutableCascade& c, CascadeSet&) { c.rects.pop_back(); },
         "expected 100 records"},
        {"wrong classifier total", [](MutableCascade& c, CascadeSet&) { c.model.classifierTotal = 159; },
         "classifier total"},
        {"first rectangle row moved", [](MutableCascade& c, CascadeSet&) { c.rects[0].head.y = 9; },
         "first rectangle classifier is fixed"},
        {"first block threshold", [](MutableCascade& c, CascadeSet&) { c.blocks[0].head.threshold = 31138; },
         "first block classifier is fixed"},
        {"score scale", [](MutableCascade& c, CascadeSet&) { c.model.scoreScale = 2058; },
         "score scale 2059"},
        {"pair members differ",
         [](MutableCascade& c, CascadeSet&) { c.rects[60].shift = c.rects[60].shift == 2 ? 3 : 2; },
         "same classifiers"},
        {"cascade in an empty bucket",
         [](MutableCascade& c, CascadeSet& s) { s.entries[1 * 4 + 2] = &c.model; }, "must be empty"},
        {"missing entry", [](MutableCascade&, CascadeSet& s) { s.entries[6 * 4 + 3] = nullptr; }, "missing"},
        {"another pair in a roll family",
         [](MutableCascade&, CascadeSet& s) {
             // Entries are indexed bucket * 4 + slot, so this puts entry 10 in place of entry 26
             // alone, leaving 2, 50 and 74 on the test's cascade.
             s.entries[6 * 4 + 2] = kBuiltinFaceModel.frontal->entries[2 * 4 + 2];
         },
         "roll family"},
    };
    const CascadeModel& upright = *kBuiltinFaceModel.frontal->entries[2];
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        MutableCascade c(upright);
        CascadeSet frontal = *kBuiltinFaceModel.frontal;
        c.relink();
        // All four buckets that share the upright cascade get the copy, or the roll family rule
        // would fire in every case. Slot 3 keeps the built-in cascade, which is what the pair case
        // differs from.
        for (int b : {0, 6, 12, 18}) frontal.entries[b * 4 + 2] = &c.model;
        k.breakIt(c, frontal);
        // Needed after the change: with a record popped, the vector holds 99 but the stage would
        // still say 100.
        c.relink();
        FaceModel model = kBuiltinFaceModel;
        model.frontal = &frontal;
        const std::vector<std::string> problems = checkFaceModel(model);
        EXPECT_TRUE(mentions(problems, k.expected)) << joined(problems);
    }
}

}  // namespace
