// Face detector evaluation on held-out people: synthetic scenes of held-out face crops
// (five views, seven rolls, a range of sizes) pasted into held-out face-free images, and the
// held-out face-free images themselves. Runs the compiled-in detector as an application does
// and prints recall and false hits per megapixel as Markdown tables. See README.md.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "facedata.h"
#include "faceeval_core.h"
#include "model.h"
#include "editor_faces.h"
#include "photo_eval.h"
#if VM_FACEEVAL_EDITOR
#include "retouch_spec.h"
#endif
#include "sheet.h"

using namespace faceeval;
using facetrain::DataError;
using facetrain::FaceSample;
using facetrain::GreyImage;

namespace {

// The values index the view tables and the first dimension of the recall tally, so kViewNames and
// kViewKeys must keep this order. kViewClasses is the count and also serves as the slot for all
// views together.
enum ViewClass { kFrontal, kHalfLeft, kHalfRight, kProfileLeft, kProfileRight, kViewClasses };
const char* const kViewNames[kViewClasses] = {"frontal", "half-profile, nose left",
                                              "half-profile, nose right", "profile, nose left",
                                              "profile, nose right"};
// Short keys for the view column of ground_truth.tsv; the printed tables use kViewNames instead.
const char* const kViewKeys[kViewClasses] = {"frontal", "half_left", "half_right", "profile_left",
                                             "profile_right"};
// Items and pasted faces hold an index into this list, not degrees. Table columns follow its
// order, and the slot after the last one, kRollCount, gathers all rolls.
const int kRolls[] = {0, 30, 45, 90, 180, -30, -45};
constexpr int kRollCount = int(sizeof kRolls / sizeof kRolls[0]);
// Each entry is the lower edge of a band and the upper edge of the one before. The closing 1e9 is
// never compared, since the search in main stops at the last band, which takes everything from 70
// up.
const double kBands[] = {24, 40, 70, 1e9};  // face side bands: [24, 40), [40, 70), [70, ...)
constexpr int kBandCount = 3;

// Settings of every mode in one place; main decides from them which mode runs and which of the
// fields it reads.
struct Options {
    std::string data = facetrain::defaultDataDir();
    std::string write;
    uint64_t seed = 1;       // the trainer's split seed: the held-out side must be the trainer's
    uint64_t sceneSeed = 7;  // positions, sizes and order of the pasted faces
    int threads = 4;
    int facesPerScene = 4;
    double minSize = 24, maxSize = 120;
    int annotate = 6;
    bool photos = false;  // whole photos of held-out people instead of the scenes
    bool editorFaces = false;  // the faces as the desktop editor gets them
    std::string photoFolder, truth;
    bool heldOut = false, noRetouch = false, verbose = false;
    int folds = 0;  // --folds K
    std::string crops;
    std::string writeGroup;
    std::vector<std::string> retouch;  // --retouch, once per feature set
    std::string save;
    std::string profileEyes;  // --profile-eyes FILE
    DetectorSetup detector;  // the retouch kit's configuration unless --angles / --flags say otherwise
};

// Ends the process with status 2, which sets a bad command line apart from the status 1 of a
// failed run. As it never returns, the parsing code can call it in the middle of a check without
// handling a result.
[[noreturn]] void usage() {
    std::cerr
        << "usage: vm_faceeval [--data DIR] [--seed N] [--scene-seed N] [--threads N] [--faces-per-scene N]\n"
           "                   [--min-size PX] [--max-size PX] [--write DIR] [--annotate N]\n"
           "                   [--angles A,B,...] [--flags HEX]\n"
           "       vm_faceeval --photos [--data DIR] [--seed N] [--threads N] [--write DIR] [--annotate N]\n"
           "       vm_faceeval --editor-faces --photos DIR --truth FILE [--held-out [--data DIR] [--seed N]]\n"
           "                   [--no-retouch] [--verbose] [--crops DIR] [--profile-eyes FILE]\n"
           "       vm_faceeval --editor-faces --folds K [--photos DIR --truth FILE] [--data DIR] [--seed N]\n"
           "                   [--retouch name=level,... [--retouch ...] [--save DIR] [--threads N] [--data DIR]]\n"
           "       vm_faceeval --retouch help\n"
           "       vm_faceeval --write-group DIR\n";
    std::exit(2);
}

// Reads the arguments once from left to right. A repeated option replaces its earlier value,
// except --retouch, which adds one feature set each time. Whatever it can't parse goes to usage()
// and doesn't come back.
Options parseOptions(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the next argument as it stands, even one that starts with a dash, and moves the
        // loop's i past it so that it isn't read again as an option.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage();
            return argv[++i];
        };
        // Accepts only a whole decimal number within [lo, hi]: "12x" stops the conversion at the x
        // and is refused. A number too large for long long comes back as the type's limit, which
        // lies outside each range used here, so overflow is refused as well.
        auto number = [&](long long lo, long long hi) {
            const std::string v = value();
            char* end = nullptr;
            const long long n = std::strtoll(v.c_str(), &end, 10);
            if (v.empty() || !end || *end || n < lo || n > hi) usage();
            return n;
        };
        if (a == "--data")
            o.data = value();
        else if (a == "--photos") {
            // This is set for the editor mode too, where the option only names a folder. That does
            // no harm because main deals with editorFaces before it looks at photos.
            o.photos = true;
            // With --editor-faces (before or after) the folder of the photos follows.
            if (i + 1 < argc && argv[i + 1][0] != '-') o.photoFolder = argv[++i];
        } else if (a == "--editor-faces")
            o.editorFaces = true;
        else if (a == "--truth")
            o.truth = value();
        else if (a == "--held-out")
            o.heldOut = true;
        else if (a == "--profile-eyes")
            o.profileEyes = value();
        else if (a == "--folds")
            o.folds = int(number(2, 20));
        else if (a == "--no-retouch")
            o.noRetouch = true;
        else if (a == "--verbose")
            o.verbose = true;
        else if (a == "--crops")
            o.crops = value();
        else if (a == "--retouch")
            o.retouch.push_back(value());
        else if (a == "--save")
            o.save = value();
        else if (a == "--write-group")
            o.writeGroup = value();
        else if (a == "--write")
            o.write = value();
        else if (a == "--seed")
            o.seed = uint64_t(number(0, 1LL << 62));
        else if (a == "--scene-seed")
            o.sceneSeed = uint64_t(number(0, 1LL << 62));
        else if (a == "--threads")
            o.threads = int(number(1, 64));
        else if (a == "--faces-per-scene")
            o.facesPerScene = int(number(1, 20));
        else if (a == "--min-size")
            o.minSize = double(number(14, 2000));
        else if (a == "--max-size")
            o.maxSize = double(number(14, 2000));
        else if (a == "--annotate")
            o.annotate = int(number(0, 24));
        else if (a == "--angles") {
            // Checked by the scanner itself: a foreign angle fails its creation with a clear status.
            o.detector.angles.clear();
            // "0,45" gives two angles, and a comma at the very end adds no item. An empty item
            // between two commas, as in "0,,45", is refused in the loop.
            std::stringstream list(value());
            for (std::string item; std::getline(list, item, ',');) {
                char* end = nullptr;
                const long v = std::strtol(item.c_str(), &end, 10);
                // The range is checked before the cast, as a larger value wouldn't survive the
                // narrowing to int16_t.
                if (item.empty() || *end || v < -180 || v > 180) usage();
                o.detector.angles.push_back(static_cast<int16_t>(v));
            }
            // An empty argument never enters the loop above, so the missing angles are caught
            // here.
            if (o.detector.angles.empty()) usage();
        } else if (a == "--flags") {
            const std::string v = value();
            char* end = nullptr;
            const unsigned long f = std::strtoul(v.c_str(), &end, 16);
            // Where unsigned long has 64 bits, a longer hex value would parse and then lose its
            // upper half in the cast; the bound refuses it first.
            if (v.empty() || *end || f > 0xFFFFFFFFul) usage();
            o.detector.flags = static_cast<uint32_t>(f);
        } else
            usage();
    }
    // Compared only after the loop, because the two options may come in either order. The defaults
    // count too: --min-size 200 alone fails against the default maximum of 120.
    if (o.maxSize < o.minSize) usage();
    return o;
}

