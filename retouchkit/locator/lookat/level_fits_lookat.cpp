// Developer program: runs the locator's level fits on crops of the face data bundle with the
// compiled-in tables and writes every level patch as PNG, the points before the fit as dots and
// after it as crosses: the 96-pixel level in passes 0 and 1, then the 192-pixel level.
//
//   vm_locator_fits_lookat OUTPUT_DIR [FACEDATA_DIR]
//
// The crops are enlarged four times first, so that the 192 level reduces rather than enlarges.
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "locator/landmark_locator.h"
#include "locator/level_fits.h"
#include "locator/locator_math.h"

using namespace vmrk;

namespace {

struct Grey {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

struct Crop {
    std::string name;
    Grey image;
    double eyes[4];  // image-left eye x, y, image-right eye x, y
};

struct Rgb {
    int32_t width, height;
    std::vector<uint8_t> data;
    Rgb(const uint8_t* grey, int32_t w, int32_t h, int32_t zoom)
        : width(w * zoom), height(h * zoom), data(size_t(width) * size_t(height) * 3) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                for (int c = 0; c < 3; ++c)
                    data[(size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c)] =
                        grey[(y / zoom) * w + x / zoom];
    }
    void cross(double x, double y, const uint8_t colour[3], int r) {
        const int32_t cx = int32_t(std::lround(x)), cy = int32_t(std::lround(y));
        for (int32_t k = -r; k <= r; ++k) {
            put(cx + k, cy + k, colour);
            put(cx + k, cy - k, colour);
        }
    }
    void put(int32_t px, int32_t py, const uint8_t colour[3]) {
        if (px < 0 || py < 0 || px >= width || py >= height) return;
        std::memcpy(&data[(size_t(py) * size_t(width) + size_t(px)) * 3], colour, 3);
    }
    void dot(double x, double y, const uint8_t colour[3], int r) {
        const int32_t cx = int32_t(std::lround(x)), cy = int32_t(std::lround(y));
        for (int32_t dy = -r; dy <= r; ++dy)
            for (int32_t dx = -r; dx <= r; ++dx) {
                const int32_t px = cx + dx, py = cy + dy;
                if (px < 0 || py < 0 || px >= width || py >= height) continue;
                std::memcpy(&data[(size_t(py) * size_t(width) + size_t(px)) * 3], colour, 3);
            }
    }
};

bool writePng(const std::string& path, const Rgb& img) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    volatile bool ok = png && info;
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
    return std::fclose(f) == 0 && ok;
}

// Colour per feature: brows, eyes, nose, outer lips, inner lip line, contour.
const uint8_t* colourOf(int i) {
    static const uint8_t colours[6][3] = {{255, 220, 0}, {0, 255, 255}, {255, 0, 255},
                                          {255, 40, 40}, {255, 140, 0}, {40, 255, 40}};
    if (i < 12) return colours[0];
    if (i < 24) return colours[1];
    if (i < 32) return colours[2];
    if (i < 44) return colours[3];
    if (i < 47) return colours[4];
    return colours[5];
}

double sampleBilinear(const Grey& g, double x, double y) {
    if (x < 0 || y < 0 || x > g.width - 1 || y > g.height - 1) return 0;
    const int32_t i = std::min(int32_t(x), g.width - 2), j = std::min(int32_t(y), g.height - 2);
    const double fx = x - i, fy = y - j;
    auto p = [&](int32_t a, int32_t b) { return double(g.pixels[size_t(b * g.width + a)]); };
    return (p(i, j) * (1 - fx) + p(i + 1, j) * fx) * (1 - fy) +
           (p(i, j + 1) * (1 - fx) + p(i + 1, j + 1) * fx) * fy;
}

