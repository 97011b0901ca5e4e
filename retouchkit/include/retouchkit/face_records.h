// The records that carry a face through the kit: the client's face (VMR_FACE), the per-face
// entry engine operations hand to the core, the apply pass's per-face work record and the
// per-face analysis results the core keeps between calls.
#pragma once

#include "retouchkit/kit_base.h"

namespace vmrk {

struct KitPoint {
    int32_t x, y;
};
static_assert(sizeof(KitPoint) == 8);

// The face as the client holds it. Also written byte for byte into exported engine state.
struct VMR_FACE {
    int32_t id;         // unique within a list, 1 or more
    KitRect faceRect;   // image pixels
    int32_t rollAngle;  // degrees, angle of the eye line (y downwards)
    int32_t yawValue;   // the detector's yaw estimate, unscaled
    KitPoint leftEye;
    KitPoint rightEye;
    KitPoint mouthPoint;
    int32_t reserved52;
    KitPoint* landmarkCopy;  // 250 points kept by analysis, or null
    int32_t landmarkCount;   // 250 when the arrays exist, else 0
    int32_t featureMask;     // feature bits whose analysis succeeded
    KitPoint* landmarks;     // 251 points: landmarks, then the extra point at landmarkCount
};
static_assert(offsetof(VMR_FACE, faceRect) == 4);
static_assert(offsetof(VMR_FACE, rollAngle) == 20);
static_assert(offsetof(VMR_FACE, yawValue) == 24);
static_assert(offsetof(VMR_FACE, leftEye) == 28);
static_assert(offsetof(VMR_FACE, rightEye) == 36);
static_assert(offsetof(VMR_FACE, mouthPoint) == 44);
static_assert(offsetof(VMR_FACE, landmarkCopy) == 56);
static_assert(offsetof(VMR_FACE, landmarkCount) == 64);
static_assert(offsetof(VMR_FACE, featureMask) == 68);
static_assert(offsetof(VMR_FACE, landmarks) == 72);
static_assert(sizeof(VMR_FACE) == 80);

constexpr int32_t kRetouchFaceEntrySize = 104;

// The per-face record engine operations build from a VMR_FACE for the core.
struct RetouchFaceEntry {
    int32_t size;  // 104
    int32_t faceId;
    KitRect faceRect;
    int32_t rollAngle;
    int32_t yawCode;    // 0 in the entries the engine builds
    KitRect eyeBox0;    // square around leftEye
    KitRect eyeBox1;    // square around rightEye
    KitRect thirdRect;  // 0 in the entries the engine builds; scaled with the eye boxes
    KitPoint* landmarks;
    int32_t landmarkCount;
    KitPoint extraPoint;
    int32_t eyesShown;  // the view: 0 both eyes, 1 only leftEye's (eyeBox0), 2 only rightEye's
};
static_assert(offsetof(RetouchFaceEntry, faceId) == 4);
static_assert(offsetof(RetouchFaceEntry, faceRect) == 8);
static_assert(offsetof(RetouchFaceEntry, rollAngle) == 24);
static_assert(offsetof(RetouchFaceEntry, yawCode) == 28);
static_assert(offsetof(RetouchFaceEntry, eyeBox0) == 32);
static_assert(offsetof(RetouchFaceEntry, eyeBox1) == 48);
static_assert(offsetof(RetouchFaceEntry, thirdRect) == 64);
static_assert(offsetof(RetouchFaceEntry, landmarks) == 80);
static_assert(offsetof(RetouchFaceEntry, landmarkCount) == 88);
static_assert(offsetof(RetouchFaceEntry, extraPoint) == 92);
static_assert(sizeof(RetouchFaceEntry) == kRetouchFaceEntrySize);

constexpr int32_t kFaceWorkRecordSize = 520;

// The apply pass's per-face work record (one per kept face; region records are appended by
// the skin smoothing stage). The tail belongs to the per-face region analysis and the stages.
struct FaceWorkRecord {
    RetouchFaceEntry entry;  // landmarks: a 250-point buffer owned by the record
    KitRect preparedRect;    // analysis frame
    int32_t skinCb, skinCr;  // mean skin chroma
    int32_t highlightFlag;
    int32_t shapeOk;  // the landmark shape check passed
    uint8_t highlightRadius;
    uint8_t reserved137[3];
    int32_t brightestSkinLuma;
    int32_t stageFlag;  // 1 for every record the driver keeps
    KitRect smallRect;  // small frame
    int32_t reserved164;
    ImageDescriptor images[2];  // owned by the record, freed with the list
    uint8_t regionResults[172];
    // Skin stages. faceLinked: 1 in a skin-region record that belongs to a face (0 in face
    // records); chromaSpread: the face's mean chroma distance from grey, written by the skin
    // classifier; skinMeanColour: mean Y, Cb, Cr of the face's skin, written by shine removal.
    int32_t faceLinked;
    int32_t chromaSpread;
    int32_t skinMeanColour[3];
};
static_assert(offsetof(FaceWorkRecord, preparedRect) == 104);
static_assert(offsetof(FaceWorkRecord, skinCb) == 120);
static_assert(offsetof(FaceWorkRecord, highlightFlag) == 128);
static_assert(offsetof(FaceWorkRecord, shapeOk) == 132);
static_assert(offsetof(FaceWorkRecord, highlightRadius) == 136);
static_assert(offsetof(FaceWorkRecord, brightestSkinLuma) == 140);
static_assert(offsetof(FaceWorkRecord, stageFlag) == 144);
static_assert(offsetof(FaceWorkRecord, smallRect) == 148);
static_assert(offsetof(FaceWorkRecord, images) == 168);
static_assert(offsetof(FaceWorkRecord, regionResults) == 328);
static_assert(offsetof(FaceWorkRecord, faceLinked) == 500);
static_assert(offsetof(FaceWorkRecord, chromaSpread) == 504);
static_assert(offsetof(FaceWorkRecord, skinMeanColour) == 508);
static_assert(sizeof(FaceWorkRecord) == kFaceWorkRecordSize);

// Mouth analysis result (words 2-13 of a FaceParamRecord). The arrays belong to the core.
struct MouthBlock {
    int32_t* upperRidge;
    int32_t* lowerRidge;
    int32_t* midLine;
    int32_t firstColumn, lastColumn;
    int32_t curveLength;  // entries of each array
    int32_t curveRefWidth;
    int32_t mouthDone;  // non-zero: the mouth analysis has succeeded
    int32_t unused;
};
static_assert(sizeof(MouthBlock) == 48);

// One eye's findings, 11 words.
struct EyeResult {
    KitRect refinedBox;
    int32_t found;
    int32_t word5;
    KitPoint irisCentre;
    int32_t irisRadius;
    int32_t upperLid;
    int32_t lowerLid;
};
static_assert(sizeof(EyeResult) == 44);

// A quadrilateral anchored to a reference box (the face box), carried across image scales.
struct AnchoredQuad {
    int32_t sizeX, sizeY;
    int32_t refWidth, refHeight;
    int32_t anchorX, anchorY;
    KitPoint corners[4];
    int32_t valid;
    int32_t extra;
};
static_assert(offsetof(AnchoredQuad, corners) == 24);
static_assert(offsetof(AnchoredQuad, valid) == 56);
static_assert(sizeof(AnchoredQuad) == 64);

// Per-face analysis results kept by the core, 102 int32 words. An all-zero record is free.
struct FaceParamRecord {
    int32_t faceId;  // word 0
    int32_t word1;
    MouthBlock mouthBlock;                     // words 2-13
    int32_t eyeWord14;                         // word 14
    EyeResult eyes[2];                         // words 15-25, 26-36
    int32_t eyeRefWidth;                       // 37
    int32_t eyesFound;                         // 38
    int32_t refinedEyeWord;                    // 39 (copy of word 14)
    EyeResult refinedEyes[2];                  // 40-50, 51-61
    int32_t refinedEyeRefWidth;                // 62 (copy of word 37)
    int32_t catchlightTried;                   // 63
    int32_t catchlightRefined;                 // 64
    KitPoint catchlightPoints[2];              // 65-68
    AnchoredQuad contourQuad;                  // 69-84
    int32_t blushDone;                         // 85
    int32_t blushRefWidth;                     // 86
    KitRect leftCheekBox;                      // 87-90
    KitRect rightCheekBox;                     // 91-94
    int32_t mascaraDone, mascaraRefWidth;      // 95, 96
    int32_t eyeshadowDone, eyeshadowRefWidth;  // 97, 98
    int32_t lipstickDone, lipstickRefWidth;    // 99, 100
    int32_t featureMask;                       // 101
};
static_assert(offsetof(FaceParamRecord, mouthBlock) == 8);
static_assert(offsetof(FaceParamRecord, mouthBlock) + offsetof(MouthBlock, upperRidge) == 8);
static_assert(offsetof(FaceParamRecord, mouthBlock) + offsetof(MouthBlock, lowerRidge) == 16);
static_assert(offsetof(FaceParamRecord, mouthBlock) + offsetof(MouthBlock, midLine) == 24);
static_assert(offsetof(FaceParamRecord, mouthBlock) + offsetof(MouthBlock, curveLength) == 40);
static_assert(offsetof(FaceParamRecord, mouthBlock) + offsetof(MouthBlock, mouthDone) == 48);
static_assert(offsetof(FaceParamRecord, eyes) == 15 * 4);
static_assert(offsetof(FaceParamRecord, eyeRefWidth) == 37 * 4);
static_assert(offsetof(FaceParamRecord, refinedEyes) == 40 * 4);
static_assert(offsetof(FaceParamRecord, catchlightTried) == 63 * 4);
static_assert(offsetof(FaceParamRecord, contourQuad) == 69 * 4);
static_assert(offsetof(FaceParamRecord, blushDone) == 85 * 4);
static_assert(offsetof(FaceParamRecord, leftCheekBox) == 87 * 4);
static_assert(offsetof(FaceParamRecord, mascaraDone) == 95 * 4);
static_assert(offsetof(FaceParamRecord, lipstickRefWidth) == 100 * 4);
static_assert(offsetof(FaceParamRecord, featureMask) == 101 * 4);
static_assert(sizeof(FaceParamRecord) == 408);

// 1 when every byte of the record is zero (the record is free).
int32_t faceParamRecordIsFree(const FaceParamRecord* record);

}  // namespace vmrk