// What is known about one face in a scene: where it was put and which table cells it counts
// towards. Kept in step with the scene's truth boxes by position.
struct Pasted {
    FacePaste paste;
    ViewClass view;
    int rollIndex;
    uint32_t faceId;
    std::string person;
};

// One image to be searched, with the faces pasted into it. The pixels are the scene's own copy,
// since the same background can serve several scenes.
struct Scene {
    GreyImage image;  // the scene's pixels (index: the background's bundle index)
    std::vector<Pasted> faces;
};

// One face at one roll and size, waiting for a place. failures counts the attempts that found no
// room and moves along with the item from background to background.
struct Item {
    size_t face;
    ViewClass view;
    int rollIndex;
    double side;
    int failures = 0;
};

// Maps a record's view bin and facing to a table class, where facing 1 is nose left and 2 nose
// right. Returns false and leaves out untouched for a half-profile or profile without one of these
// two, or for another bin; buildScenes then skips the face.
bool viewOf(const FaceSample& f, ViewClass& out) {
    switch (f.head.viewBin) {
        case facetrain::kViewFrontal:
            out = kFrontal;
            return true;
        case facetrain::kViewHalfProfile:
            if (f.head.facing == 1 || f.head.facing == 2) {
                out = f.head.facing == 1 ? kHalfLeft : kHalfRight;
                return true;
            }
            return false;
        case facetrain::kViewProfile:
            if (f.head.facing == 1 || f.head.facing == 2) {
                out = f.head.facing == 1 ? kProfileLeft : kProfileRight;
                return true;
            }
            return false;
        default:
            return false;
    }
}

