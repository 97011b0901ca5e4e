// For tests that read the face data bundle beside the project (../shared/facedata). The
// set-up promises it under CI (CI set), so there a missing bundle fails the test; on a
// developer's machine without it the test is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "vm_sanitized.h"

inline bool vmTestDataRequired() {
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
}

#define VM_SKIP_WITHOUT_DATA(why)                                          \
    do {                                                                   \
        if (vmTestDataRequired()) GTEST_FAIL() << why << " (required under CI)"; \
        GTEST_SKIP() << why;                                               \
    } while (0)

// A sweep over the whole bundle checks results, and the Release run takes every photo; a
// sanitizer build, where each photo costs several times as much, takes every few of them, so
// photos of every kind still go through the sanitizer.
constexpr int kVmBundleSweepStride = kVmSanitizedBuild ? 6 : 1;
