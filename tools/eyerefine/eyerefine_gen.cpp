// Fits the eye refiner on every person of the face bundle and writes the shipped table
// (platform/core/src/EyeRefinerTable.cpp).
//   vm_eyerefine_gen [--data DIR] [--seed N] [--threads N] --out FILE
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "eye_training_data.h"
#include "facedata.h"

// Returns 2 for a bad command line, 1 when reading, fitting or writing throws, and 0 once the new
// table is in place.
int main(int argc, char** argv) {
    std::string data = facetrain::defaultDataDir(), out;
    unsigned long long seed = 1;
    int threads = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i on to the value, so the loop's own step then reaches the next option. Whatever
        // follows is taken as the value, even another option: "--out --seed" sets out to "--seed".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "vm_eyerefine_gen: %s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--data")
            data = value();
        else if (a == "--out")
            out = value();
        else if (a == "--seed")
            seed = std::strtoull(value().c_str(), nullptr, 10);
        else if (a == "--threads")
            threads = std::atoi(value().c_str());
        else {
            std::fprintf(stderr, "usage: vm_eyerefine_gen [--data DIR] [--seed N] [--threads N] --out FILE\n");
            return 2;
        }
    }
    // Checked before any data is read, so a forgotten option doesn't cost a whole fit.
    if (out.empty()) {
        std::fprintf(stderr, "vm_eyerefine_gen: --out FILE is needed\n");
        return 2;
    }
    try {
        const std::vector<vmplat::EyeTrainingFace> faces = eyerefine::bundleEyeFaces(data);
        vmplat::EyeTrainingReport report;
        const vmplat::EyeRefinerModel model = vmplat::trainEyeRefiner(faces, seed, threads, &report);
        char note[512];
        // The note goes into the generated source and, at the end, to the console. snprintf cuts
        // it to the buffer if it grows too long. innerOver02 is a fraction, so 0.034 prints as
        // 3.4%.
        std::snprintf(note, sizeof note,
                      "Fitted on every person of the face bundle: %zu labelled frontal and half-profile faces\n"
                      "(unaligned crops of faces.bin, whole photos of photos.tsv), %zu rows, seed %llu.\n"
                      "Chosen by 3 person-disjoint inner folds of the same faces: ridge %g, pull %g, eye level %.4f\n"
                      "(there: median %.3f, over 0.2 %.1f%% of starts).",
                      report.faces, report.rows, seed, report.ridge, report.pull, report.eyeLevel, report.innerMedian,
                      100 * report.innerOver02);
        const std::string text = vmplat::eyeRefinerSource(model, note);
        // Written beside the target and renamed over it, so a failed write leaves the earlier
        // table untouched.
        const std::string temp = out + ".tmp";
        {
            std::ofstream file(temp, std::ios::binary | std::ios::trunc);
            file << text;
            // The flush brings out write errors such as a full disk, and a failed open as well,
            // before the rename. The enclosing block closes the file first.
            if (!file.flush()) throw facetrain::DataError("cannot write " + temp);
        }
        std::filesystem::rename(temp, out);
        std::printf("%s\n", note);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vm_eyerefine_gen: %s\n", e.what());
        return 1;
    }
    return 0;
}
