// Landmark locator trainer.
//
//   vm_locatortrain [--data DIR] [--seed N] [--threads N] [--out PACK] [--source FILE.inc]
//                   [--perturb N] [--ridge F] [--classes LABELS.tsv] [--sheet FILE.png]
//       trains every table from the bundle's training people, measures the pack on the held-out
//       people and writes it (and, with --source, the compiled-in tables) through the table
//       generator.
//   vm_locatortrain --measure PACK [--data DIR] [--threads N] [--sheet FILE.png]
//       the figures of a written pack beside the baseline and the neutral pack.
//   vm_locatortrain --classes LABELS.tsv --class-only [--data DIR]
//       boosts a face-slot scorer pair from a label file (face id, class 0/1) and prints its
//       held-out accuracy, without touching a pack.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "class_tables.h"
#include "evaluate.h"
#include "fitpath.h"
#include "locator_pack.h"
#include "train.h"

#ifdef VM_LOCATORTRAIN_PNG
#include <png.h>
#endif

using namespace loctrain;

namespace {

// Empty strings mean "not asked for": a non-empty `measure` selects the measuring run, a non-empty
// `from` starts from a written pack instead of training from nothing, and `sheet` and `source`
// switch on their extra outputs. `train` is used outside training too: its seed decides the split
// of people and its thread count serves every evaluation.
struct Options {
    std::string data = facetrain::defaultDataDir();
    // A run without --out replaces the pack in the source tree under VM_LOCATORTRAIN_ROOT.
    std::string out = std::string(VM_LOCATORTRAIN_ROOT) + "/retouchkit/locator/tables/locator.pack";
    std::string source;
    std::string measure;
    std::string sheet;
    std::string classes;
    std::string from;
    bool classOnly = false;
    TrainOptions train;
};

// Returns the exit status 2 so that callers can write `return usage()`. A run that fails later, on
// data or files, ends with 1 instead.
int usage() {
    std::cerr << "usage: vm_locatortrain [--data DIR] [--seed N] [--threads N] [--out PACK] [--source FILE.inc]\n"
                 "                       [--perturb N] [--ridge F] [--classes LABELS.tsv] [--sheet FILE.png]\n"
                 "       vm_locatortrain --measure PACK [--data DIR] [--threads N] [--sheet FILE.png]\n"
                 "       vm_locatortrain --classes LABELS.tsv --class-only [--data DIR] [--threads N]\n";
    return 2;
}

// Writes to a neighbouring .tmp file and renames it over the target, so a write that fails halfway
// leaves the previous pack as it was. Failures surface as PackError, which main turns into exit
// status 1.
void writeFile(const std::string& path, const std::string& text) {
    const std::string temporary = path + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary);
        out << text;
        // The text may still sit in the stream's buffer after <<, so an error such as a full disk
        // may show only once it is flushed. The inner block then closes the file before the
        // rename.
        if (!out.flush()) throw locpack::PackError("cannot write " + temporary);
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw locpack::PackError("cannot write " + path);
    }
}

