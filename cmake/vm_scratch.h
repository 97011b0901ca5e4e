// Scratch folders of a test. Every test program makes a temporary folder of its own under
// TMPDIR (vm_test_env.cpp) and removes it when it ends; ctest runs each case as a program of
// its own, so the folder is private to the case. A fixed /tmp would be shared with every other
// run on the machine and keep what a test leaves there.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline std::string vmScratchDir() {
    const char* dir = std::getenv("TEST_TMPDIR");
    if (!dir || !*dir) {
        // Without a folder of its own a test would write where other runs write.
        std::fprintf(stderr,
                     "no temporary folder of this test's own (TEST_TMPDIR): TMPDIR must be writable\n");
        std::abort();
    }
    return dir;
}

// A looks folder nothing has made: the platform finds no looks there.
inline std::string vmNoLooksDir() { return vmScratchDir() + "/no-looks"; }
