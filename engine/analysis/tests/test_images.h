// Small images for the analysis tests: interleaved 8-bit and 16-bit buffers with plane
// views over them, the PPM fixture, and an owner for core profiles.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "analysis/core_profile.h"

namespace vmr_test {

// An RGB24 image (R, G, B in memory), rows padded to `stride`.
struct Image8 {
    int32_t width = 0, height = 0, stride = 0;
    std::vector<uint8_t> bytes;

    Image8() = default;
    Image8(int32_t w, int32_t h)
        : width(w), height(h), stride(((w * 3 + 3) / 4) * 4), bytes(size_t(stride) * h) {}

    uint8_t* px(int32_t x, int32_t y) { return bytes.data() + size_t(y) * stride + size_t(x) * 3; }
    void set(int32_t x, int32_t y, int r, int g, int b) {
        uint8_t* p = px(x, y);
        p[0] = uint8_t(r);
        p[1] = uint8_t(g);
        p[2] = uint8_t(b);
    }
    void fill(int r, int g, int b) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) set(x, y, r, g, b);
    }
    void fillWith(const std::function<void(int32_t x, int32_t y, int* r, int* g, int* b)>& f) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                int r = 0, g = 0, b = 0;
                f(x, y, &r, &g, &b);
                set(x, y, r, g, b);
            }
    }
    vmr::PlaneImage plane() {
        return vmr::PlaneImage{0, width, height, stride, 3, bytes.data(), bytes.data() + 1, bytes.data() + 2};
    }
};

// An RGB48 image (16-bit R, G, B words).
struct Image16 {
    int32_t width = 0, height = 0;
    std::vector<uint16_t> words;

    Image16(int32_t w, int32_t h) : width(w), height(h), words(size_t(w) * h * 3) {}
    void set(int32_t x, int32_t y, int r, int g, int b) {
        uint16_t* p = words.data() + (size_t(y) * width + x) * 3;
        p[0] = uint16_t(r);
        p[1] = uint16_t(g);
        p[2] = uint16_t(b);
    }
    void fillWith(const std::function<void(int32_t x, int32_t y, int* r, int* g, int* b)>& f) {
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x) {
                int r = 0, g = 0, b = 0;
                f(x, y, &r, &g, &b);
                set(x, y, r, g, b);
            }
    }
    vmr::PlaneImage plane() {
        auto* base = reinterpret_cast<uint8_t*>(words.data());
        return vmr::PlaneImage{1, width, height, width * 6, 6, base, base + 2, base + 4};
    }
};

inline std::string SourceDir() {
    const char* dir = std::getenv("VM_SOURCE_DIR");
    return dir ? dir : ".";
}

// Reads a binary PPM (P6, maxval 255); an empty image when the file is unusable.
inline Image8 LoadPpm(const std::string& path) {
    Image8 none;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return none;
    int w = 0, h = 0, maxval = 0;
    if (std::fscanf(f, "P6 %d %d %d", &w, &h, &maxval) != 3 || maxval != 255 || w <= 0 || h <= 0) {
        std::fclose(f);
        return none;
    }
    std::fgetc(f);  // the single white-space byte before the samples
    Image8 image(w, h);
    for (int y = 0; y < h; ++y)
        if (std::fread(image.px(0, y), 1, size_t(w) * 3, f) != size_t(w) * 3) {
            std::fclose(f);
            return none;
        }
    std::fclose(f);
    return image;
}

inline Image8 LoadChelsea() {
    return LoadPpm(SourceDir() + "/engine/analysis/tests/data/chelsea_160.ppm");
}

struct ProfileDeleter {
    void operator()(VMRCOREPROFILE* p) const { vmr::ReleaseCoreProfile(p); }
};
using ProfilePtr = std::unique_ptr<VMRCOREPROFILE, ProfileDeleter>;

struct WorkDeleter {
    void operator()(vmr::WorkImage* w) const { vmr::FreeWorkImage(w); }
};
using WorkPtr = std::unique_ptr<vmr::WorkImage, WorkDeleter>;

// A zeroed profile on the C heap, as the analysis allocates it.
inline ProfilePtr EmptyProfile() {
    return ProfilePtr(static_cast<VMRCOREPROFILE*>(std::calloc(1, sizeof(VMRCOREPROFILE))));
}

}  // namespace vmr_test
