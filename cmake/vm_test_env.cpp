// Compiled into every test program: gives the tests the tree's folders in their
// environment (VM_SOURCE_DIR, VM_BINARY_DIR, VM_PLUGIN_DIR) unless the caller set them,
// and a temporary folder of this process's own.
#include <ftw.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

struct TestEnvironment {
    TestEnvironment() {
        setenv("VM_SOURCE_DIR", VM_TEST_SOURCE_DIR, 0);
        setenv("VM_BINARY_DIR", VM_TEST_BINARY_DIR, 0);
        setenv("VM_PLUGIN_DIR", VM_TEST_PLUGIN_DIR, 0);
        // GoogleTest's TempDir() is shared by every process; tests that write fixed
        // names there would meet the files of a test run beside them.
        const char* base = std::getenv("TEST_TMPDIR");
        if (!base || !*base) base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vm_test_XXXXXX";
        if (mkdtemp(&pattern[0])) {
            folder = pattern;
            setenv("TEST_TMPDIR", folder.c_str(), 1);
        }
    }
    ~TestEnvironment() {
        // Only the process that made the folder removes it (a forked child exits without).
        if (!folder.empty() && getpid() == owner) nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    }
    std::string folder;
    pid_t owner = getpid();
};

// Made before every other static object of the program: a test file's own statics (a bundle
// path read from VM_SOURCE_DIR, say) must see these variables, whatever the link order.
__attribute__((init_priority(101))) const TestEnvironment g_testEnvironment;

}  // namespace
