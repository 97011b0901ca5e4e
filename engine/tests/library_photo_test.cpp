// A real photograph through the built engine library, loaded from the plug-in folder as
// the platform loads it: analysis then apply, and the one-call paths, must visibly
// correct it while leaving alpha alone.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vmr_engine.h"

namespace {

std::string LibraryPath() {
    const char* dir = std::getenv("VM_PLUGIN_DIR");
    return std::string(dir && *dir ? dir : VM_ENGINE_PLUGIN_DIR) + "/libVelmoraPro64.so";
}

// The photograph as 8-bit RGB triples; empty when the file cannot be read.
struct Photo {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

Photo LoadPhoto() {
    const char* source = std::getenv("VM_SOURCE_DIR");
    const std::string path =
        std::string(source ? source : ".") + "/engine/analysis/tests/data/chelsea_160.ppm";
    Photo photo;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return photo;
    int w = 0, h = 0, maxval = 0;
    if (std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) == 3 && maxval == 255 && w > 0 && h > 0) {
        std::fgetc(f);  // the single white-space byte before the samples
        photo.rgb.resize(static_cast<size_t>(w) * h * 3);
        if (std::fread(photo.rgb.data(), 1, photo.rgb.size(), f) == photo.rgb.size()) {
            photo.width = w;
            photo.height = h;
        } else {
            photo.rgb.clear();
        }
    }
    std::fclose(f);
    return photo;
}

struct Layout {
    int32_t bytesPerPixel;
    bool sixteen;
    int32_t red, green, blue, alpha;  // sample index in the pixel; alpha -1 when none
};

Layout LayoutOf(int32_t format) {
    switch (format) {
        case VMR_BGR24:
            return {3, false, 2, 1, 0, -1};
        case VMR_RGB24:
            return {3, false, 0, 1, 2, -1};
        case VMR_RGBA32:
            return {4, false, 0, 1, 2, 3};
        case VMR_BGRA32:
            return {4, false, 2, 1, 0, 3};
        case VMR_BGR48:
            return {6, true, 2, 1, 0, -1};
        case VMR_RGB48:
            return {6, true, 0, 1, 2, -1};
        case VMR_BGRA64:
            return {8, true, 2, 1, 0, 3};
        default:
            return {8, true, 0, 1, 2, 3};  // RGBA64
    }
}

// The photo in a given format with each channel scaled (an exposure or a colour cast),
// rows padded, alpha a pattern that a correction must not touch.
struct Bitmap {
    std::vector<uint8_t> data;
    VMRBITMAP bmp{};
    Layout layout{};

    Bitmap(const Photo& photo, int32_t format, const float gain[3]) : layout(LayoutOf(format)) {
        bmp = VMRBITMAP{photo.width, photo.height, photo.width * layout.bytesPerPixel + 8, format, nullptr};
        data.assign(static_cast<size_t>(bmp.iStride) * bmp.iHeight, 0xA5);
        const int32_t index[3] = {layout.red, layout.green, layout.blue};
        for (int32_t y = 0; y < photo.height; ++y)
            for (int32_t x = 0; x < photo.width; ++x) {
                const uint8_t* src = &photo.rgb[(static_cast<size_t>(y) * photo.width + x) * 3];
                for (int32_t c = 0; c < 3; ++c) {
                    const float v = std::min(255.0f, static_cast<float>(src[c]) * gain[c]);
                    if (layout.sixteen)
                        setSample(x, y, index[c], static_cast<int32_t>(v * 257.0f));
                    else
                        setSample(x, y, index[c], static_cast<int32_t>(v));
                }
                if (layout.alpha >= 0)
                    setSample(x, y, layout.alpha, (x * 37 + y * 11) & (layout.sixteen ? 0xFFFF : 0xFF));
            }
        bmp.pData = data.data();
    }

    uint8_t* pixel(int32_t x, int32_t y) {
        return data.data() + static_cast<size_t>(y) * bmp.iStride +
               static_cast<size_t>(x) * layout.bytesPerPixel;
    }
    void setSample(int32_t x, int32_t y, int32_t i, int32_t v) {
        uint8_t* p = pixel(x, y);
        if (layout.sixteen) {
            p[2 * i] = static_cast<uint8_t>(v & 0xFF);
            p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
        } else {
            p[i] = static_cast<uint8_t>(v);
        }
    }
    int32_t sample(int32_t x, int32_t y, int32_t i) {
        const uint8_t* p = pixel(x, y);
        return layout.sixteen ? p[2 * i] | p[2 * i + 1] << 8 : p[i];
    }

