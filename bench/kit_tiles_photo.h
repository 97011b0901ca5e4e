// A large planar 4:2:0 photo for the retouch kit's benchmarks: the kit's test photo (400 x 400)
// enlarged `scale` times (bilinear) and repeated as tiles over width x height, with the face
// detected on one tile. Tiles not in `keep` (tile order, row by row) are a flat grey, so a
// benchmark can choose how many faces the photo holds.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "retouchkit/engine.h"
#include "retouchkit/images.h"
#include "vmsys/codecs.h"

namespace kitbench {

struct TilesPhoto {
    std::vector<uint8_t> planes[3];
    vmrk::ImageDescriptor image{};
    vmrk::VMR_FACE tileFace{};  // the face of one tile, in the 400-pixel tile's pixels
    int32_t tile = 0;           // side of an enlarged tile
    int32_t scale = 1;
    bool ok = false;
    std::string error;
    // The tile face placed on tile t, with id t + 1.
    vmrk::VMR_FACE faceOnTile(int32_t t) const {
        const int32_t tilesX = int32_t(image.width) / tile;
        const int32_t ox = (t % tilesX) * tile, oy = (t / tilesX) * tile;
        vmrk::VMR_FACE f = tileFace;
        f.id = t + 1;
        f.faceRect = {ox + tileFace.faceRect.x * scale, oy + tileFace.faceRect.y * scale,
                      tileFace.faceRect.width * scale, tileFace.faceRect.height * scale};
        f.leftEye = {ox + tileFace.leftEye.x * scale, oy + tileFace.leftEye.y * scale};
        f.rightEye = {ox + tileFace.rightEye.x * scale, oy + tileFace.rightEye.y * scale};
        f.mouthPoint = {ox + tileFace.mouthPoint.x * scale, oy + tileFace.mouthPoint.y * scale};
        return f;
    }
};

inline uint8_t clampTileByte(double v) {
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v + 0.5));
}

