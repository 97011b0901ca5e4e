/*
 * Builds synthetic face scenes, runs the face scanner on still images and scores its boxes against
 * known ones. A FacePaste ties the scene half together: placeFace chooses its centre, pasteFace
 * blends the crop there, and truthBox turns the same record into the box a detection should
 * overlap. CropGeometry supplies the crop's centre, its feathering radii and the square that a
 * paste's side is measured against. The scoring functions need only boxes, so they work on any
 * detections, while detectStill and readJpegBgr wrap C-style interfaces and turn their failures
 * into exceptions.
 */
#include "faceeval_core.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <tuple>

#include "facedetect/face_scanner.h"

namespace faceeval {

namespace {
constexpr double kPi = 3.14159265358979323846;
}

// Intersection over union, from 0 to 1. Two 10x10 boxes shifted 5 sideways share 50 of 150 pixels
// and give 1/3. Boxes that are empty or merely touch give 0, which also keeps the division away
// from a zero union.
double iou(const Box& a, const Box& b) {
    if (a.w <= 0 || a.h <= 0 || b.w <= 0 || b.h <= 0) return 0;
    const double iw = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const double ih = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    if (iw <= 0 || ih <= 0) return 0;
    const double inter = iw * ih;
    return inter / (a.w * a.h + b.w * b.h - inter);
}

// Looser than overlap: the centre of the hit may lie up to one face width to either side and half
// a face height above, with no lower limit, so hits on the body below count. A face at x 100, y 50
// sized 40x40 accepts centres with x from 60 to 180 and y from 30 down.
bool onPerson(const Box& face, const Box& hit) {
    const double cx = hit.x + hit.w / 2, cy = hit.y + hit.h / 2;
    return cx >= face.x - face.w && cx <= face.x + 2 * face.w && cy >= face.y - face.h / 2;
}

// One-to-one matching that takes the best overlaps first. It does not maximise the number of
// matches: a strong pair can use up a box that two weaker pairs needed. Entries left at -1 are
// misses in hitOfTruth and unmatched detections in truthOfHit.
Assignment assignGreedy(const std::vector<Box>& truths, const std::vector<Box>& hits, double minIoU) {
    struct Pair {
        double overlap;
        int truth, hit;
    };
    std::vector<Pair> pairs;
    for (size_t t = 0; t < truths.size(); ++t)
        for (size_t h = 0; h < hits.size(); ++h) {
            const double o = iou(truths[t], hits[h]);
            // The second test matters when minIoU is 0, where disjoint boxes would otherwise pair
            // up.
            if (o >= minIoU && o > 0) pairs.push_back({o, int(t), int(h)});
        }
    std::sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) {
        if (a.overlap != b.overlap) return a.overlap > b.overlap;
        // Equal overlaps fall back to index order, so the result does not depend on how std::sort
        // orders ties.
        return std::tie(a.truth, a.hit) < std::tie(b.truth, b.hit);
    });
    Assignment out;
    out.hitOfTruth.assign(truths.size(), -1);
    out.truthOfHit.assign(hits.size(), -1);
    for (const Pair& p : pairs) {
        if (out.hitOfTruth[size_t(p.truth)] >= 0 || out.truthOfHit[size_t(p.hit)] >= 0) continue;
        out.hitOfTruth[size_t(p.truth)] = p.hit;
        out.truthOfHit[size_t(p.hit)] = p.truth;
        ++out.matched;
    }
    return out;
}

void AreaCount::add(size_t imageHits, int width, int height) {
    hits += imageHits;
    // Widened before multiplying, since a product of two ints could overflow. An image without a
    // valid size adds no area but still counts as an image, and its hits are kept.
    if (width > 0 && height > 0) pixels += uint64_t(width) * uint64_t(height);
    ++images;
}

// Roll is ignored: the box stays upright and keeps the same side however far the face is turned.
Box truthBox(const FacePaste& p) {
    return Box{p.cx - p.side / 2, p.cy - p.side / 2, p.side, p.side};
}

void cropToScene(const CropGeometry& g, const FacePaste& p, double u, double v, double& x, double& y) {
    // Scene pixels per crop pixel: a side of 50 over a squareSide of 100 gives 0.5, so a crop
    // point 20 from the centre lands 10 from the paste centre.
    const double k = p.side / g.squareSide;
    const double r = p.roll * kPi / 180.0, cs = std::cos(r), sn = std::sin(r);
    const double du = (u - g.centreX()) * k, dv = (v - g.centreY()) * k;
    // Rows grow downwards, so this turn is clockwise on the image for a positive roll.
    x = p.cx + du * cs - dv * sn;
    y = p.cy + du * sn + dv * cs;
}

