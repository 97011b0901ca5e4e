// Trains the face cascade pairs (upright, 30- and 45-degree frontal, small-face, half-profile,
// profile) from the face training bundle and writes a model source for tools/facemodel. See README.md for the
// one command that retrains everything.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "augment.h"
#include "boost.h"
#include "detector_eval.h"
#include "facedata.h"
#include "model.h"
#include "person_photos.h"

using namespace facetrain;

namespace {

struct Options {
    std::string data = defaultDataDir();
    std::string base = "facedetect/models/builtin.fdm";
    std::string out = "facedetect/models/trained.fdm";
    std::string pair = "all";
    // Whole photos of the training people are negative images too (clear of their faces), shrunk
    // by this factor and also mirrored; 0 leaves them out.
    double photoShrink = 3;
    std::string preview;  // PGM sheet of the first positive windows of each pair
    uint64_t seed = 1;
    int augment = 24;
    double validation = 0.2;
    double rollRange = -1;   // degrees of roll jitter; negative: the pair's default
    double shiftRange = -1;  // share of the face square; negative: the pair's default
    double scaleRange = -1;  // log of the side factor; negative: the pair's default
    // The written model's thresholds lie this share of the gap between the least and the median
    // kept positive below the least one (boosting and its bootstrapping are unchanged).
    double thresholdMargin = 0;
    std::map<std::string, double> pairMargins;  // PAIR=F overrides of the margin
    // Early margins (see integerThresholds): the first one goes into the written model, each
    // further one into OUT.e<margin>.fdm from the same training. Empty: the stage-end rule alone.
    std::vector<double> earlyMargins;
    double earlyMargin() const { return earlyMargins.empty() ? 0 : earlyMargins[0]; }
    // Pairs whose positives and negatives are windows as the scan reads them (any size between
    // the model and twice it, off the scan's grid, cells rounded as the scan rounds them).
    std::vector<std::string> scanWindowPairs;
    double gridOffset = 2.5;  // largest offset of a face from the scan's grid, in image pixels
    std::map<std::string, double> pairOffsets;  // PAIR=F overrides of the grid offset
    double offsetFor(const std::string& pair) const {
        const auto it = pairOffsets.find(pair);
        return it == pairOffsets.end() ? gridOffset : it->second;
    }
    bool scanWindows(const std::string& pair) const {
        return std::find(scanWindowPairs.begin(), scanWindowPairs.end(), pair) != scanWindowPairs.end();
    }
    double marginFor(const std::string& pair) const {
        const auto it = pairMargins.find(pair);
        return it == pairMargins.end() ? thresholdMargin : it->second;
    }
    std::map<std::string, int> pairScores;  // PAIR=N: median training score of the pair
    int scoreFor(const std::string& pair, int fallback) const {
        const auto it = pairScores.find(pair);
        return it == pairScores.end() ? fallback : it->second;
    }
    // Extra models from the same training with other margins and median scores for the pairs
    // whose windows are read as the scan reads them: OUT.m<margin>.s<score>.fdm each.
    std::vector<double> sweepMargins;
    std::vector<int> sweepScores;
    TrainConfig train;
};

[[noreturn]] void usage() {
    std::cerr << "usage: vm_facetrain [--pair all|upright|roll30|roll45|small|half|profile] [--data DIR] "
                 "[--base MODEL.fdm] "
                 "[--out MODEL.fdm]\n"
                 "                    [--seed N] [--threads N]\n"
                 "                    [--augment N] [--rect-candidates N] [--negatives N] [--keep SHARE] "
                 "[--model-keep SHARE] [--floor F] [--roll-range DEG] [--shift-range SHARE]\n"
                 "                    [--scale-range LOG] [--scan-windows PAIR,PAIR,...] [--median-score PAIR=N] [--grid-offset [PAIR=]PIXELS]\n"
                 "                    [--sweep MARGIN,MARGIN,.../SCORE,SCORE,...] [--person-photos SHRINK|0]\n"
                 "                    [--early-margin F,F,...]\n"
                 "                    [--preview SHEET] [--quiet]\n";
    std::exit(2);
}

const std::vector<std::string> kAllPairs = {"upright", "roll30", "roll45", "small", "half", "profile"};
const std::vector<std::string> kScanPairs = {"upright", "roll30", "roll45", "half", "profile"};

// "F" (every pair: empty name) or "PAIR=F", with PAIR among `pairs` and F a number in [low, high].
std::pair<std::string, double> pairNumber(const std::string& v, const std::vector<std::string>& pairs, double low,
                                          double high) {
    const size_t eq = v.find('=');
    const std::string pair = eq == std::string::npos ? "" : v.substr(0, eq);
    if (!pair.empty() && std::find(pairs.begin(), pairs.end(), pair) == pairs.end()) usage();
    const std::string number = eq == std::string::npos ? v : v.substr(eq + 1);
    char* end = nullptr;
    const double f = std::strtod(number.c_str(), &end);
    if (number.empty() || !end || *end || !(f >= low && f <= high)) usage();
    return {pair, f};
}

Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        auto number = [&]() {
            const std::string v = value();
            char* end = nullptr;
            const long long n = std::strtoll(v.c_str(), &end, 10);
            if (!end || *end || n < 0) usage();
            return n;
        };
        if (a == "--data")
            o.data = value();
        else if (a == "--base")
            o.base = value();
        else if (a == "--out")
            o.out = value();
        else if (a == "--pair") {
            o.pair = value();
            static const char* kPairs[] = {"all", "upright", "roll30", "roll45", "small", "half", "profile"};
            if (std::find(std::begin(kPairs), std::end(kPairs), o.pair) == std::end(kPairs)) usage();
        } else if (a == "--seed")
            o.seed = static_cast<uint64_t>(number());
        else if (a == "--threads")
            o.train.threads = static_cast<int>(number());
        else if (a == "--augment")
            o.augment = static_cast<int>(std::max<long long>(1, number()));
        else if (a == "--rect-candidates")
            o.train.rectCandidates = static_cast<int>(std::max<long long>(1, number()));
        else if (a == "--person-photos") {
            const std::string v = value();
            char* end = nullptr;
            const double f = std::strtod(v.c_str(), &end);
            if (v.empty() || *end || !(f == 0 || (f >= 1 && f <= 16))) usage();
            o.photoShrink = f;
        } else if (a == "--negatives")
            o.train.negatives = static_cast<int>(std::max<long long>(100, number()));
        else if (a == "--keep") {
            const double k = std::atof(value().c_str());
            if (!(k > 0.5 && k <= 1.0)) usage();
            o.train.keepPositives = k;
        } else if (a == "--threshold-margin") {
            const auto [pair, m] = pairNumber(value(), kAllPairs, 0, 2);
            (pair.empty() ? o.thresholdMargin : o.pairMargins[pair]) = m;
        } else if (a == "--early-margin") {
            std::stringstream list(value());
            for (std::string f; std::getline(list, f, ',');) {
                char* end = nullptr;
                const double m = std::strtod(f.c_str(), &end);
                if (f.empty() || *end || !(m >= 0 && m <= 8)) usage();
                o.earlyMargins.push_back(m);
            }
            if (o.earlyMargins.empty()) usage();
        } else if (a == "--floor") {
            const double f = std::atof(value().c_str());
            if (!(f < 0 && f >= -4)) usage();
            o.train.outputFloor = f;
        } else if (a == "--roll-range") {
            o.rollRange = std::atof(value().c_str());
            if (!(o.rollRange >= 0 && o.rollRange <= 20)) usage();
        } else if (a == "--shift-range") {
            o.shiftRange = std::atof(value().c_str());
            if (!(o.shiftRange >= 0 && o.shiftRange <= 0.2)) usage();
        } else if (a == "--scale-range") {
            o.scaleRange = std::atof(value().c_str());
            if (!(o.scaleRange >= 0 && o.scaleRange <= 0.3)) usage();
        } else if (a == "--scan-windows") {
            std::stringstream list(value());
            for (std::string name; std::getline(list, name, ',');) {
                if (std::find(kScanPairs.begin(), kScanPairs.end(), name) == kScanPairs.end()) usage();
                o.scanWindowPairs.push_back(name);
            }
        } else if (a == "--grid-offset") {
            const auto [pair, f] = pairNumber(value(), kScanPairs, 0, 5);
            (pair.empty() ? o.gridOffset : o.pairOffsets[pair]) = f;
        } else if (a == "--median-score") {
            const auto [pair, n] = pairNumber(value(), kAllPairs, 0, 4000);
            if (pair.empty()) usage();
            o.pairScores[pair] = static_cast<int>(n);
        } else if (a == "--sweep") {
            const std::string v = value();
            const size_t slash = v.find('/');
            if (slash == std::string::npos) usage();
            std::stringstream margins(v.substr(0, slash)), scores(v.substr(slash + 1));
            for (std::string m; std::getline(margins, m, ',');) o.sweepMargins.push_back(std::atof(m.c_str()));
            for (std::string n; std::getline(scores, n, ',');) o.sweepScores.push_back(std::atoi(n.c_str()));
            if (o.sweepMargins.empty() || o.sweepScores.empty()) usage();
        } else if (a == "--preview") {
            o.preview = value();
        } else if (a == "--quiet")
            o.train.verbose = false;
        else
            usage();
    }
    o.train.seed = o.seed;
    return o;
}

