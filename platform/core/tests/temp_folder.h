// A fresh folder in the test's own temporary folder, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "vm_scratch.h"

namespace vmtest {

class TempFolder {
public:
    TempFolder() {
        std::string pattern = vmScratchDir() + "/vm_platform_XXXXXX";
        if (char* made = mkdtemp(pattern.data())) path_ = made;
    }
    ~TempFolder() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::string& path() const { return path_; }
    // Copies `from` into the folder under `name`; the path of the copy.
    std::string put(const std::string& from, const std::string& name) const {
        const std::string to = path_ + "/" + name;
        std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
        return to;
    }

private:
    std::string path_;
};

}  // namespace vmtest
