// Platforms made by tests: released when they go out of scope, bound from a plug-in folder
// of the test's own that holds only the built libraries it names.
#pragma once

#include <initializer_list>
#include <memory>

#include "fixture_photos.h"
#include "temp_folder.h"
#include "vmplat/core/IVMRPlatform.h"
#include "vmplat/core/LibraryBinding.h"

namespace vmtest {

struct ReleasePlatform {
    void operator()(vmplat::IVMRPlatform* p) const {
        if (p) p->release();
    }
};
using PlatformPtr = std::unique_ptr<vmplat::IVMRPlatform, ReleasePlatform>;

#ifdef VM_CORE_TEST_PLUGIN_DIR
// Copies the named libraries of the build's plug-in folder into `folder`.
inline void putBuiltLibraries(const TempFolder& folder,
                              std::initializer_list<vmplat::BoundLibrary> libraries) {
    for (vmplat::BoundLibrary which : libraries)
        folder.put(pluginFolder() + "/" + vmplat::libraryFileName(which), vmplat::libraryFileName(which));
}
#endif

}  // namespace vmtest