// Sheet of held-out crops: labelled points as green dots, fitted points as red crosses.
bool writeSheet(const std::string& path, const std::vector<EvalItem>& items, const std::vector<FitResult>& fits,
                const JawShares& shares) {
#ifdef VM_LOCATORTRAIN_PNG
    // At most 48 crops go on the sheet, eight to a row: 10 items give (10 + 7) / 8 = 2 rows, 48
    // items give 6 rows and a sheet of 2048 x 1536 pixels.
    const int cols = 8, cell = 256;
    const size_t n = std::min<size_t>(items.size(), 48);
    const int rows = int((n + cols - 1) / cols);
    // With no items `rows` is 0. One black row is kept, because a PNG may not have a height of
    // zero.
    const int W = cols * cell, H = std::max(1, rows) * cell;
    std::vector<uint8_t> rgb(size_t(W) * size_t(H) * 3, 0);
    // Labelled and fitted points may lie outside their crop, so every write is clipped here. The
    // clip is against the sheet, not the cell, so a point far off its crop can show up in a
    // neighbouring cell.
    auto put = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
        if (x < 0 || y < 0 || x >= W || y >= H) return;
        uint8_t* p = &rgb[(size_t(y) * size_t(W) + size_t(x)) * 3];
        p[0] = r, p[1] = g, p[2] = b;
    };
    for (size_t i = 0; i < n; ++i) {
        const EvalItem& it = items[i];
        const int ox = int(i % cols) * cell, oy = int(i / cols) * cell;
        // The scale follows from the width alone: a 128 px crop is drawn at k = 2, a 512 px one at
        // k = 0.5.
        const double k = double(cell) / it.width;
        for (int y = 0; y < cell; ++y)
            for (int x = 0; x < cell; ++x) {
                // Nearest pixel sampling. The clamps stop x / k from reaching past the last
                // column, and repeat the last row when the image is lower than it is wide.
                const int sx = std::min(it.width - 1, int(x / k)), sy = std::min(it.height - 1, int(y / k));
                const uint8_t v = (*it.pixels)[size_t(sy * it.width + sx)];
                put(ox + x, oy + y, v, v, v);
            }
        if (it.hasLabels)
            for (const Pt& p : it.truth) {
                // Integer coordinates name pixel centres, hence the half pixel added before
                // scaling and taken off after. With k = 2, source pixel 10 covers sheet pixels 20
                // and 21, and its centre maps to 10.5 * 2 - 0.5 = 20.5, right between them.
                const int x = ox + int(std::lround((p.x + 0.5) * k - 0.5)), y = oy + int(std::lround((p.y + 0.5) * k - 0.5));
                // The two bits of d are the x and y offsets, which makes a 2 x 2 dot.
                for (int d = 0; d < 4; ++d) put(x + (d & 1), y + (d >> 1), 0, 255, 0);
            }
        if (fits[i].fitted) {
            const Shape68 back = shape68From62(fits[i].points, shares);
            (void)back;
            for (const Pt& p : fits[i].points) {
                const int x = ox + int(std::lround((p.x + 0.5) * k - 0.5)), y = oy + int(std::lround((p.y + 0.5) * k - 0.5));
                for (int d = -2; d <= 2; ++d) put(x + d, y, 255, 40, 40), put(x, y + d, 255, 40, 40);
            }
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // volatile because libpng returns here by longjmp: a plain local changed between setjmp and
    // the jump would have an indeterminate value afterwards.
    volatile bool ok = png && info;
    // An error in any of the png_ calls below jumps back to this setjmp with a non-zero value. The
    // run then takes this branch and goes on to the shared clean-up, so the structs and the file
    // are released on both paths.
    if (ok && setjmp(png_jmpbuf(png))) {
        ok = false;
    } else if (ok) {
        png_init_io(png, f);
        png_set_IHDR(png, info, png_uint_32(W), png_uint_32(H), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < H; ++y) png_write_row(png, &rgb[size_t(y) * size_t(W) * 3]);
        png_write_end(png, nullptr);
    }
    // Either struct may be null if its creation failed, so a null pointer is passed in its place.
    png_destroy_write_struct(png ? &png : nullptr, info ? &info : nullptr);
    // fclose stands first so that the file is closed even when `ok` is already false. Its result
    // counts as well, since the last buffered bytes are written at this point.
    return std::fclose(f) == 0 && ok;
#else
    (void)path, (void)items, (void)fits, (void)shares;
    std::cerr << "no PNG support in this build; no sheet\n";
    return false;
#endif
}

// Returns indices into `faces`, not positions in `which`, and keeps their order.
std::vector<size_t> landmarkedTrain(const std::vector<LandmarkFace>& faces, const std::vector<size_t>& which) {
    std::vector<size_t> out;
    for (size_t i : which)
        if (faces[i].hasLandmarks) out.push_back(i);
    return out;
}

// Figures of `pack` beside the baseline (its mean face placed from the box) and the neutral
// pack, on the held-out crops at both scales and on the held-out people's whole photos.
void measure(const locpack::Pack& pack, const locpack::Pack& neutral, const std::vector<LandmarkFace>& faces,
             const facetrain::Split& split, const Options& o, std::ostream& out) {
    // The jaw shares come from training people only, so the labels of the held-out people have no
    // part in how fits are turned into 68 points.
    std::vector<const LandmarkFace*> trainFaces;
    for (size_t i : split.train) trainFaces.push_back(&faces[i]);
    const JawShares shares = meanJawShares(trainFaces);
    // `methods` keeps plain pointers to these two objects, so they must live until the last
    // evaluate call below.
    const PackModels trained(pack), neutralModels(neutral);
    // The order is relied on below: fits[2] is read as the trained tables in the ordinary process,
    // both for the pose figures and for the sheet. A new method belongs at the end, or those
    // indices must move with it.
    const std::vector<Method> methods = {{"baseline", &trained, FitMode::BoxPlacement},
                                         {"neutral", &neutralModels, FitMode::Process},
                                         {"trained", &trained, FitMode::Process},
                                         {"n/eyes", &neutralModels, FitMode::Process, true},
                                         {"t/eyes", &trained, FitMode::Process, true}};
    const int threads = o.train.threads;
    std::vector<std::vector<FitResult>> fits;
    {
        // The braces around each item list let it go before the next one is built. Enlarging by
        // four gives sixteen times the pixels per crop.
        const std::vector<EvalItem> items = cropItems(faces, split.validation, 1);
        out << formatFigures("held-out crops as they are (128 px, face square 80 px; levels 1-2)", methods,
                             evaluate(items, methods, shares, threads, &fits));
        // The pose estimate uses the coefficients compiled into the kit, so this figure belongs
        // to the pack that is compiled in.
        double yawError = 0, pitchError = 0;
        int posed = 0;
        for (size_t i = 0; i < items.size(); ++i) {
            // Pairs items[i] with split.validation[i], which relies on cropItems giving one item
            // per index in the same order.
            const LandmarkFace& f = faces[split.validation[i]];
            if (!fits[2][i].fitted || !f.hasLandmarks) continue;
            yawError += std::fabs(fits[2][i].yaw - f.yaw);
            pitchError += std::fabs(fits[2][i].pitch - f.pitch);
            ++posed;
        }
        // Without a single fitted and labelled face there is no average to print, and the division
        // by `posed` is avoided.
        if (posed)
            out << "  pose estimate of the compiled-in tables, labelled faces: yaw off by " << yawError / posed
                << " degrees, pitch by " << pitchError / posed << " on average\n";
        // The level-1 fit score against the level-1 error, as the process decides on a second
        // placement by it.
        for (const auto& [name, models] :
             {std::make_pair("trained", &trained), std::make_pair("neutral", &neutralModels)}) {
            const ScoreSplit z = level1ScoreSplit(items, *models, shares, threads);
            out << "  level-1 fit score, " << name << " tables: " << z.poorFlagged << " of " << z.poor
                << " fits erring above 0.15 score over 800, " << z.goodPassed << " of " << z.good
                << " within 0.08 at most 800 (" << z.middle << " between)\n";
        }
        if (!o.sheet.empty()) {
            std::vector<EvalItem> labelled;
            std::vector<FitResult> lf;
            // Both lists grow together, because writeSheet matches an item with its fit by
            // position. Unlabelled crops are left off the sheet.
            for (size_t i = 0; i < items.size(); ++i)
                if (items[i].hasLabels) labelled.push_back(items[i]), lf.push_back(fits[2][i]);
            if (writeSheet(o.sheet, labelled, lf, shares)) out << "sheet: " << o.sheet << "\n";
        }
    }
    {
        const std::vector<EvalItem> items = cropItems(faces, split.validation, 4);
        out << formatFigures("held-out crops enlarged four times (512 px; levels 1-4)", methods,
                             evaluate(items, methods, shares, threads));
    }
    {
        const std::vector<EvalItem> items = photoItems(o.data, faces, split.validation);
        out << formatFigures("held-out people's whole photos (photos/)", methods,
                             evaluate(items, methods, shares, threads));
    }
}

// Mean 68-point error over the labelled held-out faces (frontal and half-profile) of items.
double meanError(const std::vector<Figures>& f) {
    // Each view's error is weighted by the number of faces scored in it. An error of 0.04 over 30
    // faces and 0.08 over 10 gives (1.2 + 0.8) / 40 = 0.05, not the plain mean 0.06. Only the
    // first method's figures are read, so callers pass one method at a time.
    double sum = 0;
    int n = 0;
    for (int v = 0; v < 2; ++v) sum += f[0].view[v].error68 * f[0].view[v].scored, n += f[0].view[v].scored;
    // With nothing scored the error is huge rather than zero. If that happens to both candidates
    // in chooseTables they tie, and the neutral tables are taken.
    return n ? sum / n : 1e9;
}

// A group of tables keeps its trained values only where they lower the held-out error of the
// faces that meet them; otherwise it gets the neutral pack's. Levels 3 and 4 (and the rectangle
// classifiers of their images) run only on faces larger than the crops, so they are judged on
// the enlarged crops; the level-2 rectangle classifiers and the appearance path on the crops; the
// sparse sets on the crops handed over by their eye points.
void chooseTables(locpack::Pack& pack, const locpack::Pack& neutral, const std::vector<LandmarkFace>& faces,
                  const facetrain::Split& split, const Options& o, std::ostream& out) {
    std::vector<const LandmarkFace*> trainFaces;
    for (size_t i : split.train) trainFaces.push_back(&faces[i]);
    const JawShares shares = meanJawShares(trainFaces);
    const std::vector<EvalItem> crops = cropItems(faces, split.validation, 1);
    const std::vector<EvalItem> enlarged = cropItems(faces, split.validation, 4);
    struct Group {
        const char* name;
        std::vector<std::string> prefixes;
        const std::vector<EvalItem>* items;
        bool byEyes;
    };
    // The groups are decided in this order, and each decision is already in `pack` when the next
    // group is tried. Moving a group can therefore change the result of those after it. A table
    // belongs to a group if its name begins with one of the prefixes.
    const Group groups[] = {
        {"level 3 (enlarged crops)", {"l192_"}, &enlarged, false},
        {"level 4 (enlarged crops)", {"l320_"}, &enlarged, false},
        {"rectangle classifiers of level 2 (crops)", {"haar128_"}, &crops, false},
        {"rectangle classifiers of level 3 (enlarged crops)", {"haar192_"}, &enlarged, false},
        {"rectangle classifiers of level 4 (enlarged crops)", {"haar320_"}, &enlarged, false},
        {"level-1 appearance path (crops)",
         {"l96_appearanceModel", "l96_paramRegression", "l96_paramStepLimits"},
         &crops,
         false},
        {"level-1 sparse sets (crops by eye points)",
         {"l96_sparse20W", "l96_sparse13W", "l96_sparse17W", "l96_sparse8W", "l96_sparse20F", "l96_sparse13F",
          "l96_sparse17F", "l96_sparse8F"},
         &crops,
         true},
    };
    for (const Group& g : groups) {
        // The variant is the pack as decided so far with just this group's tables set to neutral,
        // so the difference between the two errors comes from this group alone.
        locpack::Pack variant = pack;
        bool differs = false;
        for (locpack::Table& t : variant.tables)
            for (const std::string& prefix : g.prefixes)
                if (t.name.rfind(prefix, 0) == 0) {
                    // The result of find is used without a check: the neutral pack must hold every
                    // table name that the prefixes match in the trained pack.
                    const locpack::Table& plain = *neutral.find(t.name);
                    differs = differs || plain.values != t.values;
                    t = plain;
                }
        // Equal values would give equal errors, so the two evaluations are spared. The pack
        // already holds the neutral values here and needs no change.
        if (!differs) {
            out << g.name << ": neutral (not trained)\n";
            continue;
        }
        const PackModels a(pack), b(variant);
        const double trained = meanError(
            evaluate(*g.items, {{"trained", &a, FitMode::Process, g.byEyes}}, shares, o.train.threads));
        const double plain = meanError(
            evaluate(*g.items, {{"neutral", &b, FitMode::Process, g.byEyes}}, shares, o.train.threads));
        // The comparison is strict, so a tie goes to the neutral tables: 0.051 against 0.051 gives
        // up the trained values, 0.050 against 0.051 keeps them.
        const bool keep = trained < plain;
        out << g.name << ": trained tables " << trained << ", neutral tables " << plain << " -> "
            << (keep ? "trained" : "neutral") << "\n";
        if (!keep) pack = variant;
    }
}

// Reads an id and a class from each line, separated by any white space, and ignores further
// columns. If an id appears twice, the later line wins.
std::map<uint32_t, int> readLabels(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw facetrain::DataError("cannot read " + path);
    std::map<uint32_t, int> labels;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        long long id = -1;
        int cls = 0;
        if (!(f >> id >> cls) || id < 0) continue;  // the header and blank lines
        labels[uint32_t(id)] = cls;
    }
    return labels;
}

