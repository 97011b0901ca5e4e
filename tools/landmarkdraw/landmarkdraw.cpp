// vm_landmarkdraw IN OUT.png: the landmarks the kit finds on a photo. The photo is read with the
// platform's decoder, its faces found by the kit's detector on the full-size grey image, each
// face handed to the locator as the face analysis does (scaled to the grey working copy of at
// most 1280 pixels), and the working copy written with every face's box (white), given eyes
// (red rings) and 62 points (coloured by feature) drawn.
//
// With --tsv, the faces come from the face data bundle's photos.tsv (box and eyes of the photo
// named like IN) instead of the detector; a relative bundle path is taken from the project root.
#include <png.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "locator/face_input.h"
#include "locator/locator_process.h"
#include "retouchkit/engine.h"
#include "vmplat/imageio/Decode.h"

using namespace vmrk;

namespace {

// Pixels are packed row by row, three bytes each with no padding, so pixel (x, y) starts at byte
// (y * width + x) * 3. The struct does not size its own buffer: data must hold width * height * 3
// bytes before put or writePng is called.
struct Rgb {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> data;
    // Pixels outside the image are dropped here, so cross, ring and box can run over the edges
    // without clipping of their own.
    void put(int32_t x, int32_t y, const uint8_t* c) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        std::memcpy(&data[(size_t(y) * size_t(width) + size_t(x)) * 3], c, 3);
    }
};

bool writePng(const std::string& path, const Rgb& img) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // This local changes after setjmp and is read after a possible longjmp; without volatile its
    // value would then be indeterminate.
    volatile bool ok = png && info;
    // libpng reports an error by jumping back to this setjmp, which then returns non-zero. Both
    // paths go on to the shared cleanup below.
    if (ok && setjmp(png_jmpbuf(png))) {
        ok = false;
    } else if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(img.width), png_uint_32(img.height), 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int32_t y = 0; y < img.height; ++y)
            png_write_row(png, const_cast<png_bytep>(&img.data[size_t(y) * size_t(img.width) * 3]));
        png_write_end(png, nullptr);
    }
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // The close comes first in the expression so that it happens even when encoding failed. It
    // also flushes buffered bytes, so a failed last write makes the result false.
    return std::fclose(f) == 0 && ok;
}

// Ranges follow the 62-point order: 12-23 are the eyes, 24-31 the nose, 32-43 the mouth, and 47
// onwards the face contour. The returned pointer refers to static storage and stays valid.
const uint8_t* colourOf(int32_t i) {
    static const uint8_t colours[6][3] = {{255, 220, 0}, {0, 255, 255}, {255, 0, 255},
                                          {255, 40, 40}, {255, 140, 0}, {40, 255, 40}};
    if (i < 12) return colours[0];
    if (i < 24) return colours[1];
    if (i < 32) return colours[2];
    if (i < 44) return colours[3];
    if (i < 47) return colours[4];
    return colours[5];
}

void cross(Rgb& img, int32_t x, int32_t y, int32_t r, const uint8_t* c) {
    for (int32_t d = -r; d <= r; ++d) {
        img.put(x + d, y, c);
        img.put(x, y + d, c);
    }
}

// The 64 samples close the circle only while its circumference is below about 64 pixels. Radius 9
// gives about 57; a much larger ring would come out dotted.
void ring(Rgb& img, int32_t x, int32_t y, int32_t r, const uint8_t* c) {
    for (int32_t a = 0; a < 64; ++a)
        img.put(x + int32_t(std::lround(r * std::cos(a * M_PI / 32))), y + int32_t(std::lround(r * std::sin(a * M_PI / 32))), c);
}

// Both loops include their end value, so w = 10 covers the 11 columns x to x + 10.
void box(Rgb& img, int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* c) {
    for (int32_t i = 0; i <= w; ++i) img.put(x + i, y, c), img.put(x + i, y + h, c);
    for (int32_t j = 0; j <= h; ++j) img.put(x, y + j, c), img.put(x + w, y + j, c);
}