// Turns each usable held-out face into seven items, one per roll, shuffles them and deals them
// onto the held-out backgrounds in turn. All random choices draw on one generator in a fixed
// order, so adding or moving a draw changes every scene after it for the same seed. heldImages
// must not be empty, as the cursor is taken modulo its size; main checks this first.
std::vector<Scene> buildScenes(const Options& o, const std::vector<FaceSample>& faces,
                               const std::vector<size_t>& heldFaces, const std::vector<GreyImage>& negatives,
                               const std::vector<size_t>& heldImages, size_t& dropped) {
    facetrain::Rng rng(o.sceneSeed);
    std::vector<Item> items;
    for (size_t i : heldFaces) {
        ViewClass v;
        if (!viewOf(faces[i], v)) continue;
        for (int r = 0; r < kRollCount; ++r) {
            // Log-uniform sizes, so small and large faces weigh alike.
            const double side = std::exp(rng.uniform(std::log(o.minSize), std::log(o.maxSize + 1)));
            // Sizes are whole pixels: the draw reaches up to maxSize + 1 so that rounding down
            // gives the largest size its share, and 120.7 becomes 120. The min holds a draw at the
            // very top edge to maxSize.
            items.push_back(Item{i, v, r, std::min(o.maxSize, std::floor(side)), 0});
        }
    }
    // Fisher-Yates shuffle. The items were made face by face with their seven rolls in a row, so
    // without it one scene would tend to hold the same face several times.
    for (size_t i = items.size(); i > 1; --i) std::swap(items[i - 1], items[rng.below(uint32_t(i))]);

    const CropGeometry g;
    std::deque<Item> pending(items.begin(), items.end());
    std::vector<Scene> scenes;
    dropped = 0;
    size_t cursor = 0;
    while (!pending.empty()) {
        // The backgrounds are used in order and start over when they run out, so there can be more
        // scenes than held-out images.
        const GreyImage& bg = negatives[heldImages[cursor++ % heldImages.size()]];
        Scene scene;
        scene.image = bg;
        std::vector<FacePaste> placed;
        // Items this background had no room for. Keeping them out of pending means each item is
        // tried at most once per scene, so the inner loop ends.
        std::deque<Item> later;
        while (!pending.empty() && int(scene.faces.size()) < o.facesPerScene) {
            Item it = pending.front();
            pending.pop_front();
            FacePaste p;
            if (placeFace(g, bg.width, bg.height, it.side, kRolls[it.rollIndex], placed, rng, p)) {
                placed.push_back(p);
                const FaceSample& f = faces[it.face];
                pasteFace(scene.image.pixels.data(), bg.width, bg.height, f.aligned.data(), g, p);
                scene.faces.push_back(Pasted{p, it.view, it.rollIndex, f.head.faceId, f.person});
            } else if (++it.failures > int(2 * heldImages.size())) {
                // With 10 held-out images an item is given up at its 21st failure. Without this
                // limit a face too large for every background would keep the outer loop running
                // forever.
                ++dropped;  // fits no held-out background
            } else {
                later.push_back(it);
            }
        }
        // Turned-down items return to the front in their old order and are the first to be tried
        // on the next background. Each round thus either places an item or raises a failure count,
        // which is why the loop comes to an end.
        pending.insert(pending.begin(), later.begin(), later.end());
        // A background that took no face gives no scene, so every scene in the result holds at
        // least one.
        if (!scene.faces.empty()) scenes.push_back(std::move(scene));
    }
    return scenes;
}

