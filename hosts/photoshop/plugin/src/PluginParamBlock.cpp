/*
 * Holds the one parameter block of a filter run: settings and masks per layer, the crop geometry
 * and a list of faces. createPluginParamBlock makes it zeroed, pluginParamBlock lends it out and
 * freePluginParamBlock ends it, so borrowed pointers must not be used after that. Faces are copied
 * from the platform in a reduced form, and an eye the platform left at 0, 0 is estimated where
 * possible. All memory here comes from calloc and goes back through free.
 */
#include "vmps/PluginParamBlock.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace vmps {

namespace {

PluginParamBlock* g_block = nullptr;

// Faces further apart than this from the platform are not believed.
constexpr std::int32_t kMaxPlatformFaces = 4096;

// Points on the face's border count as outside: with left 100 and width 50, x must lie strictly
// between 100 and 150. The sums are made in doubles, so they cannot overflow an integer.
bool insideFace(const VMR_FACE& f, double x, double y, std::int32_t imageWidth, std::int32_t imageHeight) {
    const double left = f.x, top = f.y;
    const double right = left + f.width, bottom = top + f.height;
    return x > left && x < right && y > top && y < bottom && x < imageWidth && y < imageHeight;
}

std::int32_t storedCoordinate(double v) {
    // Limited before the cast, because converting a double outside the integer's range is
    // undefined. The fraction is dropped, so 12.9 becomes 12.
    if (v < 0) v = 0;
    if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

// One missing eye: the mean of six landmarks when the face carries them, else the other
// eye moved by 0.455 face widths. `sign` is -1 for the left eye, +1 for the right.
bool estimateEye(const VMR_FACE& f, int firstLandmark, double otherX, double otherY, int sign,
                 std::int32_t imageWidth, std::int32_t imageHeight, std::int32_t* x, std::int32_t* y) {
    double ex = 0, ey = 0;
    // Landmarks are stored as x, y pairs. Starting at 12, the loop reads landmarks 12 to 17, that
    // is elements 24 to 35, and so needs a count of at least 18.
    if (f.landmarks && f.landmarkCount >= firstLandmark + 6) {
        for (int i = firstLandmark; i < firstLandmark + 6; ++i) {
            ex += f.landmarks[2 * i];
            ey += f.landmarks[2 * i + 1];
        }
        ex /= 6.0;
        ey /= 6.0;
    } else if (otherX != 0 || otherY == 0) {
        ex = otherX + sign * 0.455 * f.width;
        ey = otherY;
    } else {
        return false;
    }
    // A rejected estimate leaves the outputs untouched, so in reducedFace the eye stays at 0, 0.
    if (!insideFace(f, ex, ey, imageWidth, imageHeight)) return false;
    *x = storedCoordinate(ex);
    *y = storedCoordinate(ey);
    return true;
}

}  // namespace

PluginParamBlock* pluginParamBlock() {
    return g_block;
}

bool createPluginParamBlock() {
    if (g_block) return true;
    // No constructor runs on this memory; the zero bytes make faces null, so it can be freed
    // before any were copied.
    auto* b = static_cast<PluginParamBlock*>(std::calloc(1, sizeof(PluginParamBlock)));
    if (!b) return false;
    b->layerCount = kLayerCount;
    b->blocks = static_cast<VMRParams*>(std::calloc(kLayerCount, sizeof(VMRParams)));
    b->masks = static_cast<LayerMask*>(std::calloc(kLayerCount, sizeof(LayerMask)));
    b->geometry = static_cast<CropGeometry*>(std::calloc(1, sizeof(CropGeometry)));
    if (!b->blocks || !b->masks || !b->geometry) {
        // free accepts null, so whichever of the three allocations failed, the same cleanup
        // serves.
        std::free(b->blocks);
        std::free(b->masks);
        std::free(b->geometry);
        std::free(b);
        return false;
    }
    g_block = b;
    return true;
}

void freePluginParamBlock() {
    if (!g_block) return;
    std::free(g_block->geometry);
    std::free(g_block->blocks);
    std::free(g_block->masks);
    std::free(g_block->faces);
    std::free(g_block);
    g_block = nullptr;
}

void PluginParamBlock::freeFaces() {
    std::free(faces);
    faces = nullptr;
    faceCount = 0;
}

void PluginParamBlock::setDefaults() {
    for (std::int32_t i = 0; i < layerCount; ++i) {
        VMRParams& p = blocks[i];
        setDefaultParams(p);
        p.TCC = 49;
        for (int g = 0; g < kToolGroupCount; ++g) p.groupFlag(static_cast<ToolGroup>(g)) = 1;
        p.bGroupFinishing = 1;
        p.guidBuiltinInlutFoliageGreen = parseHexIdentifier("7215dd55be396c262099798f7d37f084");
        p.guidBuiltinInlutFoliageBrown = parseHexIdentifier("a5dc5b180d3e730407cdf780dd7e3a8c");

        LayerMask& m = masks[i];
        m = LayerMask{};
        m.type = i == 0 ? 1 : 0;
        m.centerX = 0.5f;
        m.centerY = 0.5f;
        m.feather = 0.5f;
    }
    *geometry = CropGeometry{};
    // A center of 0.5 with a size of 1 spans 0 to 1 on both axes.
    geometry->centerX = 0.5f;
    geometry->centerY = 0.5f;
    geometry->width = 1.0f;
    geometry->height = 1.0f;
}

// Reads 32 hex digits in either case, two to a byte with the high one first: "7f" gives 7 * 16 +
// 15 = 127. Null or a character that is no hex digit yields all zeros; the terminator is such a
// character, so a short text is not read past its end.
LutGuid parseHexIdentifier(const char* text) {
    LutGuid g{};
    if (!text) return g;
    for (int i = 0; i < 16; ++i) {
        int v = 0;
        for (int d = 0; d < 2; ++d) {
            const char c = text[2 * i + d];
            if (!std::isxdigit(static_cast<unsigned char>(c))) return LutGuid{};
            v = v * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10);
        }
        g.bytes[i] = static_cast<std::uint8_t>(v);
    }
    return g;
}

