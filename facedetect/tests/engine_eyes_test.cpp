// The engine library's eye tests: the eye test's cascade selector and the second eye test,
// on a real eye of a held-out face (regression/ crops) and on a cheek of the same face.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "cascade_model.h"
#include "facedetect/face_scanner.h"
#include "model_check.h"
#include "support_counting_allocator.h"

using namespace vmfd;

namespace {

std::string fixturePath(const std::string& name) {
    const char* root = std::getenv("VM_SOURCE_DIR");
    return std::string(root ? root : ".") + "/facedetect/tests/regression/" + name;
}

// Binary 96 x 96 PGM with maxval 255; empty when missing or malformed.
std::vector<uint8_t> readCrop(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    if (!in || magic != "P5" || w != 96 || h != 96 || maxval != 255) return {};
    in.get();
    std::vector<uint8_t> pixels(96 * 96);
    in.read(reinterpret_cast<char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
    if (in.gcount() != static_cast<std::streamsize>(pixels.size())) return {};
    return pixels;
}

// An engine scanner that has processed one crop, set up for 19-pixel eye windows
// (scale 1390 of the 14-pixel model) as the eye search sets them for a normalised face.
class EngineEyeTest : public ::testing::Test {
protected:
    fdtest::CountingAllocator alloc;
    FaceScanner* scanner = nullptr;
    std::vector<uint8_t> crop;

    void prepare(const char* name) {
        crop = readCrop(fixturePath(name));
        ASSERT_FALSE(crop.empty()) << "missing or unreadable fixture " << name;
        FaceScannerConfig config;
        std::memset(&config, 0, sizeof config);
        config.size = 80;
        config.flags = 0x802;
        config.cycleLength = 5;
        ASSERT_EQ(createFaceScanner(alloc.get(), &config, &scanner), kFsOk);
        FaceScannerImage r{};
        r.size = sizeof r;
        r.width = 96;
        r.height = 96;
        r.stride = 96;
        r.format = 1;
        r.pixels = crop.data();
        scanner->ops->process(scanner, &r, nullptr, nullptr);
        scanner->clearResultList();
        scanner->modelSize = 14;
        scanner->scale = kScale;
        scanner->areaFactor = static_cast<uint32_t>((1ull << 30) / (uint64_t(kScale) * kScale));
        scanner->setVarianceShifts(kSide);
        scanner->curRoll = 0;
        scanner->curView = 0;
    }
    void TearDown() override {
        if (scanner) scanner->ops->release(scanner);
        EXPECT_EQ(alloc.liveBlocks(), 0u);
    }
    // Best outcome of the test over the window centred on (cx, cy) (pixel-centre
    // coordinates) and its eight neighbours one pixel away.
    template <typename Test>
    int bestAround(double cx, double cy, Test test) const {
        const int x0 = static_cast<int>(std::lround(cx + 0.5 - kSide / 2.0));
        const int y0 = static_cast<int>(std::lround(cy + 0.5 - kSide / 2.0));
        int best = -1000;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) best = std::max(best, test(x0 + dx, y0 + dy));
        return best;
    }

    static constexpr int32_t kScale = 1390;
    static constexpr int kSide = (kScale * 14) >> 10;  // 19
};

// Held-out faces (regression/README.md) with their labelled image-left eye and a point on the
// image-left cheek, below and outside the eye.
struct EyeCase {
    const char* crop;
    double eye[2];
    double cheek[2];
};
const EyeCase kCases[] = {
    {"face_lon_neutral_front_027_03.pgm", {36.48, 39.78}, {30, 60}},
    {"face_can_003f.pgm", {36.48, 40.04}, {30, 60}},
    {"face_lon_smiling_front_086_08.pgm", {33.89, 39.93}, {30, 60}},
};

TEST_F(EngineEyeTest, SelectorChoosesTheEyeCascade) {
    const struct {
        int32_t selector;
        bool valid;
    } selectors[] = {{-1, false}, {0, true}, {1, true}, {2, false}};
    for (const EyeCase& c : kCases) {
        SCOPED_TRACE(c.crop);
        prepare(c.crop);
        if (!scanner) return;
        for (const auto& s : selectors) {
            SCOPED_TRACE(::testing::Message() << "selector " << s.selector);
            auto first = [&](int x, int y) { return scanner->verifyWindow(x, y, s.selector); };
            auto second = [&](int x, int y) { return scanner->verifyWindow2(x, y, s.selector); };
            if (!s.valid) {
                // Refused before the window is read, wherever it lies.
                for (int x : {-5, 1, 30})
                    for (int y : {-5, 1, 30}) {
                        EXPECT_EQ(first(x, y), -105);
                        EXPECT_EQ(second(x, y), -105);
                    }
                continue;
            }
            EXPECT_GE(bestAround(c.eye[0], c.eye[1], first), 0) << "eye test: eye rejected";
            // The cheek has contrast enough to be tested; the cascade turns it down.
            EXPECT_EQ(bestAround(c.cheek[0], c.cheek[1], first), -1) << "eye test: cheek accepted";
            EXPECT_GE(bestAround(c.eye[0], c.eye[1], second), 0) << "second eye test: eye rejected";
            EXPECT_EQ(bestAround(c.cheek[0], c.cheek[1], second), -1) << "second eye test: cheek accepted";
            // Outside the built region the window is refused as in the face tests.
            EXPECT_EQ(first(0, 10), -101);
            EXPECT_EQ(second(10, 0), -101);
        }
        scanner->ops->release(scanner);
        scanner = nullptr;
        EXPECT_EQ(alloc.liveBlocks(), 0u);
    }
}

// The two selectors of the eye test walk different cascades: somewhere on the face they
// disagree in score.
TEST_F(EngineEyeTest, SelectorsWalkDifferentCascades) {
    prepare(kCases[0].crop);
    ASSERT_NE(scanner, nullptr);
    bool differ = false;
    for (int y = 20; y < 60 && !differ; ++y)
        for (int x = 10; x < 70 && !differ; ++x)
            differ = scanner->verifyWindow(x, y, 0) != scanner->verifyWindow(x, y, 1);
    EXPECT_TRUE(differ);
}

// The compiled-in extra eye cascades have the shapes and kinds of their roles.
TEST(EngineEyeCascades, CompiledInCascadesMeetTheirRules) {
    EXPECT_TRUE(checkEngineEyeCascades(kEngineEyeCascades[0], kEngineEyeCascades[1]).empty());
    EXPECT_TRUE(checkFaceModel(kBuiltinFaceModel).empty());
    EXPECT_NE(kEngineEyeCascades[0], kBuiltinFaceModel.eyeCascade);
    EXPECT_NE(kEngineEyeCascades[1], kEngineEyeCascades[0]);
}

}  // namespace
