#include "detector_eval.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "facedetect/face_scanner.h"

namespace facetrain {

namespace {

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

double overlap(const vmfd::FaceScannerResult& r, const Box& b) {
    const double iw = std::min(r.x + r.w, int32_t(b.x + b.w)) - std::max(double(r.x), b.x);
    const double ih = std::min(r.y + r.h, int32_t(b.y + b.h)) - std::max(double(r.y), b.y);
    if (iw <= 0 || ih <= 0) return 0;
    const double inter = iw * ih;
    return inter / (double(r.w) * r.h + b.w * b.h - inter);
}

// Results of one grey image; -1 when the scanner could not be created or failed.
std::vector<vmfd::FaceScannerResult> detect(const vmfd::FaceModel& model, int roll, const uint8_t* pixels,
                                            int width, int height) {
    HeapAllocator alloc{{&kHeapOps}};
    vmfd::FaceScannerConfig config{};
    config.size = sizeof config;
    int16_t angles[2] = {static_cast<int16_t>(roll), vmfd::kAngleListEnd};
    config.angles = angles;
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
    if (scanner->ops->process(scanner, &record, nullptr, nullptr) == 0)
        for (const vmfd::FaceScannerResult* r = scanner->ops->nextResult(scanner, nullptr); r;
             r = scanner->ops->nextResult(scanner, r))
            out.push_back(*r);
    scanner->ops->release(scanner);
    return out;
}

}  // namespace

DetectorFigures detectorFigures(const std::vector<std::pair<const IntPair*, int>>& pairs, int roll,
                                const std::vector<FaceSample>& faces, const std::vector<size_t>& faceIdx,
                                const std::vector<GreyImage>& images, const std::vector<size_t>& imageIdx,
                                int threads) {
    std::vector<std::unique_ptr<BuiltCascade>> built;
    vmfd::CascadeSet frontal{};
    static const std::vector<int> kFamilies[3] = {
        {0, 6, 12, 18}, {2, 4, 8, 10, 14, 16, 20, 22}, {3, 9, 15, 21}};  // upright, 30, 45 degrees
    for (const auto& [pair, native] : pairs) {
        built.push_back(std::make_unique<BuiltCascade>(*pair, 0));
        built.push_back(std::make_unique<BuiltCascade>(*pair, 1));
        for (int b : kFamilies[native == 0 ? 0 : (native == -30 || native == 30 ? 1 : 2)]) {
            frontal.entries[b * 4 + 2] = &built[built.size() - 2]->model();
            frontal.entries[b * 4 + 3] = &built.back()->model();
        }
    }
    const vmfd::FaceModel model{&frontal, nullptr, nullptr, nullptr};

    DetectorFigures f;
    f.faces = faceIdx.size();
    std::vector<int> found(faceIdx.size(), 0);
    parallelFor(faceIdx.size(), threads, [&](size_t k, int) {
        const auto results =
            detect(model, roll, faces[faceIdx[k]].unaligned.data(), kUnalignedSide, kUnalignedSide);
        for (const auto& r : results) found[k] |= overlap(r, Box{24, 24, 80, 80}) >= 0.3;
    });
    for (int v : found) f.found += static_cast<size_t>(v);
    std::vector<size_t> hits(imageIdx.size(), 0);
    parallelFor(imageIdx.size(), threads, [&](size_t k, int) {
        const GreyImage& g = images[imageIdx[k]];
        hits[k] = detect(model, roll, g.pixels.data(), g.width, g.height).size();
    });
    for (size_t k = 0; k < imageIdx.size(); ++k) {
        f.falseHits += hits[k];
        f.megapixels += double(images[imageIdx[k]].width) * images[imageIdx[k]].height / 1e6;
    }
    return f;
}

}  // namespace facetrain
