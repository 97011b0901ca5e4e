// The display buffers outside host mode and what the screen shows of them.
//
// A display buffer holds the image's sRGB pixels at four bytes a pixel (blue, green, red,
// opaque): the histogram, clipping warnings, printing and the face tools read it. On a
// screen with a monitor profile the views draw a screen copy instead, converted from the
// display buffer through one transform that the platform builds once.
#pragma once

#include <memory>
#include <string>

#include "vmplat/core/PixelBuffer.h"

namespace vmsys::colour {
class Transform;
}

namespace vmplat {

// Fills `display` from an 8-bit source of three or four bytes a pixel, and with a
// transform also `screen` from it. Buffers without pixels are allocated; ones too small
// refuse. A large image converted for the screen is filled in row bands on threads (bands
// 0: as many as suit the machine, and one for a plain copy); the bytes do not depend on the
// bands.
bool fillDisplayBuffers(const PixelBuffer& source, PixelBuffer& display, PixelBuffer* screen,
                        const vmsys::colour::Transform* toScreen, int bands = 0);

// Copies the pixels and sizes of one filled buffer into another (allocated when empty).
bool copyDisplayBuffer(const PixelBuffer& from, PixelBuffer& to);

// The file of a monitor profile the program's settings name (empty: none). Process-wide:
// the screen is the same for every platform.
void setDisplayProfileSetting(const std::string& path);
std::string displayProfileSetting();

// The transform into the screen's profile (the setting's file, else the X root window's
// profile); none when there is no profile, an unusable one, or one that leaves sRGB as it is.
std::shared_ptr<const vmsys::colour::Transform> loadScreenTransform();

}  // namespace vmplat
