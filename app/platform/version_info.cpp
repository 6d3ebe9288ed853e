#include "platform/version_info.h"

#include "platform/version_config.h"

#include <cstdio>
#include <sys/stat.h>

namespace pelorin::platform {
namespace {

// Croatian, Windows code page 1250: the language the program's texts are written in. The texts
// themselves are UTF-8 on Linux; the pair only names the string table.
constexpr uint16_t kLanguage = 0x041A;
constexpr uint16_t kCodePage = 1250;

// Only A to Z are folded, so any other byte must match exactly, and strings of different lengths
// never match.
bool sameAscii(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::string versionText() {
    char text[64];
    std::snprintf(text, sizeof text, "%d.%d.%d.%d", PELORIN_VERSION_MAJOR, PELORIN_VERSION_MINOR,
                  PELORIN_VERSION_PATCH, PELORIN_VERSION_TWEAK);
    return text;
}

}  // namespace

std::optional<std::string> VersionResource::query(const std::string& subBlock) const {
    for (const auto& [name, text] : strings)
        if (sameAscii(name, subBlock)) return text;
    return std::nullopt;
}

VersionResource programVersionResource() {
    VersionResource resource;
    resource.translation = VersionTranslation{kLanguage, kCodePage};

    FixedVersionInfo fixed;
    // Major sits in the high 16 bits: major 1 and minor 2 give 0x00010002.
    fixed.fileVersionMS = static_cast<uint32_t>(PELORIN_VERSION_MAJOR) << 16 | PELORIN_VERSION_MINOR;
    fixed.fileVersionLS = static_cast<uint32_t>(PELORIN_VERSION_PATCH) << 16 | PELORIN_VERSION_TWEAK;
    fixed.productVersionMS = fixed.fileVersionMS;
    fixed.productVersionLS = fixed.fileVersionLS;
    fixed.fileFlagsMask = 0x3F;
#ifdef NDEBUG
    fixed.fileFlags = 0;
#else
    fixed.fileFlags = 1;  // a debug build says so, as its resource would
#endif
    resource.fixed = fixed;

    char table[32];
    // 0x041A and 1250 (0x04e2) give "\StringFileInfo\041a04e2\". %x writes lowercase hex, and
    // query ignores case anyway.
    std::snprintf(table, sizeof table, "\\StringFileInfo\\%.4x%.4x\\", kLanguage, kCodePage);
    const std::string version = versionText();
    const std::pair<const char*, std::string> values[] = {
        {"CompanyName", "ZazudArer"},
        {"FileDescription", "ORVIN Potpis datoteka"},
        {"FileVersion", version},
        {"InternalName", "PelorinApp"},
        {"OriginalFilename", "pelorin"},
        {"ProductName", "Pelorin"},
        {"ProductVersion", version},
    };
    // Each name is appended to the table path, for example "\StringFileInfo\041a04e2\FileVersion".
    for (const auto& [name, text] : values) resource.strings.emplace_back(table + std::string(name), text);
    return resource;
}

std::optional<VersionResource> readVersionResource(const std::string& file) {
    if (file.empty()) return std::nullopt;
    struct stat asked {}, self {};
    // stat follows links, so any path or link to the executable matches. Any stat failure yields
    // nothing.
    if (stat(file.c_str(), &asked) != 0 || stat("/proc/self/exe", &self) != 0) return std::nullopt;
    // Device and inode together identify the file, whatever name was used to reach it.
    if (asked.st_dev != self.st_dev || asked.st_ino != self.st_ino) return std::nullopt;
    return programVersionResource();
}

}  // namespace pelorin::platform
