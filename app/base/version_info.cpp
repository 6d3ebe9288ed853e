/*
 * Reads a file's version resource through a replaceable reader and turns it into strings and
 * version numbers. The constructor needs a resource, its translation and its fixed info, and
 * throws a distinct exception when any of them is missing. The three free readers each build one
 * object and turn every exception into the empty text.
 */
#include "base/version_info.h"

#include <cstdio>

namespace pelorin::shell {

TVerInfoRes::TVerInfoRes(const std::string& fileName, const VersionReader& reader) : fileName_(fileName) {
    // A reader that is not set is treated like a file without version information.
    std::optional<platform::VersionResource> resource = reader ? reader(fileName) : std::nullopt;
    if (!resource) throw ENoVerInfoError();
    resource_ = std::move(*resource);
    if (!resource_.translation) throw EVerInfoError(kNoLanguageInfo);
    translation_ = *resource_.translation;
    if (!resource_.fixed) throw eNoFixeVerInfo();
    fixed_ = *resource_.fixed;

    // A flag counts only when it is set and the mask also marks it valid.
    const uint32_t flags = fixed_.fileFlags & fixed_.fileFlagsMask;
    const std::pair<uint32_t, const char*> names[] = {
        {0x2, "Pre-release"}, {0x8, "Private build"}, {0x20, "Special build"}, {0x1, "Debug"}};
    // The table order sets the order of BuildFlags: flags 0x3 give "Pre-release" and then "Debug".
    for (const auto& [bit, name] : names)
        if (flags & bit) buildFlags_.emplace_back(name);
}

std::string TVerInfoRes::StringValue(int index) const {
    if (index < 0 || index >= static_cast<int>(kVersionStringNames.size())) return {};
    char subBlock[128];
    // The language and the code page each become four hex digits in the query path, after the
    // StringFileInfo block and before the string name.
    std::snprintf(subBlock, sizeof subBlock, "%s%.4x%.4x\\%s", "\\StringFileInfo\\", translation_.language,
                  translation_.codePage, kVersionStringNames[static_cast<size_t>(index)]);
    return resource_.query(subBlock).value_or(std::string());
}

std::string TVerInfoRes::versionText(uint32_t mostSignificant, uint32_t leastSignificant) const {
    char text[64];
    if (fourPartVersion)
        std::snprintf(text, sizeof text, "%d.%d.%d.%d", int(mostSignificant >> 16), int(mostSignificant & 0xFFFF),
                      int(leastSignificant >> 16), int(leastSignificant & 0xFFFF));
    else
        std::snprintf(text, sizeof text, "%d.%d.%d", int(mostSignificant >> 16), int(mostSignificant & 0xFFFF),
                      int(leastSignificant >> 16));
    return text;
}

std::string TVerInfoRes::FileVersionText() const { return versionText(fixed_.fileVersionMS, fixed_.fileVersionLS); }

std::string TVerInfoRes::ProductVersionText() const {
    return versionText(fixed_.productVersionMS, fixed_.productVersionLS);
}

std::string ProgramVersionText(const std::string& file, bool fourParts, const VersionReader& reader) {
    try {
        TVerInfoRes info(file, reader);
        info.fourPartVersion = fourParts;
        return info.FileVersionText();
    } catch (...) {
        return {};
    }
}

std::string ModuleCompanyName(const std::string& file, const VersionReader& reader) {
    try {
        // Index 0 of kVersionStringNames is "CompanyName".
        return TVerInfoRes(file, reader).StringValue(0);
    } catch (...) {
        return {};
    }
}

std::string ProductMajorVersion(const std::string& file, const VersionReader& reader) {
    try {
        std::string version = TVerInfoRes(file, reader).ProductVersionText();
        return version.substr(0, version.find('.'));
    } catch (...) {
        return {};
    }
}

}  // namespace pelorin::shell
