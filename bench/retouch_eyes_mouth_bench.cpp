// Eye and mouth stages on the 24-megapixel planar 4:2:0 image of the skin benchmark (one real
// face 600 px wide), against a memcpy of the 1200 x 1200 square round the face (all three
// planes): teeth whitening, catchlights, eye enhancement of both eyes, dark-circle lightening of
// both eyes, and the decoding of each template set. The mouth gets painted teeth and the face a
// hand-made analysis record, so every stage does its full work.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "facedetect/face_scanner.h"
#include "retouchkit/apply_format.h"
#include "retouchkit/catchlights.h"
#include "retouchkit/eye_enhance.h"
#include "retouchkit/face_list.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/primitives.h"
#include "retouchkit/region_ops.h"
#include "retouchkit/teeth_whitening.h"
#include "retouchkit/templates.h"
#include "retouchkit/under_eye.h"
#include "retouch_big_image.h"
#include "vmsys/codecs.h"

namespace {

using namespace vmrk;

using retouchbench::kH;
using retouchbench::kW;

// Builds one retouch scene and times each eye and mouth stage on it. The constructor copies the
// shared photo, sets up the core's apply format, derives the face entries from it, paints a mouth
// and fills the records that the stages read. Planes, core and records point into the same object,
// so a Scene must not be copied or moved. Stage benchmarks fetch it through scene(), give up if ok
// is false, and then call stages on the same pixels without restoring them, so later passes see
// earlier results. The template decoding benchmarks need no scene.
struct Scene {
    std::vector<uint8_t> y, u, v;
    ImageDescriptor d{};
    RetouchCore core{};
    FaceWorkRecord rec{};
    FaceParamRecord prm{};
    // Storage behind the three curve pointers of the mouth block, so it has to live as long as
    // prm.
    int32_t upper[4], lower[4], mid[4];
    RetouchFaceEntry imageEntry{};  // the face in image pixels
    bool ok = false;
    // Scale and offsets must equal those in BigImage; otherwise the records describe a place where
    // the face is not.
    const double scale = 600.0 / 336.2;
    const int ox = 2500, oy = 1200;

