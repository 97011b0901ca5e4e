// Loading a shared library by path and looking up its functions by name.
//
// The platform binds the engine and the outside libraries at run time, each only when
// its file is present; a library that fails to load and a name it lacks are ordinary
// outcomes, so nothing here throws.
#pragma once

#include <string>

namespace vmsys {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { unload(); }
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;

    // Loads the file at `path` (never searched for elsewhere). False when it is missing
    // or cannot be loaded; lastError() then says why. A library already held is
    // unloaded first.
    bool load(const std::string& path);
    void unload();
    bool loaded() const { return handle_ != nullptr; }

    // The address of an exported function or object, none when the library lacks it
    // or nothing is loaded.
    void* symbol(const char* name) const;
    template <typename Fn>
    Fn function(const char* name) const {
        return reinterpret_cast<Fn>(symbol(name));
    }

    const std::string& lastError() const { return error_; }

private:
    void* handle_ = nullptr;
    std::string error_;
};

// True when a regular file exists at the path (the binding tests this before loading).
bool fileExists(const std::string& path);

}  // namespace vmsys
