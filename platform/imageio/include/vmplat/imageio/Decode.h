// Decoding of image files into upright 8-bit blue-first sRGB buffers (and 16-bit
// red-first ones where a save keeps 16 bits), with the shooting data the face and
// noise passes need.
#pragma once

#include <cstdint>
#include <string>

#include "model/QVMRParams.h"
#include "vmplat/imageio/ImageBuffer.h"

namespace vmplat::imageio {

class VMRRawEngine;

constexpr int32_t kMaxIso = 3200;

struct ShootingData {
    int32_t iso = -1;  // -1 when the image carries none
    bool flashNotFired = false;
    std::string cameraText;  // make, one space, model
    std::string lensText;    // RAW files: the lens the RAW library names
    int32_t orientation = 1;
};

struct DecodeOptions {
    int32_t previewSize = 1200;  // longest preview side; 0 = no preview
    bool full = true;            // produce the full-size 8-bit image; without it a JPEG may be
                                 // decoded at a reduced scale that still covers the preview
    bool keep16 = false;         // also keep 16-bit pixels when the source has them
    bool roomForTurning = false;
    bool skipFullResolution = false;      // RAW: render the preview kind
    VMRRawEngine* raw = nullptr;          // RAW route, when the path is a RAW file
    VMRRAWParams* rawSettings = nullptr;  // white balance written back by the render
};

struct DecodeResult {
    ImageBuffer full;     // 8-bit BGR, upright
    ImageBuffer full16;   // 16-bit RGB, upright (keep16 and a 16-bit source only)
    ImageBuffer preview;  // 8-bit BGR
    ShootingData shooting;
    int32_t sourceWidth = 0;  // upright size of the stored image
    int32_t sourceHeight = 0;
    int32_t sampleDepth = 8;
    bool fromRaw = false;
    bool colourTransformed = false;  // the embedded profile was converted to sRGB
};

// False on any failure: unreadable or unknown file, refused pixel layout, damaged
// data, or a buffer that would not fit. Nothing is half-filled on failure.
bool decodeImage(const std::string& path, const DecodeOptions& options, DecodeResult& result);

// Longest side of the preview: the image fitted into previewSize x previewSize.
void previewDimensions(int32_t width, int32_t height, int32_t previewSize, int32_t& outWidth,
                       int32_t& outHeight);

}  // namespace vmplat::imageio
