#include "core_profile.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "analysis_passes.h"
#include "core/engine_memory.h"
#include "core/worker_thread.h"
#include "face_pass.h"

namespace vmr {
namespace {

CoreProfileResult Failed(int32_t value) {
    return CoreProfileResult{nullptr, value};
}

VMRCOREPROFILE* NewProfile() {
    // Zeroed, so the face fields, the detail map and the reserved words start empty.
    return static_cast<VMRCOREPROFILE*>(std::calloc(1, sizeof(VMRCOREPROFILE)));
}

// Three scratch planes of the working image's size, described as one PlaneImage.
struct ScratchPlanes {
    PlaneImage image{};
    uint8_t* planes[3] = {nullptr, nullptr, nullptr};

    bool allocate(const WorkImage& work, int32_t bytesPerSample) {
        const int64_t bytes = int64_t{work.width} * work.height * bytesPerSample;
        if (bytes > INT32_MAX) return false;
        for (auto& plane : planes) {
            plane = static_cast<uint8_t*>(AllocEngineBuffer(static_cast<int32_t>(bytes)));
            if (!plane) return false;
        }
        image.highDepth = bytesPerSample == 2 ? 1 : 0;
        image.width = work.width;
        image.height = work.height;
        image.rowStride = work.width * bytesPerSample;
        image.pixelStep = bytesPerSample;
        image.channel0 = planes[0];
        image.channel1 = planes[1];
        image.channel2 = planes[2];
        return true;
    }
    ~ScratchPlanes() {
        for (auto* plane : planes) FreeEngineBuffer(plane);
    }
};

// The detail step and its failure handling, shared by both profile builders.
CoreProfileResult FinishWithDetailPass(WorkImage* work, VMRCOREPROFILE* profile, bool forTest) {
    const bool high = work->highDepth != 0;
    int32_t done = 0;
    {
        ScratchPlanes scratch;
        if (!scratch.allocate(*work, high ? 2 : 1)) {
            std::free(profile);
            return Failed(kCoreAnalysisFailed);
        }
        if (high)
            done = AnalysePass16(scratch.image, work, profile, 1.0f);
        else if (forTest)
            done = AnalysePass8(scratch.image, work, profile, 1.0f);
        else
            done = RunAnalysisCorrection8(scratch.image, work, profile);
    }
    if (!done) {
        FreeCoreProfileData(profile);
        return Failed(kCoreAnalysisFailed);
    }
    return CoreProfileResult{profile, 0};
}

CoreProfileResult BuildProfile(WorkImage* work, int32_t statsOption, int32_t tintAnalysis, bool forTest) {
    VMRCOREPROFILE* profile = NewProfile();
    if (!profile) return Failed(kCoreAnalysisFailed);
    if (work->highDepth == 0) {
        const int32_t r = CalcImageBlobParamOrig8(work, profile, statsOption, tintAnalysis);
        if (r < 0) {
            std::free(profile);
            return Failed(-r);
        }
    } else {
        // A 16-bit analysis always estimates the tint and rejects nothing for its shape.
        if (CalcImageBlobParamOrig16(work, profile) == 0) {
            std::free(profile);
            return Failed(kCoreAnalysisFailed);
        }
    }
    return FinishWithDetailPass(work, profile, forTest);
}

}  // namespace

WorkImage* CreateWorkImage(const PlaneImage& image) {
    if (image.width <= 0 || image.height <= 0) return nullptr;
    auto* work = static_cast<WorkImage*>(std::malloc(sizeof(WorkImage)));
    if (!work) return nullptr;
    work->highDepth = image.highDepth;
    work->width = image.width;
    work->height = image.height;
    const int64_t stride =
        image.highDepth == 0 ? ((int64_t{image.width} * 24 + 31) / 32) * 4 : int64_t{image.width} * 6;
    const int64_t bytes = stride * image.height;
    if (bytes > INT32_MAX) {
        std::free(work);
        return nullptr;
    }
    work->rowStride = static_cast<int32_t>(stride);
    work->pixels = static_cast<uint8_t*>(AllocEngineBuffer(static_cast<int32_t>(bytes)));
    if (!work->pixels) {
        std::free(work);
        return nullptr;
    }
    if (image.highDepth == 0) {
        CopyPixelsBlueFirst(image, 1, image.width, image.height, work->pixels, work->rowStride);
        // The padding is never read; zeroing it keeps the copy deterministic.
        for (int32_t y = 0; y < image.height; ++y)
            std::memset(work->pixels + int64_t{y} * stride + 3 * int64_t{image.width}, 0,
                        static_cast<size_t>(stride - 3 * int64_t{image.width}));
        return work;
    }
    const int64_t wordStep = image.pixelStep / 2;
    const int64_t wordStride = image.rowStride / 2;
    for (int32_t y = 0; y < image.height; ++y) {
        const auto* r = reinterpret_cast<const uint16_t*>(image.channel0) + y * wordStride;
        const auto* g = reinterpret_cast<const uint16_t*>(image.channel1) + y * wordStride;
        const auto* b = reinterpret_cast<const uint16_t*>(image.channel2) + y * wordStride;
        auto* out = reinterpret_cast<uint16_t*>(work->pixels + int64_t{y} * stride);
        for (int32_t x = 0; x < image.width; ++x) {
            out[3 * x] = b[x * wordStep];
            out[3 * x + 1] = g[x * wordStep];
            out[3 * x + 2] = r[x * wordStep];
        }
    }
    return work;
}

void FreeWorkImage(WorkImage* work) {
    if (!work) return;
    FreeEngineBuffer(work->pixels);
    std::free(work);
}

CoreProfileResult BuildCoreProfile(WorkImage* work, int32_t statsOption, int32_t tintAnalysis) {
    return BuildProfile(work, statsOption, tintAnalysis, false);
}

CoreProfileResult BuildCoreProfileForTest(WorkImage* work) {
    return BuildProfile(work, 1, 1, true);
}

CoreProfileResult BuildCoreProfileWithFaces(const PlaneImage& image, int32_t statsOption,
                                            int32_t tintAnalysis, int32_t faceMode) {
    const PlaneImage view = image;
    WorkImage* work = CreateWorkImage(view);
    if (!work) return Failed(kCoreAnalysisFailed);
    // The detector reads only the caller's view, so it scans on a thread of its own while the
    // statistics are gathered; its records are filled in once the profile they need is done.
    // Without that thread the task runs in waitForTask, one after the other as before.
    struct ScanTask : ThreadTask {
        const PlaneImage* view = nullptr;
        int32_t fast = 0;
        FaceScan scan;
        bool run() override {
            ScanFaces(*view, fast, nullptr, &scan);
            return true;
        }
    };
    std::unique_ptr<WorkerThread> worker;
    ScanTask task;
    if (faceMode != 0) {
        task.view = &view;
        task.fast = faceMode == 2 ? 1 : 0;
        // With one processor to use (a save beside others), the scan follows the statistics.
        if (vmsys::processorCount() > 1) {
            worker = std::make_unique<WorkerThread>();
            worker->attach(&task);
        }
    }
    const CoreProfileResult result = BuildCoreProfile(work, statsOption, tintAnalysis);
    if (worker)
        worker->waitForTask();
    else if (faceMode != 0)
        task.run();
    FreeWorkImage(work);
    if (result.profile) {
        // Both later passes read the caller's view, not the working copy; their
        // outcome does not change the analysis result.
        if (faceMode != 0) FinishFacePass(&task.scan, result.profile);
        RunToneModel(view, result.profile);
    } else if (faceMode != 0) {
        DiscardFaceScan(&task.scan);
    }
    return result;
}

VMRCOREPROFILE* BuildCoreProfileWithFacesChecked(const PlaneImage& image, int32_t statsOption,
                                                 int32_t tintAnalysis, int32_t faceMode, int32_t* failure) {
    const CoreProfileResult result = BuildCoreProfileWithFaces(image, statsOption, tintAnalysis, faceMode);
    if (failure) *failure = result.profile ? 0 : result.failure;
    return result.profile;
}

void FreeCoreProfileData(VMRCOREPROFILE* profile) {
    if (!profile) return;
    if (profile->pDetailMap) FreeEngineBuffer(profile->pDetailMap);
    std::free(profile);
}

void ReleaseCoreProfile(VMRCOREPROFILE* profile) {
    if (!profile) return;
    VMRFAEFACE* face = profile->pFaceList;
    while (face) {
        VMRFAEFACE* next = face->pNext;
        std::free(face);
        face = next;
    }
    profile->pFaceList = nullptr;
    FreeCoreProfileData(profile);
}

}  // namespace vmr