// Enlarges by zoom, then turns by degrees (clockwise on screen) about the centre of a canvas of
// the given side; the eye points go along.
Crop transform(const Crop& in, const std::string& name, double zoom, double degrees, int32_t side) {
    Crop out;
    out.name = name;
    out.image.width = out.image.height = side;
    out.image.pixels.assign(size_t(side) * size_t(side), 0);
    const double r = degrees * M_PI / 180, c = std::cos(r), s = std::sin(r);
    const double cin = (in.image.width - 1) / 2.0, cout = (side - 1) / 2.0;
    for (int32_t y = 0; y < side; ++y)
        for (int32_t x = 0; x < side; ++x) {
            // Inverse map: output pixel -> turned back -> shrunk into the input.
            const double dx = x - cout, dy = y - cout;
            const double ux = c * dx + s * dy, uy = -s * dx + c * dy;
            out.image.pixels[size_t(y * side + x)] =
                uint8_t(std::lround(sampleBilinear(in.image, cin + ux / zoom, cin + uy / zoom)));
        }
    for (int k = 0; k < 2; ++k) {
        const double dx = (in.eyes[2 * k] - cin) * zoom, dy = (in.eyes[2 * k + 1] - cin) * zoom;
        out.eyes[2 * k] = cout + c * dx - s * dy;
        out.eyes[2 * k + 1] = cout + s * dx + c * dy;
    }
    return out;
}

bool readCrops(const std::string& path, Crop* frontal, Crop* halfProfile) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char header[64];
    if (!in.read(header, 64) || std::memcmp(header, "FACEBIN1", 8) != 0) return false;
    uint32_t recordSize = 0, count = 0;
    std::memcpy(&recordSize, header + 12, 4);
    std::memcpy(&count, header + 16, 4);
    if (recordSize != 25656) return false;
    std::vector<uint8_t> record(recordSize);
    bool haveFrontal = false, haveHalf = false;
    for (uint32_t i = 0; i < count && !(haveFrontal && haveHalf); ++i) {
        if (!in.read(reinterpret_cast<char*>(record.data()), recordSize)) return false;
        const uint8_t view = record[4], flags = record[6];
        if (!(flags & 1) || (flags & 2)) continue;
        Crop* target = view == 0 && !haveFrontal ? frontal : view == 1 && !haveHalf ? halfProfile : nullptr;
        if (!target) continue;
        float eyes[4];
        std::memcpy(eyes, &record[40], 16);
        for (int k = 0; k < 4; ++k) target->eyes[k] = eyes[k];
        target->image.width = target->image.height = 128;
        target->image.pixels.assign(record.begin() + 9272, record.begin() + 9272 + 128 * 128);
        (view == 0 ? haveFrontal : haveHalf) = true;
    }
    return haveFrontal && haveHalf;
}

bool drawPatch(const std::string& file, const uint8_t* patch, int32_t N, const int32_t* before, const int32_t* after) {
    const int32_t zoom = std::max(1, 384 / N);
    Rgb view(patch, N, N, zoom);
    auto at = [&](int32_t v) { return (v / 1024.0 + 0.5) * zoom - 0.5; };
    for (int i = 0; i < 62; ++i) view.dot(at(before[2 * i]), at(before[2 * i + 1]), colourOf(i), 1);
    for (int i = 0; i < 62; ++i) view.cross(at(after[2 * i]), at(after[2 * i + 1]), colourOf(i), zoom > 2 ? 3 : 2);
    return writePng(file, view);
}

