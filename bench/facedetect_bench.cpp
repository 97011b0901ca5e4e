// Still-image face detection speed on one thread, as the retouch kit runs it (create, process,
// read the results, release), on photo-sized grey and B, G, R images, on the bundle's whole photos
// of held-out people and on one of them enlarged to 12 and 24 MP (these also searching only roll 0
// and the frontal view, as OpenCV's frontal cascade does); and the engine's analysis of the
// 24 MP portrait with and without its face pass. Reported as ms per
// megapixel (counter ms_per_MP, from the calling thread's CPU time) and the faces found. Also
// tracking mode over a 60-frame video sequence made from two held-out people's photos, against
// the still-image call on the same frames (BM_TrackSequence, ms per frame of thread CPU time).
//
// The photos are built from the face training bundle when it is there (a held-out face-free
// image enlarged to the photo's size with held-out face crops pasted in; set VM_FACEDATA to its
// folder, default ../shared/facedata beside the project root), otherwise from generated content: smooth
// multi-scale noise, a few shapes and drawn faces. The source is printed in the benchmark's label.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "analysis/face_pass.h"
#include "core/calc_profile.h"
#include "facedata.h"
#include "facedetect/face_scanner.h"
#include "facedetect_sequence_runner.h"
#include "faceeval_core.h"
#include "person_photos.h"
#include "sequence_fixtures.h"
#include "vmr_engine.h"

// The engine's build of the detector: how many helper threads its scan starts (-1: its default).
namespace vm_facedetect_engine {
void setScanHelperCount(int count);
}