// Box mean of the grey image into a copy whose longest side is workLongest.
std::vector<uint8_t> workingCopy(const std::vector<uint8_t>& grey, int32_t w, int32_t h, int32_t workLongest,
                                 int32_t* ow, int32_t* oh) {
    // The longer side comes out as exactly workLongest and the other is rounded down: 4000 x 3000
    // with 1280 gives 1280 x 960. The products are formed in 64 bits to avoid overflow, and the
    // longest side must not be 0 because it is the divisor.
    const int32_t longest = w > h ? w : h;
    *ow = int32_t(int64_t(w) * workLongest / longest);
    *oh = int32_t(int64_t(h) * workLongest / longest);
    std::vector<uint8_t> out(size_t(*ow) * size_t(*oh));
    for (int32_t y = 0; y < *oh; ++y) {
        // Each output row averages source rows y0 up to but not including y1. From 3000 to 960
        // rows, output row 1 takes 3 to 5 and row 7 takes 21 to 24. The max keeps at least one row
        // in the span when the copy is larger than the source, which also keeps the divisor above
        // 0.
        const int32_t y0 = int32_t(int64_t(y) * h / *oh), y1 = std::max(y0 + 1, int32_t(int64_t(y + 1) * h / *oh));
        for (int32_t x = 0; x < *ow; ++x) {
            const int32_t x0 = int32_t(int64_t(x) * w / *ow), x1 = std::max(x0 + 1, int32_t(int64_t(x + 1) * w / *ow));
            uint64_t s = 0;
            for (int32_t yy = y0; yy < y1; ++yy)
                for (int32_t xx = x0; xx < x1; ++xx) s += grey[size_t(yy) * size_t(w) + size_t(xx)];
            out[size_t(y) * size_t(*ow) + size_t(x)] = uint8_t(s / uint64_t((y1 - y0) * (x1 - x0)));
        }
    }
    return out;
}

// The directory is cut off before the dot is sought, so a dot in a folder name does no harm;
// "a.b/c.d.jpg" gives "c.d".
std::string stem(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// Faces of the photo from the bundle's table (box and eyes, in photo pixels).
std::vector<vmrk::VMR_FACE> facesFromTable(const std::string& tsv, const std::string& photo) {
    // A table that cannot be opened gives an empty list, the same result as a photo with no
    // matching rows.
    std::vector<vmrk::VMR_FACE> faces;
    std::ifstream in(tsv);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string name, status;
        double x, y, w, h, lx, ly, rx, ry;
        // Rows with missing or non-numeric fields are skipped, and columns after the tenth are
        // ignored.
        if (!(f >> name >> status >> x >> y >> w >> h >> lx >> ly >> rx >> ry)) continue;
        if (name != photo || status != "face") continue;
        vmrk::VMR_FACE face{};
        // Ids count from 1 over the accepted rows only, since the size is read before the push.
        face.id = int32_t(faces.size()) + 1;
        face.faceRect = {int32_t(std::lround(x)), int32_t(std::lround(y)), int32_t(std::lround(w)), int32_t(std::lround(h))};
        face.leftEye = {int32_t(std::lround(lx)), int32_t(std::lround(ly))};
        face.rightEye = {int32_t(std::lround(rx)), int32_t(std::lround(ry))};
        faces.push_back(face);
    }
    return faces;
}

}  // namespace

