// The eye step on the labelled frontal faces of the shared face data: each unaligned crop
// enlarged 4x as a planar 4:2:0 image with neutral chroma, eye boxes from the labelled eye
// centres as the engine builds them. The fitted iris centres must lie near the labels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

#include "kit_photo_support.h"
#include "kit_test_support.h"
#include "retouchkit/engine.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/face_list.h"
#include "vm_test_data.h"

using namespace vmrk;
using namespace vmrk_test;

namespace {

#pragma pack(push, 1)
// Filled by memcpy from the start of the file, so it is packed: 8 + 12 + 4 + 28 + 12 bytes give
// the 64 asserted below.
struct FaceBinHeader {
    char magic[8];
    uint32_t headerSize, recordSize, count;
    uint16_t alignedSide, unalignedSide;
    float sqX0, sqY0, sqSide, eyeMidY, mouthMidY, uSqX0, uSqSide;
    uint8_t pad[12];
};
// The fixed start of a record, 56 bytes long. The aligned crop and then the unaligned crop follow
// it, and each eye array holds x, y, x, y.
struct FaceRecordHead {
    uint32_t faceId;
    uint8_t viewBin, facing, flags, zero;
    uint16_t person, zero2;
    float yaw, pitch, roll;
    float alignedEyes[4];
    float unalignedEyes[4];
};
#pragma pack(pop)
static_assert(sizeof(FaceBinHeader) == 64);
static_assert(sizeof(FaceRecordHead) == 56);

}  // namespace

