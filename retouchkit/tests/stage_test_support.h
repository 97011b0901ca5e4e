// A core bound to a synthetic image for the apply driver's stages: hand-set face work records and
// analysis records, any of the apply layouts, pixels written and read as Y, Cb, Cr.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kit_test_support.h"
#include "retouchkit/apply_driver.h"
#include "retouchkit/apply_format.h"
#include "retouchkit/engine.h"
#include "retouchkit/shine_mask.h"

namespace vmrk_test {

struct Ycc {
    int32_t y, cb, cr;
};

inline int32_t neverCancel(void*, int32_t, int32_t) {
    return 0;
}

struct StageRig {
    CountingAllocator alloc;
    vmrk::RetouchEngine* engine = nullptr;
    vmrk::RetouchCore* core = nullptr;
    std::vector<uint8_t> planes[3];
    vmrk::ImageDescriptor image{};
    std::vector<vmrk::FaceWorkRecord> records;
    std::vector<vmrk::FaceParamRecord> params;
    vmrk::RetouchDriverCall call{};
    bool bound = false;

    StageRig(int32_t w, int32_t h, uint32_t format) {
        using namespace vmrk;
        EXPECT_EQ(createRetouchEngineWithAllocator(alloc.get(), &engine), kKitOk);
        core = engine->core;
        image.format = format;
        image.width = uint32_t(w);
        image.height = uint32_t(h);
        switch (format) {
            case kFmtPlanar420:
            case kFmtPlanar422:
            case kFmtPlanar444: {
                const int32_t cw = format == kFmtPlanar444 ? w : w / 2, ch = format == kFmtPlanar420 ? h / 2 : h;
                planes[0].resize(size_t(w) * h);
                planes[1].resize(size_t(cw) * ch);
                planes[2].resize(planes[1].size());
                image.planes[0] = {w, 0, planes[0].data()};
                image.planes[1] = {cw, 0, planes[1].data()};
                image.planes[2] = {cw, 0, planes[2].data()};
                break;
            }
            case kFmtSemiPlanar420:
                planes[0].resize(size_t(w) * h);
                planes[1].resize(size_t(w) * (h / 2));
                image.planes[0] = {w, 0, planes[0].data()};
                image.planes[1] = {w, 0, planes[1].data()};
                break;
            default:  // packed 4:2:2
                planes[0].resize(size_t(2 * w) * h);
                image.planes[0] = {2 * w, 0, planes[0].data()};
                break;
        }
    }
    ~StageRig() {
        using namespace vmrk;
        core->stageRecords = nullptr;
        core->stageRecordCount = 0;
        core->faceParams = nullptr;
        core->faceParamCount = 0;
        if (bound) restoreApplyFormat(core, &image, nullptr);
        engine->ops->release(engine);
        EXPECT_EQ(alloc.outstanding(), 0);
        EXPECT_EQ(alloc.badFrees(), 0);
    }

    // Writes every pixel from f; chroma from the pixel at the top-left of its block.
    void paint(const std::function<Ycc(int32_t, int32_t)>& f) {
        using namespace vmrk;
        const int32_t w = int32_t(image.width), h = int32_t(image.height);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const Ycc c = f(x, y);
                *at(0, x, y) = uint8_t(c.y);
                const bool hx = image.format != kFmtPlanar444, hy = formatFamily(image.format) == 3;
                if ((hx && (x & 1)) || (hy && (y & 1))) continue;
                *at(1, x, y) = uint8_t(c.cb);
                *at(2, x, y) = uint8_t(c.cr);
            }
    }
    // The byte of channel c (0 Y, 1 Cb, 2 Cr) that covers pixel (x, y).
    uint8_t* at(int32_t c, int32_t x, int32_t y) {
        using namespace vmrk;
        const int32_t w = int32_t(image.width);
        switch (image.format) {
            case kFmtPlanar444: return &planes[c][size_t(y) * w + x];
            case kFmtPlanar422: return c == 0 ? &planes[0][size_t(y) * w + x] : &planes[c][size_t(y) * (w / 2) + x / 2];
            case kFmtPlanar420:
                return c == 0 ? &planes[0][size_t(y) * w + x] : &planes[c][size_t(y / 2) * (w / 2) + x / 2];
            case kFmtSemiPlanar420:
                return c == 0 ? &planes[0][size_t(y) * w + x] : &planes[1][size_t(y / 2) * w + (x & ~1) + (c - 1)];
            case kFmtPacked422YCbYCr: {
                uint8_t* pair = &planes[0][size_t(y) * 2 * w + 2 * size_t(x & ~1)];
                return c == 0 ? pair + 2 * (x & 1) : pair + (c == 1 ? 1 : 3);
            }
            default: {  // Cb Y Cr Y
                uint8_t* pair = &planes[0][size_t(y) * 2 * w + 2 * size_t(x & ~1)];
                return c == 0 ? pair + 1 + 2 * (x & 1) : pair + (c == 1 ? 0 : 2);
            }
        }
    }
    Ycc pixel(int32_t x, int32_t y) { return {*at(0, x, y), *at(1, x, y), *at(2, x, y)}; }

