// The face pass inside VMR_Calc: the analysis runs the detector and the caller walks what it
// found through the face queries. (The compiled-in stand-in model is untrained and finds no
// drawn face; the faces themselves are checked with hand-made cascades in face_pass_test.)
#include <gtest/gtest.h>

#include <vector>

#include "cascade_support.h"
#include "vmr_engine.h"

namespace {

// A BGR24 bitmap of a drawn grey face.
struct DrawnBitmap {
    std::vector<uint8_t> data;
    VMRBITMAP bmp{};
    DrawnBitmap(int w, int h, int x, int y, int side) {
        fdtest::GreyImage grey(w, h, fdtest::kBack);
        grey.addNoise(12, 7);
        grey.plantFace(x, y, side, 0, fdtest::Pose::Frontal, false);
        bmp.iWidth = w;
        bmp.iHeight = h;
        bmp.iStride = w * 3;
        bmp.eFormat = VMR_BGR24;
        data.resize(size_t(w) * h * 3);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i)
                for (int c = 0; c < 3; ++c) data[(size_t(j) * w + i) * 3 + c] = grey.at(i, j);
        bmp.pData = data.data();
    }
};

TEST(FacePassCalc, FacesReachTheQueries) {
    VMRENGINE* engine = VMR_CreateEngine();
    ASSERT_NE(engine, nullptr);
    DrawnBitmap img(320, 240, 100, 60, 90);
    struct Case {
        int32_t features;
    } cases[] = {{VMR_FEATURE_CORE},
                 {VMR_FEATURE_CORE | VMR_FEATURE_FAST_FACES},
                 {VMR_FEATURE_CORE | VMR_FEATURE_NO_FACES}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "features 0x" << std::hex << c.features);
        VMRPROFILE* profile =
            VMR_Calc(&img.bmp, nullptr, engine, c.features, -1, nullptr, nullptr, nullptr, 0);
        ASSERT_NE(profile, nullptr);
        const int32_t count = VMR_FAEFaceCount(profile);
        int listed = 0;
        for (VMRFAEFACE* f = VMR_EnumFAEFaceRect(profile, nullptr); f; f = VMR_EnumFAEFaceRect(profile, f)) {
            ++listed;
            EXPECT_EQ(f->imageWidth, 320);
            EXPECT_EQ(f->imageHeight, 240);
            EXPECT_GT(f->w, 0);
        }
        EXPECT_EQ(listed, count);
        if (c.features & VMR_FEATURE_NO_FACES) {
            EXPECT_EQ(count, 0);
        }
        VMR_ReleaseProfile(profile);
    }
    VMR_DestroyEngine(engine);
}

}  // namespace