// The blended area is a disc, so this radius holds for any roll, and the fit and spacing tests
// need no rotation.
double pasteRadius(const CropGeometry& g, const FacePaste& p) {
    return g.outerRadius * p.side / g.squareSide;
}

bool fitsInside(const CropGeometry& g, const FacePaste& p, int width, int height) {
    const double r = pasteRadius(g, p);
    return p.cx - r >= 0 && p.cy - r >= 0 && p.cx + r <= width && p.cy + r <= height;
}

void pasteFace(uint8_t* scene, int width, int height, const uint8_t* crop, const CropGeometry& g,
               const FacePaste& p) {
    // Written as a negation so that a NaN side is rejected too.
    if (!(p.side > 0) || g.side <= 0) return;
    const double k = p.side / g.squareSide;  // scene pixels per crop pixel
    const double r = p.roll * kPi / 180.0, cs = std::cos(r), sn = std::sin(r);
    const double radius = pasteRadius(g, p);
    // Shrinking pastes average several samples per scene pixel so fine detail does not alias.
    const int sub = std::clamp(int(std::ceil(1.0 / k)), 1, 4);
    auto cropAt = [&](double u, double v) {  // pixel-edge units, bilinear between pixel centres
        // Pixel i has its centre at i + 0.5, so u = 2.5 reads pixel 2 exactly. Reads past the
        // border repeat the edge pixel through the clamps in px.
        const double x = u - 0.5, y = v - 0.5;
        const double fx = std::floor(x), fy = std::floor(y);
        const double ax = x - fx, ay = y - fy;
        auto px = [&](int i, int j) {
            i = std::clamp(i, 0, g.side - 1);
            j = std::clamp(j, 0, g.side - 1);
            return double(crop[size_t(j) * size_t(g.side) + size_t(i)]);
        };
        const int ix = int(fx), iy = int(fy);
        return (px(ix, iy) * (1 - ax) + px(ix + 1, iy) * ax) * (1 - ay) +
               (px(ix, iy + 1) * (1 - ax) + px(ix + 1, iy + 1) * ax) * ay;
    };
    // The disc's bounding box clipped to the scene, with x1 and y1 exclusive, so a paste that
    // hangs over the edge writes only inside the buffer.
    const int x0 = std::max(0, int(std::floor(p.cx - radius))),
              x1 = std::min(width, int(std::ceil(p.cx + radius)));
    const int y0 = std::max(0, int(std::floor(p.cy - radius))),
              y1 = std::min(height, int(std::ceil(p.cy + radius)));
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            double value = 0, alpha = 0;
            for (int sj = 0; sj < sub; ++sj)
                for (int si = 0; si < sub; ++si) {
                    const double dx = x + (si + 0.5) / sub - p.cx, dy = y + (sj + 0.5) / sub - p.cy;
                    // Back into the crop: the inverse turn, then the inverse scale.
                    const double du = (dx * cs + dy * sn) / k, dv = (-dx * sn + dy * cs) / k;
                    const double dist = std::sqrt(du * du + dv * dv);
                    double a = 1;
                    // Full weight up to innerRadius, then a cosine fall to 0 at outerRadius,
                    // passing 0.5 midway. Testing the outer radius first means equal radii never
                    // reach the division.
                    if (dist >= g.outerRadius)
                        a = 0;
                    else if (dist > g.innerRadius)
                        a = 0.5 *
                            (1 + std::cos(kPi * (dist - g.innerRadius) / (g.outerRadius - g.innerRadius)));
                    if (a <= 0) continue;
                    value += a * cropAt(g.centreX() + du, g.centreY() + dv);
                    alpha += a;
                }
            if (alpha <= 0) continue;
            const double n = double(sub) * sub;
            uint8_t& out = scene[size_t(y) * size_t(width) + size_t(x)];
            // value is already weighted by alpha, so it is divided by the sample count and not by
            // alpha. With 4 samples, two opaque ones of 100 and two outside the disc over a
            // background of 50, this gives 50 + 0.5 * 50 = 75.
            const double blended = value / n + (1 - alpha / n) * out;
            out = static_cast<uint8_t>(std::clamp(std::lround(blended), 0L, 255L));
        }
}

// Rejection sampling: draws centres until one clears the faces already placed, or tries runs out.
// On failure out is left untouched. A face too large for the scene returns before any random
// number is drawn.
bool placeFace(const CropGeometry& g, int width, int height, double side, double roll,
               const std::vector<FacePaste>& placed, facetrain::Rng& rng, FacePaste& out, int tries) {
    FacePaste p;
    p.side = side;
    p.roll = roll;
    const double r = pasteRadius(g, p);
    if (2 * r > width || 2 * r > height) return false;
    for (int t = 0; t < tries; ++t) {
        p.cx = rng.uniform(r, width - r);
        p.cy = rng.uniform(r, height - r);
        bool clear = true;
        for (const FacePaste& q : placed) {
            // Discs must stay at least 2 pixels apart, so no blend touches another face. Squared
            // distances avoid a square root.
            const double need = r + pasteRadius(g, q) + 2;
            if ((p.cx - q.cx) * (p.cx - q.cx) + (p.cy - q.cy) * (p.cy - q.cy) < need * need) {
                clear = false;
                break;
            }
        }
        if (clear && fitsInside(g, p, width, height)) {
            out = p;
            return true;
        }
    }
    return false;
}