    std::vector<uint8_t> snapshot() const {
        std::vector<uint8_t> all;
        for (const auto& p : planes) all.insert(all.end(), p.begin(), p.end());
        return all;
    }
    void restore(const std::vector<uint8_t>& all) {
        size_t o = 0;
        for (auto& p : planes) {
            std::copy(all.begin() + long(o), all.begin() + long(o + p.size()), p.begin());
            o += p.size();
        }
    }

    // Binds the image as apply does (frames and factors).
    void bind() {
        ASSERT_EQ(vmrk::setupApplyFormat(core, 0, nullptr, &image, neverCancel, nullptr), vmrk::kKitOk);
        bound = true;
    }
    // A kept face record in the analysis frame, as the driver prepares it.
    vmrk::FaceWorkRecord record(int32_t id, vmrk::KitRect face, vmrk::KitRect eye0, vmrk::KitRect eye1) const {
        using namespace vmrk;
        FaceWorkRecord r{};
        r.entry.size = kRetouchFaceEntrySize;
        r.entry.faceId = id;
        r.entry.faceRect = face;
        r.entry.eyeBox0 = eye0;
        r.entry.eyeBox1 = eye1;
        r.stageFlag = 1;
        r.preparedRect = face;
        const ApplyFormatState& f = core->format;
        scaleRectFixed(&face, &r.smallRect, uint32_t(int64_t(f.smallWidth) * 1024 / f.analysisWidth),
                       uint32_t(int64_t(f.smallHeight) * 1024 / f.analysisHeight));
        return r;
    }
    void useRecords() {
        core->stageRecords = records.empty() ? nullptr : records.data();
        core->stageRecordCount = int32_t(records.size());
        core->faceParams = params.empty() ? nullptr : params.data();
        core->faceParamCount = int32_t(params.size());
        call.callerCount = int32_t(records.size());
    }
    void level(int32_t feature, int32_t value) {
        core->featureLevels[feature] = value;
        if (value) core->featureMask |= 1u << feature;
    }
};

// Runs stage once to count its allocations, then again with each of them refused in turn:
// every refused run must report -3, give back all it took and, when `untouched` is set, leave
// the image as it was. Returns the number of allocations of the full run.
template <typename Stage>
int32_t refuseEveryAllocation(StageRig& rig, Stage stage, bool untouched) {
    const std::vector<uint8_t> original = rig.snapshot();
    const std::vector<vmrk::FaceWorkRecord> records = rig.records;
    const int32_t before = rig.alloc.allocations();
    const int32_t held = rig.alloc.outstanding();  // the engine's own blocks
    rig.alloc.failAt(0);
    const int32_t full = stage();
    EXPECT_EQ(full, vmrk::kKitOk);
    const int32_t total = rig.alloc.allocations() - before;
    EXPECT_EQ(rig.alloc.outstanding(), held);
    for (int32_t n = 1; n <= total; ++n) {
        rig.restore(original);
        rig.records = records;
        rig.useRecords();
        rig.alloc.failAt(n);
        const int32_t s = stage();
        EXPECT_EQ(s, vmrk::kKitNoMemory) << "allocation " << n << " of " << total;
        EXPECT_EQ(rig.alloc.outstanding(), held) << "allocation " << n;
        if (untouched) {
            EXPECT_TRUE(rig.snapshot() == original) << "allocation " << n;
        }
    }
    rig.alloc.failAt(0);
    return total;
}

}  // namespace vmrk_test
