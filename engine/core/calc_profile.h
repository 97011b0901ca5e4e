// The body of the engine's analysis export, the profile records and the bitmap helpers
// the exports and the correction pipelines share.
#pragma once

#include <cstdint>

#include "core/engine_types.h"
#include "vmr_engine.h"

namespace vmr {

// Bytes per pixel of a format, 0 for a format outside the table.
int32_t BytesPerPixel(int32_t format);
bool IsSixteenBit(int32_t format);
// A bitmap the engine may read: data present, positive size, a known format and rows
// at least as long as their pixels.
bool BitmapUsable(const VMRBITMAP* image);

// Sampling step of the analysis for an image's longer side.
int32_t AnalysisStep(int32_t longerSide);

// The plane view of a bitmap's pixels (red, green, blue pointers) with a sampling step.
PlaneImage PlaneOverBitmap(const VMRBITMAP& image, int32_t step);

// An 8-bit BGR24 / RGB24 copy of a 16-bit image: the high byte of every colour sample,
// rows padded to four bytes. Null pData in the result when out of memory.
VMRBITMAP MakeEightBitCopy(const VMRBITMAP& image);
void FreeEightBitCopy(VMRBITMAP* copy);

bool ConvertBgra32ToRgba32(VMRBITMAP* image);
bool ConvertRgba32ToBgra32(VMRBITMAP* image);

// The analysis body on 8-bit images (either may be null, not both).
VMRPROFILE* CalcProfile(VMRBITMAP* image, VMRBITMAP* secondImage, VMRENGINE* engine, int32_t features,
                        VMRPROFILE* reuse, VMRPROGRESSPROC progress, int32_t statsOption);
void ReleaseProfile(VMRPROFILE* profile);

// The four statuses packed into the apply result word, each mapped to 0 where it means
// nothing went wrong.
int32_t ApplyResultWord(const VMRPROFILE& profile);

// A new engine (flags 1, its state block zeroed), null without memory; the one-call
// correction makes its private engine here too.
VMRENGINE* CreateEngine();
void DestroyEngine(VMRENGINE* engine);

// What the engine reads of the analysis' core profile; all give their empty value
// for a null profile.
bool CoreAbnormalTint(const VMRCOREPROFILE* core, int32_t variant);
int32_t CoreFaceCount(const VMRCOREPROFILE* core);
VMRFAEFACE* CoreFaceList(const VMRCOREPROFILE* core);
void ReleaseCore(VMRCOREPROFILE* core);

}  // namespace vmr
