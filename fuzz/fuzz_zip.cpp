// ZIP archives as they might arrive from outside: opened from memory, counted, named, checked and,
// when accepted, extracted into a fresh folder. Aborts when anything appears beside that folder or a
// link appears inside it.
#include "base/zip_archive.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

using pelorin::shell::ZipArchive;
using pelorin::shell::ZipResult;

namespace {

// Kept as plain characters so that the clean-up at exit never meets an object already destroyed.
char workFolderName[4096];

void removeWorkFolder() {
    std::error_code ec;
    std::filesystem::remove_all(workFolderName, ec);
}

std::filesystem::path workFolder() {
    if (!workFolderName[0]) {
        std::string pattern = (std::filesystem::temp_directory_path() / "pelorin-fuzz-zip-XXXXXX").string();
        if (pattern.size() >= sizeof workFolderName || !mkdtemp(pattern.data())) std::abort();
        std::copy(pattern.begin(), pattern.end(), workFolderName);
        std::atexit(removeWorkFolder);
    }
    return workFolderName;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZipArchive zip;
    if (zip.OpenBytes(data, size) != ZipResult::Ok) return 0;
    const int64_t count = zip.EntryCount();
    if (count < 0) std::abort();
    for (int64_t i = 0; i < count && i < 64; ++i) (void)zip.EntryName(static_cast<uint64_t>(i));
    (void)zip.FirstEntryName();
    if (zip.CheckEntries() != ZipResult::Ok) return 0;

    const std::filesystem::path root = workFolder();
    const std::filesystem::path target = root / "target";
    std::filesystem::create_directories(target);
    zip.ExtractAll(target.string());

    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root))
        if (entry.path() != target) std::abort();
    for (auto it = std::filesystem::recursive_directory_iterator(target, ec);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_symlink()) std::abort();
    }
    std::filesystem::remove_all(target, ec);
    return 0;
}
