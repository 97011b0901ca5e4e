// Faces at a photo's edge and small faces, through the kit's detection as the editor calls it:
// the bundle's whole photos cut so that a fifth of each face lies outside the photo (left,
// right, top, bottom) are found as the same faces uncut are, and faces shrunk to small sizes on
// a larger photo are found from the size the README gives (the figures of smaller ones are
// printed).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kit_photo_support.h"
#include "retouchkit/engine.h"
#include "retouchkit/face_list.h"
#include "vm_test_data.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

struct Label {
    std::string photo, view;
    double x, y, w, h, lx, ly, rx, ry;
};

std::string bundleDir() {
    return sourceDir() + "/../shared/facedata";
}

std::vector<Label> readLabels() {
    std::vector<Label> out;
    std::ifstream in(bundleDir() + "/photos.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::vector<std::string> f;
        std::string c;
        while (std::getline(s, c, '\t')) f.push_back(c);
        if (f.size() < 11 || f[1] != "face") continue;
        Label l{f[0], f[10], std::stod(f[2]), std::stod(f[3]), std::stod(f[4]), std::stod(f[5]),
                std::stod(f[6]), std::stod(f[7]), std::stod(f[8]), std::stod(f[9])};
        out.push_back(l);
    }
    return out;
}

RgbPhoto readPhoto(const std::string& name) {
    RgbPhoto photo;
    vmsys::codecs::Frame frame;
    const std::string path = bundleDir() + "/photos/" + name + ".jpg";
    if (vmsys::codecs::decodeFile(path, frame) != vmsys::codecs::Status::Ok || frame.bitsPerSample != 8) return photo;
    photo.width = int32_t(frame.width);
    photo.height = int32_t(frame.height);
    photo.rgb.resize(size_t(photo.width) * photo.height * 3);
    const size_t bpp = frame.bytesPerPixel();
    for (int32_t y = 0; y < photo.height; ++y)
        for (int32_t x = 0; x < photo.width; ++x) {
            const uint8_t* s = &frame.pixels[y * frame.stride() + x * bpp];  // B, G, R
            uint8_t* d = photo.at(x, y);
            d[0] = s[bpp >= 3 ? 2 : 0], d[1] = s[bpp >= 3 ? 1 : 0], d[2] = s[0];
        }
    return photo;
}

RgbPhoto crop(const RgbPhoto& p, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    RgbPhoto c;
    c.width = (x1 - x0) & ~1;
    c.height = (y1 - y0) & ~1;
    c.rgb.resize(size_t(c.width) * c.height * 3);
    for (int32_t y = 0; y < c.height; ++y)
        std::copy_n(p.at(x0, y0 + y), size_t(c.width) * 3, c.at(0, y));
    return c;
}

// Area-averaged reduction of the photo by `f` (< 1).
RgbPhoto shrink(const RgbPhoto& p, double f) {
    RgbPhoto r;
    r.width = std::max(1, int32_t(p.width * f));
    r.height = std::max(1, int32_t(p.height * f));
    r.rgb.resize(size_t(r.width) * r.height * 3);
    for (int32_t y = 0; y < r.height; ++y)
        for (int32_t x = 0; x < r.width; ++x) {
            const int32_t sx0 = int32_t(x / f), sx1 = std::max(sx0 + 1, std::min(p.width, int32_t((x + 1) / f)));
            const int32_t sy0 = int32_t(y / f), sy1 = std::max(sy0 + 1, std::min(p.height, int32_t((y + 1) / f)));
            for (int c = 0; c < 3; ++c) {
                int64_t sum = 0;
                for (int32_t sy = sy0; sy < sy1; ++sy)
                    for (int32_t sx = sx0; sx < sx1; ++sx) sum += p.at(sx, sy)[c];
                r.at(x, y)[c] = uint8_t(sum / (int64_t(sx1 - sx0) * (sy1 - sy0)));
            }
        }
    return r;
}

struct Detected {
    bool found = false;
    int32_t count = 0;
};

// Whether a detected box holds the middle of the labelled eyes (ex, ey in the photo given).
Detected detect(const RgbPhoto& p, double ex, double ey) {
    Detected d;
    KitPhoto photo;
    toKitImage(p, kFmtPlanar420, &photo);
    RetouchEngine* engine = nullptr;
    if (createRetouchEngine(&engine) != kKitOk) return d;
    VMR_FACE* faces = nullptr;
    int32_t count = 0;
    if (engine->ops->detectFaces(engine, &photo.image, &faces, &count) == kKitOk) {
        d.count = count;
        for (int32_t i = 0; i < count; ++i) {
            const auto& r = faces[i].faceRect;
            if (ex >= r.x && ex < r.x + r.width && ey >= r.y && ey < r.y + r.height) d.found = true;
            // Boxes stay on the photo.
            EXPECT_GE(r.x, 0);
            EXPECT_GE(r.y, 0);
            EXPECT_LE(r.x + r.width, p.width);
            EXPECT_LE(r.y + r.height, p.height);
        }
        engine->ops->freeFaces(engine, faces, count);
    }
    engine->ops->release(engine);
    return d;
}

