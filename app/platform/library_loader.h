// Loading a shared library at run time and looking up its exports by name.
#pragma once

#include <string>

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

}  // namespace pelorin::platform
