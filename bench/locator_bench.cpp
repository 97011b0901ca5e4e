// Landmark locator speed against the detector's. One run gives:
// - BM_Detect24MP: the detector's still-image call on a 6000 x 4000 grey photo (ms_per_MP from
//   the calling thread's CPU time);
// - BM_LocatorOneFace/B: process of one face whose landmark box spans about B pixels on the
//   1280-pixel grey copy of that photo (about 100, 200 and 400: the levels end after level 2, 3
//   and 4), in ms per face with the CPU time of each level (ms_level1 .. ms_level4);
// - BM_LocatorEightFaces: eight faces in one call, ms per face.
// The goal: one face through all four levels in at most a quarter of the detector's ms per MP.
//
// The photo is built as the detector's benchmark builds its photos: a held-out face-free image of
// the face bundle (VM_FACEDATA, default ../shared/facedata beside the project root) enlarged to
// the photo's size with held-out face crops pasted in, or generated content without the bundle.
// The faces for the locator are bundle crops (or drawn faces) pasted into the grey copy at known
// sizes; their eye points come from the crop's eye positions.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "facedata.h"
#include "faceeval_core.h"
#include "locator/locator_process.h"

namespace {

using faceeval::CropGeometry;
using faceeval::FacePaste;

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// A drawn face in the aligned-crop layout (eyes at (36, 40) and (60, 40)).
std::vector<uint8_t> drawnFace() {
    const int n = facetrain::kAlignedSide;
    std::vector<uint8_t> crop(size_t(n) * n);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double dx = (x + 0.5 - 48) / 27, dy = (y + 0.5 - 50) / 34;
            double v = dx * dx + dy * dy < 1 ? 180 - 25 * dy : 50;
            auto blob = [&](double cx, double cy, double rx, double ry, double depth) {
                const double ex = (x + 0.5 - cx) / rx, ey = (y + 0.5 - cy) / ry;
                const double d = ex * ex + ey * ey;
                if (d < 1) v -= depth * (1 - d);
            };
            blob(36, 40, 6, 3.5, 110);
            blob(60, 40, 6, 3.5, 110);
            blob(36, 32, 8, 2, 60);
            blob(60, 32, 8, 2, 60);
            blob(48, 54, 4, 6, 35);
            blob(48, 66, 10, 3, 80);
            crop[size_t(y) * n + size_t(x)] = uint8_t(std::clamp(v, 0.0, 255.0));
        }
    return crop;
}

struct Bundle {
    std::vector<facetrain::FaceSample> faces;
    std::vector<size_t> heldFaces;
    std::vector<facetrain::GreyImage> negatives;
    std::vector<size_t> heldImages;
};

