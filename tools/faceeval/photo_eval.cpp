/*
 * Scores the engine's analysis on whole photos by matching the face boxes it reports against
 * labelled ones. faces.tsv yields the held-out people, photos.tsv their photos and boxes; worker
 * threads then decode and analyse the photos, and a serial part does the matching, counting and
 * printing. The threads write to two vectors sized beforehand, a worker touching just the slots of
 * its own photo, so no lock is needed. A failed photo is recorded as text and ends the run after
 * the threads have joined, before a table is printed. The list files and the sheet reuse the
 * assignments made for the tables.
 */
#include "photo_eval.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "faceeval_core.h"
#include "model.h"
#include "sheet.h"
#include "vmr_engine.h"

namespace faceeval {

namespace {

using facetrain::DataError;

// One labelled face of a held-out person, its box in photo pixels. viewClass is the index into
// kPhotoViewNames and into the tally rows.
struct PhotoFace {
    std::string photo, person, view, facing;
    Box box;
    int viewClass = 0;
};

// The tallies have three rows beyond these classes: kPhotoViews for both half-profile classes,
// kPhotoViews + 1 for both profile classes and kPhotoViews + 2 for all views. The names must stay
// in the order of the numbers viewClassOf returns.
constexpr int kPhotoViews = 5;
const char* const kPhotoViewNames[kPhotoViews] = {"frontal", "half-profile, facing L", "half-profile, facing R",
                                                   "profile, facing L", "profile, facing R"};

// Left and right take neighbouring numbers: a profile facing R gives 3 + 1 = 4. A facing other
// than R counts as left, and for a frontal face it is ignored.
int viewClassOf(const std::string& view, const std::string& facing) {
    if (view == "frontal") return 0;
    const int side = facing == "R" ? 1 : 0;
    if (view == "half") return 1 + side;
    if (view == "profile") return 3 + side;
    throw DataError("photos.tsv: unknown view " + view);
}

// Empty fields between tabs are kept, so column numbers stay put, but an empty field after the
// last tab is dropped: a row ending in one comes out a field shorter.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> out;
    std::stringstream s(line);
    for (std::string f; std::getline(s, f, '\t');) out.push_back(f);
    return out;
}

// The faces the engine's analysis reports, in the photo's pixels.
std::vector<Box> engineFaces(std::vector<uint8_t>& bgr, int width, int height) {
    VMRENGINE* engine = VMR_CreateEngine();
    if (!engine) throw DataError("the engine cannot be created");
    // The bitmap points into bgr, which therefore has to stay in place during the analysis. The
    // row length is width * 3 because readJpegBgr packs its rows.
    VMRBITMAP bitmap{width, height, width * 3, VMR_BGR24, bgr.data()};
    VMRPROFILE* profile = VMR_Calc(&bitmap, nullptr, engine, VMR_FEATURE_CORE, -1, nullptr, nullptr, nullptr, 0);
    std::vector<Box> out;
    if (profile) {
        for (VMRFAEFACE* f = VMR_EnumFAEFaceRect(profile, nullptr); f; f = VMR_EnumFAEFaceRect(profile, f)) {
            // Boxes come in the pixels of an image imageWidth wide, which may differ from the
            // photo. For a photo 3000 wide and an imageWidth of 1500, s is 2 and a box at x = 100
            // moves to 200. The one factor serves both axes.
            const double s = f->imageWidth > 0 ? double(width) / f->imageWidth : 1.0;
            out.push_back(Box{f->x * s, f->y * s, f->w * s, f->h * s});
        }
        VMR_ReleaseProfile(profile);
    }
    // The engine is released before the failure below is thrown, so that path does not leak it.
    VMR_DestroyEngine(engine);
    if (!profile) throw DataError("the analysis failed");
    return out;
}

// Filled in two stages: the worker sets hits, size and pixels, the serial loop the assignments and
// false-hit counts. The looser assignment decides what is a false hit and the colours on the
// sheet.
struct Result {
    std::vector<Box> hits;
    Assignment loose, strict;  // IoU >= 0.3 and >= 0.5
    size_t onPerson = 0, elsewhere = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;  // kept for the sheet only
};

std::string rate(size_t found, size_t total) {
    if (!total) return "-";
    char b[48];
    std::snprintf(b, sizeof b, "%.2f (%zu/%zu)", double(found) / double(total), found, total);
    return b;
}

}  // namespace

