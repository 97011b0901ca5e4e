/* Records and exports of the outside noise-reduction library (libVMRNoise18).
 *
 * The platform binds the four functions by name at run time; the records below are
 * what crosses the boundary, so every field has a fixed width and the layout is pinned.
 *
 * Presets: 0 automatic, 1 light, 2 medium, 3 strong give profile kind 0 (noise across
 * all three colour channels); 4 and above give profile kind 5 (fine luminance grain, as
 * at high ISO). Strength runs 0..100 and detail 0..10 (10 keeps the most detail).
 *
 * Pixel format flags: bit 0 set when the first sample is red (else blue), bit 1 set
 * for four samples per pixel, and 24 added for 16-bit samples. */
#ifndef VMNOISE_NOISE_LIBRARY_H
#define VMNOISE_NOISE_LIBRARY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    VM_NOISE_FLAG_RGB = 1,
    VM_NOISE_FLAG_FOUR_CHANNELS = 2,
    VM_NOISE_FLAG_16BIT = 24,
    VM_NOISE_KIND_COLOUR = 0,
    VM_NOISE_KIND_GRAIN = 5
};

/* Results: 0 success (NoiseDetect: noise was found); positive: nothing to do;
 * negative: bad arguments or no memory. */
enum { VM_NOISE_OK = 0, VM_NOISE_NONE_FOUND = 1, VM_NOISE_BAD_ARGUMENT = -1, VM_NOISE_NO_MEMORY = -2 };

typedef struct VmNoiseParams {
    int32_t iso;             /* in: the image's ISO, -1 when unknown */
    int32_t profileKind;     /* out: VM_NOISE_KIND_* */
    int32_t strength;        /* out: 0..100, the caller may adjust it */
    int32_t detail;          /* out: 0..10, the caller may adjust it */
    const char* cameraModel; /* in: NUL-terminated text or none */
    int32_t preset;          /* out: the preset the record was filled for */
    int32_t sensitivity;     /* out: detection threshold in hundredths of a level */
    int32_t reserved[8];
} VmNoiseParams;

enum { VM_NOISE_BINS = 16, VM_NOISE_PROFILE_BYTES = 960, VM_NOISE_PROFILE_MAGIC = 0x4e50524fu };

/* What NoiseDetect measured: the noise level (standard deviation in 8-bit levels) per
 * channel and per band of brightness, for the image width it was measured on. */
typedef struct VmNoiseProfile {
    uint32_t magic; /* VM_NOISE_PROFILE_MAGIC once filled */
    int32_t kind;
    int32_t width;
    int32_t height;
    float overall[3];                  /* per channel, in memory order */
    float level[3][VM_NOISE_BINS];     /* per channel and brightness band; 0 where unmeasured */
    int32_t samples[3][VM_NOISE_BINS]; /* pixels behind each level */
    uint8_t reserved[VM_NOISE_PROFILE_BYTES - 28 - 2 * 3 * VM_NOISE_BINS * 4];
} VmNoiseProfile;

struct VmFilterRecord;

typedef int32_t (*VmNoisePrefillParamsFn)(VmNoiseParams* params, int32_t preset);
typedef int32_t (*VmNoiseDetectFn)(VmNoiseParams* params, const uint8_t* pixels, int32_t formatFlags,
                                   int32_t width, int32_t height, int32_t stride, int32_t reserved,
                                   struct VmFilterRecord* host, VmNoiseProfile* profile);
typedef int32_t (*VmNoiseFilterFn)(const VmNoiseParams* params, int32_t preset, uint8_t* pixels,
                                   int32_t formatFlags, int32_t width, int32_t height, int32_t stride,
                                   double reserved, void* reserved2, struct VmFilterRecord* host,
                                   const VmNoiseProfile* profile);
typedef int32_t (*VmNoiseScaledownFn)(VmNoiseProfile* scaled, const VmNoiseProfile* stored, double factor);

#ifdef __cplusplus
} /* extern "C" */

static_assert(sizeof(VmNoiseParams) == 64 && offsetof(VmNoiseParams, profileKind) == 4 &&
                  offsetof(VmNoiseParams, strength) == 8 && offsetof(VmNoiseParams, detail) == 12 &&
                  offsetof(VmNoiseParams, cameraModel) == 16 && offsetof(VmNoiseParams, preset) == 24,
              "VmNoiseParams layout");
static_assert(sizeof(VmNoiseProfile) == VM_NOISE_PROFILE_BYTES && offsetof(VmNoiseProfile, overall) == 16 &&
                  offsetof(VmNoiseProfile, level) == 28 && offsetof(VmNoiseProfile, samples) == 220 &&
                  offsetof(VmNoiseProfile, reserved) == 412,
              "VmNoiseProfile layout");
#endif

#endif /* VMNOISE_NOISE_LIBRARY_H */