double iou(double ax, double ay, double as, double bx, double by, double bs) {
    const double w = std::max(0.0, std::min(ax + as, bx + bs) - std::max(ax, bx));
    const double h = std::max(0.0, std::min(ay + as, by + bs) - std::max(ay, by));
    const double inter = w * h;
    return inter / (as * as + bs * bs - inter);
}

// The detector's two tests of a window: the variant-0 gate, then variant 1; its score or -1.
int windowScore(const BuiltCascade* pair, const vmfd::WindowContext& c) {
    if (vmfd::runCascade(c, pair[0].model()) < 0) return -1;
    return vmfd::runCascade(c, pair[1].model());
}

struct Figures {
    size_t faces = 0, found03 = 0, found05 = 0;
    double megapixels = 0;
    size_t falseHits = 0;
    std::vector<int> scores;  // best window score of each found face
};

// Window-level figures: every window of side 40 to 84 crop pixels over each face's aligned
// crop (face square 18..78), with the evaluator table tables[k] of face k (the mirror table
// measures a face of the other facing as the detector's negative view does); face-free
// windows count when any of tables passes them.
Figures measureModel(const BuiltCascade* pair, int P, const std::vector<FaceSample>& faces,
                     const std::vector<size_t>& faceIdx, const std::vector<int>& tables,
                     const std::vector<GreyImage>& negatives, const std::vector<size_t>& negIdx,
                     int threads) {
    Figures f;
    std::vector<double> best(faceIdx.size(), 0.0);
    std::vector<int> bestScore(faceIdx.size(), -1);
    std::vector<int> distinct(tables.begin(), tables.end());
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    if (distinct.empty()) distinct.push_back(vmfd::kIdentity);
    parallelFor(faceIdx.size(), threads, [&](size_t k, int) {
        const FaceSample& face = faces[faceIdx[k]];
        GreyImage crop;
        crop.width = crop.height = kAlignedSide;
        crop.pixels = face.aligned;
        scanImage(
            crop, 1.1, 1, 0,
            [&](const ScanWindow& w) {
                vmfd::WindowContext c = w.context;
                c.evaluators = &vmfd::kEvaluatorTables[tables[k]];
                const int score = windowScore(pair, c);
                if (score >= 0) {
                    best[k] = std::max(best[k], iou(w.x, w.y, w.side, 18, 18, 60));
                    bestScore[k] = std::max(bestScore[k], score);
                }
                return true;
            },
            40.0 / P, 84.0 / P, P);
    });
    f.faces = faceIdx.size();
    for (size_t k = 0; k < best.size(); ++k) {
        f.found03 += best[k] >= 0.3;
        f.found05 += best[k] >= 0.5;
        if (bestScore[k] >= 0) f.scores.push_back(bestScore[k]);
    }
    std::sort(f.scores.begin(), f.scores.end());
    std::vector<size_t> hits(negIdx.size(), 0);
    parallelFor(negIdx.size(), threads, [&](size_t k, int) {
        scanImage(
            negatives[negIdx[k]], 1.2, 1, 0,
            [&](const ScanWindow& w) {
                bool any = false;
                for (int t : distinct) {
                    vmfd::WindowContext c = w.context;
                    c.evaluators = &vmfd::kEvaluatorTables[t];
                    any = any || windowScore(pair, c) >= 0;
                }
                hits[k] += any;
                return true;
            },
            1.0, 1e9, P);
    });
    for (size_t k = 0; k < negIdx.size(); ++k) {
        f.falseHits += hits[k];
        f.megapixels += double(negatives[negIdx[k]].width) * negatives[negIdx[k]].height / 1e6;
    }
    return f;
}