namespace {

struct HeapAllocator {
    // Callbacks receive a pointer to this member. release does nothing because the allocator lives
    // on the stack of detectStill, which must outlast the scanner.
    vmfd::FaceScannerAllocator base;
    static void release(vmfd::FaceScannerAllocator*) {}
    // malloc(0) may return null, which would look like running out of memory.
    static void* allocate(vmfd::FaceScannerAllocator*, uint32_t size) { return std::malloc(size ? size : 1); }
    static void free(vmfd::FaceScannerAllocator*, void* block) { std::free(block); }
};
const vmfd::FaceScannerAllocatorOps kHeapOps{&HeapAllocator::release, &HeapAllocator::allocate,
                                             &HeapAllocator::free};

}  // namespace

std::vector<Detection> detectStill(const uint8_t* pixels, int width, int height, int stride, uint32_t format,
                                   const DetectorSetup& setup) {
    HeapAllocator alloc{{&kHeapOps}};
    std::vector<int16_t> angles = setup.angles;
    // The list is ended by a sentinel and carries no length. It is appended to a copy, before
    // data() is taken, because push_back can move the storage.
    angles.push_back(vmfd::kAngleListEnd);
    vmfd::FaceScannerConfig config{};
    config.size = sizeof config;
    config.flags = setup.flags;
    config.searchWidthPercent = 100;
    config.searchHeightPercent = 100;
    config.angles = angles.data();
    vmfd::FaceScanner* scanner = nullptr;
    const int created = vmfd::createFaceScanner(&alloc.base, &config, &scanner);
    if (created != 0 || !scanner)
        throw std::runtime_error("the face scanner could not be created (status " + std::to_string(created) +
                                 ")");
    vmfd::FaceScannerImage image{};
    image.size = sizeof image;
    image.width = width;
    image.height = height;
    image.stride = stride;
    image.format = format;
    image.pixels = pixels;
    image.rollHint = 0;
    const int status = scanner->ops->process(scanner, &image, nullptr, nullptr);
    std::vector<Detection> out;
    // Passing null fetches the first result and passing a result fetches the next. Values are
    // copied out before the scanner is released.
    if (status == 0)
        for (const vmfd::FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
             r = scanner->ops->nextResult(scanner, r))
            out.push_back(Detection{Box{double(r->x), double(r->y), double(r->w), double(r->h)}, r->roll,
                                    r->view, r->strength});
    scanner->ops->release(scanner);
    // Checked after the release so that throwing does not leak the scanner. Finding no face is a
    // normal outcome and returns an empty list.
    if (status != 0 && status != vmfd::kFsNoFace)
        throw std::runtime_error("face detection failed (status " + std::to_string(status) + ")");
    return out;
}

namespace {

struct JpegError {
    // Must stay the first member: error_exit gets a pointer to mgr and casts it back to JpegError
    // to reach jump.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

}  // namespace

std::vector<uint8_t> readJpegBgr(const std::string& path, int& width, int& height) {
    std::vector<unsigned char> bytes;
    {
        std::ifstream file(path, std::ios::binary);
        if (!file) throw facetrain::DataError("cannot read " + path);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    if (bytes.empty()) throw facetrain::DataError("empty file " + path);
    jpeg_decompress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.mgr);
    // Replaces libjpeg's default handler, which ends the process. It has to follow jpeg_std_error,
    // which fills in the whole table.
    error.mgr.error_exit = [](j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); };
    std::vector<uint8_t> pixels;
    if (setjmp(error.jump)) {
        jpeg_destroy_decompress(&info);
        throw facetrain::DataError("cannot decode " + path);
    }
    jpeg_create_decompress(&info);
    // libjpeg reads straight from this buffer without copying it, so bytes must live until
    // decoding ends.
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Belongs between these two calls: reading the header sets a default colour space, and
    // starting decompression fixes the output format.
    info.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    width = int(info.output_width);
    height = int(info.output_height);
    pixels.resize(size_t(width) * size_t(height) * 3);
    // jpeg_read_scanlines advances output_scanline, which both ends the loop and selects the next
    // tightly packed row.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = pixels.data() + size_t(info.output_scanline) * size_t(width) * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

}  // namespace faceeval
