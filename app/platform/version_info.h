// Version information of a file, shaped like a Windows version resource so that its readers keep
// their look-ups. Only the running program has one on Linux, compiled in from the build's project
// version; every other file (a PKCS #11 module, say) has none.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pelorin::platform {

struct FixedVersionInfo {
    uint32_t fileVersionMS = 0;  // high word: major, low word: minor
    uint32_t fileVersionLS = 0;  // high word: patch, low word: build
    uint32_t productVersionMS = 0;
    uint32_t productVersionLS = 0;
    uint32_t fileFlagsMask = 0;
    uint32_t fileFlags = 0;
};

struct VersionTranslation {
    uint16_t language = 0;
    uint16_t codePage = 0;
};

struct VersionResource {
    std::optional<VersionTranslation> translation;     // "\VarFileInfo\Translation"
    std::optional<FixedVersionInfo> fixed;             // "\"
    // Sub-block path such as "\StringFileInfo\041a04e2\CompanyName", and its text.
    std::vector<std::pair<std::string, std::string>> strings;

    // The text under a sub-block path, matched without regard to ASCII case as the system does.
    std::optional<std::string> query(const std::string& subBlock) const;
};

// The version resource of a file: the running program's own for its file (whatever name or link leads
// to it), nothing for any other file or a file that does not exist.
std::optional<VersionResource> readVersionResource(const std::string& file);

// The running program's resource, compiled in from the project version.
VersionResource programVersionResource();

}  // namespace pelorin::platform
