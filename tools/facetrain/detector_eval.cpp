/*
 * Runs the full face scanner over known faces and face-free images and counts faces found, false
 * results and megapixels. Trained pairs are first converted to scanner cascades and placed in a
 * FaceModel; the overload that takes a FaceModel does the counting, and the other two end there.
 * Work is split per image: detect creates and releases its own scanner, while the threads share
 * one const model. A scanner that fails yields no results, which counts as a missed face or as no
 * false hits.
 */
#include "detector_eval.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "facedetect/face_scanner.h"

namespace facetrain {

namespace {

// Serves the scanner's memory requests from malloc and free. Release does nothing because the
// object lives on the stack of detect. A request for 0 bytes is raised to 1, since malloc(0) may
// return null and look like a failure.
struct HeapAllocator {
    vmfd::FaceScannerAllocator base;
    static void release(vmfd::FaceScannerAllocator*) {}
    static void* allocate(vmfd::FaceScannerAllocator*, uint32_t size) { return std::malloc(size ? size : 1); }
    static void free(vmfd::FaceScannerAllocator*, void* block) { std::free(block); }
};
const vmfd::FaceScannerAllocatorOps kHeapOps{&HeapAllocator::release, &HeapAllocator::allocate,
                                             &HeapAllocator::free};

struct Box {
    double x, y, w, h;
};

// Intersection over union, 0 when the boxes do not meet. For a face at 24,24 with side 80 and a
// result of the same size at 44,24 the intersection is (104 - 44) * 80 = 4800 and the ratio 4800 /
// (6400 + 6400 - 4800) = 0.6.
double overlap(const vmfd::FaceScannerResult& r, const Box& b) {
    const double iw = std::min(r.x + r.w, int32_t(b.x + b.w)) - std::max(double(r.x), b.x);
    const double ih = std::min(r.y + r.h, int32_t(b.y + b.h)) - std::max(double(r.y), b.y);
    if (iw <= 0 || ih <= 0) return 0;
    const double inter = iw * ih;
    return inter / (double(r.w) * r.h + b.w * b.h - inter);
}

// Results of one grey image; empty when the scanner could not be created or failed.
std::vector<vmfd::FaceScannerResult> detect(const vmfd::FaceModel& model, const ScanSettings& scan,
                                            uint32_t flags, const uint8_t* pixels, int width, int height) {
    HeapAllocator alloc{{&kHeapOps}};
    vmfd::FaceScannerConfig config{};
    config.size = sizeof config;
    config.flags = flags;
    config.minFaceSize = scan.minFaceSize;
    config.maxFaceSize = scan.maxFaceSize;
    // The list is passed without a length, so a copy is made to append the end mark.
    std::vector<int16_t> angles = scan.angles;
    angles.push_back(vmfd::kAngleListEnd);
    config.angles = angles.data();
    vmfd::FaceScanner* scanner = nullptr;
    std::vector<vmfd::FaceScannerResult> out;
    if (vmfd::createFaceScanner(&alloc.base, &config, &scanner) != 0 || !scanner) return out;
    scanner->faceModel = &model;
    vmfd::FaceScannerImage record{};
    record.size = sizeof record;
    record.width = width;
    record.height = height;
    record.stride = width;
    record.format = 1;
    record.pixels = pixels;
    // A null argument asks for the first result and a null return ends the walk. Results are
    // copied out while the scanner still exists.
    if (scanner->ops->process(scanner, &record, nullptr, nullptr) == 0)
        for (const vmfd::FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
             r = scanner->ops->nextResult(scanner, r))
            out.push_back(*r);
    scanner->ops->release(scanner);
    return out;
}

}  // namespace

DetectorFigures detectorFigures(const DetectorModel& pairs, const ScanSettings& scan,
                                const std::vector<EvalFace>& faces, const std::vector<GreyImage>& images,
                                const std::vector<size_t>& imageIdx, int threads) {
    // Held by unique_ptr so that the model pointers stored in the sets stay valid when the vector
    // grows.
    std::vector<std::unique_ptr<BuiltCascade>> built;
    auto build = [&](const IntPair& pair) {
        built.push_back(std::make_unique<BuiltCascade>(pair, 0));
        built.push_back(std::make_unique<BuiltCascade>(pair, 1));
        return std::make_pair(&built[built.size() - 2]->model(), &built.back()->model());
    };
    vmfd::CascadeSet frontal{}, half{}, profile{};
    static const std::vector<int> kFamilies[3] = {
        {0, 6, 12, 18}, {2, 4, 8, 10, 14, 16, 20, 22}, {3, 9, 15, 21}};  // upright, 30, 45 degrees
    for (const auto& [pair, native] : pairs.frontal) {
        const auto [a, b] = build(*pair);
        // Each k owns four entries: the small pair's two cascades go to the first two, those of a
        // native pair to the last two. Native roll -45 selects k = 3, 9, 15 and 21, so k = 3 fills
        // entries 14 and 15. A second pair of the same family overwrites the first.
        for (int k : kFamilies[native == 0 ? 0 : (native == -30 || native == 30 ? 1 : 2)]) {
            frontal.entries[k * 4 + 2] = a;
            frontal.entries[k * 4 + 3] = b;
        }
    }
    if (pairs.small) {
        const auto [a, b] = build(*pairs.small);
        for (const auto& family : kFamilies)
            for (int k : family) {
                frontal.entries[k * 4] = a;
                frontal.entries[k * 4 + 1] = b;
            }
    }
    for (const auto& [pair, set] :
         {std::make_pair(pairs.half, &half), std::make_pair(pairs.profile, &profile)})
        if (pair) {
            const auto [a, b] = build(*pair);
            for (int k : kFamilies[0]) {
                set->entries[k * 4 + 2] = a;
                set->entries[k * 4 + 3] = b;
            }
        }
    const vmfd::FaceModel model{&frontal, pairs.half ? &half : nullptr, pairs.profile ? &profile : nullptr,
                                nullptr};
    // Views without a pair are not searched at all.
    const uint32_t flags = (pairs.half ? 0u : uint32_t(vmfd::kFlagNoHalfProfile)) |
                           (pairs.profile ? 0u : uint32_t(vmfd::kFlagNoProfile));
    return detectorFigures(model, flags, scan, faces, images, imageIdx, threads);
}

DetectorFigures detectorFigures(const vmfd::FaceModel& model, uint32_t flags, const ScanSettings& scan,
                                const std::vector<EvalFace>& faces, const std::vector<GreyImage>& images,
                                const std::vector<size_t>& imageIdx, int threads) {
    DetectorFigures f;
    f.faces = faces.size();
    // One slot per face, written only by that face's task, so no lock is needed. The slots are int
    // because neighbouring vector<bool> elements can share storage.
    std::vector<int> found(faces.size(), 0);
    parallelFor(faces.size(), threads, [&](size_t k, int) {
        const EvalFace& face = faces[k];
        const auto results =
            detect(model, scan, flags, face.image.pixels.data(), face.image.width, face.image.height);
        // A face counts once, however many results overlap it.
        for (const auto& r : results)
            found[k] |= overlap(r, Box{face.x, face.y, face.side, face.side}) >= 0.3;
    });
    for (int v : found) f.found += static_cast<size_t>(v);
    std::vector<size_t> hits(imageIdx.size(), 0);
    parallelFor(imageIdx.size(), threads, [&](size_t k, int) {
        const GreyImage& g = images[imageIdx[k]];
        hits[k] = detect(model, scan, flags, g.pixels.data(), g.width, g.height).size();
    });
    for (size_t k = 0; k < imageIdx.size(); ++k) {
        f.falseHits += hits[k];
        f.megapixels += double(images[imageIdx[k]].width) * images[imageIdx[k]].height / 1e6;
    }
    return f;
}

std::vector<EvalFace> unalignedFaces(const std::vector<FaceSample>& faces,
                                     const std::vector<size_t>& faceIdx) {
    std::vector<EvalFace> out;
    out.reserve(faceIdx.size());
    for (size_t i : faceIdx) {
        EvalFace e;
        e.image.width = e.image.height = kUnalignedSide;
        e.image.pixels = faces[i].unaligned;
        e.x = e.y = 24;
        e.side = 80;
        out.push_back(std::move(e));
    }
    return out;
}

DetectorFigures detectorFigures(const std::vector<std::pair<const IntPair*, int>>& pairs, int roll,
                                const std::vector<FaceSample>& faces, const std::vector<size_t>& faceIdx,
                                const std::vector<GreyImage>& images, const std::vector<size_t>& imageIdx,
                                int threads) {
    // half and profile stay null, which makes the called overload switch both views off.
    DetectorModel model;
    model.frontal = pairs;
    ScanSettings scan;
    scan.angles = {static_cast<int16_t>(roll)};
    return detectorFigures(model, scan, unalignedFaces(faces, faceIdx), images, imageIdx, threads);
}

}  // namespace facetrain
