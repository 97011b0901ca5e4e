// Compiled into every test program: gives the tests the tree's folders in their
// environment (VM_SOURCE_DIR, VM_BINARY_DIR, VM_PLUGIN_DIR) unless the caller set them.
#include <cstdlib>

namespace {
struct TestEnvironment {
    TestEnvironment() {
        setenv("VM_SOURCE_DIR", VM_TEST_SOURCE_DIR, 0);
        setenv("VM_BINARY_DIR", VM_TEST_BINARY_DIR, 0);
        setenv("VM_PLUGIN_DIR", VM_TEST_PLUGIN_DIR, 0);
    }
} const g_testEnvironment;
}  // namespace