// Returns 2 for wrong usage and 1 when decoding, engine or locator creation, or writing fails.
// Detection, addFace and process failures are only reported, and the picture is still written.
int main(int argc, char** argv) {
    std::string tsv;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--tsv" && i + 1 < argc) {
            tsv = argv[++i];
            if (!tsv.empty() && tsv[0] != '/') tsv = std::string(VM_LANDMARKDRAW_ROOT) + "/" + tsv;
        } else {
            args.push_back(argv[i]);
        }
    }
    if (args.size() != 2) {
        std::cerr << "usage: vm_landmarkdraw [--tsv PHOTOS.tsv] IN OUT.png\n";
        return 2;
    }
    vmplat::imageio::DecodeOptions options;
    options.previewSize = 0;
    vmplat::imageio::DecodeResult decoded;
    if (!vmplat::imageio::decodeImage(args[0], options, decoded) || decoded.full.empty()) {
        std::cerr << "cannot read " << args[0] << "\n";
        return 1;
    }
    const auto& full = decoded.full;
    const int32_t W = full.width, H = full.height;
    std::vector<uint8_t> grey(size_t(W) * size_t(H));
    for (int32_t y = 0; y < H; ++y) {
        const uint8_t* row = full.row(y);
        for (int32_t x = 0; x < W; ++x) {
            const uint8_t* p = row + size_t(x) * size_t(full.channels);
            // Only red and blue trade places between the two orders; green is at index 1 in both.
            // Pixels need at least three channels.
            const int32_t b = full.bgrOrder ? p[0] : p[2], r = full.bgrOrder ? p[2] : p[0];
            // The weights add up to 256, so the shift restores the byte range and white stays 255;
            // the 128 rounds to nearest.
            grey[size_t(y) * size_t(W) + size_t(x)] = uint8_t((77 * r + 150 * p[1] + 29 * b + 128) >> 8);
        }
    }

    RetouchEngine* engine = nullptr;
    if (createRetouchEngine(&engine) != 0) return 1;
    std::vector<vmrk::VMR_FACE> faces;
    vmrk::VMR_FACE* detected = nullptr;
    int32_t count = 0;
    if (tsv.empty()) {
        ImageDescriptor image{};
        image.format = kFmtGrey;
        image.width = uint32_t(W);
        image.height = uint32_t(H);
        image.planes[0].stride = W;
        image.planes[0].data = grey.data();
        const int32_t s = engine->ops->detectFaces(engine, &image, &detected, &count);
        if (s < 0) std::cerr << "detection status " << s << "\n";
        // The entries are copied out, but the detector's array is still held until freeFaces
        // below.
        for (int32_t i = 0; i < count; ++i) faces.push_back(detected[i]);
    } else {
        faces = facesFromTable(tsv, stem(args[0]));
    }

    // This one length sizes the working copy and scales the faces, so boxes and pixels share the
    // same coordinates.
    const int32_t workLongest = locatorWorkingLongest(W, H);
    int32_t w = 0, h = 0;
    std::vector<uint8_t> work = workingCopy(grey, W, H, workLongest, &w, &h);
    const LandmarkLocatorApi* api = getLandmarkLocatorApi();
    RetouchAllocator* allocator = defaultRetouchAllocator();
    LocatorConfig config{12, 0, 0};
    LandmarkLocator* loc = nullptr;
    if (api->create(allocator, &config, &loc) != 0) return 1;
    std::vector<LocatorFaceInput> inputs;
    for (const vmrk::VMR_FACE& f : faces) {
        LocatorFaceInput in{};
        locatorInputFromFace(&f, W > H ? W : H, workLongest, &in);
        const int32_t s = loc->ops->addFace(loc, &in);
        // Only accepted faces are kept, because the position in inputs is later used as the
        // locator's face index; keeping a refused face would shift all those after it.
        if (s != 0) std::cerr << "face " << f.id << ": addFace " << s << "\n";
        else inputs.push_back(in);
    }
    ImageDescriptor workImage{};
    workImage.format = kFmtGrey;
    workImage.width = uint32_t(w);
    workImage.height = uint32_t(h);
    workImage.planes[0].stride = w;
    workImage.planes[0].data = work.data();
    const int32_t status = loc->ops->process(loc, &workImage);

    Rgb out;
    out.width = w;
    out.height = h;
    out.data.resize(size_t(w) * size_t(h) * 3);
    for (size_t i = 0; i < work.size(); ++i) out.data[3 * i] = out.data[3 * i + 1] = out.data[3 * i + 2] = work[i];
    static const uint8_t white[3] = {255, 255, 255}, red[3] = {255, 0, 0};
    // At 1280 this is 3, giving crosses 7 pixels wide and eye rings of radius 9. The minimum of 1
    // keeps marks visible on copies under 400 pixels.
    const int32_t r = std::max(1, workLongest / 400);
    for (int32_t j = 0; j < int32_t(inputs.size()); ++j) {
        const LocatorFaceInput& in = inputs[size_t(j)];
        box(out, in.boxX, in.boxY, in.boxWidth, in.boxHeight, white);
        // An x of 0 stands for an eye that was not given.
        if (in.eye1X) ring(out, in.eye1X, in.eye1Y, 3 * r, red);
        if (in.eye2X) ring(out, in.eye2X, in.eye2Y, 3 * r, red);
        const int32_t* pts = nullptr;
        int32_t n = 0;
        // The points come as x, y pairs. If pts stays null the face still gets its box and eyes,
        // but no crosses.
        const int32_t s = loc->ops->facePoints(loc, j, &pts, &n);
        int32_t roll = 0, yaw = 0, pitch = 0;
        loc->ops->facePose(loc, j, &roll, &yaw, &pitch);
        std::cout << args[0] << " face " << j << ": points status " << s << ", roll " << roll << "\n";
        for (int32_t k = 0; pts && k < n; ++k) cross(out, pts[2 * k], pts[2 * k + 1], r, colourOf(k));
    }
    std::cout << args[0] << ": " << faces.size() << " faces, process " << status << ", working copy " << w << " x "
              << h << "\n";
    loc->ops->release(loc);
    // The detected faces go back through the engine, so this must precede its release. With a
    // table the pointer is still null and nothing is freed.
    if (detected) engine->ops->freeFaces(engine, detected, count);
    engine->ops->release(engine);
    return writePng(args[1], out) ? 0 : 1;
}
