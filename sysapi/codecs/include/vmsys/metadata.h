// Image metadata over exiv2: the shooting data the decoder reads, and the copy of a
// source's metadata into a newly written file with the tags a save rewrites.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vmsys/codecs.h"

namespace vmsys::metadata {

struct SourceMetadata {
    bool readable = false;  // the file's metadata container could be read
    codecs::ContainerFormat container = codecs::ContainerFormat::Unknown;

    bool hasOrientation = false;
    uint16_t orientation = 1;
    bool hasIso = false;
    uint16_t iso = 0;  // the tag is unsigned; callers cap it
    bool hasFlash = false;
    uint16_t flash = 0;
    bool hasMake = false;
    std::string make;
    bool hasModel = false;
    std::string model;
    bool hasInteropIndex = false;
    std::string interopIndex;
    bool hasColourSpace = false;
    uint16_t colourSpace = 0;  // 1 sRGB, 2 Adobe RGB, 0xFFFF uncalibrated

    uint32_t xResolutionNum = 0;  // X resolution as stored (0/0 when absent)
    uint32_t xResolutionDen = 0;
    uint16_t resolutionUnit = 0;  // as stored: 1 none (aspect ratio only), 2 inch, 3 centimetre; 0 absent
    uint16_t jfifDensity = 0;  // JFIF X density in dots per inch, 0 when absent or aspect ratio only

    std::vector<uint8_t> iccProfile;  // the embedded colour profile, empty when none
};

// Reads what the decoder and a save need; false (and `readable` clear) when the file
// cannot be opened or its container is not understood.
// Only a regular file is read (a pipe, a device or a folder is refused at once, never
// waited on), through the descriptor that was checked.
bool readSourceMetadata(const std::string& path, SourceMetadata& out);
// The same from the bytes of a whole file already read.
bool readSourceMetadata(const uint8_t* data, size_t size, SourceMetadata& out);

// One EXIF value taken over from a source that has no readable metadata container.
struct ExifValue {
    enum Kind : int32_t { Text = 1, Short = 2, URational = 4, Byte = 6, SRational = 9 };
    int32_t kind = 0;
    uint16_t tag = 0;
    std::string text;
    uint32_t number = 0;  // Short, Byte
    uint32_t num = 0, den = 1;
    int32_t snum = 0, sden = 1;
};

struct MetadataEdit {
    std::string sourcePath;  // metadata copied from here; empty = nothing to copy
    std::string software;
    uint16_t orientation = 1;
    uint32_t width = 0, height = 0;
    uint32_t resolutionNum = 0, resolutionDen = 0;  // pixels per inch, written when num / den > 0
    uint16_t colourSpace = 0;                        // EXIF ColorSpace (1 sRGB, 0xFFFF other), written when set
    std::vector<uint8_t> thumbnailJpeg;             // empty = no thumbnail; JPEG targets only
    std::vector<ExifValue> extraExif;               // written after the copy
};

// Rewrites the metadata of `targetPath` (a JPEG or TIFF just written by our encoders):
// copies EXIF, IPTC and XMP from the source, drops maker notes, the old thumbnail, the
// structural tags of the source's container and the painting corrections of its XMP
// (for a TIFF also the tags of a JPEG's compressed samples), and writes the tags of
// `edit`. XMP's copies of the EXIF and TIFF fields that describe the file (its size,
// compression and sample layout, orientation, resolution, colour space) follow the file
// written, or go when the file says nothing of them. The colour profile already in the
// target is kept.
bool writeTargetMetadata(const std::string& targetPath, const MetadataEdit& edit,
                         std::string* error = nullptr);

}  // namespace vmsys::metadata
