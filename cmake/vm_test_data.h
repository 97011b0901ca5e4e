// For tests that read the face data bundle beside the project (../shared/facedata). The
// set-up promises it under CI (CI set), so there a missing bundle fails the test; on a
// developer's machine without it the test is skipped.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

inline bool vmTestDataRequired() {
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "0" && std::string(ci) != "false";
}

#define VM_SKIP_WITHOUT_DATA(why)                                          \
    do {                                                                   \
        if (vmTestDataRequired()) GTEST_FAIL() << why << " (required under CI)"; \
        GTEST_SKIP() << why;                                               \
    } while (0)
