// The editors' build of the detector: this file is compiled without the engine build's
// definition (see facedetect_bench.cmake).
#include "facedetect_sequence_runner.h"

#include <ctime>
#include <cstdlib>

#include "facedetect/face_scanner.h"

// Times each frame through two scanners on the calling thread's CPU clock. runSequence gets both
// from makeScanner, which draws on one shared heap allocator, and hands them the same record,
// tracker first. Frames of the first cycle are processed but left out of the sums.
static_assert(!vmfd::kEngineBuild, "the sequence runs through the editors' build of the detector");

namespace facebench {
namespace {

double threadSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The scanners' blocks from the C heap.
vmfd::FaceScannerAllocator* heapAllocator() {
    // Both objects are static because the returned address is used after this call ends. A request
    // for 0 bytes becomes 1, since malloc(0) may return null, which would look like a failed
    // allocation.
    static const vmfd::FaceScannerAllocatorOps ops{
        [](vmfd::FaceScannerAllocator*) {},
        [](vmfd::FaceScannerAllocator*, uint32_t size) { return std::malloc(size ? size : 1); },
        [](vmfd::FaceScannerAllocator*, void* block) { std::free(block); }};
    static vmfd::FaceScannerAllocator allocator{&ops};
    return &allocator;
}

vmfd::FaceScanner* makeScanner(uint32_t flags, uint32_t cycleLength) {
    vmfd::FaceScannerConfig config{};
    config.size = sizeof config;
    config.flags = flags;
    config.cycleLength = cycleLength;
    vmfd::FaceScanner* scanner = nullptr;
    // A nonzero status becomes null, the one failure callers test for.
    return vmfd::createFaceScanner(heapAllocator(), &config, &scanner) == 0 ? scanner : nullptr;
}

}  // namespace

bool runSequence(const std::vector<std::vector<uint8_t>>& frames, int width, int height, uint32_t cycleLength,
                 SequenceTimes& times) {
    vmfd::FaceScanner* tracker = makeScanner(vmfd::kFlagTracking | vmfd::kFlagLocateEyes, cycleLength);
    vmfd::FaceScanner* still = makeScanner(vmfd::kFlagLocateEyes, 0);
    bool made = tracker && still;
    // If either scanner is missing, no frame runs and times stays as passed in.
    for (size_t i = 0; made && i < frames.size(); ++i) {
        vmfd::FaceScannerImage record{};
        record.size = sizeof record;
        record.width = width;
        record.height = height;
        record.stride = width;
        record.format = 14;
        record.pixels = frames[i].data();
        const double t0 = threadSeconds();
        tracker->ops->process(tracker, &record, nullptr, nullptr);
        const double t1 = threadSeconds();
        still->ops->process(still, &record, nullptr, nullptr);
        const double t2 = threadSeconds();
        // With cycleLength 10 and 30 frames, 20 are measured; with 0, all 30 are.
        if (i < cycleLength) continue;  // the first cycle
        times.tracking += t1 - t0;
        times.still += t2 - t1;
        ++times.measured;
        // Asked after t2, so its cost falls in neither sum; a frame counts once at most.
        times.reported += tracker->ops->nextResult(tracker, nullptr) ? 1 : 0;
    }
    // One scanner may exist without the other, so each is checked by itself.
    if (tracker) tracker->ops->release(tracker);
    if (still) still->ops->release(still);
    return made;
}

}  // namespace facebench
