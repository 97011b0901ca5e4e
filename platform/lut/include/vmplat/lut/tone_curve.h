// One-dimensional tone curves: the preprocess exposure and the finishing tone controls.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "vmplat/lut/work_image.h"

namespace vmplat {

using ToneCurve = std::array<std::uint8_t, 256>;  // entry x = output for input x

enum ToneCurveType : int {
    kCurveExposure = 1,
    kCurveContrast = 2,
    kCurveBlacks = 3,
    kCurveShadows = 4,
    kCurveHighlights = 5,
    kCurveWhites = 6,
};

ToneCurve identityCurve();

// A new curve of the given type for amount a and parameter p (0..100).
ToneCurve makeToneCurve(int type, int amount, int parameter);

// The six finishing tone controls of a parameter block, each with its switch.
struct FinishingTone {
    bool groupFinishing = false;
    bool bExposure = false, bContrast = false, bShadows = false, bBlacks = false, bWhites = false,
         bHighlights = false;
    int exposure = 0, contrast = 0, shadows = 0, blacks = 0, whites = 0, highlights = 0;
};

// Reads the finishing tone fields of any parameter block that carries them by name.
template <typename Block>
FinishingTone finishingToneOf(const Block& p) {
    FinishingTone f;
    f.groupFinishing = p.bGroupFinishing != 0;
    f.bExposure = p.bFinishExposure != 0;
    f.exposure = p.iFinishExposure;
    f.bContrast = p.bFinishContrast != 0;
    f.contrast = p.iFinishContrast;
    f.bShadows = p.bFinishShadows != 0;
    f.shadows = p.iFinishShadows;
    f.bBlacks = p.bFinishBlacks != 0;
    f.blacks = p.iFinishBlacks;
    f.bWhites = p.bFinishWhites != 0;
    f.whites = p.iFinishWhites;
    f.bHighlights = p.bFinishHighlights != 0;
    f.highlights = p.iFinishHighlights;
    return f;
}

// Exposure, contrast, shadows, blacks, whites and highlights folded into one curve, the
// first applied first.
ToneCurve finishingToneCurve(const FinishingTone& tone, int highlightsParameter);

// The 65536-entry form of a curve for 16-bit samples.
std::vector<std::uint16_t> expandToneCurve(const ToneCurve& curve);

// Maps the three colour samples of every pixel through the curve (the fourth is left).
void applyToneCurve(WorkImage& image, const ToneCurve& curve);

// iPreprocessEV as the exposure panel stores it; the curve's amount is 20 x EV.
void preprocessExposurePass(WorkImage& image, int preprocessEV);

// The six finishing values (0 for a switched-off control); nothing when all are 0.
void finishingTonePass(WorkImage& image, int exposure, int contrast, int shadows, int blacks, int whites,
                       int highlights);

// The four curves that the views draw for a block (red, green, blue, luminance slots).
void finishingCurves(std::uint8_t out[1024], const FinishingTone& tone, int highlightsParameter);

// The platform operation over a parameter block: of the four values only the third,
// the highlights parameter, is used. Always 0.
template <typename Block>
int finishingCurvesOf(std::uint8_t out[1024], const Block& block, int, int, int highlightsParameter, int) {
    finishingCurves(out, finishingToneOf(block), highlightsParameter);
    return 0;
}

}  // namespace vmplat