    // Mean of red, green and blue on the 8-bit scale.
    void means(double out[3]) {
        const int32_t index[3] = {layout.red, layout.green, layout.blue};
        for (int32_t c = 0; c < 3; ++c) {
            double sum = 0.0;
            for (int32_t y = 0; y < bmp.iHeight; ++y)
                for (int32_t x = 0; x < bmp.iWidth; ++x) sum += sample(x, y, index[c]);
            out[c] = sum / (static_cast<double>(bmp.iWidth) * bmp.iHeight) / (layout.sixteen ? 257.0 : 1.0);
        }
    }
    std::vector<int32_t> alphas() {
        std::vector<int32_t> a;
        if (layout.alpha < 0) return a;
        for (int32_t y = 0; y < bmp.iHeight; ++y)
            for (int32_t x = 0; x < bmp.iWidth; ++x) a.push_back(sample(x, y, layout.alpha));
        return a;
    }
};

double Brightness(const double m[3]) {
    return (m[0] + m[1] + m[2]) / 3.0;
}
double Spread(const double m[3]) {
    return std::max({m[0], m[1], m[2]}) - std::min({m[0], m[1], m[2]});
}

struct Library {
    void* handle = dlopen(LibraryPath().c_str(), RTLD_NOW | RTLD_LOCAL);
    ~Library() {
        if (handle) dlclose(handle);
    }
    template <typename Fn>
    Fn get(const char* name) {
        return reinterpret_cast<Fn>(dlsym(handle, name));
    }
};

const float kUnderExposed[3] = {0.4f, 0.4f, 0.4f};
const float kWarmCast[3] = {1.0f, 0.85f, 0.6f};

struct PhotoCase {
    const char* name;
    int32_t format;
    const float* gain;
    bool tintRemoval;  // the presets leave it off; a cast needs it
};

const PhotoCase kCalcApplyCases[] = {
    {"under-exposed BGRA32", VMR_BGRA32, kUnderExposed, false},
    {"under-exposed RGB24", VMR_RGB24, kUnderExposed, false},
    {"under-exposed BGRA64", VMR_BGRA64, kUnderExposed, false},
    {"warm cast RGBA32", VMR_RGBA32, kWarmCast, true},
    {"warm cast BGR24", VMR_BGR24, kWarmCast, true},
    {"warm cast RGB48", VMR_RGB48, kWarmCast, true},
};

// What a correction must have done to the copy: an under-exposed one gets clearly
// brighter, a cast one has its channel means drawn together; alpha stays as it was.
void ExpectCorrected(const PhotoCase& c, Bitmap& image, const double before[3],
                     const std::vector<int32_t>& alphaBefore) {
    double after[3];
    image.means(after);
    if (c.gain == kUnderExposed) {
        EXPECT_GT(Brightness(after), Brightness(before) + 50.0)
            << Brightness(before) << " -> " << Brightness(after);
    } else {
        EXPECT_LT(Spread(after), Spread(before) * 0.75) << Spread(before) << " -> " << Spread(after);
        EXPECT_LT(after[0] - after[2], before[0] - before[2]);  // red-over-blue excess shrinks
    }
    EXPECT_TRUE(image.alphas() == alphaBefore);
}

TEST(EnginePhoto, CalcThenApplyCorrectsAPhotograph) {
    const Photo photo = LoadPhoto();
    ASSERT_GT(photo.width, 0) << "fixture missing";
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto create = lib.get<VMRENGINE* (*)()>("VMR_CreateEngine");
    auto destroy = lib.get<void (*)(VMRENGINE*)>("VMR_DestroyEngine");
    auto setParam = lib.get<int32_t (*)(VMRPARAM*, int32_t)>("VMR_SetParam");
    auto calc = lib.get<VMRPROFILE* (*)(VMRBITMAP*, VMRBITMAP*, VMRENGINE*, int32_t, int32_t, void*,
                                        VMRPROFILE*, VMRPROGRESSPROC, int32_t)>("VMR_Calc");
    auto apply =
        lib.get<int32_t (*)(VMRBITMAP*, VMRENGINE*, VMRPROFILE*, VMRPARAM*, VMRPROGRESSPROC)>("VMR_Apply");
    auto release = lib.get<void (*)(VMRPROFILE*)>("VMR_ReleaseProfile");
    ASSERT_TRUE(create && destroy && setParam && calc && apply && release);

    VMRENGINE* engine = create();
    ASSERT_NE(engine, nullptr);
    for (const PhotoCase& c : kCalcApplyCases) {
        SCOPED_TRACE(c.name);
        Bitmap image(photo, c.format, c.gain);
        double before[3];
        image.means(before);
        const std::vector<int32_t> alphaBefore = image.alphas();

        VMRPROFILE* profile =
            calc(&image.bmp, nullptr, engine, VMR_FEATURE_CORE, 0, nullptr, nullptr, nullptr, 0);
        ASSERT_NE(profile, nullptr);
        EXPECT_EQ(profile->iFailMask, 0);
        EXPECT_EQ(profile->iCoreStatus, 0);
        VMRPARAM param;
        setParam(&param, 4);
        param.core.bAbnormalTintRemoval = c.tintRemoval ? 1 : 0;
        EXPECT_EQ(apply(&image.bmp, engine, profile, &param, nullptr), 0);
        release(profile);
        ExpectCorrected(c, image, before, alphaBefore);
    }
    destroy(engine);
}

// The one-call paths run their own analysis; each must correct as visibly.
TEST(EnginePhoto, OneCallPathsCorrectAPhotograph) {
    const Photo photo = LoadPhoto();
    ASSERT_GT(photo.width, 0) << "fixture missing";
    Library lib;
    ASSERT_NE(lib.handle, nullptr) << dlerror();
    auto setParam = lib.get<int32_t (*)(VMRPARAM*, int32_t)>("VMR_SetParam");
    auto autoCorrect =
        lib.get<int32_t (*)(VMRBITMAP*, VMRBITMAP*, VMRPARAM*, int32_t, void*, int32_t, VMRPROGRESSPROC)>(
            "VMR_AutoCorrect");
    auto test8 = lib.get<int32_t (*)(VMRBITMAP*, VMRPARAM*)>("VMR_Test8");
    auto test16 = lib.get<int32_t (*)(VMRBITMAP*, VMRPARAM*)>("VMR_Test16");
    ASSERT_TRUE(setParam && autoCorrect && test8 && test16);

    enum Path { kAutoCorrect, kTest };
    struct OneCallCase {
        Path path;
        PhotoCase photo;
    };
    const OneCallCase cases[] = {
        {kAutoCorrect, {"auto-correct under-exposed BGRA32", VMR_BGRA32, kUnderExposed, false}},
        {kAutoCorrect, {"auto-correct under-exposed RGBA64", VMR_RGBA64, kUnderExposed, false}},
        {kAutoCorrect, {"auto-correct warm cast BGR24", VMR_BGR24, kWarmCast, true}},
        {kTest, {"test pipeline under-exposed BGR24", VMR_BGR24, kUnderExposed, false}},
        {kTest, {"test pipeline under-exposed RGB48", VMR_RGB48, kUnderExposed, false}},
    };
    for (const OneCallCase& c : cases) {
        SCOPED_TRACE(c.photo.name);
        Bitmap image(photo, c.photo.format, c.photo.gain);
        double before[3];
        image.means(before);
        const std::vector<int32_t> alphaBefore = image.alphas();
        VMRPARAM param;
        setParam(&param, 4);
        param.core.bAbnormalTintRemoval = c.photo.tintRemoval ? 1 : 0;
        const int32_t strength = param.core.iStrength;
        if (c.path == kAutoCorrect) {
            EXPECT_EQ(autoCorrect(&image.bmp, nullptr, &param, 0, nullptr, 0, nullptr), 0);
        } else {
            const bool sixteen = image.layout.sixteen;
            EXPECT_EQ(sixteen ? test16(&image.bmp, &param) : test8(&image.bmp, &param), 0);
            EXPECT_EQ(param.core.iStrength, strength);  // the test paths never write it back
        }
        ExpectCorrected(c.photo, image, before, alphaBefore);
    }
}

}  // namespace
