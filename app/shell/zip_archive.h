// The ZIP component of the data module: open an archive, count and name its entries, extract them all.
//
// Archives come from outside, so their entry names are not trusted. Before anything is written every
// entry is checked, and the whole archive is refused when one of them is empty, absolute, holds a
// backslash (a separator where the archive was made), climbs with "..", or is a symbolic link or any
// other kind of file than a plain file or a folder. Writing then never follows a link: folders are
// entered one at a time without following links, and each file is written under a fresh name and
// renamed over its place, so an existing file of that name is replaced, not written through.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct zip;

namespace pelorin::shell {

enum class ZipResult {
    Ok = 0,
    NotOpen,      // no archive is open
    OpenFailed,   // the file is missing or no ZIP archive
    UnsafeEntry,  // an entry name or kind that could write outside the folder; nothing was written
    ReadFailed,   // an entry could not be read (damaged, encrypted, unknown compression)
    WriteFailed,  // the folder or a file in it could not be written
};

class ZipArchive {
public:
    ZipArchive() = default;
    ~ZipArchive();
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    ZipResult Open(const std::string& path);
    ZipResult OpenBytes(const void* data, size_t size);  // keeps its own copy
    void Close();
    bool IsOpen() const { return archive_ != nullptr; }

    // Number of entries; -1 when no archive is open.
    int64_t EntryCount() const;
    // The stored name of an entry; the empty text when there is none.
    std::string EntryName(uint64_t index) const;
    std::string FirstEntryName() const { return EntryName(0); }
    // Where ExtractAll(folder) puts an entry: the folder, "/" and the entry's name with "." and empty
    // components dropped. The empty text for an unsafe name or a missing entry.
    std::string ExtractedPath(const std::string& folder, uint64_t index) const;

    // Ok when every entry may be extracted; otherwise UnsafeEntry, with the reason in LastError().
    ZipResult CheckEntries();

    // Extracts every entry below folder (made when missing), keeping the stored folder names and
    // replacing files that exist. Checks every entry first and writes nothing when one is unsafe.
    ZipResult ExtractAll(const std::string& folder);

    const std::string& LastError() const { return error_; }

private:
    ZipResult fail(ZipResult result, std::string why);
    ZipResult extractEntry(int root, uint64_t index, const std::vector<std::string>& parts, bool isFolder);

    zip* archive_ = nullptr;
    std::vector<uint8_t> bytes_;
    std::string error_;
};

// The folder components an entry name stands for, or false (with the reason) when the name is unsafe.
// "." and empty components are dropped; a trailing "/" marks a folder.
bool SplitEntryName(const std::string& name, std::vector<std::string>& parts, std::string& why);

}  // namespace pelorin::shell