// Every third frontal and half-profile face and every sixth profile of the bundle.
std::vector<Label> sample() {
    std::vector<Label> all = readLabels(), out;
    int32_t n[2] = {0, 0};
    for (const Label& l : all) {
        const int k = l.view == "profile" ? 1 : 0;
        if (n[k]++ % (k ? 6 : 3) == 0) out.push_back(l);
    }
    return out;
}

TEST(retouch_edge_faces, AFaceCutByTheEdgeIsFoundAsInTheMiddle) {
    const std::vector<Label> faces = sample();
    if (faces.empty()) VM_SKIP_WITHOUT_DATA("no face bundle beside the project");
    const char* edges[4] = {"left", "right", "top", "bottom"};
    int32_t middle = 0, cut[4] = {}, lost[4] = {}, total = 0;
    std::string lostList[4];
    for (const Label& l : faces) {
        const RgbPhoto p = readPhoto(l.photo);
        if (!p.width) continue;
        ++total;
        // Profiles carry no eye labels: the middle of their face square stands for the eyes'.
        const bool eyes = l.view != "profile";
        const double ex = eyes ? (l.lx + l.rx) / 2 : l.x + l.w / 2, ey = eyes ? (l.ly + l.ry) / 2 : l.y + l.h / 2;
        const bool inMiddle = detect(p, ex, ey).found;
        middle += inMiddle;
        for (int e = 0; e < 4; ++e) {
            // A fifth of the face square lies outside the cut photo.
            int32_t x0 = 0, y0 = 0, x1 = p.width, y1 = p.height;
            if (e == 0) x0 = std::max(0, int32_t(std::lround(l.x + 0.2 * l.w)));
            if (e == 1) x1 = std::min(p.width, int32_t(std::lround(l.x + 0.8 * l.w)));
            if (e == 2) y0 = std::max(0, int32_t(std::lround(l.y + 0.2 * l.h)));
            if (e == 3) y1 = std::min(p.height, int32_t(std::lround(l.y + 0.8 * l.h)));
            const bool found = detect(crop(p, x0, y0, x1, y1), ex - x0, ey - y0).found;
            cut[e] += found;
            if (inMiddle && !found) {
                ++lost[e];
                lostList[e] += " " + l.photo;
            }
        }
    }
    std::printf("faces %d, found uncut %d, cut left %d, right %d, top %d, bottom %d\n", total, middle, cut[0],
                cut[1], cut[2], cut[3]);
    // A few may go as a face may at another place in the photo (at most one in fifteen); before
    // the scan reached past the edge, four in five of the cut faces were lost.
    for (int e = 0; e < 4; ++e) EXPECT_LE(lost[e] * 15, middle) << edges[e] << " edge:" << lostList[e];
}

TEST(retouch_edge_faces, SmallFacesOnALargerPhotoAreFoundFromAFourteenthOfItsSide) {
    std::vector<Label> faces;
    for (const Label& l : sample())
        if (l.view != "profile") faces.push_back(l);
    if (faces.empty()) VM_SKIP_WITHOUT_DATA("no face bundle beside the project");
    const int32_t sizes[] = {36, 40, 48, 56, 64, 80};
    std::string misses;
    for (int32_t size : sizes) {
        int32_t found = 0, total = 0;
        for (const Label& l : faces) {
            const RgbPhoto p = readPhoto(l.photo);
            if (!p.width) continue;
            ++total;
            // The photo shrunk so that its face square is `size` pixels, pasted at the middle of
            // an 800 x 600 photo of a plain grey wall with a little noise.
            const RgbPhoto s = shrink(p, size / l.w);
            RgbPhoto big;
            big.width = 800, big.height = 600;
            big.rgb.resize(size_t(big.width) * big.height * 3);
            uint32_t seed = 12345;
            for (auto& v : big.rgb) {
                seed = seed * 1103515245u + 12345u;
                v = uint8_t(120 + ((seed >> 16) % 9));
            }
            const int32_t ox = 400 - s.width / 2, oy = 300 - s.height / 2;
            for (int32_t y = 0; y < s.height && oy + y < big.height; ++y)
                for (int32_t x = 0; x < s.width && ox + x < big.width; ++x)
                    if (oy + y >= 0 && ox + x >= 0) std::copy_n(s.at(x, y), 3, big.at(ox + x, oy + y));
            const double f = size / l.w;
            const Detected d = detect(big, ox + f * (l.lx + l.rx) / 2, oy + f * (l.ly + l.ry) / 2);
            found += d.found;
            if (!d.found) misses += " " + l.photo + "@" + std::to_string(size);
        }
        std::printf("face %d px on 800 x 600: found %d of %d\n", size, found, total);
        // From a fourteenth of the photo's longer side, nearly every face (as the README says).
        if (size >= 56) {
            EXPECT_GE(found * 100, total * 95) << size << " px";
        }
    }
    std::printf("missed:%s\n", misses.c_str());
}

}  // namespace
