#include "platform/library_loader.h"

#include <dlfcn.h>
#include <link.h>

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

bool keepLoadedUntilExit(LibraryHandle library) {
    if (!library) return false;
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr) return false;
    // Opening the loaded library again with RTLD_NOLOAD | RTLD_NODELETE marks it never to be unloaded;
    // the reference this takes is released at once.
    void* again = dlopen(map->l_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    if (!again) return false;
    dlclose(again);
    return true;
}

}  // namespace pelorin::platform
