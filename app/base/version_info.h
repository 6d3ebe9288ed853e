// Reading a file's version information, and the three small readers the program uses. The readers
// never fail: any error gives the empty text.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/version_info.h"

namespace pelorin::shell {

class ENoVerInfoError : public std::runtime_error {
public:
    ENoVerInfoError() : std::runtime_error("No Version Info Available.") {}
};

class EVerInfoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class eNoFixeVerInfo : public std::runtime_error {
public:
    eNoFixeVerInfo() : std::runtime_error("No fixed file info") {}
};

inline constexpr const char* kCannotObtainVerInfo = "Cannot obtain version info.";
inline constexpr const char* kNoLanguageInfo = "No language info.";

// Names of the version strings, by index. Only "CompanyName" (0) is asked for by the program.
inline constexpr std::array<const char*, 10> kVersionStringNames = {
    "CompanyName", "FileDescription", "FileVersion", "InternalName", "LegalCopyright",
    "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments"};

// Where version resources come from; tests hand in their own.
using VersionReader = std::function<std::optional<platform::VersionResource>(const std::string& file)>;

class TVerInfoRes {
public:
    // Throws ENoVerInfoError when the file has no version information, EVerInfoError when it has no
    // language information, eNoFixeVerInfo when it has no fixed file information.
    explicit TVerInfoRes(const std::string& fileName, const VersionReader& reader = platform::readVersionResource);

    // The string at an index of kVersionStringNames; the empty text when the file lacks it or the
    // index is outside the table.
    std::string StringValue(int index) const;
    std::string FileVersionText() const;
    std::string ProductVersionText() const;
    const std::vector<std::string>& BuildFlags() const { return buildFlags_; }

    bool fourPartVersion = true;  // "%d.%d.%d.%d" rather than "%d.%d.%d"

private:
    std::string versionText(uint32_t mostSignificant, uint32_t leastSignificant) const;

    std::string fileName_;
    platform::VersionResource resource_;
    platform::VersionTranslation translation_;
    platform::FixedVersionInfo fixed_;
    std::vector<std::string> buildFlags_;
};

// The file version, four or three parts; the empty text on any error.
std::string ProgramVersionText(const std::string& file, bool fourParts,
                               const VersionReader& reader = platform::readVersionResource);

// "CompanyName"; the empty text on any error.
std::string ModuleCompanyName(const std::string& file, const VersionReader& reader = platform::readVersionResource);

// The four-part product version up to its first "."; the empty text on any error.
std::string ProductMajorVersion(const std::string& file, const VersionReader& reader = platform::readVersionResource);

}  // namespace pelorin::shell
