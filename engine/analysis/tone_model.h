// The tone model: where an image's tonal range really begins and ends (found at
// analysis time), and the stretch that brings a region to that range (at apply time).
#pragma once

#include <cstddef>
#include <cstdint>

struct VMRCOREPROFILE;

namespace vmr {

// The region handed to the tone model; the caller owns it and its pixels. The sample
// of a channel at (x, y) lies at its pointer + y * rowStride + x * pixelStep bytes.
struct ToneImage {
    int32_t highDepth;     // 0: 8-bit samples, 1: 16-bit samples
    int32_t channelCount;  // always 3
    int32_t width;
    int32_t height;
    int32_t rowStride;  // bytes
    int32_t pixelStep;  // bytes
    uint8_t* red;
    uint8_t* green;
    uint8_t* blue;
};

// Held by value inside the core profile; filled once per analysis by init().
struct ToneModel {
    int16_t greenLimit[256];  // green level, per red level, below which a red pixel takes the full blend
    int16_t limitCompanion[256];
    int16_t greenCurve[256];  // green level that goes with a red level
    int16_t blueCurve[256];   // blue level that goes with a red level
    int16_t spareTables[2][256];
    int32_t windowLength;
    float window[201];  // entries -100 .. 100 around window[100]
    int32_t parameters[12];
    float fKeep;            // share of the plain stretch a red-dominant pixel always keeps
    float fLowClipPercent;  // percent of the samples below the low clip point
    float fHighClipPercent;

    void init();
    // Corrects the region in place: subtracts the black amount derived from the low clip
    // point (blackSwitch) and stretches the high clip point to full scale (tableSwitch).
    static void buildApplyLut(const ToneImage& image, const VMRCOREPROFILE& profile, bool tableSwitch,
                              bool blackSwitch);

    const float* windowCentre() const { return window + 100; }
};
static_assert(offsetof(ToneModel, windowLength) == 6 * 512 && offsetof(ToneModel, window) == 3076 &&
                  offsetof(ToneModel, fKeep) == 3076 + 804 + 48 && sizeof(ToneModel) == 3940,
              "ToneModel layout");

struct ClipPoints {
    int32_t high;
    int32_t low;
};

void MakeCosineWindow(int32_t length, float* centre);
// 256 float bins: every second row, every second pixel, three counts per pixel.
void BuildToneHistogram(const ToneImage& image, float* histogram);
void SmoothToneHistogram(float* histogram, const float* windowCentre);
// The walk from the top (high) and from the bottom (low) of a smoothed histogram.
int32_t FindHighClipPoint(const float* histogram, float percent);
int32_t FindLowClipPoint(const float* histogram, float percent);
ClipPoints EstimateClipPoints(const ToneImage& image, const ToneModel& model);

// The black amount buildApplyLut subtracts for a low clip point.
int32_t ToneBlackAmount(int32_t lowClip);
void SubtractBlack(const ToneImage& image, int32_t amount);
void BuildStretchLut(int32_t white, uint16_t* lut);
void StretchPixels8(const ToneImage& image, const ToneModel& model, const uint16_t* lut);
void StretchPixels16(const ToneImage& image, const ToneModel& model, const uint16_t* lut);
void ApplyToneStretch(const ToneImage& image, const ToneModel& model, int32_t white);

}  // namespace vmr
