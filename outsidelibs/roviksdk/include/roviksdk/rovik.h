// The flat interface of the RAW development library as the platform binds it: every
// function is looked up by name, so this header gives the records and the function
// types, and the library exports the functions with C linkage.
//
// Paths cross as NUL-terminated UTF-16 text; switches and answers are int32 (0 false).
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

typedef struct RovikFile* RovikHandle;

// One EXIF item of an open file. type 1 marks an integer item, 2 a number, 3 a text.
struct RovikItem {
    int32_t type;
    const char* name;  // such as "TIFFTAG_ISO"
    const char* text;
    int32_t value;
    float number;
    uint8_t reserved[8];
};
static_assert(sizeof(RovikItem) == 40, "RovikItem layout");
static_assert(offsetof(RovikItem, name) == 8 && offsetof(RovikItem, text) == 16, "RovikItem layout");
static_assert(offsetof(RovikItem, value) == 24 && offsetof(RovikItem, number) == 28, "RovikItem layout");

// Camera and lens of an open file: make, model and lens name, then the shortest and
// longest focal length and the widest apertures at both.
struct RovikLensInfo {
    const char* texts[3];
    double numbers[4];
};
static_assert(sizeof(RovikLensInfo) == 56, "RovikLensInfo layout");

// Where rovikDeliverImage writes the prepared image.
struct RovikDeliverTarget {
    int32_t rowStride;
    int32_t bytesPerPixel;  // 3 or 6
    int32_t reserved;       // 0
    int32_t height;
    uint8_t* red;
    uint8_t* green;
    uint8_t* blue;
    int32_t bitsPerSample;  // 8 or 16
};
static_assert(sizeof(RovikDeliverTarget) == 48, "RovikDeliverTarget layout");
static_assert(offsetof(RovikDeliverTarget, red) == 16 && offsetof(RovikDeliverTarget, bitsPerSample) == 40,
              "RovikDeliverTarget layout");

typedef int32_t (*RovikInitLibraryExW)(const char16_t* supportFolder, const char16_t* dataFolder,
                                       const char16_t* userFolder, int32_t flags);
typedef void (*RovikTerminateLibrary)();
typedef int32_t (*RovikHandlesFileW)(const char16_t* path);
typedef RovikHandle (*RovikOpenFileW)(const char16_t* path);
typedef void (*RovikCloseFile)(RovikHandle);
typedef RovikLensInfo* (*RovikGetLensInfo)(RovikHandle);
typedef void (*RovikDestroyLensInfo)(RovikLensInfo*);
typedef int32_t (*RovikGetExifCount)(RovikHandle);
typedef int32_t (*RovikGetFirstExifIndex)(RovikHandle);
// Fills `item` with the item at `index`; answers the next index, -1 after the last.
typedef int32_t (*RovikGetExif)(RovikHandle, int32_t index, RovikItem* item);
typedef void (*RovikReleaseTagItem)(RovikItem*);
typedef int32_t (*RovikGetSize)(RovikHandle);
typedef int32_t (*RovikSetByte)(RovikHandle, uint8_t);
typedef int32_t (*RovikSetInt)(RovikHandle, int32_t);
typedef int32_t (*RovikSetFloat)(RovikHandle, float);
typedef int32_t (*RovikSetDouble)(RovikHandle, double);
typedef int32_t (*RovikSetIntPair)(RovikHandle, int32_t, int32_t);
typedef int32_t (*RovikPrepareFinalImage)(RovikHandle);
typedef int32_t (*RovikPreparePreviewImage)(RovikHandle, uint8_t preview);
typedef int32_t (*RovikPrepareThumbnailImage)(RovikHandle, int32_t embedded, int32_t size);
typedef int32_t (*RovikDeliverImage)(RovikHandle, const RovikDeliverTarget*);
typedef int32_t (*RovikGetWB)(RovikHandle, int32_t* asShot, int32_t* mode, int32_t* tint,
                              int32_t* temperature);

}  // extern "C"