VMR_FACE reducedFace(const VMR_FACE& f, std::int32_t imageWidth, std::int32_t imageHeight) {
    VMR_FACE r;
    // Whatever is not copied below stays zero, the landmarks pointer included, so the copy does
    // not point into the platform's memory.
    std::memset(&r, 0, sizeof r);
    r.id = f.id;
    r.eye1X = f.eye1X;
    r.eye1Y = f.eye1Y;
    r.eye2X = f.eye2X;
    r.eye2Y = f.eye2Y;
    // Each estimate starts from the platform's other eye, never from an estimate.
    if (f.eye1X == 0 && f.eye1Y == 0)
        estimateEye(f, 12, f.eye2X, f.eye2Y, -1, imageWidth, imageHeight, &r.eye1X, &r.eye1Y);
    if (f.eye2X == 0 && f.eye2Y == 0)
        estimateEye(f, 18, f.eye1X, f.eye1Y, +1, imageWidth, imageHeight, &r.eye2X, &r.eye2Y);
    return r;
}

bool platformFaces(vmplat::IVMRPlatform* platform, VMR_FACE** out, std::int32_t* count) {
    *out = nullptr;
    *count = 0;
    if (!platform) return false;
    VMR_FACE* list = nullptr;
    std::int32_t n = 0;
    if (platform->faces(&list, &n) != 0) return false;
    vmplat::PlatformImage image;
    if (platform->describeImage(&image, true, true) != 0) return false;
    if (n <= 0 || !list) return false;
    // A longer list is cut to its first entries, not refused.
    if (n > kMaxPlatformFaces) n = kMaxPlatformFaces;
    auto* faces = static_cast<VMR_FACE*>(std::calloc(static_cast<std::size_t>(n), sizeof(VMR_FACE)));
    if (!faces) return false;
    for (std::int32_t i = 0; i < n; ++i) faces[i] = reducedFace(list[i], image.width, image.height);
    *out = faces;
    *count = n;
    return true;
}

void PluginParamBlock::copyFacesFromPlatform(vmplat::IVMRPlatform* platform) {
    // The old list goes first because platformFaces overwrites the pointer; if it fails, the block
    // is left with no faces.
    freeFaces();
    platformFaces(platform, &faces, &faceCount);
}

}  // namespace vmps
