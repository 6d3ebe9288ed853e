// Loading libraries by name and by path, and looking up their exports.
#include "platform/library_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <dlfcn.h>

using namespace pelorin::platform;

namespace {

TEST(LibraryLoader, LoadsByLoaderSearchAndFindsExports) {
    std::string error;
    LibraryHandle libc = loadLibrary("libc.so.6", &error);
    ASSERT_NE(libc, nullptr) << error;
    // The symbol is cast to strlen's signature. Calling it proves the address is the real
    // function: "Pelorin" has 7 characters.
    auto* strlenAddress = reinterpret_cast<size_t (*)(const char*)>(findSymbol(libc, "strlen"));
    ASSERT_NE(strlenAddress, nullptr);
    EXPECT_EQ(strlenAddress("Pelorin"), 7u);
    // libc does not export this name, so the lookup must give null rather than a stray address.
    EXPECT_EQ(findSymbol(libc, "C_GetFunctionList"), nullptr);
    unloadLibrary(libc);
}

TEST(LibraryLoader, FailuresGiveNoHandleAndAReason) {
    struct Case {
        const char* name;
        const char* why;
    };
    // The cases are an empty name, an unknown name, a missing path and an existing file that is
    // not a library. Each error must mention the name.
    for (const Case& c : {Case{"", "empty library name"}, Case{"libdoes-not-exist.so", "libdoes-not-exist.so"},
                          Case{"/nonexistent/folder/libx.so", "/nonexistent/folder/libx.so"},
                          Case{"/etc/hostname", "/etc/hostname"}}) {
        std::string error;
        EXPECT_EQ(loadLibrary(c.name, &error), nullptr) << c.name;
        EXPECT_NE(error.find(c.why), std::string::npos) << error;
    }
    EXPECT_EQ(findSymbol(nullptr, "strlen"), nullptr);
    unloadLibrary(nullptr);  // harmless
}

// A library kept until the process ends stays mapped when its last reference is released.
TEST(LibraryLoader, KeptLibraryOutlivesItsLastReference) {
    auto stillMapped = [] {
        // RTLD_NOLOAD returns a handle only if the library is already mapped, without loading it.
        // The extra reference it takes is dropped at once.
        void* probe = dlopen(PLATFORM_TEST_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
        if (probe) dlclose(probe);
        return probe != nullptr;
    };
    LibraryHandle library = loadLibrary(PLATFORM_TEST_LIBRARY);
    ASSERT_NE(library, nullptr);
    unloadLibrary(library);
    // If the loader never unmaps this library, the second half could not tell keepLoadedUntilExit
    // apart from that behaviour.
    if (stillMapped()) GTEST_SKIP() << "the loader keeps this library mapped anyway";

    library = loadLibrary(PLATFORM_TEST_LIBRARY);
    ASSERT_NE(library, nullptr);
    EXPECT_TRUE(keepLoadedUntilExit(library));
    unloadLibrary(library);
    EXPECT_TRUE(stillMapped());
    EXPECT_FALSE(keepLoadedUntilExit(nullptr));
}

}  // namespace
