// The apply report's operations.
#include "retouchkit/apply_report.h"

#include "retouchkit/primitives.h"

namespace vmrk {
namespace {

// The report is freed through the allocator it remembers, so that allocator must outlive it.
void reportRelease(RetouchApplyReport* report) {
    if (!report || !report->allocator) return;
    kitFree(report->allocator, report);
}

// Only the highest bit of mask counts: 5 asks about feature 2 and ignores feature 0.
int32_t reportFeatureStatus(const RetouchApplyReport* report, uint32_t mask) {
    const int32_t bit = highestSetBit(mask);
    if (bit < 0 || bit >= kApplyReportFeatures) return kKitBadArgument;
    return report->status[bit];
}

uint32_t reportFeaturesWithStatus(const RetouchApplyReport* report, int32_t status) {
    uint32_t mask = 0;
    for (int32_t i = 0; i < kApplyReportFeatures; ++i) {
        // The two wildcard values are tested first and match by sign; other values must match
        // exactly. Bit i of the result stands for feature i, the numbering reportFeatureStatus
        // takes.
        const int32_t s = report->status[i];
        const bool hit = status == kAnyPositiveStatus   ? s > 0
                         : status == kAnyNegativeStatus ? s < 0
                                                        : s == status;
        if (hit) mask |= 1u << i;
    }
    return mask;
}

constexpr RetouchApplyReportOps kReportOps = {reportRelease, reportFeatureStatus, reportFeaturesWithStatus};

}  // namespace

int32_t createApplyReport(RetouchAllocator* allocator, RetouchApplyReport** out) {
    if (!allocator || !out) return kKitBadArgument;
    *out = nullptr;
    auto* report = static_cast<RetouchApplyReport*>(kitAlloc(allocator, sizeof(RetouchApplyReport)));
    if (!report) return kKitNoMemory;
    // The memory comes raw from the allocator, so the fields are filled in here before the report
    // is handed out.
    report->ops = &kReportOps;
    report->allocator = allocator;
    for (int32_t& s : report->status) s = kFeatureNotRun;
    report->reserved = 0;
    *out = report;
    return kKitOk;
}

}  // namespace vmrk
