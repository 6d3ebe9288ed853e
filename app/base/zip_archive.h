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
    LimitExceeded,  // more entries, more bytes or a higher compression than an archive may have
};

// What ExtractAll takes from an archive. An archive comes from outside, and a small one can unpack to
// more than the disk holds (a "ZIP bomb") or to more files than anyone can use.
//  - At most kMaxZipEntries entries: a bank's package is a container and a few attachments, so a
//    thousand leaves a wide margin, while a hostile archive of tens of thousands of empty entries would
//    fill the folder with as many files.
//  - Entries above kRatioCheckedSize unpack to at most kMaxCompressionRatio times their compressed
//    size. Text and XML of any real kind compress by well under 100:1; only long runs of one byte get
//    near deflate's ceiling of about 1032:1. Smaller entries are never refused for their ratio: a
//    megabyte of zeros harms no one, and tiny files reach odd ratios innocently.
//  - All entries together take no more than the free space of the folder's file system.
// The sizes the archive declares are checked before anything is written, and the bytes are counted
// while they are written, so an entry whose header understates its size is stopped there.
inline constexpr int64_t kMaxZipEntries = 1000;
inline constexpr uint64_t kRatioCheckedSize = 1024 * 1024;
inline constexpr uint64_t kMaxCompressionRatio = 200;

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
    // replacing files that exist. Checks every entry first and writes nothing when one is unsafe
    // (UnsafeEntry) or the archive is beyond the limits above (LimitExceeded). An entry that turns out
    // larger than it declared stops the extraction with LimitExceeded; the file being written goes,
    // the entries before it stay.
    ZipResult ExtractAll(const std::string& folder);

    const std::string& LastError() const { return error_; }

private:
    ZipResult fail(ZipResult result, std::string why);
    ZipResult checkLimits(const std::string& folder, std::vector<uint64_t>& sizes);
    ZipResult extractEntry(int root, uint64_t index, const std::vector<std::string>& parts, bool isFolder,
                           uint64_t declaredSize);

    zip* archive_ = nullptr;
    std::vector<uint8_t> bytes_;
    std::string error_;
};

// The folder components an entry name stands for, or false (with the reason) when the name is unsafe.
// "." and empty components are dropped; a trailing "/" marks a folder.
bool SplitEntryName(const std::string& name, std::vector<std::string>& parts, std::string& why);

}  // namespace pelorin::shell