    Scene() {
        // A copy of the shared photo: the stages change it.
        const retouchbench::BigImage& shared = retouchbench::bigImage();
        if (!shared.ok) return;
        y = shared.y;
        u = shared.u;
        v = shared.v;
        d.format = kFmtPlanar420;
        d.width = kW, d.height = kH;
        // Taken after the vector assignments above, which may reallocate the buffers and would
        // leave older pointers dangling.
        d.planes[0] = {kW, 0, y.data()};
        d.planes[1] = {kW / 2, 0, u.data()};
        d.planes[2] = {kW / 2, 0, v.data()};
        core.allocator = defaultRetouchAllocator();
        // Has to come before the entries are scaled: it fills core.format, whose analysis sizes
        // serve below as factors and as divisors.
        if (setupApplyFormat(&core, 0, nullptr, &d, nullptr, nullptr) != kKitOk) return;

        // The face in image pixels: face square and eye centres of the portrait, scaled.
        auto P = [&](double a, double o) { return int32_t(o + a * scale); };
        const int32_t side = 120;
        imageEntry.faceId = 1;
        imageEntry.faceRect = {P(71.2, ox), P(172.1, oy), 600, 600};
        // The boxes are centred on the eyes: 2500 + 174.8 * 1.7847 truncates to 2811, and taking
        // off half the side gives a left edge of 2751.
        imageEntry.eyeBox0 = {P(174.8, ox) - side / 2, P(295.5, oy) - side / 2, side, side};
        imageEntry.eyeBox1 = {P(304.0, ox) - side / 2, P(295.2, oy) - side / 2, side, side};
        // Scale factors with 10 fractional bits; an analysis width of 1500, for instance, would
        // give 1500 * 1024 / 6000 = 256, a quarter. The 64-bit cast keeps the shift from
        // overflowing.
        const int32_t fx = int32_t((uint64_t(core.format.analysisWidth) << 10) / kW);
        const int32_t fy = int32_t((uint64_t(core.format.analysisHeight) << 10) / kH);
        scaleFaceEntry(&imageEntry, &rec.entry, fx, fy);
        rec.stageFlag = 1;
        core.stageRecords = &rec;
        core.stageRecordCount = 1;

        // Painted teeth where the kit places the mouth, and the mouth curves over them.
        RetouchFaceEntry e;
        // Scales the analysis entry back up instead of using imageEntry, so that the mouth and
        // iris positions below carry the rounding of the trip through analysis size.
        scaleFaceEntry(&rec.entry, &e, int32_t((uint64_t(kW) << 10) / core.format.analysisWidth),
                       int32_t((uint64_t(kH) << 10) / core.format.analysisHeight));
        vmfd::FaceScannerResult fr{};
        fr.x = e.faceRect.x, fr.y = e.faceRect.y, fr.w = e.faceRect.width, fr.h = e.faceRect.height;
        int32_t mouth[2], msize[2];
        int32_t angle = 0, dist = 0;
        eyeBoxAngleDistance(&e.eyeBox0, &e.eyeBox1, e.rollAngle, &angle, &dist);
        // Small tilts count as level. The eye centres differ by about one pixel in height over 231
        // pixels, so this portrait falls in that range.
        if (angle >= -7 && angle <= 7) angle = 0;
        estimateLowerFacePoint(&fr, &e.eyeBox0.x, &e.eyeBox1.x, angle, mouth, msize);
        // Covers 40 percent of the mouth size to each side of its centre. There is no bounds
        // check, as the face lies far inside the photo. Each chroma sample is written by up to
        // four pixels, and the last one wins.
        for (int32_t yy = mouth[1] - msize[1] * 4 / 10; yy < mouth[1] + msize[1] * 4 / 10; ++yy)
            for (int32_t xx = mouth[0] - msize[0] * 4 / 10; xx < mouth[0] + msize[0] * 4 / 10; ++xx) {
                // Integer form of "within 20 percent of the height and 30 percent of the width".
                // For a 200 x 100 mouth, teeth are where the vertical distance is below 20 and the
                // horizontal below 60; the rest becomes darker, redder lip.
                const bool tooth = std::abs(yy - mouth[1]) * 10 < msize[1] * 2 && std::abs(xx - mouth[0]) * 10 < msize[0] * 3;
                y[size_t(yy) * kW + xx] = tooth ? 165 : 95;
                u[size_t(yy / 2) * (kW / 2) + xx / 2] = tooth ? 112 : 115;
                v[size_t(yy / 2) * (kW / 2) + xx / 2] = tooth ? 142 : 185;
            }
        // The curves are given in grid cells, not pixels, so the mouth size is divided by the grid
        // step first.
        const int32_t b = teethGridStep(kW, kH);
        const int32_t mw = msize[0] / b, mh = msize[1] / b;
        // Flat curves: with mh = 40 the upper ridge is at 4, the middle line at 20 and the lower
        // ridge at 36 in all four entries.
        for (int i = 0; i < 4; ++i) upper[i] = mh / 10, mid[i] = mh / 2, lower[i] = mh * 9 / 10;
        prm.faceId = 1;
        MouthBlock& m = prm.mouthBlock;
        m.upperRidge = upper, m.lowerRidge = lower, m.midLine = mid;
        // Leaves 15 percent free at both ends; mw = 60 gives columns 9 to 51.
        m.firstColumn = mw * 15 / 100, m.lastColumn = mw * 85 / 100;
        // Must match the length of the upper, lower and mid arrays.
        m.curveLength = 4;
        // Face width in grid cells, rounded to nearest: 600 pixels at a step of 7 give (87771 +
        // 512) / 1024 = 86, where plain division would give 85.
        m.curveRefWidth = (e.faceRect.width * 1024 / b + 512) / 1024;
        m.mouthDone = 1;
        // Iris measurements relative to the face square, in image pixels.
        prm.catchlightRefined = 1;
        prm.refinedEyeRefWidth = e.faceRect.width;
        const EyeResult* none = nullptr;
        (void)none;
        const double ex[2] = {174.8, 304.0}, ey[2] = {295.5, 295.2};
        for (int k = 0; k < 2; ++k) {
            EyeResult& r = prm.refinedEyes[k];
            r.found = 1;
            r.irisCentre = {P(ex[k], ox) - e.faceRect.x, P(ey[k], oy) - e.faceRect.y};
            r.irisRadius = 22;
            // The lids lie 16 above and 18 below the centre, less than the radius of 22, so they
            // cut off the top and bottom of the iris.
            r.upperLid = r.irisCentre.y - 16;
            r.lowerLid = r.irisCentre.y + 18;
        }
        core.faceParams = &prm;
        core.faceParamCount = 1;
        core.featureLevels[kTeethWhitening] = 200;
        core.featureLevels[kCatchlight] = 200;
        core.featureLevels[kEyeEnhancement] = 200;
        core.featureLevels[kEyeCircles] = 200;
        core.features.catchlightMode = 1;
        ok = true;
    }
};

// Built on the first call. The benchmarks call it ahead of their timing loops, so construction is
// not measured.
Scene& scene() {
    static Scene s;
    return s;
}

void BM_MemcpyFaceSquare(benchmark::State& state) {
    Scene& s = scene();
    if (!s.ok) return state.SkipWithError("no scene");
    std::vector<uint8_t> dst(1200 * 1200 + 2 * 600 * 600);
    // A margin of 300 on each side of the 600-pixel face gives the 1200 square. The corner is
    // (2327, 1207), and halving truncates it to (1163, 603) in the chroma planes.
    const int32_t x0 = s.imageEntry.faceRect.x - 300, y0 = s.imageEntry.faceRect.y - 300;
    for (auto _ : state) {
        uint8_t* o = dst.data();
        for (int r = 0; r < 1200; ++r, o += 1200) std::memcpy(o, &s.y[size_t(y0 + r) * kW + x0], 1200);
        for (int p = 0; p < 2; ++p) {
            const std::vector<uint8_t>& c = p ? s.v : s.u;
            for (int r = 0; r < 600; ++r, o += 600) std::memcpy(o, &c[size_t(y0 / 2 + r) * (kW / 2) + x0 / 2], 600);
        }
        // Together these two calls keep the compiler from dropping copies whose result is never
        // read.
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemcpyFaceSquare)->Unit(benchmark::kMicrosecond);

void BM_TeethWhitening(benchmark::State& state) {
    Scene& s = scene();
    if (!s.ok) return state.SkipWithError("no scene");
    for (auto _ : state)
        if (applyTeethWhitening(&s.core) != kKitOk) return state.SkipWithError("teeth whitening failed");
}
BENCHMARK(BM_TeethWhitening)->Unit(benchmark::kMicrosecond);

void BM_Catchlights(benchmark::State& state) {
    Scene& s = scene();
    if (!s.ok) return state.SkipWithError("no scene");
    for (auto _ : state)
        if (addCatchlights(&s.core) != kKitOk) return state.SkipWithError("catchlights failed");
}
BENCHMARK(BM_Catchlights)->Unit(benchmark::kMicrosecond);

void BM_EyeEnhancementBothEyes(benchmark::State& state) {
    Scene& s = scene();
    if (!s.ok) return state.SkipWithError("no scene");
    for (auto _ : state)
        if (applyEyeEnhancement(&s.core) != kKitOk) return state.SkipWithError("eye enhancement failed");
}
BENCHMARK(BM_EyeEnhancementBothEyes)->Unit(benchmark::kMicrosecond);

// Decodes one template per iteration and uses it for both eyes. Each eye gets its own turned copy
// and its own region, which is clipped before it is brightened. Decoding, rotation and freeing are
// all part of the measured time.
void BM_UnderEyeBothEyes(benchmark::State& state) {
    Scene& s = scene();
    if (!s.ok) return state.SkipWithError("no scene");
    RetouchAllocator* a = s.core.allocator;
    const RetouchFaceEntry& e = s.imageEntry;
    for (auto _ : state) {
        ImageDescriptor g0{};
        if (decodeTemplateToGrey(a, &underEyeTemplates, 0, &g0) != kKitOk) return state.SkipWithError("decode failed");
        int32_t angle = 0, dist = 0;
        eyeBoxAngleDistance(&e.eyeBox0, &e.eyeBox1, e.rollAngle, &angle, &dist);
        for (const KitRect* eye : {&e.eyeBox0, &e.eyeBox1}) {
            ImageDescriptor g{}, m{};
            KitRect p;
            uint8_t* turned = nullptr;
            int32_t tw, th;
            rotateGreyImage(a, g0.planes[0].data, int32_t(g0.width), int32_t(g0.height), -angle, &turned, &tw, &th);
            // Hands the turned buffer to g, so freeing g below also releases it; turned must not
            // be freed separately.
            g.format = kFmtGrey, g.width = uint32_t(tw), g.height = uint32_t(th), g.planes[0] = {tw, 0, turned};
            underEyeRegion(a, eye, angle, &m, &p);
            clipUnderEyeRegion(&s.core, &p, &m, &g);
            brightenUnderEye(&s.core, &p, &m, &g);
            RetouchAllocator::freeImage(a, &m);
            RetouchAllocator::freeImage(a, &g);
        }
        RetouchAllocator::freeImage(a, &g0);
    }
}
BENCHMARK(BM_UnderEyeBothEyes)->Unit(benchmark::kMicrosecond);

// One iteration decodes the whole set, so the reported time is per set, not per template, and
// includes allocating and freeing each result.
void decodeSet(benchmark::State& state, const StoredTemplate* const* items, uint64_t count) {
    RetouchAllocator* a = defaultRetouchAllocator();
    for (auto _ : state)
        for (uint64_t i = 0; i < count; ++i) {
            uint8_t* d = lzwDecodeTemplate(a, templateCodeBytes(items[i]));
            benchmark::DoNotOptimize(d);
            freeKitArray(a, d);
        }
}
void BM_DecodeUnderEye(benchmark::State& s) { decodeSet(s, underEyeTemplates.items, underEyeTemplates.count); }
void BM_DecodeEyeshadow(benchmark::State& s) { decodeSet(s, eyeshadowTemplates.items, eyeshadowTemplates.count); }
void BM_DecodeEyeliner(benchmark::State& s) { decodeSet(s, eyelinerTemplates.items, eyelinerTemplates.count); }
void BM_DecodeMascara(benchmark::State& s) { decodeSet(s, mascaraTemplates.items, mascaraTemplates.count); }
// This set is passed as a bare array, so its count is written by hand and must follow the array if
// that changes.
void BM_DecodeCatchlights(benchmark::State& s) { decodeSet(s, catchlightTemplates, 5); }
BENCHMARK(BM_DecodeUnderEye)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeEyeshadow)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeEyeliner)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeMascara)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeCatchlights)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