// Boosts a scorer pair on the training people's labelled faces and reports its held-out accuracy.
ClassScorer classScorer(const std::vector<LandmarkFace>& faces, const facetrain::Split& split,
                        const std::map<uint32_t, int>& labels, const Options& o, std::ostream& out) {
    // Appends a patch and its class together, so p and l stay parallel. A face needs both a label
    // and landmarks, since the patch is placed by the eye centres computed from its points.
    auto patches = [&](const std::vector<size_t>& which, std::vector<std::vector<uint8_t>>& p, std::vector<int>& l) {
        for (size_t i : which) {
            const LandmarkFace& f = faces[i];
            const auto it = labels.find(f.faceId);
            if (it == labels.end() || !f.hasLandmarks) continue;
            p.push_back(facePatch32(f.crop, facetrain::kUnalignedSide, labelEye(f.points, 0), labelEye(f.points, 1)));
            // Any class other than 0 counts as 1. The values are thus 0 or 1, and the sum over
            // `vl` below is the number of held-out faces of class 1.
            l.push_back(it->second != 0);
        }
    };
    std::vector<std::vector<uint8_t>> tp, vp;
    std::vector<int> tl, vl;
    patches(split.train, tp, tl);
    patches(split.validation, vp, vl);
    // Only the training patches reach the trainer; the held-out ones are used for the accuracy
    // alone.
    const ClassScorer s = trainClassScorer(tp, tl, kClassStumps32[0], kClassStumps16[0], o.train.seed, o.train.threads);
    size_t vpos = 0;
    for (int v : vl) vpos += size_t(v);
    out << "face-slot scorer: " << tp.size() << " training faces, " << vp.size() << " held out (" << vpos
        << " of class 1); training accuracy " << classAccuracy(s, tp, tl) << ", held-out accuracy "
        << classAccuracy(s, vp, vl) << "\n";
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the argument after the option and moves i onto it, so the loop does not read the
        // value as an option of its own. It must be called exactly once per option that has a
        // value.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        // Besides a missing value, this catches what stoi, stod and stoull throw for text that is
        // no number or out of range. All of these print the message and the usage text, and end
        // with 2 before any data is read.
        try {
            if (a == "--data")
                o.data = value();
            else if (a == "--seed")
                o.train.seed = std::stoull(value());
            else if (a == "--threads")
                o.train.threads = std::stoi(value());
            else if (a == "--out")
                o.out = value();
            else if (a == "--source")
                o.source = value();
            else if (a == "--measure")
                o.measure = value();
            else if (a == "--from")
                o.from = value();
            else if (a == "--sheet")
                o.sheet = value();
            else if (a == "--perturb")
                o.train.perturbations = std::stoi(value());
            else if (a == "--ridge")
                o.train.ridge = std::stod(value());
            else if (a == "--regressor-levels")
                o.train.regressorLevels = std::stoi(value());
            else if (a == "--no-search")
                o.train.searchWeights = false;
            else if (a == "--no-sparse")
                o.train.sparseSets = false;
            else if (a == "--sparse-refine")
                o.train.sparseRefinement = true;
            else if (a == "--sparse-refine-weight")
                o.train.sparseRefineWeight = std::stod(value());
            else if (a == "--no-rect")
                o.train.rectClassifiers = false;
            else if (a == "--appearance")
                o.train.appearance = true;
            else if (a == "--appearance-ridge")
                o.train.appearanceRidge = std::stod(value());
            else if (a == "--sparse-ridge")
                o.train.sparseRidge = std::stod(value());
            else if (a == "--sparse-jitter")
                o.train.sparseEyeJitter = std::stod(value());
            else if (a == "--classes")
                o.classes = value();
            else if (a == "--class-only")
                o.classOnly = true;
            else
                return usage();
        } catch (const std::exception& e) {
            std::cerr << "vm_locatortrain: " << e.what() << "\n";
            return usage();
        }
    }
    try {
        const auto t0 = std::chrono::steady_clock::now();
        const std::vector<LandmarkFace> faces = readLandmarkFaces(o.data);
        // The seed fixes who is held out. A pack measured under a different seed than it was
        // trained with may have seen some of the people now counted as held out, which would
        // flatter its figures.
        const facetrain::Split split = splitFaces(faces, o.train.seed);
        std::cerr << "faces: " << split.train.size() << " of training people, " << split.validation.size()
                  << " held out\n";
        // This run ends before the neutral pack is built, as the scorer needs only the faces and
        // their labels.
        if (o.classOnly) {
            if (o.classes.empty()) return usage();
            classScorer(faces, split, readLabels(o.classes), o, std::cout);
            return 0;
        }
        // Used both as the yardstick when measuring and as the source of replacement tables in
        // chooseTables.
        const locpack::Pack neutral = locpack::buildNeutralPack(o.data);
        if (!o.measure.empty()) {
            measure(locpack::readPack(o.measure), neutral, faces, split, o, std::cout);
            return 0;
        }
        const std::vector<TrainFace> train = trainingFaces(faces, landmarkedTrain(faces, split.train), true);
        locpack::Pack pack;
        if (o.from.empty()) {
            pack = trainPack(train, o.train, std::cerr);
        } else {
            // Starting from a written pack, only the later stages are trained, changing `pack` in
            // place. sparseOnTop has to be set before that call, which reads the options.
            pack = locpack::readPack(o.from);
            o.train.sparseOnTop = true;
            trainLaterStages(pack, train, o.train, std::cerr);
        }
        std::map<int, ClassScorer> scorers;  // the shipped tables keep every face at class 0
        if (!o.classes.empty()) classScorer(faces, split, readLabels(o.classes), o, std::cerr);
        // The class tables go in before the groups are chosen, so the packs compared there and the
        // pack written at the end all contain them.
        writeClassTables(pack, scorers);
        chooseTables(pack, neutral, faces, split, o, std::cout);
        // The time covers reading, training and choosing tables, but not the measuring at the end.
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        std::cout << "trained in " << seconds << " s on " << o.train.threads << " threads (seed " << o.train.seed
                  << ")\n";
        // Written after chooseTables has settled the contents and before the long measuring run,
        // so a failure while measuring does not lose the trained pack. The compiled-in source
        // comes from the same `pack` and matches it.
        writeFile(o.out, locpack::formatPack(pack));
        if (!o.source.empty()) writeFile(o.source, locpack::generateSource(pack));
        measure(pack, neutral, faces, split, o, std::cout);
    } catch (const std::exception& e) {
        std::cerr << "vm_locatortrain: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
