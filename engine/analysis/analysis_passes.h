// The statistics passes of the analysis and the routines it shares with the one-pass
// test pipelines.
#pragma once

#include <cstdint>

#include "core_profile.h"

namespace vmr {

// ---- Channel histograms, black offset and tint gains ----

// 0 done; -1 a buffer or the level statistics failed; -2 the image is rejected.
int32_t CalcImageBlobParamOrig8(WorkImage* work, VMRCOREPROFILE* profile, int32_t statsOption,
                                int32_t tintAnalysis);
// 1 done; 0 failed or rejected.
int32_t CalcImageBlobParamOrig16(WorkImage* work, VMRCOREPROFILE* profile);

// ---- Level tables and automatic strength ----

// 1 done; 0 a buffer cannot be allocated (the tables are then not written). The working
// image must already have the black offset subtracted.
int32_t CollectImageStats8(const WorkImage* work, VMRCOREPROFILE* profile);
int32_t CollectImageStats16(const WorkImage* work, VMRCOREPROFILE* profile);

// ---- Tint estimation ----

// Samples every 8th pixel of every 8th row; rowStride and pixelStep count samples.
int32_t EstimateTint8(const uint8_t* red, const uint8_t* green, const uint8_t* blue, int32_t rows,
                      int32_t cols, int32_t rowStride, int32_t pixelStep, int32_t variant, int32_t spread,
                      int32_t reserved, float* concentration, float* startFraction, float* gainR,
                      float* gainG, float* gainB);
int32_t EstimateTint16(const uint16_t* red, const uint16_t* green, const uint16_t* blue, int32_t rows,
                       int32_t cols, int32_t rowStride, int32_t pixelStep, int32_t variant, int32_t spread,
                       int32_t reserved, float* concentration, float* startFraction, float* gainR,
                       float* gainG, float* gainB);

// Internal steps of the estimation, exposed for their own tests.
int32_t IsHistogramUsable(const float* h, float a, float lowPercent, float massPercent, int32_t n);
void SmoothChromaGrid(float* grid, float x);
void SortWithCompanions(float* values, int32_t* rows, int32_t* cols, int32_t n);
float NeutralGain(float v);
void NearestNeutralGains(const int32_t* rows, const int32_t* cols, float a, float b, float* gainR,
                         float* gainG, float* gainB);
void BoxEdgeGains(const int32_t* rows, const int32_t* cols, float x, float* gainR, float* gainG,
                  float* gainB);
void MeanChromaGains(const float* values, const int32_t* rows, const int32_t* cols, float* gainR,
                     float* gainG, float* gainB);

// ---- Shared routines and the test pipelines' analysis passes ----

// Separable recursive smoothing of a float image in place; N holds max(width, height).
void SmoothRows(float* image, int32_t width, int32_t height, const float* N, float l);
// N[k] = 1 / (1 + l + ... + l^k) for k < n.
void BuildSmoothingNormaliser(float l, int32_t n, float* N);
// Sum of (i + 1) * h[i] over the sum of h; not a number for an empty histogram.
float HistogramMean(const int32_t* histogram, int32_t count);

// The table-driven colour stage (modes 1 to 3) over a float luminance plane of `width`
// values a row; channels step by bytes. Other modes leave the channels alone. 1 done,
// 0 a table cannot be allocated (channels unchanged).
int32_t TableColourStageFloat(uint8_t* red, uint8_t* green, uint8_t* blue, const float* luminance,
                              int32_t width, int32_t height, int32_t pixelStep, int32_t rowStride,
                              int32_t mode, float amount);

// 1 done; 0 a buffer cannot be allocated (the profile's detail fields then stay unset).
int32_t AnalysePass8(const PlaneImage& planes, const WorkImage* work, VMRCOREPROFILE* profile, float s);
int32_t AnalysePass16(const PlaneImage& planes, const WorkImage* work, VMRCOREPROFILE* profile, float s);

// The analysis run of the 8-bit correction pipeline, which stores the int16 detail map
// in the profile (bDetailMapValid 1 once stored).
int32_t RunAnalysisCorrection8(const PlaneImage& planes, WorkImage* work, VMRCOREPROFILE* profile);

// The face pass (face_pass.cpp): runs the engine's build of the face detector on a small
// copy of the image and fills the profile's face list, face statistics and face-derived
// strengths. Always 0; a pass that cannot run leaves the profile as for a photo without faces.
int32_t DetectFaces(const PlaneImage& image, VMRCOREPROFILE* profile, int32_t fast);

}  // namespace vmr
