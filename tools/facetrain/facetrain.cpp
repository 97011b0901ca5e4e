// Trains the upright frontal cascade pair from the face training bundle and writes a model
// source for tools/facemodel. See README.md for the one command that retrains everything.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "augment.h"
#include "boost.h"
#include "detector_eval.h"
#include "facedata.h"
#include "model.h"

using namespace facetrain;

namespace {

struct Options {
    std::string data = "/work/shared/facedata";
    std::string base = "facedetect/models/builtin.fdm";
    std::string out = "facedetect/models/trained.fdm";
    std::string pair = "all";
    std::string preview;  // PGM sheet of the first positive windows of each pair
    uint64_t seed = 1;
    int augment = 24;
    double validation = 0.2;
    TrainConfig train;
};

[[noreturn]] void usage() {
    std::cerr << "usage: vm_facetrain [--pair all|upright|roll30|roll45] [--data DIR] [--base MODEL.fdm] "
                 "[--out MODEL.fdm]\n"
                 "                    [--seed N] [--threads N]\n"
                 "                    [--augment N] [--rect-candidates N] [--negatives N] [--keep SHARE] "
                 "[--floor F] [--preview SHEET] [--quiet]\n";
    std::exit(2);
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
            if (o.pair != "all" && o.pair != "upright" && o.pair != "roll30" && o.pair != "roll45") usage();
        } else if (a == "--seed")
            o.seed = static_cast<uint64_t>(number());
        else if (a == "--threads")
            o.train.threads = static_cast<int>(number());
        else if (a == "--augment")
            o.augment = static_cast<int>(std::max<long long>(1, number()));
        else if (a == "--rect-candidates")
            o.train.rectCandidates = static_cast<int>(std::max<long long>(1, number()));
        else if (a == "--negatives")
            o.train.negatives = static_cast<int>(std::max<long long>(100, number()));
        else if (a == "--keep") {
            const double k = std::atof(value().c_str());
            if (!(k > 0.5 && k <= 1.0)) usage();
            o.train.keepPositives = k;
        } else if (a == "--floor") {
            const double f = std::atof(value().c_str());
            if (!(f < 0 && f >= -4)) usage();
            o.train.outputFloor = f;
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

Figures measureModel(const BuiltCascade* pair, const std::vector<FaceSample>& faces,
                     const std::vector<size_t>& faceIdx, const std::vector<GreyImage>& negatives,
                     const std::vector<size_t>& negIdx, int threads) {
    Figures f;
    std::vector<double> best(faceIdx.size(), 0.0);
    std::vector<int> bestScore(faceIdx.size(), -1);
    parallelFor(faceIdx.size(), threads, [&](size_t k, int) {
        const FaceSample& face = faces[faceIdx[k]];
        GreyImage crop;
        crop.width = crop.height = kAlignedSide;
        crop.pixels = face.aligned;
        // Window sides of about 40 to 84 crop pixels around the 60-pixel face square.
        scanImage(
            crop, 1.1, 1, 0,
            [&](const ScanWindow& w) {
                const int score = windowScore(pair, w.context);
                if (score >= 0) {
                    best[k] = std::max(best[k], iou(w.x, w.y, w.side, 18, 18, 60));
                    bestScore[k] = std::max(bestScore[k], score);
                }
                return true;
            },
            40.0 / kWindow, 84.0 / kWindow);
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
        scanImage(negatives[negIdx[k]], 1.2, 1, 0, [&](const ScanWindow& w) {
            hits[k] += windowScore(pair, w.context) >= 0;
            return true;
        });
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
        std::vector<size_t> trainFaces, validationFaces;
        for (size_t i : people.train)
            if (faces[i].head.viewBin == kViewFrontal) trainFaces.push_back(i);
        for (size_t i : people.validation)
            if (faces[i].head.viewBin == kViewFrontal) validationFaces.push_back(i);
        std::fprintf(stderr, "frontal faces: %zu for training, %zu held out; face-free images: %zu / %zu\n",
                     trainFaces.size(), validationFaces.size(), images.train.size(),
                     images.validation.size());

        std::vector<GreyImage> trainImages;
        for (size_t i : images.train) trainImages.push_back(negatives[i]);
        const int threads = threadCount(o.train.threads);

        // The rolled pairs are native at 330 and 315 degrees.
        struct PairJob {
            std::string name, prefix;
            int roll;
            IntPair pair;
        };
        std::vector<PairJob> jobs;
        for (const char* name : {"upright", "roll30", "roll45"})
            if (o.pair == "all" || o.pair == name) {
                const std::string n = name;
                jobs.push_back({n, n == "roll30" ? "t30" : (n == "roll45" ? "t45" : "tu"),
                                n == "roll30" ? -30 : (n == "roll45" ? -45 : 0), IntPair{}});
            }
        for (PairJob& job : jobs) {
            Rng rng(o.seed ^ 0xA5A5A5A5u);
            std::vector<Window> positives;
            std::vector<uint8_t> sheet;
            const AugmentRange range;
            uint8_t patch[kWindow * kWindow];
            for (size_t i : trainFaces)
                for (int k = 0; k < o.augment; ++k) {
                    positivePatch(faces[i], rng, range, k == 0, patch, job.roll);
                    Window w = makeWindow(patch);
                    if (w.contrast >= 0) positives.push_back(w);
                    if (sheet.size() < 64 * sizeof patch)
                        sheet.insert(sheet.end(), patch, patch + sizeof patch);
                }
            if (!o.preview.empty()) writePreview(o.preview + "." + job.name + ".pgm", sheet);
            std::fprintf(stderr, "%s: %zu positive windows\n", job.name.c_str(), positives.size());
            const TrainResult trained = trainCascade(positives, trainImages, o.train);
            // The fixed rows bind the upright cascade; the rolled ones take the same values.
            job.pair = makeIntegerPair(trained, o.train.keepPositives, FixedRows{});
            if (job.pair.outputs.empty())
                throw DataError(job.name + ": no output scale meets the fixed rows");
            std::fprintf(stderr, "%s: integer outputs %.1f units per unit of boosted output\n",
                         job.name.c_str(), job.pair.outputScale);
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
        header << "); the other cascades are taken over from " << o.base << ".\n\n";
        for (const PairJob& job : jobs) text = replacePair(text, job.pair, job.name, job.prefix, "");
        writeFileAtomically(o.out, header.str() + text);
        std::fprintf(stderr, "wrote %s\n", o.out.c_str());

        std::vector<std::pair<const IntPair*, int>> model;
        for (const PairJob& job : jobs) model.emplace_back(&job.pair, job.roll);
        for (const PairJob& job : jobs) {
            std::vector<FaceSample> shown = faces;
            if (job.roll != 0)
                for (auto& f : shown) {
                    f.aligned = rollSquare(f.aligned, kAlignedSide, job.roll);
                    f.unaligned = rollSquare(f.unaligned, kUnalignedSide, job.roll);
                }
            const BuiltCascade built[2] = {BuiltCascade(job.pair, 0), BuiltCascade(job.pair, 1)};
            std::printf("%s pair, faces at roll %d\n", job.name.c_str(), job.roll);
            printFigures("windows, held-out people / held-out face-free images",
                         measureModel(built, shown, validationFaces, negatives, images.validation, threads));
            printFigures("windows, training people / training face-free images",
                         measureModel(built, shown, trainFaces, negatives, images.train, threads));
            for (int set = 0; set < 2; ++set) {
                const DetectorFigures d = set == 0 ? detectorFigures(model, job.roll, shown, validationFaces,
                                                                     negatives, images.validation, threads)
                                                   : detectorFigures(model, job.roll, shown, trainFaces,
                                                                     negatives, images.train, threads);
                std::printf(
                    "whole detector, %s: recall %.3f at IoU>=0.3 (%zu/%zu); %zu false faces in %.2f MP = "
                    "%.2f per MP\n",
                    set == 0 ? "held-out" : "training", d.faces ? double(d.found) / d.faces : 0.0, d.found,
                    d.faces, d.falseHits, d.megapixels, d.megapixels > 0 ? d.falseHits / d.megapixels : 0.0);
            }
            std::fflush(stdout);
        }
    } catch (const DataError& e) {
        std::cerr << "vm_facetrain: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