const Bundle* bundle() {
    static const std::unique_ptr<Bundle> loaded = []() -> std::unique_ptr<Bundle> {
        const std::string dir = facetrain::defaultDataDir();
        std::error_code ec;
        if (!std::filesystem::exists(dir + "/faces.bin", ec) || !std::filesystem::exists(dir + "/negatives.bin", ec))
            return nullptr;
        try {
            auto b = std::make_unique<Bundle>();
            b->faces = facetrain::readFaceBin(dir + "/faces.bin");
            facetrain::attachPersons(b->faces, dir + "/faces.tsv");
            b->negatives = facetrain::readNegatives(dir + "/negatives.bin");
            std::vector<std::string> persons;
            for (const auto& f : b->faces) persons.push_back(f.person);
            for (size_t i : facetrain::splitByPerson(persons, 0.2, 1).validation)
                if (b->faces[i].head.viewBin == facetrain::kViewFrontal) b->heldFaces.push_back(i);
            b->heldImages = facetrain::splitIndices(b->negatives.size(), 0.2, 1).validation;
            if (b->heldFaces.empty() || b->heldImages.empty()) return nullptr;
            return b;
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return loaded.get();
}

const uint8_t* faceCrop(facetrain::Rng& rng) {
    static const std::vector<uint8_t> drawn = drawnFace();
    const Bundle* b = bundle();
    if (!b) return drawn.data();
    return b->faces[b->heldFaces[rng.below(uint32_t(b->heldFaces.size()))]].aligned.data();
}

struct Photo {
    int width = 0, height = 0;
    std::vector<uint8_t> grey;
    std::string source;
};

void fillBackground(Photo& p, facetrain::Rng& rng) {
    const Bundle* b = bundle();
    if (!b) {
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                p.grey[size_t(y) * size_t(p.width) + size_t(x)] =
                    uint8_t(128 + 60 * std::sin(x * 0.013) * std::cos(y * 0.017) + 20 * std::sin((x + y) * 0.11));
        return;
    }
    const facetrain::GreyImage& g = b->negatives[b->heldImages[rng.below(uint32_t(b->heldImages.size()))]];
    for (int y = 0; y < p.height; ++y) {
        const double sy = std::clamp((y + 0.5) * g.height / p.height - 0.5, 0.0, g.height - 1.0);
        const int iy = std::min(int(sy), g.height - 2);
        const double ay = sy - iy;
        for (int x = 0; x < p.width; ++x) {
            const double sx = std::clamp((x + 0.5) * g.width / p.width - 0.5, 0.0, g.width - 1.0);
            const int ix = std::min(int(sx), g.width - 2);
            const double ax = sx - ix;
            const double v = (g.at(ix, iy) * (1 - ax) + g.at(ix + 1, iy) * ax) * (1 - ay) +
                             (g.at(ix, iy + 1) * (1 - ax) + g.at(ix + 1, iy + 1) * ax) * ay;
            p.grey[size_t(y) * size_t(p.width) + size_t(x)] = uint8_t(std::lround(v));
        }
    }
}

// The 24 MP photo with a group of faces, as the detector's benchmark builds it.
const Photo& photo24() {
    static const Photo p = [] {
        Photo q;
        q.width = 6000;
        q.height = 4000;
        q.grey.resize(size_t(q.width) * size_t(q.height));
        facetrain::Rng rng(6000 * 7919 + 4000);
        fillBackground(q, rng);
        q.source = bundle() ? "bundle" : "generated";
        const CropGeometry g;
        std::vector<FacePaste> placed;
        static const int kRolls[] = {0, 0, 0, 30, -30, 45, -45, 90};
        for (int k = 0; k < 8; ++k) {
            FacePaste paste;
            if (!faceeval::placeFace(g, q.width, q.height, 4000 * rng.uniform(0.04, 0.16), kRolls[k], placed, rng,
                                     paste))
                continue;
            placed.push_back(paste);
            faceeval::pasteFace(q.grey.data(), q.width, q.height, faceCrop(rng), g, paste);
        }
        return q;
    }();
    return p;
}

// The 1280-pixel grey copy of the photo (box mean, 1280 x 853).
struct Copy {
    int width = 1280, height = 853;
    std::vector<uint8_t> grey;
};

Copy greyCopy() {
    const Photo& p = photo24();
    Copy c;
    c.grey.resize(size_t(c.width) * size_t(c.height));
    for (int y = 0; y < c.height; ++y) {
        const int y0 = y * p.height / c.height, y1 = std::max(y0 + 1, (y + 1) * p.height / c.height);
        for (int x = 0; x < c.width; ++x) {
            const int x0 = x * p.width / c.width, x1 = std::max(x0 + 1, (x + 1) * p.width / c.width);
            uint32_t s = 0;
            for (int yy = y0; yy < y1; ++yy)
                for (int xx = x0; xx < x1; ++xx) s += p.grey[size_t(yy) * size_t(p.width) + size_t(xx)];
            c.grey[size_t(y) * size_t(c.width) + size_t(x)] = uint8_t(s / uint32_t((y1 - y0) * (x1 - x0)));
        }
    }
    return c;
}

// A copy with faces of the given paste sides pasted in, and their eye points.
struct Scene {
    Copy copy;
    std::vector<vmrk::LocatorFaceInput> inputs;
};

Scene scene(const std::vector<double>& sides) {
    Scene s;
    s.copy = greyCopy();
    facetrain::Rng rng(77);
    const CropGeometry g;
    std::vector<FacePaste> placed;
    for (double side : sides) {
        FacePaste paste;
        if (!faceeval::placeFace(g, s.copy.width, s.copy.height, side, 0, placed, rng, paste)) continue;
        placed.push_back(paste);
        faceeval::pasteFace(s.copy.grey.data(), s.copy.width, s.copy.height, faceCrop(rng), g, paste);
        double ex1, ey1, ex2, ey2;
        faceeval::cropToScene(g, paste, 36.5, 40.5, ex1, ey1);
        faceeval::cropToScene(g, paste, 60.5, 40.5, ex2, ey2);
        vmrk::LocatorFaceInput in{};
        in.size = 60;
        in.faceId = int32_t(s.inputs.size()) + 1;
        in.eye1X = int32_t(std::lround(ex1)), in.eye1Y = int32_t(std::lround(ey1));
        in.eye2X = int32_t(std::lround(ex2)), in.eye2Y = int32_t(std::lround(ey2));
        s.inputs.push_back(in);
    }
    return s;
}

struct LevelTimes {
    double seconds[5] = {};
    int32_t deepest = 0;
};

int32_t timedCoarse(const vmrk::ImageDescriptor* image, vmrk::LocatorFace* face, const vmrk::LevelModel96* model,
                    int32_t pass, void* ctx) {
    const double t = threadSeconds();
    const int32_t s = vmrk::coarsePass(image, face, model, pass);
    static_cast<LevelTimes*>(ctx)->seconds[1] += threadSeconds() - t;
    return s;
}
int32_t timedRefine(const vmrk::ImageDescriptor* image, vmrk::LocatorFace* face, const vmrk::LandmarkLocator* loc,
                    int32_t level, void* ctx) {
    const double t = threadSeconds();
    const int32_t s = vmrk::refineOnPatch(image, face, loc->model96, loc->model128, loc->model192, loc->model320,
                                          level, 0);
    auto* times = static_cast<LevelTimes*>(ctx);
    times->seconds[level] += threadSeconds() - t;
    if (s == 0 && level > times->deepest) times->deepest = level;
    return s;
}

void runLocator(benchmark::State& state, const Scene& sc) {
    vmrk::ImageDescriptor image{};
    image.format = vmrk::kFmtGrey;
    image.width = uint32_t(sc.copy.width);
    image.height = uint32_t(sc.copy.height);
    image.planes[0].stride = sc.copy.width;
    image.planes[0].data = const_cast<uint8_t*>(sc.copy.grey.data());
    vmrk::RetouchAllocator* allocator = vmrk::defaultRetouchAllocator();
    vmrk::LocatorConfig config{12, 0, 0};
    vmrk::LandmarkLocator* loc = nullptr;
    if (vmrk::createLandmarkLocator(allocator, &config, &loc) != 0) {
        state.SkipWithError("create failed");
        return;
    }
    LevelTimes times;
    vmrk::LocatorLevelRunners runners{timedCoarse, timedRefine, &times};
    size_t runs = 0;
    double boxSum = 0;
    const double start = threadSeconds();
    for (auto _ : state) {
        for (const auto& in : sc.inputs) loc->ops->addFace(loc, &in);
        benchmark::DoNotOptimize(vmrk::processLandmarksWith(loc, &image, &runners));
        ++runs;
        const int32_t* pts = nullptr;
        int32_t n = 0;
        loc->ops->facePoints(loc, 0, &pts, &n);
        int32_t lo = 1 << 30, hi = -(1 << 30);
        for (int32_t k = 0; pts && k < n; ++k) lo = std::min(lo, pts[2 * k]), hi = std::max(hi, pts[2 * k]);
        boxSum += hi - lo;
    }
    const double faces = double(runs) * double(sc.inputs.size());
    state.counters["ms_per_face"] = faces > 0 ? (threadSeconds() - start) * 1000.0 / faces : 0.0;
    for (int l = 1; l <= 4; ++l)
        state.counters["ms_level" + std::to_string(l)] = faces > 0 ? times.seconds[l] * 1000.0 / faces : 0.0;
    state.counters["box_px"] = runs ? boxSum / double(runs) : 0.0;
    state.counters["last_level"] = times.deepest ? times.deepest : 1;
    state.SetLabel(photo24().source);
    loc->ops->release(loc);
}

void BM_Detect24MP(benchmark::State& state) {
    const Photo& p = photo24();
    size_t runs = 0, faces = 0;
    const double start = threadSeconds();
    for (auto _ : state) {
        try {
            const auto found = faceeval::detectStill(p.grey.data(), p.width, p.height, p.width, 1);
            faces += found.size();
            ++runs;
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    const double mp = double(p.width) * p.height / 1e6;
    state.counters["ms_per_MP"] = runs ? (threadSeconds() - start) * 1000.0 / (double(runs) * mp) : 0.0;
    state.counters["faces"] = runs ? double(faces) / double(runs) : 0.0;
    state.SetLabel(p.source);
}

// range(0): paste side of the face in the grey copy.
void BM_LocatorOneFace(benchmark::State& state) {
    const Scene sc = scene({double(state.range(0))});
    runLocator(state, sc);
}

void BM_LocatorEightFaces(benchmark::State& state) {
    const Scene sc = scene({150, 150, 150, 150, 150, 150, 150, 150});
    runLocator(state, sc);
    state.counters["faces"] = double(sc.inputs.size());
}

BENCHMARK(BM_Detect24MP)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_LocatorOneFace)->Arg(110)->Arg(220)->Arg(440)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_LocatorEightFaces)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
