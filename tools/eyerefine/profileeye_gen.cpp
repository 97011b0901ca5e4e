// Fits the profile eye locator on the face bundle's hand-read profile eyes, measures it on
// person-disjoint folds (each fold's people held out of its fitting and of every choice made
// for it) and writes the shipped table (platform/core/src/ProfileEyeTable.cpp).
//   vm_profileeye_gen [--data DIR] [--labels FILE] [--folds K] [--seed N] [--threads N] [--out FILE]
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "facedata.h"
#include "profile_eye_data.h"

namespace {

// The allowance grows with the labelled face: a square 200 pixels wide lets the point lie up to 10
// pixels off, the limit included. The search's start and the locator's answer both go through this
// test, so the counts before and after compare like with like.
bool within(const vmplat::ProfileEyeSample& s, const double* p) {
    return std::hypot(p[0] - s.eye[0], p[1] - s.eye[1]) <= 0.05 * s.faceSide;
}

}  // namespace

int main(int argc, char** argv) {
    std::string data = facetrain::defaultDataDir(), labels = "tools/eyerefine/data/profile_eyes.tsv", out;
    unsigned long long seed = 1;
    int threads = 3, folds = 5;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on past the value, so the loop does not take it for an option. An option that
        // comes last with no value ends the run with status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vm_profileeye_gen: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--data")
            data = value();
        else if (a == "--labels")
            labels = value();
        else if (a == "--out")
            out = value();
        else if (a == "--folds")
            folds = std::atoi(value().c_str());
        else if (a == "--seed")
            seed = std::strtoull(value().c_str(), nullptr, 10);
        else if (a == "--threads")
            threads = std::atoi(value().c_str());
        else {
            std::fprintf(
                stderr,
                "usage: vm_profileeye_gen [--data DIR] [--labels FILE] [--folds K] [--seed N] [--threads N] "
                "[--out FILE]\n");
            return 2;
        }
    }
    try {
        // Each sample's start is the point the eye search left with the locator off, so it serves
        // both as the fitting input and as the baseline.
        const eyerefine::ProfileEyeData all = eyerefine::profileEyeData(data, labels);
        for (const std::string& p : all.unmatched)
            std::printf("no box in profile round the eye: %s\n", p.c_str());
        // Person-disjoint folds: the people in name order, dealt out in turn.
        std::set<std::string> people;
        // The set drops repeats and sorts, so a person's fold depends on the names and the fold
        // count, not on the row order or the seed.
        for (const vmplat::ProfileEyeSample& s : all.samples) people.insert(s.person);
        std::map<std::string, int> foldOf;
        int n = 0;
        // With 5 folds the first, sixth and eleventh person share fold 0. The floor of 1 keeps a
        // fold count of 0 from dividing by zero.
        for (const std::string& p : people) foldOf[p] = n++ % std::max(folds, 1);
        std::size_t before = 0, after = 0;
        // A single fold would hold out everyone and leave nothing to fit on, so measuring needs at
        // least two.
        for (int f = 0; f < folds && folds > 1; ++f) {
            std::vector<vmplat::ProfileEyeSample> train;
            for (const vmplat::ProfileEyeSample& s : all.samples)
                if (foldOf[s.person] != f) train.push_back(s);
            vmplat::ProfileEyeReport report;
            const vmplat::ProfileEyeModel model = vmplat::trainProfileEye(train, seed, threads, &report);
            std::size_t held = 0, was = 0, now = 0;
            for (std::size_t i = 0; i < all.samples.size(); ++i) {
                const vmplat::ProfileEyeSample& s = all.samples[i];
                if (foldOf[s.person] != f) continue;
                // The model answers on the stored sample directly; the face finding is not run
                // again for it.
                double p[2];
                vmplat::profileEyeAnswer(model, s, p);
                ++held;
                was += within(s, s.start);
                now += within(s, p);
                // Only photos whose verdict changed are listed, gains as well as losses.
                if (within(s, s.start) != within(s, p))
                    std::printf("  fold %d %s: %s\n", f, all.photos[i].c_str(),
                                within(s, p) ? "now on the eye" : "LOST");
            }
            before += was, after += now;
            std::printf(
                "fold %d: %zu held-out profiles, on the eye %zu -> %zu (ridge %g, pull %g, level %.4f; inner "
                "%zu -> %zu of %zu)\n",
                f, held, was, now, report.ridge, report.pull, report.level, report.innerStartHits,
                report.innerHits, report.samples);
        }
        if (folds > 1)
            std::printf("held-out over %d folds: on the eye %zu -> %zu of %zu\n", folds, before, after,
                        all.samples.size());
        // Without --out the run only measures and writes nothing.
        if (out.empty()) return 0;
        vmplat::ProfileEyeReport report;
        // The table is fitted afresh on every sample; the fold models served only for the held-out
        // counts.
        const vmplat::ProfileEyeModel model = vmplat::trainProfileEye(all.samples, seed, threads, &report);
        char note[512];
        std::snprintf(
            note, sizeof note,
            "Fitted on every labelled profile of the face bundle: %zu profiles (hand-read eyes,\n"
            "tools/eyerefine/data/profile_eyes.tsv), %zu rows, seed %llu.\n"
            "Chosen by 4 person-disjoint inner folds of the same profiles: ridge %g, pull %g, level %.4f\n"
            "(there: %zu shown points on the eye, %zu before).",
            report.samples, report.rows, seed, report.ridge, report.pull, report.level, report.innerHits,
            report.innerStartHits);
        const std::string text = vmplat::profileEyeSource(model, note);
        // Written beside the target first, so a failed write leaves the existing table as it was.
        const std::string temp = out + ".tmp";
        {
            std::ofstream file(temp, std::ios::binary | std::ios::trunc);
            file << text;
            // Flushing here brings out a write error, such as a full disk, before the rename. The
            // enclosing block then closes the file, since Windows may refuse to rename one that is
            // still open.
            if (!file.flush()) throw facetrain::DataError("cannot write " + temp);
        }
        std::filesystem::rename(temp, out);
        std::printf("%s\n", note);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vm_profileeye_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