void printFigures(const char* label, const Figures& f) {
    std::printf(
        "%s: recall %.3f at IoU>=0.3 (%zu/%zu), %.3f at IoU>=0.5; %zu false windows in %.2f MP = %.1f per "
        "MP\n",
        label, f.faces ? double(f.found03) / f.faces : 0.0, f.found03, f.faces,
        f.faces ? double(f.found05) / f.faces : 0.0, f.falseHits, f.megapixels,
        f.megapixels > 0 ? f.falseHits / f.megapixels : 0.0);
    if (!f.scores.empty())
        std::printf("  best window score of found faces: median %d, 10th percentile %d\n",
                    f.scores[f.scores.size() / 2], f.scores[f.scores.size() / 10]);
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DataError("cannot read " + path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Eight windows a row, as a binary PGM.
void writePreview(const std::string& path, const std::vector<uint8_t>& patches) {
    const size_t count = patches.size() / (kWindow * kWindow);
    const size_t rows = (count + 7) / 8;
    std::vector<uint8_t> image(rows * kWindow * 8 * kWindow, 0);
    for (size_t k = 0; k < count; ++k)
        for (int y = 0; y < kWindow; ++y)
            for (int x = 0; x < kWindow; ++x)
                image[((k / 8) * kWindow + size_t(y)) * 8 * kWindow + (k % 8) * kWindow + size_t(x)] =
                    patches[k * kWindow * kWindow + size_t(y) * kWindow + size_t(x)];
    std::ostringstream o;
    o << "P5\n" << 8 * kWindow << ' ' << rows * kWindow << "\n255\n";
    o.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    writeFileAtomically(path, o.str());
}

enum class PairKind { Frontal, Small, Half, Profile };

struct PairJob {
    std::string name, prefix;
    PairKind kind;
    int roll;  // native roll of the frontal pairs
    IntPair pair;
    std::vector<IntPair> sweep;  // one per sweep margin and score, margins outer
    std::vector<IntPair> early;  // one per further early margin
};

// Augmentation per pair. The frontal pairs stand 30 degrees apart at most, and a face between
// two of them is tested with the nearer one, so they learn rolls up to 10 degrees off their
// own. The detector's still-image grid steps every window size by 5 pixels before it searches
// densely around a hit, a third of a 14-pixel window, so the small-face pair learns shifts of
// up to a fifth of the face and wider scale changes. The options override every pair.
AugmentRange augmentRangeFor(PairKind kind, const Options& o) {
    AugmentRange range;
    if (kind == PairKind::Frontal || kind == PairKind::Small) range.roll = 10.0;
    if (kind == PairKind::Small) {
        range.shift = 0.20;
        range.scale = 0.12;
    }
    if (o.rollRange >= 0) range.roll = o.rollRange;
    if (o.shiftRange >= 0) range.shift = o.shiftRange;
    if (o.scaleRange >= 0) range.scale = o.scaleRange;
    return range;
}

// The scales at which windows are read as the scan reads them, one octave of them (the
// pyramid of halvings supplies the others): about the scan's own step between sizes.
std::vector<int32_t> scanLikeScales() {
    std::vector<int32_t> out;
    for (int k = 0; k < 6; ++k) out.push_back(static_cast<int32_t>(std::lround(1024.0 * std::pow(2.0, k / 6.0))));
    return out;
}

// Where the scan meets a face: a scale anywhere in the octave above the model (log-uniform),
// and the face centre off the window centre by up to half the still-image grid step of 5
// pixels. That step is in image pixels, so on the pyramid's level L (faces of 2^L times the
// window) it is 2^-L window pixels: half the windows are taken at level 0, a third at level 1,
// the rest at level 2.
void placeOnScanGrid(Rng& rng, PatchSpec& spec, double gridOffset) {
    const double frac = std::exp(rng.uniform(0.0, std::log(2.0)));
    spec.scanScale = std::clamp(static_cast<int32_t>(std::lround(1024.0 * frac)), 1024, 2047);
    const double u = rng.uniform();
    const int level = u < 0.5 ? 0 : u < 0.83 ? 1 : 2;
    const double halfStep = gridOffset / double(1 << level);
    const double side = scanSide(spec.scanScale, spec.side);
    spec.offsetX = rng.uniform(-halfStep, halfStep) / side;
    spec.offsetY = rng.uniform(-halfStep, halfStep) / side;
}

// Median training face score the small-face pair is scaled to. The upright pair's augmented
// training faces score a median of about 170, its plain ones about 290; the small-face pair is
// set higher because its windows are confirmed on a coarser grid (fewer neighbours hit), and
// the held-out face-free images still give no false faces with it.
constexpr int32_t kSmallMedianScore = 300;

// Which records a pair trains and is measured on.
bool servesView(PairKind kind, const FaceSample& f) {
    switch (kind) {
        case PairKind::Frontal:
        case PairKind::Small:
            return f.head.viewBin == kViewFrontal;
        case PairKind::Half:
            return f.head.viewBin == kViewHalfProfile && f.head.facing != 0;
        case PairKind::Profile:
            return f.head.viewBin == kViewProfile && f.head.facing != 0;
    }
    return false;
}

// The half-profile and profile pairs serve the positive views, whose evaluator table at roll
// 0 is the identity; the negative views read the same pair through the mirror table. The
// detector's view test calls a face whose nose points to the image's left positive (facing
// 1), so that facing is trained as it stands and the other one is mirrored into it.
constexpr uint8_t kTrainedFacing = 1;
bool mirroredIntoTrainedFacing(const FaceSample& f) {
    return f.head.facing != 0 && f.head.facing != kTrainedFacing;
}

// A held-out frontal face scaled so that its face square spans side pixels, centred on a
// 128 x 128 canvas (beyond the size where the scan scales up small frames' scores) whose margin mirrors the
// crop about its edges (the small-face measurements). Index into 0..n-1, mirrored about the ends as often as
// needed.
int reflect(int i, int n) {
    if (n <= 1) return 0;
    const int period = 2 * n;
    i %= period;
    if (i < 0) i += period;
    return i < n ? i : period - 1 - i;
}

EvalFace smallFace(const FaceSample& face, int side) {
    constexpr int kCanvas = 128;
    const double f = side / 80.0;  // face square side in the unaligned crop
    GreyImage src;
    src.width = src.height = kUnalignedSide;
    src.pixels = face.unaligned;
    const GreyImage small = shrink(src, 1.0 / f);
    EvalFace e;
    e.image.width = e.image.height = kCanvas;
    e.image.pixels.resize(kCanvas * kCanvas);
    const int off = (kCanvas - small.width) / 2;
    for (int y = 0; y < kCanvas; ++y)
        for (int x = 0; x < kCanvas; ++x)
            e.image.pixels[size_t(y) * kCanvas + x] =
                small.at(reflect(x - off, small.width), reflect(y - off, small.height));
    e.x = e.y = off + 24.0 * small.width / kUnalignedSide;
    e.side = 80.0 * small.width / kUnalignedSide;
    return e;
}

// The unaligned crops turned by roll degrees about their centre.
std::vector<EvalFace> rolledFaces(const std::vector<FaceSample>& faces, const std::vector<size_t>& idx,
                                  int roll) {
    std::vector<EvalFace> out = unalignedFaces(faces, idx);
    if (roll != 0)
        for (EvalFace& e : out) e.image.pixels = rollSquare(e.image.pixels, kUnalignedSide, roll);
    return out;
}

void printDetector(const char* label, const DetectorFigures& d) {
    std::printf(
        "whole detector, %s: recall %.3f at IoU>=0.3 (%zu/%zu); %zu false faces in %.2f MP = %.3f per MP\n",
        label, d.faces ? double(d.found) / d.faces : 0.0, d.found, d.faces, d.falseHits, d.megapixels,
        d.megapixels > 0 ? d.falseHits / d.megapixels : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    try {
        std::vector<FaceSample> faces = readFaceBin(o.data + "/faces.bin");
        attachPersons(faces, o.data + "/faces.tsv");
        const std::vector<GreyImage> negatives = readNegatives(o.data + "/negatives.bin");

        std::vector<std::string> persons;
        for (const auto& f : faces) persons.push_back(f.person);
        const Split people = splitByPerson(persons, o.validation, o.seed);
        const Split images = splitIndices(negatives.size(), o.validation, o.seed);
        std::fprintf(stderr, "faces: %zu for training, %zu held out; face-free images: %zu / %zu\n",
                     people.train.size(), people.validation.size(), images.train.size(),
                     images.validation.size());

        std::vector<GreyImage> trainImages;
        for (size_t i : images.train) trainImages.push_back(negatives[i]);
        if (o.photoShrink > 0) {
            // Only the training side's people: photos of held-out people stay for validation.
            std::set<std::string> trainPeople;
            for (size_t i : people.train) trainPeople.insert(persons[i]);
            std::vector<GreyImage> photos =
                readPersonPhotos(o.data, trainPeople, o.photoShrink, true, uint32_t(negatives.size()));
            double mp = 0;
            for (const GreyImage& g : photos) mp += g.width * double(g.height) / 1e6;
            std::fprintf(stderr, "photos of training people as negatives: %zu images (mirrors included), %.1f MP\n",
                         photos.size(), mp);
            for (GreyImage& g : photos) trainImages.push_back(std::move(g));
        }
        const int threads = threadCount(o.train.threads);

        // The rolled pairs are native at 330 and 315 degrees.
        std::vector<PairJob> jobs;
        const PairJob all[] = {
            {"upright", "tu", PairKind::Frontal, 0, {}, {}, {}},
            {"roll30", "t30", PairKind::Frontal, -30, {}, {}, {}},
            {"roll45", "t45", PairKind::Frontal, -45, {}, {}, {}},
            {"small", "ts", PairKind::Small, 0, {}, {}, {}},
            {"half", "th", PairKind::Half, 0, {}, {}, {}},
            {"profile", "tp", PairKind::Profile, 0, {}, {}, {}}};
        for (const PairJob& j : all)
            if (o.pair == "all" || o.pair == j.name) jobs.push_back(j);
        auto subset = [&](const std::vector<size_t>& from, PairKind kind) {
            std::vector<size_t> out;
            for (size_t i : from)
                if (servesView(kind, faces[i])) out.push_back(i);
            return out;
        };
        for (PairJob& job : jobs) {
            Rng rng(o.seed ^ 0xA5A5A5A5u);
            const std::vector<size_t> trainFaces = subset(people.train, job.kind);
            TrainConfig config = o.train;
            PatchSpec spec;
            spec.faceRoll = job.roll;
            if (job.kind == PairKind::Small) config.window = spec.side = kSmallWindow;
            // The fixed first rows belong to the frontal 22-pixel pairs.
            config.forceFirst = job.kind == PairKind::Frontal;
            const bool facingBound = job.kind == PairKind::Half || job.kind == PairKind::Profile;
            spec.randomMirror = !facingBound;
            std::vector<Window> positives;
            std::vector<uint8_t> sheet;
            const AugmentRange range = augmentRangeFor(job.kind, o);
            const bool scanLike = o.scanWindows(job.name);
            if (scanLike) config.negativeScales = scanLikeScales();
            std::vector<uint8_t> patch;
            for (size_t i : trainFaces) {
                const bool otherFacing = facingBound && mirroredIntoTrainedFacing(faces[i]);
                for (int k = 0; k < o.augment; ++k) {
                    // The detector reads the other facing through the mirror table; windows as
                    // the scan reads them keep that face as it is and read it the same way.
                    spec.mirror = otherFacing && !scanLike;
                    const int table = otherFacing && scanLike ? vmfd::kMirrorLeftRight : vmfd::kIdentity;
                    spec.scanScale = 0;
                    spec.offsetX = spec.offsetY = 0;
                    if (scanLike && k > 0) placeOnScanGrid(rng, spec, o.offsetFor(job.name));
                    patch.assign(size_t(spec.patchSide()) * size_t(spec.patchSide()), 0);
                    positivePatch(faces[i], rng, range, k == 0, patch.data(), spec);
                    Window w = spec.scanScale > 0 ? makeScanWindow(patch.data(), spec.side, spec.scanScale, table)
                                                  : makeWindow(patch.data(), spec.side);
                    w.table = table;
                    if (w.contrast >= 0) positives.push_back(w);
                    // The sheet holds 22-pixel cells: smaller windows sit in their corner, larger
                    // ones show their top-left corner.
                    if (sheet.size() < 64 * size_t(kWindow * kWindow)) {
                        std::vector<uint8_t> cell(kWindow * kWindow, 0);
                        const int n = spec.patchSide(), shown = std::min(n, kWindow);
                        for (int y = 0; y < shown; ++y)
                            std::copy_n(patch.data() + y * n, shown, cell.data() + y * kWindow);
                        sheet.insert(sheet.end(), cell.begin(), cell.end());
                    }
                }
            }
            if (!o.preview.empty()) writePreview(o.preview + "." + job.name + ".pgm", sheet);
            std::fprintf(stderr, "%s: %zu positive windows of %d pixels from %zu faces\n", job.name.c_str(),
                         positives.size(), spec.side, trainFaces.size());
            const TrainResult trained = trainCascade(positives, trainImages, config);
            // The fixed rows bind the upright cascade; the other pairs take the same values, so
            // their scores share one scale.
            FixedRows rows;
            // The detector confirms a hit by the summed scores of its neighbourhood against about
            // the same threshold at every size, but a 14-pixel window holds less evidence than a
            // 22-pixel one and its sums reach less far past the bias; its score scale makes up
            // for that.
            rows.medianScore = o.scoreFor(job.name, job.kind == PairKind::Small ? kSmallMedianScore : 0);
            rows.pinFirstVariant = job.name == "upright";
            job.pair = makeIntegerPair(trained, config.keepPositives, rows, o.marginFor(job.name), o.earlyMargin());
            for (size_t e = 1; e < o.earlyMargins.size(); ++e)
                job.early.push_back(
                    makeIntegerPair(trained, config.keepPositives, rows, o.marginFor(job.name), o.earlyMargins[e]));
            if (scanLike)
                for (double m : o.sweepMargins)
                    for (int score : o.sweepScores) {
                        FixedRows r = rows;
                        r.medianScore = score;
                        job.sweep.push_back(makeIntegerPair(trained, config.keepPositives, r, m, o.earlyMargin()));
                    }
            if (job.pair.outputs.empty())
                throw DataError(job.name + ": no output scale meets the fixed rows");
            std::fprintf(stderr,
                         "%s: integer outputs %.1f units per unit of boosted output; score scale %d, median "
                         "training face score %d\n",
                         job.name.c_str(), job.pair.outputScale, job.pair.variant[0].scoreScale,
                         medianPositiveScore(job.pair, trained, 0));
        }

        std::string text = readText(o.base);
        // The base's own heading describes the base, not the result.
        while (text.rfind("#", 0) == 0 || text.rfind("\n", 0) == 0) {
            const size_t end = text.find('\n');
            text.erase(0, end == std::string::npos ? text.size() : end + 1);
        }
        std::ostringstream header;
        header << "# Trained by tools/facetrain (seed " << o.seed << ", pairs:";
        for (const PairJob& job : jobs) header << ' ' << job.name;
        header << "); the other cascades are taken over from " << o.base << ".\n";
        {
            std::ostringstream margins;
            for (const PairJob& job : jobs)
                if (o.marginFor(job.name) > 0) margins << ' ' << job.name << ' ' << o.marginFor(job.name);
            if (!margins.str().empty()) header << "# Threshold margins:" << margins.str() << ".\n";
        }
        const std::string headerBase = header.str();
        auto earlyNote = [](double m) {
            std::ostringstream n;
            if (m > 0) n << "# Early margin " << m << " on the first test.\n";
            return n.str();
        };
        header << earlyNote(o.earlyMargin()) << '\n';
        const std::string base = text;
        for (const PairJob& job : jobs) text = replacePair(text, job.pair, job.name, job.prefix, "");
        writeFileAtomically(o.out, header.str() + dropUnusedOutputs(text));
        std::fprintf(stderr, "wrote %s\n", o.out.c_str());
        for (size_t e = 1; e < o.earlyMargins.size(); ++e) {
            std::string other = base;
            for (const PairJob& job : jobs) {
                if (job.early[e - 1].outputs.empty()) throw DataError(job.name + ": no output scale meets the fixed rows");
                other = replacePair(other, job.early[e - 1], job.name, job.prefix, "");
            }
            std::ostringstream name;
            name << o.out << ".e" << o.earlyMargins[e] << ".fdm";
            writeFileAtomically(name.str(),
                                headerBase + earlyNote(o.earlyMargins[e]) + "\n" + dropUnusedOutputs(other));
            std::fprintf(stderr, "wrote %s\n", name.str().c_str());
        }
        for (size_t m = 0; m < o.sweepMargins.size(); ++m)
            for (size_t k = 0; k < o.sweepScores.size(); ++k) {
                std::string swept = base;
                for (const PairJob& job : jobs) {
                    const size_t at = m * o.sweepScores.size() + k;
                    const IntPair& pair = at < job.sweep.size() ? job.sweep[at] : job.pair;
                    if (pair.outputs.empty()) throw DataError(job.name + ": no output scale meets the fixed rows");
                    swept = replacePair(swept, pair, job.name, job.prefix, "");
                }
                std::ostringstream name;
                name << o.out << ".m" << o.sweepMargins[m] << ".s" << o.sweepScores[k] << ".fdm";
                std::ostringstream note;
                note << header.str() << "# Sweep: margin " << o.sweepMargins[m] << ", median score "
                     << o.sweepScores[k] << " on the pairs read as the scan reads them.\n\n";
                writeFileAtomically(name.str(), note.str() + dropUnusedOutputs(swept));
                std::fprintf(stderr, "wrote %s\n", name.str().c_str());
            }

        // Figures on the held-out people and face-free images (and, for the window level, the
        // training ones beside them).
        DetectorModel everything;
        for (const PairJob& job : jobs) {
            if (job.kind == PairKind::Frontal) everything.frontal.emplace_back(&job.pair, job.roll);
            if (job.kind == PairKind::Small) everything.small = &job.pair;
            if (job.kind == PairKind::Half) everything.half = &job.pair;
            if (job.kind == PairKind::Profile) everything.profile = &job.pair;
        }
        ScanSettings oneRoll;
        for (const PairJob& job : jobs) {
            const std::vector<size_t> heldOut = subset(people.validation, job.kind),
                                      trainFaces = subset(people.train, job.kind);
            const BuiltCascade built[2] = {BuiltCascade(job.pair, 0), BuiltCascade(job.pair, 1)};
            const int P = job.pair.window;
            std::vector<FaceSample> shown;
            const std::vector<FaceSample>* source = &faces;
            if (job.roll != 0) {
                shown = faces;
                for (auto& f : shown) {
                    f.aligned = rollSquare(f.aligned, kAlignedSide, job.roll);
                    f.unaligned = rollSquare(f.unaligned, kUnalignedSide, job.roll);
                }
                source = &shown;
            }
            auto tablesFor = [&](const std::vector<size_t>& idx) {
                std::vector<int> t;
                for (size_t i : idx)
                    t.push_back(mirroredIntoTrainedFacing(faces[i]) ? vmfd::kMirrorLeftRight
                                                                    : vmfd::kIdentity);
                return t;
            };
            std::printf("%s pair (%d-pixel windows), faces at roll %d\n", job.name.c_str(), P, job.roll);
            printFigures("windows, held-out people / held-out face-free images",
                         measureModel(built, P, *source, heldOut, tablesFor(heldOut), negatives,
                                      images.validation, threads));
            printFigures("windows, training people / training face-free images",
                         measureModel(built, P, *source, trainFaces, tablesFor(trainFaces), negatives,
                                      images.train, threads));
            DetectorModel model;
            oneRoll.angles = {static_cast<int16_t>(job.roll)};
            std::vector<EvalFace> shownFaces;
            switch (job.kind) {
                case PairKind::Frontal:
                    model.frontal = everything.frontal;
                    shownFaces = unalignedFaces(*source, heldOut);
                    break;
                case PairKind::Small:
                    model.small = &job.pair;
                    for (size_t k = 0; k < heldOut.size(); ++k)
                        shownFaces.push_back(smallFace(faces[heldOut[k]], 14 + static_cast<int>(k % 7)));
                    break;
                case PairKind::Half:
                case PairKind::Profile:
                    (job.kind == PairKind::Half ? model.half : model.profile) = &job.pair;
                    shownFaces = unalignedFaces(faces, heldOut);
                    break;
            }
            printDetector(job.kind == PairKind::Small ? "held-out, faces of 14-20 pixels" : "held-out",
                          detectorFigures(model, oneRoll, shownFaces, negatives, images.validation, threads));
            if (job.kind == PairKind::Half || job.kind == PairKind::Profile)
                for (uint8_t facing : {uint8_t(1), uint8_t(2)}) {
                    std::vector<size_t> side;
                    for (size_t i : heldOut)
                        if (faces[i].head.facing == facing) side.push_back(i);
                    printDetector(
                        facing == 1 ? "held-out, nose to the left (trained facing)"
                                    : "held-out, nose to the right (mirror table)",
                        detectorFigures(model, oneRoll, unalignedFaces(faces, side), negatives, {}, threads));
                }
            std::fflush(stdout);
        }

        // Rolled frontal faces, found by the whole detector with the frontal pairs: once
        // searching the face's own roll only, once with the scanner's default roll list.
        if (everything.frontal.size() == 3) {
            const std::vector<size_t> heldOut = subset(people.validation, PairKind::Frontal);
            DetectorModel frontalOnly;
            frontalOnly.frontal = everything.frontal;
            std::printf("frontal pairs, held-out faces by roll (whole detector)\n");
            for (int roll : {-45, -30, 0, 30, 45}) {
                const std::vector<EvalFace> shownFaces = rolledFaces(faces, heldOut, roll);
                ScanSettings own;
                own.angles = {static_cast<int16_t>(roll)};
                ScanSettings defaults;
                defaults.angles = {0, 90, -90, 45, -45};
                const DetectorFigures a =
                    detectorFigures(frontalOnly, own, shownFaces, negatives, {}, threads);
                const DetectorFigures b =
                    detectorFigures(frontalOnly, defaults, shownFaces, negatives, {}, threads);
                std::printf(
                    "  roll %3d: recall %.3f (%zu/%zu) searching roll %d only, %.3f (%zu/%zu) with the "
                    "default angles 0, 90, -90, 45, -45\n",
                    roll, double(a.found) / std::max<size_t>(a.faces, 1), a.found, a.faces, roll,
                    double(b.found) / std::max<size_t>(b.faces, 1), b.found, b.faces);
            }
        }
        // Everything together, as the detector ships it (default roll list, all views).
        if (jobs.size() == std::size(all)) {
            ScanSettings defaults;
            defaults.angles = {0, 90, -90, 45, -45};
            std::printf("all pairs together, default angles 0, 90, -90, 45, -45\n");
            for (PairKind kind : {PairKind::Frontal, PairKind::Half, PairKind::Profile}) {
                const std::vector<size_t> heldOut = subset(people.validation, kind);
                const char* label = kind == PairKind::Frontal ? "held-out frontal"
                                    : kind == PairKind::Half  ? "held-out half-profile"
                                                              : "held-out profile";
                printDetector(
                    label,
                    detectorFigures(everything, defaults, unalignedFaces(faces, heldOut), negatives,
                                    kind == PairKind::Frontal ? images.validation : std::vector<size_t>{},
                                    threads));
            }
        }
    } catch (const DataError& e) {
        std::cerr << "vm_facetrain: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
