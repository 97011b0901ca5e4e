// Regression on whole photos of people the trainer never saw (small colour fixtures), through
// the engine library's build as the engine's face pass runs it: every face is found with a box
// that fits it, and nothing is reported on the neck, chest, shoulders, hair or ears around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "facedetect/face_scanner.h"
#include "photo_fixtures.h"
#include "vm_test_data.h"

using namespace vmfd;

static_assert(kEngineBuild, "this suite runs against the engine library's build");

namespace {

using fdphotos::photoDir;

struct Bgr {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// B, G, R pixels of a JPEG file; empty when it cannot be read.
Bgr readJpeg(const std::string& path) {
    fdphotos::Pixels p = fdphotos::readJpeg(path, fdphotos::Order::Bgr);
    return Bgr{p.width, p.height, std::move(p.pixels)};
}

// The engine's detector input: per pixel pair Cb, Y0, Cr, Y1 (video-range BT.601, the chroma
// of the pair's first and second pixel respectively).
std::vector<uint8_t> packForDetector(const Bgr& image) {
    std::vector<uint8_t> out(static_cast<size_t>(image.width) * image.height * 2);
    auto luma = [](int r, int g, int b) { return uint8_t(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); };
    auto blue = [](int r, int g, int b) { return uint8_t(((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128); };
    auto red = [](int r, int g, int b) { return uint8_t(((112 * r - 94 * g - 18 * b + 128) >> 8) + 128); };
    for (int y = 0; y < image.height; ++y) {
        const uint8_t* in = image.pixels.data() + static_cast<size_t>(y) * image.width * 3;
        uint8_t* o = out.data() + static_cast<size_t>(y) * image.width * 2;
        for (int x = 0; x < image.width; ++x) {
            const int b = in[3 * x], g = in[3 * x + 1], r = in[3 * x + 2];
            o[2 * x] = (x % 2 == 0) ? blue(r, g, b) : red(r, g, b);
            o[2 * x + 1] = luma(r, g, b);
        }
    }
    return out;
}

struct Box {
    double x, y, w, h;
};

double iou(const Box& a, const Box& b) {
    const double w = std::min(a.x + a.w, b.x + b.w) - std::max(a.x, b.x);
    const double h = std::min(a.y + a.h, b.y + b.h) - std::max(a.y, b.y);
    if (w <= 0 || h <= 0) return 0;
    return w * h / (a.w * a.h + b.w * b.h - w * h);
}

// Runs the face pass's detector call on the image and hands each result to `take`; returns
// the status of the call.
template <class Take>
int scan(const Bgr& image, Take take) {
    FaceScannerConfig config;
    std::memset(&config, 0, sizeof config);
    config.size = sizeof config;
    config.flags = 0xA02;
    config.cycleLength = 5;
    config.trackingLevel = 50;
    FaceScanner* scanner = nullptr;
    EXPECT_EQ(createFaceScanner(nullptr, &config, &scanner), kFsOk);
    if (!scanner) return -1;
    const std::vector<uint8_t> packed = packForDetector(image);
    FaceScannerImage record;
    std::memset(&record, 0, sizeof record);
    record.size = sizeof record;
    record.width = image.width;
    record.height = image.height;
    record.stride = 2 * image.width;
    record.format = 4;
    record.pixels = packed.data();
    const int status = scanner->ops->process(scanner, &record, nullptr, nullptr);
    for (const FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
         r = scanner->ops->nextResult(scanner, r))
        take(*r);
    scanner->ops->release(scanner);
    return status;
}

std::vector<Box> detect(const Bgr& image) {
    std::vector<Box> hits;
    const int status = scan(image, [&hits](const FaceScannerResult& r) {
        hits.push_back(Box{double(r.x), double(r.y), double(r.w), double(r.h)});
    });
    return status == 0 ? hits : std::vector<Box>{};
}

struct Fixture {
    std::string file, view;
    Box face;
};

std::vector<Fixture> readFixtures() {
    std::vector<Fixture> out;
    for (const fdphotos::Listed& f : fdphotos::readPhotoList())
        out.push_back(Fixture{f.file, f.view, Box{f.x, f.y, f.w, f.h}});
    return out;
}

// Where an unmatched hit lies relative to the face, for the failure message.
const char* placeOf(const Box& face, const Box& hit) {
    const double cy = hit.y + hit.h / 2, cx = hit.x + hit.w / 2;
    if (cy > face.y + face.h) return "below the chin (neck or chest)";
    if (cx < face.x || cx > face.x + face.w) return "beside the face (ear, hair or shoulder)";
    return "on the head";
}

TEST(WholePhotos, EachFaceFoundWithAFittingBoxAndNothingOnThePerson) {
    const std::vector<Fixture> fixtures = readFixtures();
    ASSERT_GE(fixtures.size(), 3u) << "fixture list missing: " << photoDir() << "photos.tsv";
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.file + " (" + f.view + ")");
        const Bgr image = readJpeg(photoDir() + f.file);
        ASSERT_GT(image.width, 0) << "cannot read the fixture";
        const std::vector<Box> hits = detect(image);
        int matched = -1;
        for (size_t h = 0; h < hits.size(); ++h)
            if (iou(f.face, hits[h]) >= 0.3 && (matched < 0 || iou(f.face, hits[h]) > iou(f.face, hits[size_t(matched)])))
                matched = static_cast<int>(h);
        ASSERT_GE(matched, 0) << "the face was not found";
        const Box& m = hits[size_t(matched)];
        // A box much larger than the face takes in the back of the head and the neck.
        EXPECT_LE(m.w, 1.5 * f.face.w) << "box " << m.w << " px on a face of " << f.face.w << " px";
        EXPECT_GE(iou(f.face, m), 0.5) << "box at " << m.x << ", " << m.y << " side " << m.w;
        for (size_t h = 0; h < hits.size(); ++h)
            if (int(h) != matched)
                ADD_FAILURE() << "false hit " << placeOf(f.face, hits[h]) << " at " << hits[h].x << ", " << hits[h].y
                              << " side " << hits[h].w;
    }
}

std::string describe(const FaceScannerResult& r) {
    std::ostringstream o;
    o << r.x << ' ' << r.y << ' ' << r.w << ' ' << r.h << " roll " << r.roll << " view " << r.view
      << " strength " << r.strength << " confidence " << r.confidence << " score "
      << nodeFromResult(&r)->score << " hits " << nodeFromResult(&r)->hits << " eyes " << r.eye1[0] << ' '
      << r.eye1[1] << ' ' << r.eye1[2] << ' ' << r.eye1[3] << ' ' << r.eye2[0] << ' ' << r.eye2[1] << ' '
      << r.eye2[2] << ' ' << r.eye2[3] << " centres " << r.eyeCentres[0] << ' ' << r.eyeCentres[1] << ' '
      << r.eyeCentres[2] << ' ' << r.eyeCentres[3];
    return o.str();
}

// Every result of the face pass's detector call, as text, with the image at its own size and
// at twice it (nearest neighbour), so larger scales are walked too.
std::vector<std::string> detectDetailed(const Bgr& image) {
    std::vector<std::string> out;
    const int status = scan(image, [&out](const FaceScannerResult& r) { out.push_back(describe(r)); });
    EXPECT_TRUE(status == kFsOk || status == kFsNoFace) << status;
    return out;
}

Bgr enlarged(const Bgr& image, int factor) {
    Bgr out;
    out.width = image.width * factor;
    out.height = image.height * factor;
    out.pixels.resize(static_cast<size_t>(out.width) * out.height * 3);
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c)
                out.pixels[(static_cast<size_t>(y) * out.width + x) * 3 + c] =
                    image.pixels[(static_cast<size_t>(y / factor) * image.width + x / factor) * 3 + c];
    return out;
}

// The results themselves are pinned, not only where the faces are: a change to how windows are
// evaluated that alters one score, one box or one eye shows here.
TEST(WholePhotos, ResultsStayExactlyAsRecorded) {
    struct Case {
        const char* file;
        int factor;
        std::vector<std::string> expected;
    } cases[] = {
        {"lon_smiling_front_063_08.jpg",
         1,
         {
             "78 105 159 159 roll -5 view 0 strength 100 confidence 0 score 896 hits 7 eyes 127 155 25 25 "
             "176 153 25 25 centres 142848 171520 193024 169472",
         }},
        {"lon_smiling_left_profile_027_06.jpg",
         1,
         {
             "81 119 108 108 roll 0 view 90 strength 100 confidence 0 score 401 hits 5 eyes 0 0 0 0 0 0 0 0 "
             "centres 0 0 0 0",
         }},
        {"lon_neutral_right_profile_043_05.jpg",
         1,
         {
             "131 95 131 131 roll 0 view -90 strength 100 confidence 0 score 496 hits 6 eyes 0 0 0 0 0 0 0 0 "
             "centres 0 0 0 0",
         }},
        {"lon_smiling_front_063_08.jpg",
         2,
         {
             "176 217 280 280 roll -5 view 0 strength 100 confidence 0 score 1837 hits 8 eyes 251 310 53 53 "
             "356 304 53 53 centres 284160 344576 391680 338432",
         }},
        {"lon_neutral_right_profile_043_05.jpg",
         2,
         {
             "297 224 231 231 roll 0 view -90 strength 100 confidence 0 score 697 hits 6 eyes 0 0 0 0 0 0 0 "
             "0 centres 0 0 0 0",
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " x" + std::to_string(c.factor));
        const Bgr image = readJpeg(photoDir() + c.file);
        ASSERT_GT(image.width, 0) << "cannot read the fixture";
        EXPECT_EQ(detectDetailed(c.factor == 1 ? image : enlarged(image, c.factor)), c.expected);
    }
}

// A portrait given a green cast (green x1.3) and grain of 14 levels (drawn for blue, green and
// red in turn): a camera's cast and noise. Its own face is lost to both; the stripes of the flag
// beside it, whose light falls off across the frame, must not be taken for a face.
Bgr castAndGrain(const Bgr& image) {
    Bgr out = image;
    std::mt19937 random(7);
    std::normal_distribution<double> grain(0.0, 14.0);
    auto clamp = [](double v) { return uint8_t(std::lround(std::clamp(v, 0.0, 255.0))); };
    for (size_t i = 0; i + 2 < out.pixels.size(); i += 3) {
        uint8_t* p = &out.pixels[i];  // B, G, R
        const double b = p[0] + grain(random);
        const double g = p[1] * 1.3 + grain(random);
        const double r = p[2] + grain(random);
        p[0] = clamp(b), p[1] = clamp(g), p[2] = clamp(r);
    }
    return out;
}

// Light from the image's left, full on the near side of the face and a sixth of it on the far
// side, falling across the face's square (a smooth step, in linear light): window or studio
// key light. Faces turned away from the light show their darkened side to the camera.
Bgr litFromTheLeft(const Bgr& image, const Box& face) {
    auto toLinear = [](double v) {
        v /= 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    auto toSrgb = [](double l) {
        l = std::clamp(l, 0.0, 1.0);
        const double s = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
        return uint8_t(std::clamp(std::lround(s * 255.0), 0L, 255L));
    };
    double linear[256];
    for (int v = 0; v < 256; ++v) linear[v] = toLinear(v);
    Bgr out = image;
    const double left = face.x;  // the fall starts at the square's near side
    for (int x = 0; x < image.width; ++x) {
        double t = std::clamp((x - left) / face.w, 0.0, 1.0);
        t = t * t * (3 - 2 * t);
        const double gain = 1.0 - (1.0 - 1.0 / 6.0) * t;
        for (int y = 0; y < image.height; ++y)
            for (int c = 0; c < 3; ++c) {
                uint8_t& p = out.pixels[(static_cast<size_t>(y) * image.width + x) * 3 + c];
                p = toSrgb(linear[p] * gain);
            }
    }
    return out;
}

// The image written as a JPEG of quality 95 and read back, as a photo saved by a camera or an
// editor arrives; empty when the codec fails.
Bgr throughJpeg(const Bgr& image) {
    jpeg_compress_struct info{};
    jpeg_error_mgr error{};
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* bytes = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &bytes, &size);
    info.image_width = static_cast<JDIMENSION>(image.width);
    info.image_height = static_cast<JDIMENSION>(image.height);
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(image.pixels.data()) + size_t(info.next_scanline) * image.width * 3;
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    const std::string path = ::testing::TempDir() + "cast_and_grain.jpg";
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file && std::fwrite(bytes, 1, size, file) == size;
    if (file) std::fclose(file);
    std::free(bytes);
    return written ? readJpeg(path) : Bgr{};
}

TEST(WholePhotos, NoFaceOnTheFlagOfACastAndGrainyPortrait) {
    const char* root = std::getenv("VM_SOURCE_DIR");
    const Bgr photo = readJpeg(std::string(root ? root : ".") + "/retouchkit/tests/data/astronaut.jpg");
    ASSERT_GT(photo.width, 0) << "cannot read the portrait";
    const Bgr cast = throughJpeg(castAndGrain(photo));
    ASSERT_GT(cast.width, 0) << "the JPEG codec failed";
    const std::vector<Box> hits = detect(cast);
    for (const Box& b : hits) ADD_FAILURE() << "a face at " << b.x << "," << b.y << " " << b.w << "x" << b.h;
}

// The bundle's whole photos (beside the project), of people the trainer held out.
std::string bundlePhotoDir() {
    const char* root = std::getenv("VM_SOURCE_DIR");
    return std::string(root ? root : ".") + "/../shared/facedata/photos/";
}

// Heads turned away from the light: their darkened side faces the camera. Each face is found.
TEST(WholePhotos, FacesLitFromOneSideFound) {
    struct Case {
        const char* file;
        Box face;  // the bundle's face square
    };
    const Case cases[] = {
        {"lon_neutral_right_3quarter_027_04.jpg", {279.2, 185.2, 247.8, 247.8}},
        {"lon_neutral_right_3quarter_063_04.jpg", {278.9, 218.8, 253.2, 253.2}},
        {"lon_neutral_right_3quarter_064_04.jpg", {319.1, 219.8, 252.2, 252.2}},
        {"lon_neutral_right_3quarter_086_04.jpg", {286.2, 216.9, 249.3, 249.3}},
        {"lon_smiling_right_3quarter_026_09.jpg", {286.8, 258.9, 232.7, 232.7}},
    };
    // The sanitizer build takes two of the heads.
    for (size_t i = 0; i < std::size(cases); i += kVmSanitizedBuild ? 3 : 1) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.file);
        const Bgr photo = readJpeg(bundlePhotoDir() + c.file);
        if (photo.width == 0) VM_SKIP_WITHOUT_DATA("the face bundle is not beside the project: " + bundlePhotoDir());
        const Bgr lit = litFromTheLeft(photo, c.face);
        const std::vector<Box> hits = detect(lit);
        const double cx = c.face.x + c.face.w / 2, cy = c.face.y + c.face.h / 2;
        const bool found = std::any_of(hits.begin(), hits.end(), [&](const Box& b) {
            return iou(c.face, b) >= 0.3 && b.x <= cx && cx <= b.x + b.w && b.y <= cy && cy <= b.y + b.h;
        });
        EXPECT_TRUE(found) << hits.size() << " boxes, none on the face";
    }
}

}  // namespace
