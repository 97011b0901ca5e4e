// The apply driver: validates the call, binds the image, builds the face work list in the
// analysis frame and runs one stage per enabled feature in a fixed order.
#include "retouchkit/apply_driver.h"

#include <atomic>
#include <cstring>
#include <initializer_list>

#include "retouchkit/apply_format.h"
#include "retouchkit/apply_report.h"
#include "retouchkit/blemish_removal.h"
#include "retouchkit/blush.h"
#include "retouchkit/catchlights.h"
#include "retouchkit/eye_enhance.h"
#include "retouchkit/eye_makeup.h"
#include "retouchkit/face_analysis.h"
#include "retouchkit/face_list.h"
#include "retouchkit/feature_params.h"
#include "retouchkit/lip_makeup.h"
#include "retouchkit/lip_stages.h"
#include "retouchkit/primitives.h"
#include "retouchkit/eye_stages.h"
#include "retouchkit/shine_mask.h"
#include "retouchkit/shine_removal.h"
#include "retouchkit/skin_pass.h"
#include "retouchkit/skin_smoothing.h"
#include "retouchkit/skin_toning.h"
#include "retouchkit/slim_warper.h"
#include "retouchkit/teeth_whitening.h"

namespace vmrk {
namespace {

// Extra records allocated behind the caller's faces and zeroed with them: 3 faces give a list of
// 103. The fill loop never writes more than count records, so these stay zero there.
constexpr int32_t kSpareRecords = 100;
// Size of the point buffer each kept face gets. Its landmarkCount is set to this number whatever
// the caller passed.
constexpr int32_t kRecordPoints = 250;

// Null selects the built-in table. A run loads the pointer once, so a table set during a run takes
// effect from the next one.
std::atomic<const RetouchStageTable*> g_stages{nullptr};

// Takes the place of a null progress callback. Its 0 means carry on, so the code below can call cb
// without testing it.
int32_t never(void*, int32_t, int32_t) {
    return 0;
}

// The stages the driver runs, in their fixed order, with their features.
struct StageStep {
    int32_t feature;
    RetouchStageFn fn;
};

// Fills the pass from the core's settings and hands it the row buffer of coreApply as blockWidths.
// The face count is the caller's, which can be larger than stageRecordCount when small faces were
// dropped.
int32_t runSkinSmoothing(RetouchCore* core, RetouchDriverCall* call) {
    SkinPass pass;
    initSkinPass(core, &pass);
    pass.faceCount = call->callerCount;
    pass.optionFlags = core->options;
    pass.skinSmoothLevel = core->featureLevels[kSkinSmoothing];
    pass.skinSmoothQuality = core->features.smoothingStage;
    // Only the low byte of smoothingType is the mode; higher bits are masked off.
    pass.skinSmoothMode = core->smoothingType & 0xFF;
    pass.skinSmoothType = core->features.smoothingMode;
    pass.blockWidths = call->rowBuffer;
    pass.memory = &core->skinMemory;
    return applySkinSmoothing(core, &pass);
}

int32_t runCatchlight(RetouchCore* core, RetouchDriverCall*) {
    return addCatchlights(core);
}
int32_t runTeeth(RetouchCore* core, RetouchDriverCall*) {
    return applyTeethWhitening(core);
}
// With option bit 0 set the stages also run without any face, so the record count is tested here.
// The result then counts as idle in coreApply.
int32_t runEyeEnhancement(RetouchCore* core, RetouchDriverCall*) {
    return core->stageRecordCount > 0 ? applyEyeEnhancement(core) : kKitNothingDone;
}
int32_t runSlimming(RetouchCore* core, RetouchDriverCall*) {
    return createSlimWarper(core);
}
int32_t runMascara(RetouchCore* core, RetouchDriverCall*) {
    return applyMascara(core);
}
int32_t runEyeshadow(RetouchCore* core, RetouchDriverCall*) {
    return applyEyeshadow(core);
}
int32_t runLipliner(RetouchCore* core, RetouchDriverCall*) {
    return applyLipliner(core);
}
int32_t runLipstick(RetouchCore* core, RetouchDriverCall*) {
    return applyLipstick(core);
}
int32_t runLipSharpening(RetouchCore* core, RetouchDriverCall*) {
    return applyLipSharpening(core);
}
int32_t runBlemishRemoval(RetouchCore* core, RetouchDriverCall*) {
    return applyBlemishRemoval(core);
}
int32_t runSkinToning(RetouchCore* core, RetouchDriverCall*) {
    return applySkinToning(core);
}
int32_t runBlush(RetouchCore* core, RetouchDriverCall*) {
    return applyBlush(core);
}

}  // namespace

// Built once, on the first call. Slots are indexed by feature and start null, and the driver skips
// a null slot, so a feature without a stage needs no entry.
const RetouchStageTable* builtInRetouchStages() {
    static const RetouchStageTable table = [] {
        RetouchStageTable t{};
        t.stage[kCatchlight] = runCatchlight;
        t.stage[kTeethWhitening] = runTeeth;
        t.stage[kEyeEnhancement] = runEyeEnhancement;
        t.stage[kDeflash] = applyShineRemoval;
        t.stage[kEyeCircles] = applyEyeCircles;
        t.stage[kEyeEnlargement] = applyEyeEnlargement;
        t.stage[kSkinSmoothing] = runSkinSmoothing;
        t.stage[kFaceSlimming] = runSlimming;
        t.stage[kMascara] = runMascara;
        t.stage[kEyeshadow] = runEyeshadow;
        t.stage[kLipliner] = runLipliner;
        t.stage[kLipstick] = runLipstick;
        t.stage[kLipSharpening] = runLipSharpening;
        t.stage[kEyeliner] = applyEyeliner;
        t.stage[kBlemishRemoval] = runBlemishRemoval;
        t.stage[kSkinToning] = runSkinToning;
        t.stage[kBlush] = runBlush;
        return t;
    }();
    return &table;
}

// Keeps the pointer and not a copy, so the table must outlive every run that may load it. Null
// goes back to the built-in stages.
void useRetouchStages(const RetouchStageTable* table) {
    g_stages.store(table);
}

// The position here sets only the running order. The value is the feature number that indexes
// featureLevels, the stage table and the report.
const int32_t kRetouchStageOrder[kRetouchFeatureCount] = {
    kCatchlight,     kEyeshadow,       kLipstick,       kLipliner,      kLipSharpening, kEyeliner,
    kMascara,        kEyeCircles,      kEyeEnlargement, kTeethWhitening, kDeflash,      kEyeEnhancement,
    kBlemishRemoval, kSkinSmoothing,   kSkinToning,     kBlush,          kFaceSlimming,
};

// The return value tells only whether the preparation worked; what each stage returned goes to the
// report. On an early return the work records stay attached to the core, and coreApply calls
// freeTables afterwards.
int32_t runRetouchStages(RetouchCore* core, const RetouchFaceEntry* entries, int32_t count, RetouchDriverCall* call) {
    RetouchAllocator* a = core->allocator;
    call->callerCount = count;
    call->callerEntries = entries;
    const ApplyFormatState& f = core->format;
    const int32_t W = int32_t(f.imageWidth), H = int32_t(f.imageHeight);
    const int32_t aw = int32_t(f.analysisWidth), ah = int32_t(f.analysisHeight);
    // Option bit 0 allows a run without faces. Such a run skips the list and the analysis and goes
    // straight to the stages.
    if (count <= 0 && (core->options & 1) == 0) return kKitNothingDone;

    if (count > 0) {
        const uint64_t bytes = uint64_t(count + kSpareRecords) * sizeof(FaceWorkRecord);
        auto* list = bytes <= UINT32_MAX ? static_cast<FaceWorkRecord*>(kitAlloc(a, uint32_t(bytes))) : nullptr;
        if (!list) return kKitNoMemory;
        std::memset(list, 0, size_t(bytes));
        core->stageRecords = list;
        // The list is attached while still empty, so at any early return the count covers only
        // finished records.
        core->stageRecordCount = 0;
        // Factors in 1/1024 from the full image to the analysis frame: 4000 pixels reduced to 1000
        // give 256. The product is taken in 64 bits before the division.
        const int32_t toAx = int32_t((int64_t(aw) * 1024) / W), toAy = int32_t((int64_t(ah) * 1024) / H);
        const int32_t longest = aw > ah ? aw : ah;
        int32_t kept = 0;
        for (int32_t i = 0; i < count; ++i) {
            RetouchFaceEntry e;
            scaleFaceEntry(&entries[i], &e, toAx, toAy);
            e.landmarks = entries[i].landmarks;
            e.landmarkCount = entries[i].landmarkCount;
            // One entry with a region that fails the check refuses the whole call, while the size
            // tests below only drop the face.
            if (!checkRegionsInImage(&e.faceRect, &e.eyeBox0, &e.eyeBox1, aw, ah)) return kKitBadArgument;
            const int32_t shorter = e.faceRect.width < e.faceRect.height ? e.faceRect.width : e.faceRect.height;
            const int32_t longer = e.faceRect.width > e.faceRect.height ? e.faceRect.width : e.faceRect.height;
            // With a longest analysis side of 1600, a face whose shorter side is under 100 is
            // dropped.
            if (shorter < longest / 16) continue;
            // The eye boxes are kept or cleared as a pair: one box of 40 x 15 clears both, 40 x 16
            // is kept. An empty box does not clear the other.
            for (const KitRect* eye : {&e.eyeBox0, &e.eyeBox1}) {
                const bool empty = eye->width == 0 || eye->height == 0;
                const int32_t side = eye->width < eye->height ? eye->width : eye->height;
                if (!empty && side <= 15) {
                    e.eyeBox0 = {0, 0, 0, 0};
                    e.eyeBox1 = {0, 0, 0, 0};
                    break;
                }
            }
            // Unless option bit 1 is set, the longer side must be at least a fifth of the longest
            // analysis side: for 1600, 320 stays and 319 goes, as 5 * 319 = 1595.
            if ((core->options & 2) == 0 && 5 * int64_t(longer) < longest) continue;

            // Indexed by kept and not by i, so dropped faces leave no gaps and a record's index
            // can differ from the caller's.
            FaceWorkRecord& r = list[kept];
            r.entry = e;
            auto* points = static_cast<KitPoint*>(kitAlloc(a, kRecordPoints * sizeof(KitPoint)));
            if (!points) {
                // A face without its points would pass as retouched while its stages skip it.
                core->stageRecordCount = kept;
                return kKitNoMemory;
            }
            std::memset(points, 0, kRecordPoints * sizeof(KitPoint));
            if (entries[i].landmarks) {
                // 68 points are copied and followed by 182 zero points; of 300 only the first 250
                // are taken. They are copied as given, so unlike the rectangles they are not
                // scaled to the analysis frame.
                const int32_t n = entries[i].landmarkCount < kRecordPoints ? entries[i].landmarkCount : kRecordPoints;
                if (n > 0) std::memcpy(points, entries[i].landmarks, size_t(n) * sizeof(KitPoint));
            }
            r.entry.landmarks = points;
            r.entry.landmarkCount = kRecordPoints;
            r.stageFlag = 1;
            // When the caller gave no ids, the faces are numbered by their place among the kept
            // ones.
            if (core->allIdsZero) r.entry.faceId = kept;
            r.preparedRect = r.entry.faceRect;
            scaleRectFixed(&r.entry.faceRect, &r.smallRect, uint32_t((int64_t(f.smallWidth) * 1024) / aw),
                           uint32_t((int64_t(f.smallHeight) * 1024) / ah));
            // Counted only once the record holds its own point buffer; until then its entry still
            // carries the caller's landmark pointer.
            core->stageRecordCount = ++kept;
        }
        // If every face was dropped the run ends before any stage, even with option bit 0 set, and
        // coreApply returns this code as it is.
        if (kept == 0) return kKitNothingDone;
    }

    // Set when this call builds the analysis records itself. Only then are they freed below; a
    // table already on the core is used and left in place.
    bool ownTable = false;
    const int32_t n = core->stageRecordCount;
    if (!core->faceParams && n > 0) {
        const uint64_t tb = uint64_t(n) * sizeof(FaceParamRecord), eb = uint64_t(n) * sizeof(RetouchFaceEntry);
        auto* table = static_cast<FaceParamRecord*>(kitAlloc(a, uint32_t(tb)));
        auto* tmp = static_cast<RetouchFaceEntry*>(kitAlloc(a, uint32_t(eb)));
        if (!table || !tmp) {
            kitFree(a, table);
            kitFree(a, tmp);
            // Without analysis records every face's stages would skip it: say so.
            return kKitNoMemory;
        }
        // The analysis reads the full-size apply image, so the entries are scaled back from the
        // analysis frame: 1000 to 4000 pixels gives 4096.
        const int32_t toWx = int32_t((int64_t(W) * 1024) / aw), toWy = int32_t((int64_t(H) * 1024) / ah);
        for (int32_t i = 0; i < n; ++i) {
            scaleFaceEntry(&core->stageRecords[i].entry, &tmp[i], toWx, toWy);
            // Borrowed from the work record, which keeps the buffer; freeing tmp releases only the
            // array of entries.
            tmp[i].landmarks = core->stageRecords[i].entry.landmarks;
            tmp[i].landmarkCount = core->stageRecords[i].entry.landmarkCount;
        }
        std::memset(table, 0, size_t(tb));
        core->faceParams = table;
        core->faceParamCount = n;
        for (int32_t i = 0; i < n; ++i) table[i].faceId = tmp[i].faceId;
        const int32_t s = analyseFaceEntries(core, &core->format.applyImage, tmp, n, 0);
        // A failed analysis does not end the run. The flag passes it on to the stages through the
        // call.
        call->analysisSucceeded = s == kKitOk;
        kitFree(a, tmp);
        ownTable = true;
    }
    for (int32_t i = 0; i < n; ++i) {
        FaceWorkRecord& r = core->stageRecords[i];
        int32_t checked = kKitOk;
        // A face with a bad shape only gets its flag cleared and the run goes on; running out of
        // memory ends it.
        r.shapeOk = checkLandmarkShapeStatus(core, &W, &H, &r, &checked);
        // A check that could not run would let the lip and eyeliner stages trust unchecked points.
        if (checked == kKitNoMemory) {
            if (ownTable) {
                freeFaceParamRecords(a, &core->faceParams, core->faceParamCount);
                core->faceParams = nullptr;
                core->faceParamCount = 0;
                call->analysisSucceeded = false;
            }
            return kKitNoMemory;
        }
    }
    if (n > 0)
        analyseFaceRegions(core, core->stageRecords, n, int32_t((int64_t(W) * 1024) / aw),
                           int32_t((int64_t(H) * 1024) / ah));

    const RetouchStageTable* stages = g_stages.load();
    if (!stages) stages = builtInRetouchStages();
    // A stage's result never ends the loop: later features still run after a failure or a stop,
    // and coreApply weighs the statuses afterwards. A feature at level 0 keeps the status the
    // report was created with.
    for (int32_t feature : kRetouchStageOrder) {
        if (core->featureLevels[feature] == 0) continue;
        const RetouchStageFn fn = stages->stage[feature];
        if (!fn) continue;  // not part of this kit yet: the feature stays at 96
        call->report->status[feature] = fn(core, call);
    }

    // The flag is cleared along with the table because it describes records that no longer exist.
    if (ownTable) {
        freeFaceParamRecords(a, &core->faceParams, core->faceParamCount);
        core->faceParams = nullptr;
        core->faceParamCount = 0;
        call->analysisSucceeded = false;
    }
    return kKitOk;
}

// The report is created before the arguments are checked, so the caller gets one on later failures
// too. With a null core or no memory for the report, reportOut is left untouched. Without
// reportOut the report is released here.
int32_t coreApply(RetouchCore* core, int32_t keepThirdImage, const ImageDescriptor* secondImage,
                  ImageDescriptor* image, const RetouchFaceEntry* entries, uint32_t count, void** reportOut,
                  ProgressCallback progress, void* context) {
    if (!core) return kKitBadArgument;
    core->callHistory |= kCoreCalledApply;
    RetouchApplyReport* report = nullptr;
    if (createApplyReport(core->allocator, &report) != kKitOk) return kKitNoMemory;

    RetouchDriverCall call{};
    call.report = report;
    int32_t result = kKitOk;
    bool setupRan = false, notify = false;
    auto* second = const_cast<ImageDescriptor*>(secondImage);
    if (count >= 1 && !entries) {
        result = kKitBadArgument;
    } else if (count > 0x7FFFFFFE) {
        result = kKitBadArgument;
    } else {
        if (count >= 1) result = checkEntryIds(entries, count, &core->allIdsZero);
        if (result == kKitOk) {
            ProgressCallback cb = progress ? progress : never;
            result = setupApplyFormat(core, keepThirdImage, secondImage, image, cb, context);
            // Set even when the setup failed, so that restoreApplyFormat also runs after a setup
            // that got only part of the way.
            setupRan = true;
            if (result == kKitOk) {
                // From here on the closing callback is owed, whatever happens in between.
                notify = true;
                // Announced amount of work: two faces at an analysis height of 1000 give 2100, and
                // no face counts as one. Clamped because the callback takes 32 bits.
                const int64_t total = int64_t(count > 1 ? count : 1) * core->format.analysisHeight + 100;
                if (cb(context, 0, int32_t(total > INT32_MAX ? INT32_MAX : total)) != 0) {
                    result = kKitStopped;
                } else if (count == 0 && (core->options & 1) == 0) {
                    // Without faces only these two features, if enabled, are marked as having done
                    // nothing; the other statuses stay as created.
                    if (core->featureMask & (1u << kSkinSmoothing)) report->status[kSkinSmoothing] = kKitNothingDone;
                    if (core->featureMask & (1u << kSkinToning)) report->status[kSkinToning] = kKitNothingDone;
                    result = kKitFeatureIdle;
                } else {
                    const uint64_t rowBytes = uint64_t(core->format.imageWidth) * 4;
                    // Four bytes, one int32_t, for each image column.
                    call.rowBuffer = rowBytes <= UINT32_MAX ? static_cast<int32_t*>(kitAlloc(core->allocator, uint32_t(rowBytes))) : nullptr;
                    if (!call.rowBuffer) {
                        result = kKitNoMemory;
                    } else {
                        result = runRetouchStages(core, entries, int32_t(count), &call);
                        if (result == kKitOk) {
                            bool memory = false, stopped = false, idle = false;
                            // One status is enough to set the result, and memory outranks stopped,
                            // which outranks idle: a stage out of memory and another stopped give
                            // kKitNoMemory. Any other status shows only in the report.
                            for (int32_t s : report->status) {
                                memory = memory || s == kKitNoMemory;
                                stopped = stopped || s == kKitStopped;
                                idle = idle || s == kKitNothingDone;
                            }
                            result = memory ? kKitNoMemory : stopped ? kKitStopped : idle ? kKitFeatureIdle : kKitOk;
                        }
                    }
                }
            }
            // A non-zero answer to the closing call replaces whatever result was reached, errors
            // included.
            if (notify && cb(context, 2, 0) != 0) result = kKitStopped;
        }
    }
    kitFree(core->allocator, call.rowBuffer);
    if (reportOut)
        *reportOut = report;
    else
        report->ops->release(report);
    // Reached on every path once the report exists. The tables go first, then the format is
    // restored if its setup ran.
    RetouchCore::freeTables(core);
    if (setupRan) restoreApplyFormat(core, image, second);
    return result;
}

}  // namespace vmrk