inline void buildTilesPhoto(const std::string& path, int32_t width, int32_t height, int32_t scale, int32_t keep,
                            TilesPhoto* s) {
    using namespace vmrk;
    constexpr int32_t kTile = 400;
    const int32_t big = kTile * scale;
    s->tile = big;
    s->scale = scale;
    vmsys::codecs::Frame frame;
    if (vmsys::codecs::decodeFile(path, frame) != vmsys::codecs::Status::Ok || frame.width != uint32_t(kTile)) {
        s->error = "cannot read " + path;
        return;
    }
    std::vector<double> Y(kTile * kTile), Cb(Y.size()), Cr(Y.size());
    const size_t bpp = frame.bytesPerPixel();
    for (int32_t y = 0; y < kTile; ++y)
        for (int32_t x = 0; x < kTile; ++x) {
            const uint8_t* p = &frame.pixels[y * frame.stride() + x * bpp];
            const double b = p[0], g = p[1], r = p[2];
            const size_t k = size_t(y) * kTile + x;
            Y[k] = 0.299 * r + 0.587 * g + 0.114 * b;
            Cb[k] = 128 - 0.168736 * r - 0.331264 * g + 0.5 * b;
            Cr[k] = 128 + 0.5 * r - 0.418688 * g - 0.081312 * b;
        }
    // One enlarged tile (bilinear), then the tiles.
    auto sample = [&](const std::vector<double>& v, double sx, double sy) {
        const int32_t x0 = std::min(std::max(int32_t(std::floor(sx)), 0), kTile - 1);
        const int32_t y0 = std::min(std::max(int32_t(std::floor(sy)), 0), kTile - 1);
        const int32_t x1 = std::min(x0 + 1, kTile - 1), y1 = std::min(y0 + 1, kTile - 1);
        const double fx = std::min(std::max(sx - x0, 0.0), 1.0), fy = std::min(std::max(sy - y0, 0.0), 1.0);
        return (1 - fy) * ((1 - fx) * v[y0 * kTile + x0] + fx * v[y0 * kTile + x1]) +
               fy * ((1 - fx) * v[y1 * kTile + x0] + fx * v[y1 * kTile + x1]);
    };
    std::vector<uint8_t> bigY(size_t(big) * big), bigCb(size_t(big / 2) * (big / 2)), bigCr(bigCb.size());
    for (int32_t y = 0; y < big; ++y)
        for (int32_t x = 0; x < big; ++x)
            bigY[size_t(y) * big + x] = clampTileByte(sample(Y, (x + 0.5) / scale - 0.5, (y + 0.5) / scale - 0.5));
    for (int32_t y = 0; y < big / 2; ++y)
        for (int32_t x = 0; x < big / 2; ++x) {
            const double sx = (2 * x + 0.5) / scale - 0.5, sy = (2 * y + 0.5) / scale - 0.5;
            bigCb[size_t(y) * (big / 2) + x] = clampTileByte(sample(Cb, sx, sy));
            bigCr[size_t(y) * (big / 2) + x] = clampTileByte(sample(Cr, sx, sy));
        }
    const int32_t tilesX = std::max(1, width / big);
    auto kept = [&](int32_t x, int32_t y) { return (y / big) * tilesX + x / big < keep; };
    s->planes[0].resize(size_t(width) * height);
    s->planes[1].resize(size_t(width / 2) * (height / 2));
    s->planes[2].resize(s->planes[1].size());
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            s->planes[0][size_t(y) * width + x] = kept(x, y) ? bigY[size_t(y % big) * big + x % big] : 128;
    for (int32_t y = 0; y < height / 2; ++y)
        for (int32_t x = 0; x < width / 2; ++x) {
            const size_t k = size_t(y % (big / 2)) * (big / 2) + x % (big / 2);
            const bool in = kept(2 * x, 2 * y);
            s->planes[1][size_t(y) * (width / 2) + x] = in ? bigCb[k] : 128;
            s->planes[2][size_t(y) * (width / 2) + x] = in ? bigCr[k] : 128;
        }
    s->image.format = kFmtPlanar420;
    s->image.width = uint32_t(width);
    s->image.height = uint32_t(height);
    s->image.planes[0] = {width, 0, s->planes[0].data()};
    s->image.planes[1] = {width / 2, 0, s->planes[1].data()};
    s->image.planes[2] = {width / 2, 0, s->planes[2].data()};

    // The face of one tile, from detection on the tile itself.
    ImageDescriptor tile{};
    std::vector<uint8_t> tY(kTile * kTile), tCb(kTile * kTile / 4), tCr(tCb.size());
    for (size_t k = 0; k < tY.size(); ++k) tY[k] = clampTileByte(Y[k]);
    for (int32_t y = 0; y < kTile / 2; ++y)
        for (int32_t x = 0; x < kTile / 2; ++x) {
            tCb[size_t(y) * (kTile / 2) + x] = clampTileByte(Cb[size_t(2 * y) * kTile + 2 * x]);
            tCr[size_t(y) * (kTile / 2) + x] = clampTileByte(Cr[size_t(2 * y) * kTile + 2 * x]);
        }
    tile.format = kFmtPlanar420;
    tile.width = tile.height = kTile;
    tile.planes[0] = {kTile, 0, tY.data()};
    tile.planes[1] = {kTile / 2, 0, tCb.data()};
    tile.planes[2] = {kTile / 2, 0, tCr.data()};
    RetouchEngine* engine = nullptr;
    VMR_FACE* found = nullptr;
    int32_t count = 0;
    if (createRetouchEngine(&engine) != kKitOk || engine->ops->detectFaces(engine, &tile, &found, &count) != kKitOk ||
        count < 1) {
        s->error = "no face detected on the tile";
        if (engine) engine->ops->release(engine);
        return;
    }
    s->tileFace = found[0];
    s->tileFace.landmarks = nullptr;
    s->tileFace.landmarkCopy = nullptr;
    s->tileFace.landmarkCount = 0;
    engine->ops->freeFaces(engine, found, count);
    engine->ops->release(engine);
    s->ok = true;
}

// The 4800 x 4800 photo of the face-pass benchmarks: the test photo enlarged twelve times for
// one face (about 900 px wide), or as 2 x 2 tiles enlarged six times for four.
inline const TilesPhoto& facesPhoto(const std::string& sourceDir, int32_t faces) {
    static TilesPhoto photos[2];
    TilesPhoto& p = photos[faces == 1 ? 0 : 1];
    if (!p.ok && p.error.empty())
        buildTilesPhoto(sourceDir + "/retouchkit/tests/data/astronaut.jpg", 4800, 4800, faces == 1 ? 12 : 6,
                        faces == 1 ? 1 : 4, &p);
    return p;
}

}  // namespace kitbench
