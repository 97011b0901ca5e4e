// Real photos kept with the tests (see data/README.md), found through the source tree.
#pragma once

#include <cstdlib>
#include <string>

namespace vmtest {

inline std::string fixturePhoto(const char* name) {
    const char* source = std::getenv("VM_SOURCE_DIR");
    return std::string(source ? source : ".") + "/platform/core/tests/data/" + name;
}

// The launch photo (640 x 427 JPEG) most platform tests open.
inline const char* rocketPhoto() {
    static const std::string path = fixturePhoto("rocket.jpg");
    return path.c_str();
}

#ifdef VM_CORE_TEST_PLUGIN_DIR
// The plug-in folder holding the built outside libraries; VM_PLUGIN_DIR overrides it.
inline std::string pluginFolder() {
    const char* dir = std::getenv("VM_PLUGIN_DIR");
    return dir && *dir ? dir : VM_CORE_TEST_PLUGIN_DIR;
}
#endif

}  // namespace vmtest
