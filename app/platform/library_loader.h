// Loading a shared library at run time and looking up its exports by name.
#pragma once

#include <string>
#include <utility>

namespace pelorin::platform {

// Opaque handle of a loaded library; nullptr means none.
using LibraryHandle = void*;

// Loads a library with every symbol bound at once and kept local to it. A name without a slash is
// found by the dynamic loader's own search rules; a name with one is taken as a path. Returns nullptr
// on failure and, when asked, the loader's own explanation.
LibraryHandle loadLibrary(const std::string& name, std::string* error = nullptr);

// The address exported under the name, or nullptr when the library has no such export.
void* findSymbol(LibraryHandle library, const char* name);

// Releases one reference to the library. The loader may keep it mapped, so a later load need not
// start from fresh state. A null handle is ignored.
void unloadLibrary(LibraryHandle library);

// Keeps the library mapped until the process ends, whoever releases their references to it: for a
// library left working (a PKCS #11 module never finalised, whose threads may still run) that must
// not be unmapped under it. False when the loader would not do it (or for a null handle).
bool keepLoadedUntilExit(LibraryHandle library);

// One reference to a loaded library, released when the owner goes. Move-only, so a handle is
// released exactly once whoever ends up holding it.
class Library {
public:
    Library() = default;
    explicit Library(LibraryHandle handle) : handle_(handle) {}
    ~Library() { unloadLibrary(handle_); }
    Library(Library&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Library& operator=(Library&& other) noexcept {
        if (this != &other) reset(std::exchange(other.handle_, nullptr));
        return *this;
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loads the named library in place of the one held; false (holding none) when it does not load.
    bool load(const std::string& name, std::string* error = nullptr) {
        reset(loadLibrary(name, error));
        return handle_ != nullptr;
    }
    void reset(LibraryHandle handle = nullptr) {
        if (handle_ != handle) unloadLibrary(handle_);
        handle_ = handle;
    }
    LibraryHandle get() const { return handle_; }
    void* symbol(const char* name) const { return findSymbol(handle_, name); }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    LibraryHandle handle_ = nullptr;
};

}  // namespace pelorin::platform
