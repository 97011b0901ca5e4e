// Small profiles, images and jobs for the pipeline tests.
#pragma once

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "analysis/core_profile.h"
#include "apply_pipeline.h"
#include "core/calc_profile.h"
#include "core/presets.h"
#include "correction_job.h"

namespace pipetest {

struct ProfileDeleter {
    void operator()(VMRCOREPROFILE* p) const { vmr::ReleaseCoreProfile(p); }
};
using ProfilePtr = std::unique_ptr<VMRCOREPROFILE, ProfileDeleter>;

// A neutral profile: no tint, levels 0..255, no black offset, a flat strength table.
inline ProfilePtr NeutralProfile(int32_t width = 64, int32_t height = 48) {
    auto* p = static_cast<VMRCOREPROFILE*>(std::calloc(1, sizeof(VMRCOREPROFILE)));
    for (auto& gains : p->fTintGain)
        for (float& g : gains) g = 1.0f;
    for (int32_t& w : p->iWhiteLevel) w = 255;
    for (auto& row : p->iAutoStrength)
        for (int32_t& s : row) s = 50;
    p->iWidth = width;
    p->iHeight = height;
    p->iHighClip = 255;
    p->toneModel.init();
    return ProfilePtr(p);
}

// A bitmap owning its pixels: seeded noise over a gradient, every byte (alpha too) set.
struct Image {
    std::vector<uint8_t> data;
    VMRBITMAP bmp{};
    Image(int32_t width, int32_t height, int32_t format, uint32_t seed = 7) {
        const int32_t bpp = vmr::BytesPerPixel(format);
        bmp = VMRBITMAP{width, height, width * bpp + 4, format, nullptr};
        data.resize(static_cast<size_t>(bmp.iStride) * height);
        std::mt19937 rng(seed);
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < bmp.iStride; ++x)
                data[static_cast<size_t>(y) * bmp.iStride + x] =
                    static_cast<uint8_t>((x * 3 + y * 2 + static_cast<int32_t>(rng() % 48)) & 0xFF);
        bmp.pData = data.data();
    }
    Image(const Image& o) : data(o.data), bmp(o.bmp) { bmp.pData = data.data(); }
    Image& operator=(const Image&) = delete;
    VMRBITMAP* get() { return &bmp; }
    vmr::PlaneImage plane() const { return vmr::PlaneOverBitmap(bmp, 1); }
};

// The apply step's values as the default preset gives them.
inline VMRPARAM DefaultParam() {
    VMRPARAM p;
    vmr::FillPreset(&p, 4);
    return p;
}

}  // namespace pipetest