TEST(FaceDataEyes, FittedIrisCentresLieNearTheLabelledEyes) {
    const std::string path = sourceDir() + "/../shared/facedata/faces.bin";
    std::ifstream in(path, std::ios::binary);
    if (!in) VM_SKIP_WITHOUT_DATA("no face data at " << path);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(bytes.size(), sizeof(FaceBinHeader));
    FaceBinHeader h;
    std::memcpy(&h, bytes.data(), sizeof h);
    ASSERT_EQ(std::memcmp(h.magic, "FACEBIN1", 8), 0);
    const int32_t U = h.unalignedSide, S = 4 * U;

    RetouchEngine* engine = nullptr;
    ASSERT_EQ(createRetouchEngine(&engine), kKitOk);
    std::vector<double> errors;
    int32_t faces = 0, pairs = 0, eyesFitted = 0;
    for (uint32_t i = 0; i < h.count; ++i) {
        // The step is the header's recordSize, not the struct's size, because the crops lie inside
        // the record too. Widening i to size_t first keeps the product out of 32-bit arithmetic.
        const char* rec = bytes.data() + h.headerSize + size_t(i) * h.recordSize;
        FaceRecordHead r;
        std::memcpy(&r, rec, sizeof r);
        // Keeps records in view bin 0 with flag bit 0 set and bit 1 clear. The others are left out
        // entirely and do not count as misses.
        if (r.viewBin != 0 || !(r.flags & 1) || (r.flags & 2)) continue;
        // Skips the 56-byte head and the square aligned crop, one byte per pixel, to reach the
        // unaligned one.
        const uint8_t* crop = reinterpret_cast<const uint8_t*>(rec + 56 + h.alignedSide * h.alignedSide);
        KitPhoto photo;
        photo.image.format = kFmtPlanar420;
        photo.image.width = uint32_t(S);
        photo.image.height = uint32_t(S);
        photo.planes[0].resize(size_t(S) * S);
        photo.planes[1].assign(size_t(S / 2) * (S / 2), 128);
        photo.planes[2].assign(size_t(S / 2) * (S / 2), 128);
        for (int32_t y = 0; y < S; ++y)
            for (int32_t x = 0; x < S; ++x) {
                // Bilinear enlargement with pixel centres kept in place.
                const double sx = (x + 0.5) / 4 - 0.5, sy = (y + 0.5) / 4 - 0.5;
                // Clamping repeats the border pixels. At x = 0, sx is -0.375 and its floor -1, so
                // x0 becomes 0 and fx below becomes 0, which gives the edge pixel itself.
                const int32_t x0 = std::clamp(int32_t(std::floor(sx)), 0, U - 1), y0 = std::clamp(int32_t(std::floor(sy)), 0, U - 1);
                const int32_t x1 = std::min(x0 + 1, U - 1), y1 = std::min(y0 + 1, U - 1);
                const double fx = std::clamp(sx - x0, 0.0, 1.0), fy = std::clamp(sy - y0, 0.0, 1.0);
                const double v = (1 - fy) * ((1 - fx) * crop[y0 * U + x0] + fx * crop[y0 * U + x1]) +
                                 fy * ((1 - fx) * crop[y1 * U + x0] + fx * crop[y1 * U + x1]);
                // A weighted mean of bytes stays within 0 to 255, so adding 0.5 rounds it without
                // overflowing the byte.
                photo.planes[0][size_t(y) * S + x] = uint8_t(v + 0.5);
            }
        for (int32_t k = 0; k < 3; ++k) {
            photo.image.planes[k].stride = k ? S / 2 : S;
            photo.image.planes[k].data = photo.planes[k].data();
        }
        // Labels go through the inverse of the sampling formula, or they would be shifted against
        // the image. Crop position 10 becomes 10.5 * 4 - 0.5 = 41.5, and (41.5 + 0.5) / 4 - 0.5 is
        // 10 again.
        const double ex[2] = {(r.unalignedEyes[0] + 0.5) * 4 - 0.5, (r.unalignedEyes[2] + 0.5) * 4 - 0.5};
        const double ey[2] = {(r.unalignedEyes[1] + 0.5) * 4 - 0.5, (r.unalignedEyes[3] + 0.5) * 4 - 0.5};
        VMR_FACE face{};
        face.id = 1;
        const int32_t sq0 = int32_t(h.uSqX0 * 4), sqs = int32_t(h.uSqSide * 4);
        face.faceRect = {sq0, sq0, sqs, sqs};
        face.rollAngle = int32_t(std::lround(r.roll));
        face.leftEye = {int32_t(std::lround(ex[0])), int32_t(std::lround(ey[0]))};
        face.rightEye = {int32_t(std::lround(ex[1])), int32_t(std::lround(ey[1]))};
        RetouchFaceEntry entry;
        buildFaceEntry(&face, S, S, &entry);
        RetouchCore* core = engine->core;
        // Every crop uses face id 1, so the previous crop's record has to go before the lookup
        // below. The count is passed by value and must be reset separately.
        freeFaceParamRecords(engine->allocator, &core->faceParams, core->faceParamCount);
        core->faceParamCount = 0;
        core->ops->analyse(core, &photo.image, &entry, 1, nullptr);
        const FaceParamRecord* p = findFaceParamRecord(core, 1);
        ASSERT_NE(p, nullptr);
        ++faces;
        pairs += p->eyesFound;
        // Errors are divided by the labelled eye distance, which makes faces of different sizes
        // comparable.
        const double d = std::hypot(ex[1] - ex[0], ey[1] - ey[0]);
        for (int32_t k = 0; k < 2; ++k) {
            const EyeResult& e = p->eyes[k];
            // Before the pair test the centres are in image pixels; after it, face-relative.
            const double ox = p->eyesFound ? entry.faceRect.x : 0, oy = p->eyesFound ? entry.faceRect.y : 0;
            if (e.irisRadius > 0) {
                ++eyesFitted;
                errors.push_back(std::hypot(e.irisCentre.x + ox - ex[k], e.irisCentre.y + oy - ey[k]) / d);
            } else {
                // The huge value sorts to the end, so missing fits push the quantiles up instead
                // of dropping out of them.
                errors.push_back(1e9);  // no fit counts as a miss
            }
        }
    }
    engine->ops->release(engine);
    // This also guarantees that errors is not empty. With no entries, size() - 1 in q would wrap
    // around.
    ASSERT_GT(faces, 50);
    std::sort(errors.begin(), errors.end());
    // Takes the entry at the truncated index, without interpolation: for 102 errors, q(0.5) reads
    // index 50.
    auto q = [&](double f) { return errors[size_t(f * double(errors.size() - 1))]; };
    std::printf("faces %d, eyes fitted %d of %zu, pairs passed %d; error / eye distance: "
                "25%% %.3f, median %.3f, 75%% %.3f, 90%% %.3f\n",
                faces, eyesFitted, errors.size(), pairs, q(0.25), q(0.5), q(0.75), q(0.9));
    // The median limit is a tenth of the eye distance, so 8 pixels for eyes 80 pixels apart.
    EXPECT_LT(q(0.5), 0.1);
}