namespace {

using faceeval::CropGeometry;
using faceeval::FacePaste;

struct Photo {
    int width = 0, height = 0;
    std::vector<uint8_t> grey, bgr;
    std::string source;
};

double smoothNoise(const std::vector<float>& lattice, int n, double x, double y) {
    const int ix = int(x), iy = int(y);
    const double fx = x - ix, fy = y - iy;
    auto at = [&](int i, int j) { return double(lattice[size_t((j % n) * n + (i % n))]); };
    const double sx = fx * fx * (3 - 2 * fx), sy = fy * fy * (3 - 2 * fy);
    return (at(ix, iy) * (1 - sx) + at(ix + 1, iy) * sx) * (1 - sy) +
           (at(ix, iy + 1) * (1 - sx) + at(ix + 1, iy + 1) * sx) * sy;
}

// A drawn face in the bundle's aligned-crop layout: lit oval, dark eyes at (36, 40) and
// (60, 40), brows, a nose shadow and a mouth at 66.
std::vector<uint8_t> drawnFace(facetrain::Rng& rng) {
    const int n = facetrain::kAlignedSide;
    std::vector<uint8_t> crop(size_t(n) * n);
    const double skin = rng.uniform(140, 210), hair = rng.uniform(20, 80);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const double dx = (x + 0.5 - 48) / 27, dy = (y + 0.5 - 50) / 34;
            double v = dx * dx + dy * dy < 1 ? skin - 25 * dy : hair;
            if (y < 24 && dx * dx + dy * dy < 1.1) v = hair;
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

void generatedBackground(Photo& p, facetrain::Rng& rng) {
    constexpr int kLattice = 64;
    std::vector<float> lattice(kLattice * kLattice);
    for (float& v : lattice) v = float(rng.uniform());
    const double s = std::max(p.width, p.height);
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            double v = 0, amp = 1, freq = 4 / s, total = 0;
            for (int o = 0; o < 6; ++o, amp *= 0.5, freq *= 2.1) {
                v += amp * smoothNoise(lattice, kLattice, x * freq * 7 + o * 13.7, y * freq * 7 + o * 5.3);
                total += amp;
            }
            p.grey[size_t(y) * size_t(p.width) + size_t(x)] =
                uint8_t(std::clamp(40 + 170 * v / total + 30.0 * y / p.height, 0.0, 255.0));
        }
    // Hard edges, as buildings and furniture give.
    for (int k = 0; k < 12; ++k) {
        const int w = int(rng.uniform(0.05, 0.3) * p.width), h = int(rng.uniform(0.05, 0.3) * p.height);
        const int x0 = int(rng.below(uint32_t(p.width - w))), y0 = int(rng.below(uint32_t(p.height - h)));
        const int shade = int(rng.uniform(-50, 50));
        for (int y = y0; y < y0 + h; ++y)
            for (int x = x0; x < x0 + w; ++x) {
                uint8_t& v = p.grey[size_t(y) * size_t(p.width) + size_t(x)];
                v = uint8_t(std::clamp(int(v) + shade, 0, 255));
            }
    }
}

// A held-out face-free image of the bundle enlarged (bilinear) to the photo's size.
void bundleBackground(Photo& p, const facetrain::GreyImage& g) {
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

struct Bundle {
    std::vector<facetrain::FaceSample> faces;
    std::vector<size_t> heldFaces;
    std::vector<facetrain::GreyImage> negatives;
    std::vector<size_t> heldImages;
};

// The bundle's held-out side (the trainer's split), or null when the bundle is absent or unreadable.
const Bundle* bundle() {
    static const std::unique_ptr<Bundle> loaded = []() -> std::unique_ptr<Bundle> {
        const std::string dir = facetrain::defaultDataDir();
        std::error_code ec;
        if (!std::filesystem::exists(dir + "/faces.bin", ec) ||
            !std::filesystem::exists(dir + "/negatives.bin", ec))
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

const Photo& photo(int width, int height) {
    static std::map<std::pair<int, int>, Photo> cache;
    auto found = cache.find({width, height});
    if (found != cache.end()) return found->second;
    Photo p;
    p.width = width;
    p.height = height;
    p.grey.resize(size_t(width) * size_t(height));
    facetrain::Rng rng(uint64_t(width) * 7919 + uint64_t(height));
    const Bundle* b = bundle();
    if (b)
        bundleBackground(p, b->negatives[b->heldImages[rng.below(uint32_t(b->heldImages.size()))]]);
    else
        generatedBackground(p, rng);
    p.source = b ? "bundle" : "generated";
    // A group of faces at sizes a photo of this size shows.
    const CropGeometry g;
    std::vector<FacePaste> placed;
    const int shorter = std::min(width, height);
    static const int kRolls[] = {0, 0, 0, 30, -30, 45, -45, 90};
    for (int k = 0; k < 8; ++k) {
        const double side = shorter * rng.uniform(0.04, 0.16);
        FacePaste paste;
        if (!faceeval::placeFace(g, width, height, side, kRolls[k], placed, rng, paste)) continue;
        placed.push_back(paste);
        if (b) {
            const auto& f = b->faces[b->heldFaces[rng.below(uint32_t(b->heldFaces.size()))]];
            faceeval::pasteFace(p.grey.data(), width, height, f.aligned.data(), g, paste);
        } else {
            const std::vector<uint8_t> crop = drawnFace(rng);
            faceeval::pasteFace(p.grey.data(), width, height, crop.data(), g, paste);
        }
    }
    // B, G, R with a warm cast, so the colour path and skin map have chroma to read.
    p.bgr.resize(p.grey.size() * 3);
    for (size_t i = 0; i < p.grey.size(); ++i) {
        const int v = p.grey[i];
        p.bgr[3 * i] = uint8_t(v * 220 / 255);
        p.bgr[3 * i + 1] = uint8_t(v * 235 / 255);
        p.bgr[3 * i + 2] = uint8_t(std::min(255, v * 270 / 255));
    }
    return cache.emplace(std::make_pair(width, height), std::move(p)).first->second;
}

// range(0): width; height = width * 3 / 4. range(1): 1 grey, 3 B, G, R.
void BM_DetectStill(benchmark::State& state) {
    const int width = int(state.range(0)), height = width * 3 / 4;
    const uint32_t format = uint32_t(state.range(1));
    const Photo& p = photo(width, height);
    const uint8_t* pixels = format == 1 ? p.grey.data() : p.bgr.data();
    const int stride = format == 1 ? width : width * 3;
    size_t faces = 0, runs = 0;
    auto threadSeconds = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
    };
    const double start = threadSeconds();
    for (auto _ : state) {
        try {
            const auto found = faceeval::detectStill(pixels, width, height, stride, format);
            faces += found.size();
            ++runs;
            benchmark::DoNotOptimize(found.data());
        } catch (const std::exception& e) {
            state.SkipWithError(e.what());
            return;
        }
    }
    const double mp = double(width) * height / 1e6;
    // The calling thread's CPU time: the detector runs on it alone, and other work on the
    // machine then disturbs the figure less than wall time would.
    state.counters["ms_per_MP"] = runs ? (threadSeconds() - start) * 1000.0 / (double(runs) * mp) : 0.0;
    state.counters["faces"] = runs ? double(faces) / double(runs) : 0.0;
    state.SetLabel(p.source + (format == 1 ? " grey" : " BGR"));
}
// ---------------------------------------------------------------------------------------------
// Whole photos of people (the bundle's photos/ of held-out people) and one of them enlarged
// to 12 and 24 MP: the figures the OpenCV comparison script measures on the same pictures.
// ---------------------------------------------------------------------------------------------

struct ColourPhoto {
    std::string name;
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;
    facetrain::FaceSquare face;
};

// Photos of the people the trainer holds out, in photos.tsv order; empty without the bundle.
const std::vector<ColourPhoto>& wholePhotos() {
    static const std::vector<ColourPhoto> loaded = [] {
        std::vector<ColourPhoto> out;
        const Bundle* b = bundle();
        if (!b) return out;
        const std::string dir = facetrain::defaultDataDir();
        try {
            std::vector<std::string> persons;
            for (const auto& f : b->faces) persons.push_back(f.person);
            std::set<std::string> held;
            for (size_t i : facetrain::splitByPerson(persons, 0.2, 1).validation) held.insert(persons[i]);
            std::ifstream tsv(dir + "/photos.tsv", std::ios::binary);
            std::stringstream text;
            text << tsv.rdbuf();
            std::set<std::string> seen;
            for (const facetrain::PhotoRow& r : facetrain::parsePhotoRows(text.str())) {
                if (!held.count(r.person) || !seen.insert(r.photo).second) continue;
                ColourPhoto p;
                p.name = r.photo;
                p.face = r.face;
                p.bgr = faceeval::readJpegBgr(dir + "/photos/" + r.photo + ".jpg", p.width, p.height);
                out.push_back(std::move(p));
            }
        } catch (const std::exception&) {
            out.clear();
        }
        return out;
    }();
    return loaded;
}

// The first held-out studio portrait in 3:4 (a Canada photo) enlarged (bilinear) to about mp
// megapixels; empty without the bundle.
ColourPhoto enlargedPortrait(double mp) {
    ColourPhoto out;
    const ColourPhoto* source = nullptr;
    for (const ColourPhoto& p : wholePhotos())
        if (p.height * 3 == p.width * 4) {
            source = &p;
            break;
        }
    if (!source) return out;
    out.name = source->name;
    out.width = int(std::lround(std::sqrt(mp * 1e6 * 3 / 4)));
    out.height = out.width * 4 / 3;
    out.bgr.resize(size_t(out.width) * size_t(out.height) * 3);
    const ColourPhoto& g = *source;
    for (int y = 0; y < out.height; ++y) {
        const double sy = std::clamp((y + 0.5) * g.height / out.height - 0.5, 0.0, g.height - 1.0);
        const int iy = std::min(int(sy), g.height - 2);
        const double ay = sy - iy;
        for (int x = 0; x < out.width; ++x) {
            const double sx = std::clamp((x + 0.5) * g.width / out.width - 0.5, 0.0, g.width - 1.0);
            const int ix = std::min(int(sx), g.width - 2);
            const double ax = sx - ix;
            for (int c = 0; c < 3; ++c) {
                auto at = [&](int px, int py) { return double(g.bgr[(size_t(py) * size_t(g.width) + size_t(px)) * 3 + size_t(c)]); };
                const double v = (at(ix, iy) * (1 - ax) + at(ix + 1, iy) * ax) * (1 - ay) +
                                 (at(ix, iy + 1) * (1 - ax) + at(ix + 1, iy + 1) * ax) * ay;
                out.bgr[(size_t(y) * size_t(out.width) + size_t(x)) * 3 + size_t(c)] = uint8_t(std::lround(v));
            }
        }
    }
    return out;
}

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The set-up a whole-photo or portrait case runs: range(0) 0, the retouch kit's (twelve rolls, three
// views); 1, only what OpenCV's frontal cascade searches (roll 0, frontal view), for a comparison
// of like with like.
faceeval::DetectorSetup setupFor(int64_t which) {
    faceeval::DetectorSetup setup;
    if (which == 1) {
        setup.angles = {0};
        setup.flags |= vmfd::kFlagNoHalfProfile | vmfd::kFlagNoProfile;
    }
    return setup;
}
const char* setupLabel(int64_t which) {
    return which == 1 ? ", upright frontal only" : "";
}

// The still-image call (B, G, R) over every held-out whole photo; ms per MP of thread CPU time.
void BM_DetectWholePhotos(benchmark::State& state) {
    const std::vector<ColourPhoto>& photos = wholePhotos();
    if (photos.empty()) {
        state.SkipWithError("no face bundle: whole photos need ../shared/facedata or VM_FACEDATA");
        return;
    }
    const faceeval::DetectorSetup setup = setupFor(state.range(0));
    double mp = 0;
    size_t faces = 0, runs = 0;
    const double start = threadSeconds();
    for (auto _ : state) {
        for (const ColourPhoto& p : photos) {
            const auto found = faceeval::detectStill(p.bgr.data(), p.width, p.height, p.width * 3, 3, setup);
            faces += found.size();
            mp += double(p.width) * p.height / 1e6;
            benchmark::DoNotOptimize(found.data());
        }
        ++runs;
    }
    state.counters["ms_per_MP"] = mp > 0 ? (threadSeconds() - start) * 1000.0 / mp : 0.0;
    state.counters["faces"] = runs ? double(faces) / double(runs) : 0.0;
    state.SetLabel(std::to_string(photos.size()) + " photos, BGR" + setupLabel(state.range(0)));
}
BENCHMARK(BM_DetectWholePhotos)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(2);

// range(0): megapixels of the enlarged portrait; range(1): the set-up (setupFor).
void BM_DetectPortrait(benchmark::State& state) {
    const ColourPhoto p = enlargedPortrait(double(state.range(0)));
    if (p.bgr.empty()) {
        state.SkipWithError("no face bundle: the portrait needs ../shared/facedata or VM_FACEDATA");
        return;
    }
    const faceeval::DetectorSetup setup = setupFor(state.range(1));
    size_t faces = 0, runs = 0;
    const double start = threadSeconds();
    for (auto _ : state) {
        const auto found = faceeval::detectStill(p.bgr.data(), p.width, p.height, p.width * 3, 3, setup);
        faces += found.size();
        ++runs;
        benchmark::DoNotOptimize(found.data());
    }
    const double mp = double(p.width) * p.height / 1e6;
    state.counters["ms_per_MP"] = runs ? (threadSeconds() - start) * 1000.0 / (double(runs) * mp) : 0.0;
    state.counters["faces"] = runs ? double(faces) / double(runs) : 0.0;
    state.SetLabel(p.name + " " + std::to_string(p.width) + "x" + std::to_string(p.height) + " BGR" +
                   setupLabel(state.range(1)));
}
BENCHMARK(BM_DetectPortrait)
    ->Args({12, 0})
    ->Args({24, 0})
    ->Args({12, 1})
    ->Args({24, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// The engine's analysis of the 24 MP portrait with the face pass (range(0) 1) and without it
// (flag 0x20); wall time, as a caller waits for it.
void BM_CalcPortrait24(benchmark::State& state) {
    ColourPhoto p = enlargedPortrait(24);
    if (p.bgr.empty()) {
        state.SkipWithError("no face bundle: the portrait needs ../shared/facedata or VM_FACEDATA");
        return;
    }
    VMRENGINE* engine = VMR_CreateEngine();
    VMRBITMAP bitmap{p.width, p.height, p.width * 3, VMR_BGR24, p.bgr.data()};
    const int32_t features = VMR_FEATURE_CORE | (state.range(0) ? 0 : VMR_FEATURE_NO_FACES);
    int32_t faces = 0;
    for (auto _ : state) {
        VMRPROFILE* profile = VMR_Calc(&bitmap, nullptr, engine, features, -1, nullptr, nullptr, nullptr, 0);
        if (!profile) {
            state.SkipWithError("the analysis failed");
            break;
        }
        faces = VMR_FAEFaceCount(profile);
        VMR_ReleaseProfile(profile);
    }
    VMR_DestroyEngine(engine);
    state.counters["faces"] = faces;
    state.SetLabel(std::string(state.range(0) ? "face pass on" : "face pass off (0x20)") + ", " +
                   std::to_string(p.width) + "x" + std::to_string(p.height));
}
BENCHMARK(BM_CalcPortrait24)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The engine's face pass alone on the 24 MP portrait, on the view VMR_Calc analyses (every
// step-th pixel): the detection copies, the detector and the face measurements, with the
// detector's helper threads (/1, as the engine runs it) or all on the calling thread (/0).
// Wall time and ms of the calling thread's CPU.
void BM_FacePassPortrait24(benchmark::State& state) {
    vm_facedetect_engine::setScanHelperCount(state.range(0) ? -1 : 0);
    ColourPhoto p = enlargedPortrait(24);
    if (p.bgr.empty()) {
        state.SkipWithError("no face bundle: the portrait needs ../shared/facedata or VM_FACEDATA");
        return;
    }
    VMRBITMAP bitmap{p.width, p.height, p.width * 3, VMR_BGR24, p.bgr.data()};
    const vmr::PlaneImage image = vmr::PlaneOverBitmap(bitmap, vmr::AnalysisStep(std::max(p.width, p.height)));
    int32_t faces = 0;
    size_t runs = 0;
    const double start = threadSeconds();
    for (auto _ : state) {
        auto* profile = static_cast<VMRCOREPROFILE*>(std::calloc(1, sizeof(VMRCOREPROFILE)));
        if (!profile) {
            state.SkipWithError("no memory");
            return;
        }
        vmr::DetectFacesWith(image, profile, 0, vmr::FacePassOptions{});
        faces = profile->iFaceCount;
        for (VMRFAEFACE* f = profile->pFaceList; f;) {
            VMRFAEFACE* next = f->pNext;
            std::free(f);
            f = next;
        }
        std::free(profile);
        ++runs;
    }
    state.counters["thread_ms"] = runs ? (threadSeconds() - start) * 1000.0 / double(runs) : 0.0;
    state.counters["faces"] = faces;
    state.SetLabel("view " + std::to_string(image.width) + "x" + std::to_string(image.height));
    vm_facedetect_engine::setScanHelperCount(-1);
}
BENCHMARK(BM_FacePassPortrait24)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// ---------------------------------------------------------------------------------------------
// Tracking mode over video frames: 45 frames of a held-out person crossing the frame (moved,
// scaled 0.7 to 1.4 times and turned up to 20 degrees each way), then a cut to another held-out
// person for 15 frames, in format 14 (NV12), as the tracking test makes them from the project's
// smaller copies of the same photos.
// ---------------------------------------------------------------------------------------------

// The two people's photos (B, G, R turned to R, G, B) with their face squares; empty without
// the bundle.
std::vector<fdseq::Photo> sequencePhotos() {
    std::vector<fdseq::Photo> out;
    for (const char* name : {"lon_smiling_front_063_08", "can_003f"}) {
        for (const ColourPhoto& p : wholePhotos()) {
            if (p.name != name) continue;
            fdseq::Photo q;
            q.width = p.width;
            q.height = p.height;
            q.rgb = p.bgr;
            for (size_t i = 0; i + 2 < q.rgb.size(); i += 3) std::swap(q.rgb[i], q.rgb[i + 2]);
            q.faceX = p.face.x;
            q.faceY = p.face.y;
            q.faceSide = p.face.side;
            out.push_back(std::move(q));
        }
    }
    if (out.size() != 2) out.clear();
    return out;
}

constexpr int kCrossingFrames = 45, kAfterCutFrames = 15;

// The sequence's frames at width x height, made once.
const std::vector<std::vector<uint8_t>>& sequenceFrames(int width, int height) {
    static std::map<std::pair<int, int>, std::vector<std::vector<uint8_t>>> cache;
    auto it = cache.find({width, height});
    if (it != cache.end()) return it->second;
    std::vector<std::vector<uint8_t>> frames;
    const std::vector<fdseq::Photo> photos = sequencePhotos();
    if (!photos.empty()) {
        fdseq::Pose last{};
        for (int i = 0; i < kCrossingFrames + kAfterCutFrames; ++i) {
            const bool cut = i >= kCrossingFrames;
            const fdseq::Pose pose = cut ? fdseq::afterCutPose(last, i - kCrossingFrames)
                                         : fdseq::crossingPose(i, kCrossingFrames, width, height);
            if (!cut) last = pose;
            frames.emplace_back();
            fdseq::render(photos[cut ? 1 : 0], pose, width, height, uint32_t(i + 1), frames.back());
        }
    }
    return cache.emplace(std::make_pair(width, height), std::move(frames)).first->second;
}

// range(0) x range(1): the frame size; range(2): the cycle length. Every frame goes through a
// tracking scanner (flags 0x801) and, in the same run, through a still-mode scanner (0x800), both
// of the editors' build; counters: the mean thread CPU time per frame of each after the first
// cycle, and their ratio.
void BM_TrackSequence(benchmark::State& state) {
    const int width = int(state.range(0)), height = int(state.range(1));
    const uint32_t cycle = uint32_t(state.range(2));
    const std::vector<std::vector<uint8_t>>& frames = sequenceFrames(width, height);
    if (frames.empty()) {
        state.SkipWithError("no face bundle: the sequence needs ../shared/facedata or VM_FACEDATA");
        return;
    }
    facebench::SequenceTimes times;
    for (auto _ : state) {
        if (!facebench::runSequence(frames, width, height, cycle, times)) {
            state.SkipWithError("no scanner");
            return;
        }
    }
    const double n = double(times.measured);
    state.counters["track_ms"] = n > 0 ? times.tracking * 1000.0 / n : 0.0;
    state.counters["still_ms"] = n > 0 ? times.still * 1000.0 / n : 0.0;
    state.counters["ratio"] = times.still > 0 ? times.tracking / times.still : 0.0;
    state.counters["reported"] = n > 0 ? double(times.reported) / n : 0.0;
    state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + " NV12, cycle " + std::to_string(cycle));
}
BENCHMARK(BM_TrackSequence)
    ->Args({640, 480, 5})
    ->Args({1280, 720, 5})
    ->Args({640, 480, 1})
    ->Args({1280, 720, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// About 1, 4 and 12 MP; the large cases take one iteration each so a run stays short.
BENCHMARK(BM_DetectStill)->Args({1152, 1})->Args({1152, 3})->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_DetectStill)->Args({2304, 1})->Args({2304, 3})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_DetectStill)->Args({4000, 1})->Args({4000, 3})->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
