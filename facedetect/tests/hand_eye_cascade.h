// A hand-made eye cascade in the model's record format, for drawn test faces. It is not
// trained: its rectangle features describe a dark blob on brighter skin (darker in the middle
// than above, below and around it), and its block stage only adds a fixed amount, so the score
// says "blob-shaped and dark in the middle" and nothing more. The detector ships a trained eye
// cascade; this one stays for scenes whose eyes are drawn discs, and as the baseline the eye
// trainer measures against.
#pragma once

#include "cascade_model.h"

VM_FD_NAMESPACE_BEGIN

namespace hand_eye {

// Rectangle outputs by value bin: nothing below bin 32 (the feature reads negative), a
// partial vote for weakly positive values and a full one from bin 36 on.
constexpr int16_t binOutput(int bin) {
    return bin < 33 ? 0 : bin < 36 ? 150 : 250;
}

struct RectOutputs {
    int16_t v[kRectOutputCount];
    constexpr RectOutputs() : v() {
        for (int i = 0; i < kRectOutputCount; ++i) v[i] = binOutput(i);
    }
};
struct BlockOutputs {
    int16_t v[kBlockOutputCount];
    constexpr BlockOutputs() : v() {
        for (int i = 0; i < kBlockOutputCount; ++i) v[i] = 100;
    }
};

inline constexpr RectOutputs kDarkMiddle{};
inline constexpr BlockOutputs kFlat{};

// Threshold ramp: every rectangle feature must bring 200 on average, so one weak reading is
// carried by its neighbours but two absent features reject the window.
constexpr RectClassifier rect(int index, uint8_t kind, uint8_t x, uint8_t y, uint8_t w, uint8_t h,
                              uint8_t shift) {
    return RectClassifier{{200 * (index + 1), kind, x, y, w}, h, shift, {0, 0, 0, 0, 0, 0}, kDarkMiddle.v};
}

inline const RectClassifier kRects[10] = {
    rect(0, kCentreSurround, 5, 5, 4, 3, 8),       // dark centre inside a bright ring
    rect(1, kVerticalTriple, 10, 5, 6, 3, 7),      // skin, eye, skin from top to bottom
    rect(2, kVerticalPair, 10, 5, 6, 3, 7),        // skin above the eye
    rect(3, kVerticalWideTriple, 10, 3, 6, 3, 7),  // the eye band between lid and cheek
    rect(4, kCentreSurround, 5, 6, 4, 2, 8),       // narrower centre
    rect(5, kVerticalTriple, 9, 5, 4, 3, 7),       // the same, over the pupil only
    rect(6, kCentreSurround, 6, 5, 2, 3, 8),       // the pupil against its neighbours
    rect(7, kVerticalWideTriple, 9, 3, 4, 3, 7),   // the narrower eye band
    rect(8, kVerticalPair, 9, 5, 4, 3, 7),         // skin above the pupil
    rect(9, kCentreSurround, 5, 5, 4, 4, 8),       // taller ring
};

constexpr int32_t kRectTotal = 200 * 10;
constexpr BlockClassifier block(int index, uint8_t kind, uint8_t x, uint8_t y) {
    return BlockClassifier{{kRectTotal + 100 * (index + 1), kind, x, y, 0}, kFlat.v};
}

inline const BlockClassifier kBlocks[30] = {
    block(0, 4, 6, 6),    block(1, 1, 5, 5),   block(2, 7, 7, 7),   block(3, 3, 6, 5),    block(4, 5, 7, 6),
    block(5, 0, 5, 6),    block(6, 2, 8, 6),   block(7, 6, 6, 8),   block(8, 8, 7, 5),    block(9, 4, 5, 7),
    block(10, 1, 8, 8),   block(11, 7, 4, 4),  block(12, 3, 9, 6),  block(13, 5, 4, 8),   block(14, 0, 9, 9),
    block(15, 2, 3, 6),   block(16, 6, 10, 5), block(17, 8, 6, 3),  block(18, 4, 7, 10),  block(19, 1, 2, 2),
    block(20, 7, 11, 11), block(21, 3, 2, 10), block(22, 5, 10, 2), block(23, 0, 6, 11),  block(24, 2, 11, 6),
    block(25, 6, 3, 3),   block(26, 8, 9, 3),  block(27, 4, 3, 9),  block(28, 1, 10, 10), block(29, 7, 5, 2),
};

inline const CascadeStage kStages[2] = {
    {kRects, 10, kRectRecordSize},
    {kBlocks, 30, kBlockRecordSize},
};

}  // namespace hand_eye

// A full pass sums 2500 + 3000 against a last threshold of 5000: (500 x 7864) >> 16 = 59, so
// one window alone stays below the eye search's hit threshold of 100 and a hit needs at least
// one agreeing neighbour.
inline const CascadeModel kHandEyeCascade = {hand_eye::kStages, 2, hand_eye::kRectTotal + 100 * 30, 7864, 40};

VM_FD_NAMESPACE_END
