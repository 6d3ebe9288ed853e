#include "platform/library_loader.h"

#include <dlfcn.h>

namespace pelorin::platform {

LibraryHandle loadLibrary(const std::string& name, std::string* error) {
    if (name.empty()) {
        // dlopen(NULL) would hand back the program itself, which no caller means.
        if (error) *error = "empty library name";
        return nullptr;
    }
    dlerror();
    void* handle = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle && error) {
        const char* why = dlerror();
        *error = why ? why : "cannot load " + name;
    }
    return handle;
}

void* findSymbol(LibraryHandle library, const char* name) {
    if (!library || !name) return nullptr;
    return dlsym(library, name);
}

void unloadLibrary(LibraryHandle library) {
    if (library) dlclose(library);
}

}  // namespace pelorin::platform
