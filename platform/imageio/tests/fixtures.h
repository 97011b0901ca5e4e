// Test images made on the spot: pixels through our encoders, tags through exiv2.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vmplat/imageio/ImageBuffer.h"
#include "vmsys/codecs.h"

namespace fixtures {

std::string tempDir();  // a fresh folder per call
std::string pluginDir();

// Blue-first 8-bit pixels: a red block in the top-left quarter on a grey field with a
// gentle gradient, so that turns and colour changes show.
vmsys::codecs::Frame markedFrame(uint32_t width, uint32_t height);
// A flat colour (B, G, R).
vmsys::codecs::Frame flatFrame(uint32_t width, uint32_t height, uint8_t b, uint8_t g, uint8_t r);

bool writeImage(const std::string& path, vmsys::codecs::ContainerFormat format,
                const vmsys::codecs::Frame& frame, const std::vector<uint8_t>& icc = {},
                float quality = 0.92f);

struct TagSet {
    int orientation = 0;  // 0 = absent
    int iso = -1;         // written as an unsigned 16-bit value; -1 = absent
    int flash = -1;
    const char* make = nullptr;
    const char* model = nullptr;
    const char* interop = nullptr;
    int colourSpace = -1;
    bool makerNote = false;
    bool paintXmp = false;
    uint32_t xResolution = 0;  // n/1
    int resolutionUnit = 0;    // 0 = absent, 1 none (aspect ratio only), 2 inch, 3 cm
    // XMP copies of the file's layout as another program writes them: size, compression.
    bool layoutXmp = false;
    int xmpCompression = 6;  // tiff:Compression written with layoutXmp
};
bool addExif(const std::string& path, const TagSet& tags);

std::vector<uint8_t> fileBytes(const std::string& path);

// An sRGB profile as cameras embed it: "sRGB IEC61966-2.1" with colourants as another maker
// rounds them and 1024-entry tabulated curves, version 2 (so not our profile's bytes).
std::vector<uint8_t> cameraSrgbProfile();
// An 8-bit RGB TIFF with LZW compression through libtiff (our encoders write none), with
// the profile when given. False when it cannot write.
bool writeLzwTiff(const std::string& path, const vmsys::codecs::Frame& bgr, const std::vector<uint8_t>& icc = {});

// The pixel (B, G, R) at x, y of an 8-bit buffer.
struct Bgr {
    int b, g, r;
};
Bgr pixelAt(const vmplat::imageio::ImageBuffer& buf, int32_t x, int32_t y);
bool isReddish(const Bgr& p);

// A small Bayer DNG (16-bit RGGB, no compression): a red square in the top-left quarter on
// grey, stored with orientation 6. Answers the path, or an empty text when it cannot write.
std::string writeDng(const std::string& path, uint32_t w = 96, uint32_t h = 64);

// A real photo mosaiced into the same kind of DNG (RGGB, linear 16-bit, upright), at most
// `longSide` pixels on its longer side and of even size; `exposure` scales the light
// (below 1 an under-exposed shot). Answers the path, or an empty text on failure.
std::string writePhotoDng(const std::string& path, const std::string& photoPath, uint32_t longSide = 320,
                          double exposure = 0.5);

// A group photo of six people of the face bundle (../shared/facedata/photos beside the
// project), 6000 x 4000: three 2000 x 2000 portraits above three more, with Gaussian
// sensor noise of `sigma` levels, written as a JPEG. Made once per process and kept for
// the next call; answers the path, or an empty text when a photo is missing.
struct GroupFace {
    std::string photo;  // the bundle photo's name
    double eyes[4];     // left and right eye in the group photo's pixels (photos.tsv, scaled)
    bool smiling;
};
const std::vector<GroupFace>& groupFaces();
std::string groupPhoto(double sigma = 9.0);
// The same kind of group of four smiling people and two with closed mouths
// (lon_smiling_front_003_08, _012_08, lon_neutral_front_010_03 above; lon_smiling_front_033_08,
// _038_08, lon_neutral_front_020_03 below).
const std::vector<GroupFace>& mixedGroupFaces();
std::string mixedGroupPhoto(double sigma = 9.0);
// That group (noise 9) scaled to `width` x `width` * 2 / 3 (by the platform's cubic filter, or
// by three-lobed Lanczos as photo tools shrink pictures) and written again as a JPEG of quality
// 92, once per process; the eyes of mixedGroupFaces() scale with it.
enum class Shrink { Cubic, Lanczos };
std::string mixedGroupPhotoAt(int32_t width, Shrink shrink = Shrink::Cubic);

}  // namespace fixtures
