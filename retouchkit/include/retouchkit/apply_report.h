// The per-pass apply report: one status per retouch feature, handed to the caller.
#pragma once

#include <cstddef>

#include "retouchkit/kit_base.h"

namespace vmrk {

constexpr int32_t kApplyReportFeatures = 17;
constexpr int32_t kFeatureNotRun = 96;      // the stage did not run (feature off)
constexpr int32_t kAnyPositiveStatus = 100;  // featuresWithStatus: any status above 0
constexpr int32_t kAnyNegativeStatus = -100; // featuresWithStatus: any status below 0

struct RetouchApplyReport;

struct RetouchApplyReportOps {
    void (*release)(RetouchApplyReport* report);                                 // 0
    int32_t (*featureStatus)(const RetouchApplyReport* report, uint32_t mask);    // 1
    uint32_t (*featuresWithStatus)(const RetouchApplyReport* report, int32_t status);  // 2
};

struct RetouchApplyReport {
    const RetouchApplyReportOps* ops;
    RetouchAllocator* allocator;  // made the report; frees it on release
    int32_t status[kApplyReportFeatures];
    int32_t reserved;
};
static_assert(offsetof(RetouchApplyReport, allocator) == 8);
static_assert(offsetof(RetouchApplyReport, status) == 16);
static_assert(sizeof(RetouchApplyReport) == 88);

// A report with every feature at 96, from the allocator. -4 for a null allocator or out,
// -3 without memory (*out is then null).
int32_t createApplyReport(RetouchAllocator* allocator, RetouchApplyReport** out);

}  // namespace vmrk