void runPhotoEvaluation(const PhotoOptions& o) {
    // The trainer's person split over the face records, so the held-out people are its validation side.
    std::vector<std::string> persons;
    {
        std::ifstream tsv(o.data + "/faces.tsv");
        if (!tsv) throw DataError("cannot read " + o.data + "/faces.tsv");
        std::string line;
        std::getline(tsv, line);
        while (std::getline(tsv, line))
            if (!line.empty()) persons.push_back(splitTabs(line).at(2));
    }
    std::set<std::string> held;
    // The split returns row indices, and the set folds the rows of a person into one name. Share
    // and seed must equal the trainer's, or people it learned from would be scored here.
    for (size_t i : facetrain::splitByPerson(persons, 0.2, o.seed).validation) held.insert(persons[i]);

    std::vector<PhotoFace> faces;
    {
        std::ifstream tsv(o.data + "/photos.tsv");
        if (!tsv) throw DataError("cannot read " + o.data + "/photos.tsv");
        std::string line;
        std::getline(tsv, line);
        while (std::getline(tsv, line)) {
            if (line.empty()) continue;
            const std::vector<std::string> c = splitTabs(line);
            // The highest column read below is 14, so this check keeps the indexing in range.
            if (c.size() < 16) throw DataError("photos.tsv: short row");
            if (c[1] != "face" || !held.count(c[14])) continue;
            PhotoFace f;
            f.photo = c[0];
            f.person = c[14];
            f.view = c[10];
            f.facing = c[11];
            f.box = Box{std::stod(c[2]), std::stod(c[3]), std::stod(c[4]), std::stod(c[5])};
            f.viewClass = viewClassOf(c[10], c[11]);
            faces.push_back(f);
        }
    }
    // One face per photo in this set; the photo list keeps the order of the file.
    std::vector<std::string> photos;
    // The indices are in the order in which truths is filled below, so entry t of hitOfTruth
    // belongs to facesOf[photo][t]. The sheet relies on this too.
    std::map<std::string, std::vector<size_t>> facesOf;
    for (size_t i = 0; i < faces.size(); ++i) {
        if (!facesOf.count(faces[i].photo)) photos.push_back(faces[i].photo);
        facesOf[faces[i].photo].push_back(i);
    }
    // The per-photo rates further down divide by the number of photos.
    if (photos.empty()) throw DataError("photos.tsv holds no photo of a held-out person");

    std::vector<Result> results(photos.size());
    std::vector<std::string> errors(photos.size());
    const auto start = std::chrono::steady_clock::now();
    parallelFor(photos.size(), o.threads, [&](size_t k) {
        // An exception that left a thread function would terminate the program, so it is turned
        // into text here.
        try {
            Result& r = results[k];
            r.bgr = readJpegBgr(o.data + "/photos/" + photos[k] + ".jpg", r.width, r.height);
            r.hits = engineFaces(r.bgr, r.width, r.height);
            if (o.write.empty()) r.bgr.clear();
        } catch (const std::exception& e) {
            errors[k] = e.what();
        }
    });
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The first failed photo in list order is reported, whichever thread failed first.
    for (const std::string& e : errors)
        if (!e.empty()) throw DataError(e);

    Tally loose[kPhotoViews + 3], strict[kPhotoViews + 3];
    double iouSum[kPhotoViews + 3] = {}, ratioSum[kPhotoViews + 3] = {};
    size_t oversized[kPhotoViews + 3] = {};
    size_t onPersonCount = 0, elsewhere = 0, photosWithFalse = 0;
    double megapixels = 0;
    std::vector<std::string> falseList;
    for (size_t k = 0; k < photos.size(); ++k) {
        Result& r = results[k];
        std::vector<Box> truths;
        for (size_t i : facesOf[photos[k]]) truths.push_back(faces[i].box);
        // A face overlapped by 0.4 counts as found here and as missed in the stricter assignment,
        // and its hit is not a false one.
        r.loose = assignGreedy(truths, r.hits, 0.3);
        r.strict = assignGreedy(truths, r.hits, 0.5);
        megapixels += r.width * double(r.height) / 1e6;
        for (size_t t = 0; t < truths.size(); ++t) {
            const int v = faces[facesOf[photos[k]][t]].viewClass;
            // A face is counted in its own row, its group's row and the row for all views: class 2
            // goes to rows 2, 5 and 7, class 4 to rows 4, 6 and 7. A frontal face has no group, so
            // -1 is skipped and rows 0 and 7 remain.
            const int group = v == 0 ? -1 : v <= 2 ? kPhotoViews : kPhotoViews + 1;
            for (int row : {v, group, kPhotoViews + 2}) {
                if (row < 0) continue;
                loose[row].add(r.loose.hitOfTruth[t] >= 0);
                strict[row].add(r.strict.hitOfTruth[t] >= 0);
                if (r.loose.hitOfTruth[t] >= 0) {
                    const Box& h = r.hits[size_t(r.loose.hitOfTruth[t])];
                    iouSum[row] += iou(truths[t], h);
                    ratioSum[row] += h.w / truths[t].w;
                }
                // A box around the head much larger than the face, matched or not.
                for (const Box& h : r.hits)
                    if (iou(truths[t], h) > 0 && h.w > 1.5 * truths[t].w) {
                        // A face counts once however many large boxes overlap it. For a face 100
                        // wide, a box 150 wide is not oversized, one 160 wide is.
                        ++oversized[row];
                        break;
                    }
            }
        }
        for (size_t h = 0; h < r.hits.size(); ++h) {
            // The assignment is one-to-one, so a second box on a face already found is a false hit
            // as well.
            if (r.loose.truthOfHit[h] >= 0) continue;
            bool person = false;
            for (const Box& t : truths) person = person || onPerson(t, r.hits[h]);
            (person ? r.onPerson : r.elsewhere)++;
        }
        onPersonCount += r.onPerson;
        elsewhere += r.elsewhere;
        if (r.onPerson + r.elsewhere) {
            ++photosWithFalse;
            falseList.push_back(photos[k]);
        }
    }
    std::fprintf(stderr, "whole photos: %zu photos of %zu held-out people, %.1f MP, %.1f s on %d threads\n",
                 photos.size(), held.size(), megapixels, seconds, o.threads);

    std::printf("## Whole photos of held-out people (engine face pass)\n\n");
    std::printf("%zu photos, %zu faces. Mean IoU and mean side ratio (found box side / face side) over the "
                "faces matched at IoU >= 0.3; oversized: faces overlapped by a box more than 1.5 times their "
                "side.\n\n",
                photos.size(), faces.size());
    std::printf("| view | recall IoU >= 0.3 | recall IoU >= 0.5 | mean IoU | mean side ratio | oversized |\n"
                "|---|---|---|---|---|---|\n");
    for (int v = 0; v < kPhotoViews + 3; ++v) {
        const char* name = v < kPhotoViews ? kPhotoViewNames[v]
                           : v == kPhotoViews ? "half-profile, both"
                           : v == kPhotoViews + 1 ? "profile, both"
                                                  : "all views";
        // The sums were taken over the matches at 0.3, so this is their divisor; a row without a
        // match prints a dash.
        const double n = double(loose[v].found);
        std::printf("| %s | %s | %s | %s | %s | %zu |\n", name, rate(loose[v].found, loose[v].total).c_str(),
                    rate(strict[v].found, strict[v].total).c_str(),
                    n ? std::to_string(std::round(iouSum[v] / n * 1000) / 1000).substr(0, 5).c_str() : "-",
                    n ? std::to_string(std::round(ratioSum[v] / n * 100) / 100).substr(0, 4).c_str() : "-",
                    oversized[v]);
    }
    std::printf("\n| false hits | count | per photo |\n|---|---|---|\n");
    std::printf("| on a person (neck, chest, shoulders, hair, beside the head) | %zu | %.3f |\n", onPersonCount,
                double(onPersonCount) / double(photos.size()));
    std::printf("| elsewhere | %zu | %.3f |\n", elsewhere, double(elsewhere) / double(photos.size()));
    std::printf("| all | %zu | %.3f |\n", onPersonCount + elsewhere, double(onPersonCount + elsewhere) / double(photos.size()));
    std::printf("\nPhotos with a false hit (%zu):", photosWithFalse);
    for (const std::string& p : falseList) std::printf(" %s", p.c_str());
    std::printf("\n");
    std::fflush(stdout);

    if (o.write.empty()) return;
    namespace fs = std::filesystem;
    fs::create_directories(o.write);
    // The list the OpenCV comparison reads: the same photos and boxes.
    std::ostringstream list;
    list << "photo\tx\ty\tw\th\tview\tfacing\tperson\n";
    for (const PhotoFace& f : faces)
        list << f.photo << '\t' << f.box.x << '\t' << f.box.y << '\t' << f.box.w << '\t' << f.box.h << '\t' << f.view
             << '\t' << f.facing << '\t' << f.person << '\n';
    facetrain::writeFileAtomically(o.write + "/photos_held_out.tsv", list.str());
    std::ostringstream hits;
    hits << "photo\tx\ty\tw\th\n";
    for (size_t k = 0; k < photos.size(); ++k)
        for (const Box& h : results[k].hits)
            hits << photos[k] << '\t' << h.x << '\t' << h.y << '\t' << h.w << '\t' << h.h << '\n';
    facetrain::writeFileAtomically(o.write + "/photos_detections.tsv", hits.str());

    // Sheet: photos with a miss or a false hit first. Face boxes green when found, red when
    // missed; found boxes cyan when matched, yellow otherwise.
    std::vector<size_t> order;
    // Two passes rather than a sort: the first collects the photos with an error, the second the
    // others, and both keep the file's order.
    for (int pass = 0; pass < 2; ++pass)
        for (size_t k = 0; k < photos.size(); ++k) {
            const Result& r = results[k];
            const bool bad = r.loose.unmatchedHits() > 0 || r.loose.matched < r.loose.hitOfTruth.size();
            if (bad == (pass == 0)) order.push_back(k);
        }
    order.resize(std::min(order.size(), size_t(o.annotate)));
    if (order.empty()) return;
    constexpr int kCell = 330, kColumns = 6;
    // Rounded up: 24 photos fill 4 rows, 25 need 5.
    const int rows = int((order.size() + kColumns - 1) / kColumns);
    Canvas c(kColumns * kCell, rows * kCell);
    const uint8_t green[3] = {0, 230, 0}, red[3] = {255, 0, 0}, yellow[3] = {255, 220, 0}, cyan[3] = {0, 200, 255};
    for (size_t n = 0; n < order.size(); ++n) {
        const Result& r = results[order[n]];
        // The longer side is fitted to 320 pixels, leaving 5 on either side of the cell: a 4000 x
        // 3000 photo gets scale 0.08 and covers 320 x 240. The boxes are in photo pixels and need
        // the same scale and offset.
        const double scale = double(kCell - 10) / std::max(r.width, r.height);
        const int ox = int(n % kColumns) * kCell + 5, oy = int(n / kColumns) * kCell + 5;
        c.blitBgr(r.bgr.data(), r.width, r.height, r.width * 3, scale, ox, oy);
        const std::vector<size_t>& fs = facesOf[photos[order[n]]];
        for (size_t t = 0; t < fs.size(); ++t)
            c.rect(faces[fs[t]].box, ox, oy, r.loose.hitOfTruth[t] >= 0 ? green : red, 2, scale);
        for (size_t h = 0; h < r.hits.size(); ++h)
            c.rect(r.hits[h], ox, oy, r.loose.truthOfHit[h] >= 0 ? cyan : yellow, 1, scale);
    }
    writePng(o.write + "/photos_annotated.png", c);
}

}  // namespace faceeval