int32_t largestMove(const int32_t* a, const int32_t* b) {
    int32_t worst = 0;
    for (int i = 0; i < 124; ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
    return worst;
}

int fitAndDraw(const Crop& crop, const std::string& outDir) {
    RetouchAllocator* allocator = defaultRetouchAllocator();
    LocatorConfig config{12, 0, 4};
    LandmarkLocator* locator = nullptr;
    if (createLandmarkLocator(allocator, &config, &locator) != 0) return 1;
    LocatorFaceInput input{};
    input.size = 60;
    input.eye1X = int32_t(std::lround(crop.eyes[0]));
    input.eye1Y = int32_t(std::lround(crop.eyes[1]));
    input.eye2X = int32_t(std::lround(crop.eyes[2]));
    input.eye2Y = int32_t(std::lround(crop.eyes[3]));
    int failures = 0;
    int status = locator->ops->addFace(locator, &input);
    LocatorFace* face = locator->faces->head;
    if (status == 0) status = placeInitialPose(face, locator->model96, locator->boxScale, locator->altPlacement);
    if (status != 0) {
        std::cerr << crop.name << ": placement status " << status << "\n";
        locator->ops->release(locator);
        return 1;
    }
    placeShapeByPose(face->fitState);
    ImageDescriptor image{};
    image.format = kFmtGrey;
    image.width = uint32_t(crop.image.width);
    image.height = uint32_t(crop.image.height);
    image.planes[0].stride = crop.image.width;
    image.planes[0].data = const_cast<uint8_t*>(crop.image.pixels.data());
    int32_t placed[124];
    std::memcpy(placed, face->fitState->fittedPoints, sizeof placed);

    struct Step {
        int32_t level;
        uint32_t pass;
    } steps[] = {{1, 0}, {1, 1}, {3, 0}};
    for (const Step& s : steps) {
        const int32_t N = levelPatchSide(s.level);
        std::vector<uint8_t> patch(size_t(N) * size_t(N), 0);
        int32_t points[124], before[124];
        PatchFrame frame{};
        const int32_t* mean = s.level == 1 ? locator->model96->patchMeanShape : locator->model192->patchMeanShape;
        status = normaliseFacePatch(face, &image, N, patch.data(), points, &frame, mean, s.level);
        if (status == 0) {
            std::memcpy(before, points, sizeof before);
            status = s.level == 1 ? fitLevel96(face, locator->model96, patch.data(), points, s.pass)
                                  : fitLevel192(face, locator->model192, patch.data(), points);
        }
        if (status != 0) {
            std::cerr << crop.name << " level " << s.level << ": status " << status << "\n";
            ++failures;
            continue;
        }
        const std::string file = outDir + "/" + crop.name + "_level" + std::to_string(s.level) +
                                 (s.level == 1 ? "_pass" + std::to_string(s.pass) : std::string()) + ".png";
        if (!drawPatch(file, patch.data(), N, before, points)) ++failures;
        mapShapeToImage(face->input.roll, points, face->fitState->fittedPoints, &frame, N);
        std::cout << crop.name << " level " << s.level << " pass " << s.pass << ": largest move "
                  << largestMove(before, points) / 1024.0 << " patch px, score " << face->fitState->fitScore
                  << ", from placed " << largestMove(placed, face->fitState->fittedPoints) / 1024.0
                  << " image px -> " << file << "\n";
    }
    Rgb whole(crop.image.pixels.data(), crop.image.width, crop.image.height, 1);
    for (int i = 0; i < 62; ++i) whole.dot(placed[2 * i] / 1024.0, placed[2 * i + 1] / 1024.0, colourOf(i), 1);
    for (int i = 0; i < 62; ++i)
        whole.cross(face->fitState->fittedPoints[2 * i] / 1024.0, face->fitState->fittedPoints[2 * i + 1] / 1024.0,
                    colourOf(i), 3);
    if (!writePng(outDir + "/" + crop.name + "_fitted.png", whole)) ++failures;
    locator->ops->release(locator);
    return failures;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "usage: vm_locator_fits_lookat OUTPUT_DIR [FACEDATA_DIR]\n";
        return 2;
    }
    const std::string outDir = argv[1];
    const std::string data = argc == 3 ? argv[2] : std::string(VM_LOOKAT_ROOT) + "/../shared/facedata";
    ::mkdir(outDir.c_str(), 0755);
    Crop frontal, half;
    if (!readCrops(data + "/faces.bin", &frontal, &half)) {
        std::cerr << "cannot read a frontal and a half-profile crop from " << data << "/faces.bin\n";
        return 1;
    }
    int failures = 0;
    failures += fitAndDraw(transform(frontal, "frontal", 4, 0, 512), outDir);
    failures += fitAndDraw(transform(half, "halfprofile", 4, 0, 512), outDir);
    failures += fitAndDraw(transform(frontal, "turned100", 4, 100, 640), outDir);
    return failures == 0 ? 0 : 1;
}