// Runs fn(k) for k in 0..count-1 on up to `threads` threads.
std::string cell(const Tally& t) {
    // A dash marks a cell without any faces, which would otherwise look like a recall of zero.
    if (!t.total) return "-";
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f (%zu/%zu)", t.rate(), t.found, t.total);
    return buf;
}

// Binary PGM: a text header, then one byte per pixel. The pixels are written in one piece, so they
// must be packed by rows without padding.
std::string pgm(const GreyImage& g) {
    std::ostringstream o;
    o << "P5\n" << g.width << ' ' << g.height << "\n255\n";
    o.write(reinterpret_cast<const char*>(g.pixels.data()), std::streamsize(g.pixels.size()));
    return o.str();
}


}  // namespace

// Picks one mode, in this order: group fixture, retouch help, editor faces, whole photos and, when
// none of these is asked for, the synthetic scenes. The scene mode splits people and images,
// builds the scenes, detects on several threads, then tallies and prints on this one. Errors
// thrown on the way end in the handler at the bottom with status 1.
int main(int argc, char** argv) {
    const Options o = parseOptions(argc, argv);
    try {
#if VM_FACEEVAL_EDITOR
        if (!o.writeGroup.empty()) return writeGroupFixture(o.writeGroup, o.data);
        // All feature sets are parsed before any photo is opened, so a mistyped one ends the run
        // at once. The check that --editor-faces is present comes after this loop, which lets
        // "--retouch help" work alone.
        for (const std::string& spec : o.retouch) {
            if (spec == "help") {
                std::cout << retouchHelp();
                return 0;
            }
            // Caught here and not by the outer handler, so that a bad feature set gives status 2
            // like other command line mistakes, and the message names the set.
            try {
                parseRetouchSpec(spec);
            } catch (const std::invalid_argument& e) {
                std::cerr << "vm_faceeval: --retouch " << spec << ": " << e.what() << "\n";
                return 2;
            }
        }
        if (!o.editorFaces && (!o.retouch.empty() || !o.save.empty()))
            throw DataError("--retouch and --save go with --editor-faces");
        if (!o.save.empty() && o.retouch.empty()) throw DataError("--save needs --retouch");
        if (o.editorFaces) {
            // Folds default to the bundle's whole photos and their list.
            const bool bundle = o.folds > 0 && o.photoFolder.empty() && o.truth.empty();
            // The bundle steps in only when both paths are missing. With --folds and just one of
            // them given, the other stays empty and the check below ends in usage().
            const std::string photoFolder = bundle ? o.data + "/photos" : o.photoFolder;
            const std::string truth = bundle ? o.data + "/photos.tsv" : o.truth;
            if (photoFolder.empty() || truth.empty()) usage();
            if (o.folds > 0 && o.heldOut) throw DataError("--folds splits all people: not with --held-out");
            EditorFacesOptions e;
            e.photos = photoFolder;
            e.truth = truth;
            // The feature sets' saves stand in for the fixed retouch checks.
            e.retouch = !o.noRetouch && o.retouch.empty();
            e.retouchSpecs = o.retouch;
            e.save = o.save;
            e.threads = o.threads;
            e.landmarks = o.data + "/landmarks.tsv";
            e.verbose = o.verbose;
            e.crops = o.crops;
            e.folds = o.folds;
            e.seed = o.seed;
            e.data = o.data;
            e.profileEyes = o.profileEyes;
            if (o.heldOut) {
                // The trainer's person split over the face records: its validation side.
                // As the whole-photo mode reads them: the person column of faces.tsv.
                std::vector<std::string> persons;
                std::ifstream tsv(o.data + "/faces.tsv");
                if (!tsv) throw DataError("cannot read " + o.data + "/faces.tsv");
                std::string line;
                // Drops the header line, which would otherwise count as a person.
                std::getline(tsv, line);
                while (std::getline(tsv, line)) {
                    if (line.empty()) continue;
                    std::stringstream fields(line);
                    std::string field;
                    // Three reads into the same string leave the third column in it.
                    for (int c = 0; c < 3; ++c) std::getline(fields, field, '\t');
                    persons.push_back(field);
                }
                // The split returns indices into persons, which has one entry per record, so each
                // is turned back into a name and the set removes the repeats. The share of 0.2 and
                // the seed have to match the split of the scene mode below for both to hold out
                // the same people.
                for (size_t i : facetrain::splitByPerson(persons, 0.2, o.seed).validation) e.persons.insert(persons[i]);
            }
            return runEditorFaces(e);
        }
#else
        if (o.editorFaces || !o.writeGroup.empty() || !o.retouch.empty())
            throw DataError("this build has no editor (Qt) side");
#endif
        if (o.photos) {
            PhotoOptions p;
            p.data = o.data;
            p.write = o.write;
            p.seed = o.seed;
            p.threads = o.threads;
            p.annotate = o.annotate;
            runPhotoEvaluation(p);
            return 0;
        }
        std::vector<FaceSample> faces = facetrain::readFaceBin(o.data + "/faces.bin");
        // The names must be attached before the split below, which groups the records by them.
        facetrain::attachPersons(faces, o.data + "/faces.tsv");
        const std::vector<GreyImage> negatives = facetrain::readNegatives(o.data + "/negatives.bin");
        if (negatives.empty()) throw DataError("negatives.bin holds no image");

        // The same calls as the trainer's, so the held-out people and images are its validation side.
        std::vector<std::string> persons;
        // One entry per face, in the same order, so the indices the split returns are valid for
        // both persons and faces.
        for (const auto& f : faces) persons.push_back(f.person);
        const facetrain::Split people = facetrain::splitByPerson(persons, 0.2, o.seed);
        const facetrain::Split images = facetrain::splitIndices(negatives.size(), 0.2, o.seed);
        // buildScenes divides by the number of held-out images, so it must not be reached with
        // none.
        if (images.validation.empty()) throw DataError("no held-out face-free image");

        size_t dropped = 0;
        const std::vector<Scene> scenes =
            buildScenes(o, faces, people.validation, negatives, images.validation, dropped);
        size_t pastedCount = 0;
        for (const Scene& s : scenes) pastedCount += s.faces.size();
        std::set<std::string> heldPeople;
        for (size_t i : people.validation) heldPeople.insert(persons[i]);
        std::fprintf(
            stderr,
            "held-out: %zu face records of %zu people, %zu face-free images; %zu scenes with %zu faces "
            "(%zu did not fit)\n",
            people.validation.size(), heldPeople.size(), images.validation.size(), scenes.size(), pastedCount,
            dropped);

        // Detection: every scene, then every held-out face-free image.
        const size_t jobs = scenes.size() + images.validation.size();
        // One slot per job, sized before the threads start. Each job writes only to its own slot,
        // so no lock is needed, and the results don't depend on which thread finishes first.
        std::vector<std::vector<Detection>> found(jobs);
        std::vector<std::string> errors(jobs);
        const auto start = std::chrono::steady_clock::now();
        // Jobs count through the scenes first and the face-free images after them: with 50 scenes,
        // job 52 is image 2 of the validation list. The tallies and the file output below rely on
        // the same numbering.
        parallelFor(jobs, o.threads, [&](size_t k) {
            const GreyImage& g =
                k < scenes.size() ? scenes[k].image : negatives[images.validation[k - scenes.size()]];
            try {
                found[k] = detectStill(g.pixels.data(), g.width, g.height, g.width, 1, o.detector);
            } catch (const std::exception& e) {
                errors[k] = e.what();
            }
        });
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The first failure in job order ends the run before any table is printed, so no recall is
        // reported from incomplete detections.
        for (const std::string& e : errors)
            if (!e.empty()) throw DataError(e);

        // The extra last row and column hold the totals over all views and all rolls.
        Tally recall[kViewClasses + 1][kRollCount + 1];
        Tally bands[kBandCount][kViewClasses + 1];
        std::map<int, std::map<int, size_t>>
            reportedRolls[2];  // [frontal, all]: pasted roll -> reported -> n
        AreaCount sceneFalse, freeFalse, sceneBackground;
        double totalMp = 0;
        // Kept for all scenes, because the annotated sheet colours its boxes from the same matches
        // as the tables.
        std::vector<Assignment> assignments(scenes.size());
        for (size_t s = 0; s < scenes.size(); ++s) {
            // Both lists keep the order of the scene's faces and detections, so the indices in the
            // assignment lead straight back to them.
            std::vector<Box> truths, hits;
            for (const Pasted& p : scenes[s].faces) truths.push_back(truthBox(p.paste));
            for (const Detection& d : found[s]) hits.push_back(d.box);
            // The threshold is repeated in the printed heading of the recall table; change both
            // together.
            assignments[s] = assignGreedy(truths, hits, 0.3);
            const Assignment& a = assignments[s];
            for (size_t t = 0; t < truths.size(); ++t) {
                const Pasted& p = scenes[s].faces[t];
                const bool hit = a.hitOfTruth[t] >= 0;
                // Each face counts in four cells. A frontal face at roll 45 goes to recall[0][2]
                // and to the totals [0][7], [5][2] and [5][7].
                for (int v : {int(p.view), int(kViewClasses)})
                    for (int r : {p.rollIndex, kRollCount}) recall[v][r].add(hit);
                // Moves up while the side reaches the next lower edge: 39 stays in band 0, 40 goes
                // to band 1, and 70 or more ends in band 2.
                int band = 0;
                while (band + 1 < kBandCount && p.paste.side >= kBands[band + 1]) ++band;
                bands[band][p.view].add(hit);
                bands[band][kViewClasses].add(hit);
                if (hit) {
                    const int reported = found[s][size_t(a.hitOfTruth[t])].roll;
                    // Frontal faces go into both tables, since the second one covers all views.
                    if (p.view == kFrontal) ++reportedRolls[0][kRolls[p.rollIndex]][reported];
                    ++reportedRolls[1][kRolls[p.rollIndex]][reported];
                }
            }
            // Scenes without a false hit are added too, as their area belongs in the per-megapixel
            // figure.
            sceneFalse.add(a.unmatchedHits(), scenes[s].image.width, scenes[s].image.height);
            // Unmatched hits that touch no pasted face: found on the background itself, not a
            // misplaced or second box on a face.
            size_t background = 0;
            for (size_t h = 0; h < hits.size(); ++h) {
                if (a.truthOfHit[h] >= 0) continue;
                bool touches = false;
                // Any overlap at all counts as touching. A second box on a face already found is
                // therefore a false hit in sceneFalse but not in sceneBackground.
                for (const Box& t : truths) touches = touches || iou(hits[h], t) > 0;
                background += touches ? 0 : 1;
            }
            sceneBackground.add(background, scenes[s].image.width, scenes[s].image.height);
            totalMp += scenes[s].image.width * double(scenes[s].image.height) / 1e6;
        }
        for (size_t k = 0; k < images.validation.size(); ++k) {
            const GreyImage& g = negatives[images.validation[k]];
            // There is no face to match here, so every detection is a false hit.
            freeFalse.add(found[scenes.size() + k].size(), g.width, g.height);
            totalMp += g.width * double(g.height) / 1e6;
        }
        // Wall time is multiplied by the threads that had work: 10 s on 4 threads over 200 MP
        // gives 200 ms. The min leaves out threads beyond the number of jobs.
        std::fprintf(stderr, "detection: %.1f s on %d threads for %.1f MP (%.0f ms per MP and thread)\n",
                     seconds, o.threads, totalMp,
                     seconds * 1000 * std::min<double>(o.threads, double(jobs)) / totalMp);

        std::printf("## Recall at IoU >= 0.3 (compiled-in detector)\n\n");
        std::printf("Held-out people only; roll in degrees, positive clockwise on the image.\n\n| view |");
        for (int r : kRolls) std::printf(" roll %d |", r);
        std::printf(" all rolls |\n|---|");
        for (int r = 0; r <= kRollCount; ++r) std::printf("---|");
        std::printf("\n");
        for (int v = 0; v <= kViewClasses; ++v) {
            std::printf("| %s |", v < kViewClasses ? kViewNames[v] : "all views");
            for (int r = 0; r <= kRollCount; ++r) std::printf(" %s |", cell(recall[v][r]).c_str());
            std::printf("\n");
        }
        std::printf(
            "\n## False hits per megapixel\n\n| images | count | MP | false hits | per MP "
            "|\n|---|---|---|---|---|\n");
        std::printf("| held-out face-free images | %zu | %.2f | %zu | %.2f |\n", freeFalse.images,
                    freeFalse.megapixels(), freeFalse.hits, freeFalse.perMegapixel());
        std::printf("| synthetic scenes (hits matching no pasted face) | %zu | %.2f | %zu | %.2f |\n",
                    sceneFalse.images, sceneFalse.megapixels(), sceneFalse.hits, sceneFalse.perMegapixel());
        std::printf("| synthetic scenes, of those touching no pasted face | %zu | %.2f | %zu | %.2f |\n",
                    sceneBackground.images, sceneBackground.megapixels(), sceneBackground.hits,
                    sceneBackground.perMegapixel());
        std::printf("\n## Recall by face size (all rolls)\n\n| face side (px) |");
        for (int v = 0; v <= kViewClasses; ++v)
            std::printf(" %s |", v < kViewClasses ? kViewNames[v] : "all views");
        std::printf("\n|---|");
        for (int v = 0; v <= kViewClasses; ++v) std::printf("---|");
        std::printf("\n");
        for (int b = 0; b < kBandCount; ++b) {
            // Sides are whole pixels, so the upper edge less one is the largest side in the band:
            // 24-39, then 40-69.
            if (b + 1 < kBandCount)
                std::printf("| %.0f-%.0f |", kBands[b], kBands[b + 1] - 1);
            else
                std::printf("| %.0f+ |", kBands[b]);
            for (int v = 0; v <= kViewClasses; ++v) std::printf(" %s |", cell(bands[b][v]).c_str());
            std::printf("\n");
        }
        for (int set = 0; set < 2; ++set) {
            std::printf(
                "\n## Roll reported for found %s faces\n\n| pasted roll | found | reported roll: count "
                "|\n|---|---|---|\n",
                set == 0 ? "frontal" : "(all views)");
            for (int r : kRolls) {
                size_t n = 0;
                std::string list;
                // The map lists the reported rolls in ascending order. A pasted roll with no found
                // face gets an empty entry from the lookup and prints as a dash.
                for (const auto& [reported, count] : reportedRolls[set][r]) {
                    n += count;
                    list +=
                        (list.empty() ? "" : ", ") + std::to_string(reported) + ": " + std::to_string(count);
                }
                std::printf("| %d | %zu | %s |\n", r, n, list.empty() ? "-" : list.c_str());
            }
        }
        // Pushes the tables out before the files are written, so they come ahead of the closing
        // message on standard error.
        std::fflush(stdout);

        if (!o.write.empty()) {
            namespace fs = std::filesystem;
            fs::create_directories(o.write);
            std::ostringstream list, truth, hits;
            // The three header lines fix the column order; the rows written below must follow it.
            list << "file\tkind\twidth\theight\n";
            truth << "file\tx\ty\tw\th\tview\troll\tside\tface_id\tperson\n";
            hits << "file\tx\ty\tw\th\troll\tview\tstrength\n";
            char name[64];
            for (size_t s = 0; s < scenes.size(); ++s) {
                std::snprintf(name, sizeof name, "scene_%04zu.pgm", s);
                facetrain::writeFileAtomically(o.write + "/" + name, pgm(scenes[s].image));
                list << name << "\tscene\t" << scenes[s].image.width << '\t' << scenes[s].image.height
                     << '\n';
                for (const Pasted& p : scenes[s].faces) {
                    const Box b = truthBox(p.paste);
                    char row[256];
                    std::snprintf(row, sizeof row, "%s\t%.2f\t%.2f\t%.2f\t%.2f\t%s\t%d\t%.0f\t%u\t%s\n", name,
                                  b.x, b.y, b.w, b.h, kViewKeys[p.view], kRolls[p.rollIndex], p.paste.side,
                                  p.faceId, p.person.c_str());
                    truth << row;
                }
                for (const Detection& d : found[s])
                    hits << name << '\t' << d.box.x << '\t' << d.box.y << '\t' << d.box.w << '\t' << d.box.h
                         << '\t' << d.roll << '\t' << d.view << '\t' << d.strength << '\n';
            }
            for (size_t k = 0; k < images.validation.size(); ++k) {
                const GreyImage& g = negatives[images.validation[k]];
                // Named by the image's index in the bundle and not by its place in the split, so
                // the file can be traced to its source image.
                std::snprintf(name, sizeof name, "facefree_%04u.pgm", g.index);
                facetrain::writeFileAtomically(o.write + "/" + name, pgm(g));
                list << name << "\tfacefree\t" << g.width << '\t' << g.height << '\n';
                for (const Detection& d : found[scenes.size() + k])
                    hits << name << '\t' << d.box.x << '\t' << d.box.y << '\t' << d.box.w << '\t' << d.box.h
                         << '\t' << d.roll << '\t' << d.view << '\t' << d.strength << '\n';
            }
            // The lists come after the images they name, so a run that fails while writing an
            // image doesn't leave new lists behind.
            facetrain::writeFileAtomically(o.write + "/images.tsv", list.str());
            facetrain::writeFileAtomically(o.write + "/ground_truth.tsv", truth.str());
            facetrain::writeFileAtomically(o.write + "/detections.tsv", hits.str());

            // A sheet of the first scenes: found faces green, missed red, false hits yellow.
            const size_t shown = std::min(scenes.size(), size_t(o.annotate));
            if (shown) {
                constexpr int kCell = 650, kColumns = 3;
                // Rounds up to full rows: 6 scenes take 2 rows, 7 take 3.
                const int rows = int((shown + kColumns - 1) / kColumns);
                Canvas c(kColumns * kCell, rows * kCell);
                const uint8_t green[3] = {0, 230, 0}, red[3] = {255, 0, 0}, yellow[3] = {255, 220, 0},
                              cyan[3] = {0, 200, 255};
                for (size_t s = 0; s < shown; ++s) {
                    // Scenes fill the sheet row by row with a 5 pixel offset in each cell: scene 4
                    // goes to column 1, row 1, at (655, 655).
                    const int ox = int(s % kColumns) * kCell + 5, oy = int(s / kColumns) * kCell + 5;
                    c.blit(scenes[s].image, ox, oy);
                    const Assignment& a = assignments[s];
                    for (size_t t = 0; t < scenes[s].faces.size(); ++t)
                        c.rect(truthBox(scenes[s].faces[t].paste), ox, oy, a.hitOfTruth[t] >= 0 ? green : red,
                               2);
                    // Detections are drawn after the labelled boxes and so lie on top of them.
                    // Cyan marks one matched to a face, which shows how far it sits from the
                    // label.
                    for (size_t h = 0; h < found[s].size(); ++h)
                        c.rect(found[s][h].box, ox, oy, a.truthOfHit[h] >= 0 ? cyan : yellow, 1);
                }
                writePng(o.write + "/annotated.png", c);
            }
            std::fprintf(stderr, "wrote %zu scenes, %zu face-free images and their lists to %s\n",
                         scenes.size(), images.validation.size(), o.write.c_str());
        }
    } catch (const std::exception& e) {
        std::cerr << "vm_faceeval: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
