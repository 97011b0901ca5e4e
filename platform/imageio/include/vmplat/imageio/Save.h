// Encoding and saving: target type by extension, quality and size modes, output
// colour space, metadata carried over from the source, and an embedded thumbnail.
// Files are written under a unique temporary name beside the target and renamed over
// it only when everything succeeded, so a failed save never touches the target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "model/QVMRParams.h"
#include "vmplat/imageio/Decode.h"
#include "vmplat/imageio/ImageBuffer.h"

namespace vmplat::imageio {

class VMRRawEngine;

struct SaveImageOptions {
    uint8_t resizeEnabled = 0;
    int32_t sizeMode = -1;
    float quality = 0.93f;
    int32_t colourSpace = 0;  // 0 sRGB, 1 ProPhoto, 2 Adobe, 3-5 the source's own else 0-2
};
static_assert(sizeof(SaveImageOptions) == 16, "SaveImageOptions crosses libraries as 16 bytes");
static_assert(offsetof(SaveImageOptions, sizeMode) == 4 && offsetof(SaveImageOptions, quality) == 8 &&
                  offsetof(SaveImageOptions, colourSpace) == 12,
              "SaveImageOptions layout");

enum class TargetType { Jpeg, Tiff, Png, Bmp, Psd };

struct TargetTypeInfo {
    TargetType type;
    const char* mimeType;
    bool keeps16;  // 16-bit pixels survive into the file
};
TargetTypeInfo targetTypeFor(const std::string& path);

struct SaveSize {
    float quality = 0.93f;
    bool resized = false;
    float newWidth = 0, newHeight = 0;  // fractional until the encoder truncates them
};
SaveSize computeSaveSize(const SaveImageOptions& options, int32_t cropWidth, int32_t cropHeight);

struct PixelRect {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

using ProfileBytes = std::vector<uint8_t>;

// The colour side of a save, decided from the option and the source's profile.
struct OutputColour {
    ProfileBytes destination;  // the pixels go from sRGB into this; empty = stay sRGB
    ProfileBytes embed;        // profile written into the file; empty = none
};
// sourceContainerKeeps: the source is a JPEG or TIFF whose own profile can stay.
OutputColour decideOutputColour(int32_t colourSpace, const ProfileBytes& sourceProfile,
                                bool sourceContainerKeeps, TargetType target, const ProfileBytes& proPhoto,
                                const ProfileBytes& adobe);

struct EncodeRequest {
    std::string sourcePath;  // metadata comes from here; empty = none
    std::string targetPath;
    const ImageBuffer* buffer = nullptr;  // 8-bit BGR or 16-bit RGB, upright
    PixelRect crop;
    SaveSize size;
    bool upright = true;
    int32_t orientation = 1;  // the source's stored orientation
    std::string software;
    VMRRawEngine* raw = nullptr;  // EXIF values for sources without readable metadata
    SaveImageOptions options;
    ProfileBytes proPhotoProfile;
    ProfileBytes adobeRgbProfile;
};
bool encodeImage(const EncodeRequest& request);

struct SaveRequest {
    std::string sourcePath;
    std::string targetPath;
    SaveImageOptions options;
    bool upright = true;
    std::string software;
    void* rawModule = nullptr;
    VMRRAWParams* rawSettings = nullptr;
    ProfileBytes proPhotoProfile;
    ProfileBytes adobeRgbProfile;
    // Corrects the full-resolution buffer in place (and applies the crop's flips and
    // turns), with the shooting data the decode read from the file; false fails the
    // save. None = saved as decoded.
    std::function<bool(ImageBuffer&, const ShootingData&)> correct;
    // The crop rectangle for the corrected buffer's size; none = the whole image.
    std::function<PixelRect(int32_t width, int32_t height)> cropFor;
};
// 0 when the file was written, -1 otherwise (the target is then left as it was).
int32_t saveImage(const SaveRequest& request);

}  // namespace vmplat::imageio
