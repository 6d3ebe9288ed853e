/*
 * Wraps a libzip archive, opened from a path or from a private copy of a byte buffer. ExtractAll
 * runs in a fixed order: CheckEntries vets every name and entry kind, then the target folder is
 * made and opened, and checkLimits compares the declared sizes with the limits and with the free
 * space. Only after that does extractEntry write each entry. Every failure goes through fail,
 * which stores the reason for LastError and returns the result code. Folders are entered by
 * descriptor, one component at a time. Each file is written under a temporary name, which is
 * renamed into place only after its bytes were all written and counted.
 */
#include "base/zip_archive.h"

#include "platform/file_io.h"

#include <zip.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace pelorin::shell {
namespace {

// A move-only owner of a file descriptor that closes it when destroyed; release hands the
// descriptor out without closing it.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            // The descriptor held so far is closed before the new one is taken, so replacing one
            // folder descriptor with the next leaks nothing.
            reset();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Enters (making it when missing) one folder below dir, never through a link.
Descriptor enterFolder(int dir, const std::string& name) {
    // A folder that already exists is entered as it is; any other mkdirat error gives an empty
    // Descriptor with errno set.
    if (mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST) return Descriptor();
    // With O_NOFOLLOW and O_DIRECTORY, a link or a plain file at that name fails to open instead
    // of being entered.
    return Descriptor(openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// The Unix file type recorded for an entry, or 0 when the archive does not say.
unsigned unixFileType(zip_t* archive, uint64_t index) {
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0) return 0;
    if (system != ZIP_OPSYS_UNIX) return 0;
    // Archives made on Unix keep st_mode in the upper 16 bits of the external attributes; other
    // systems give 0, which callers treat as "unknown".
    return (attributes >> 16) & S_IFMT;
}

}  // namespace

bool SplitEntryName(const std::string& name, std::vector<std::string>& parts, std::string& why) {
    parts.clear();
    if (name.empty()) {
        why = "empty entry name";
        return false;
    }
    if (name.front() == '/') {
        why = "absolute entry name";
        return false;
    }
    if (name.find('\\') != std::string::npos) {
        why = "backslash in entry name";
        return false;
    }
    size_t start = 0;
    // The bound includes name.size(), so a trailing "/" yields one last empty component, which is
    // then dropped.
    while (start <= name.size()) {
        size_t slash = name.find('/', start);
        std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        // The ".." check runs before empty and "." components are dropped. "a/./b/" gives
        // {"a","b"}, "a/../b" is refused, and "./" is refused because it leaves no component.
        if (part == "..") {
            why = "entry name climbs out of the folder";
            return false;
        }
        if (!part.empty() && part != ".") parts.push_back(std::move(part));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    if (parts.empty()) {
        why = "entry name names no file";
        return false;
    }
    return true;
}

ZipArchive::~ZipArchive() { Close(); }

ZipResult ZipArchive::fail(ZipResult result, std::string why) {
    error_ = std::move(why);
    return result;
}

ZipResult ZipArchive::Open(const std::string& path) {
    // Any earlier archive is discarded first, so a failed Open leaves the object closed.
    Close();
    int code = 0;
    archive_ = zip_open(path.c_str(), ZIP_RDONLY, &code);
    if (!archive_) {
        zip_error_t error;
        // zip_open reports only a numeric code, which is wrapped in an error object to get its
        // text.
        zip_error_init_with_code(&error, code);
        std::string why = zip_error_strerror(&error);
        zip_error_fini(&error);
        return fail(ZipResult::OpenFailed, why);
    }
    error_.clear();
    return ZipResult::Ok;
}

ZipResult ZipArchive::OpenBytes(const void* data, size_t size) {
    Close();
    // libzip reads this copy in place and does not free it, so bytes_ must outlive archive_; Close
    // discards the archive before it clears the bytes.
    bytes_.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(bytes_.data(), bytes_.size(), 0, &error);
    if (source) {
        archive_ = zip_open_from_source(source, ZIP_RDONLY, &error);
        // The source is released here because no archive took it.
        if (!archive_) zip_source_free(source);
    }
    std::string why = archive_ ? std::string() : zip_error_strerror(&error);
    zip_error_fini(&error);
    if (!archive_) {
        bytes_.clear();
        return fail(ZipResult::OpenFailed, why);
    }
    error_.clear();
    return ZipResult::Ok;
}

void ZipArchive::Close() {
    // zip_discard closes the archive without writing anything back; it was opened read-only
    // anyway.
    if (archive_) zip_discard(archive_);
    archive_ = nullptr;
    bytes_.clear();
}

int64_t ZipArchive::EntryCount() const { return archive_ ? zip_get_num_entries(archive_, 0) : -1; }

std::string ZipArchive::EntryName(uint64_t index) const {
    if (!archive_) return {};
    const char* name = zip_get_name(archive_, index, ZIP_FL_ENC_GUESS);
    return name ? std::string(name) : std::string();
}

std::string ZipArchive::ExtractedPath(const std::string& folder, uint64_t index) const {
    // An index at or beyond EntryCount gives the empty text.
    if (!archive_ || index >= static_cast<uint64_t>(EntryCount())) return {};
    std::vector<std::string> parts;
    std::string why;
    if (!SplitEntryName(EntryName(index), parts, why)) return {};
    std::string path = folder;
    for (const std::string& part : parts) {
        // A "/" is inserted only between components. An empty folder yields a relative path such
        // as "a/b"; "out/" with "a/b" yields "out/a/b".
        if (!path.empty() && path.back() != '/') path += '/';
        path += part;
    }
    return path;
}

ZipResult ZipArchive::CheckEntries() {
    if (!archive_) return fail(ZipResult::NotOpen, "no archive is open");
    const int64_t count = EntryCount();
    std::vector<std::string> parts;
    std::string why;
    for (int64_t i = 0; i < count; ++i) {
        // Names are read straight from libzip rather than through EntryName so that a missing name
        // reaches SplitEntryName as empty and is refused.
        const char* raw = zip_get_name(archive_, static_cast<uint64_t>(i), ZIP_FL_ENC_GUESS);
        std::string name = raw ? raw : "";
        if (!SplitEntryName(name, parts, why)) return fail(ZipResult::UnsafeEntry, why + ": \"" + name + "\"");
        unsigned type = unixFileType(archive_, static_cast<uint64_t>(i));
        if (type == S_IFLNK) return fail(ZipResult::UnsafeEntry, "symbolic link entry: \"" + name + "\"");
        // Type 0 (no Unix type recorded) passes, so archives from other systems are judged by
        // their names alone.
        if (type != 0 && type != S_IFREG && type != S_IFDIR)
            return fail(ZipResult::UnsafeEntry, "special file entry: \"" + name + "\"");
    }
    return ZipResult::Ok;
}

ZipResult ZipArchive::checkLimits(const std::string& folder, std::vector<uint64_t>& sizes) {
    const int64_t count = EntryCount();
    // The entry count is checked before the loop, so an archive with too many entries is refused
    // before any entry is stat'ed.
    if (count > kMaxZipEntries)
        return fail(ZipResult::LimitExceeded, std::to_string(count) + " entries, more than " +
                                                  std::to_string(kMaxZipEntries));
    sizes.assign(static_cast<size_t>(count), 0);
    uint64_t total = 0;
    for (int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive_, static_cast<uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE) ||
            !(st.valid & ZIP_STAT_COMP_SIZE))
            return fail(ZipResult::ReadFailed, "cannot read \"" + EntryName(static_cast<uint64_t>(i)) + "\"");
        const std::string name = EntryName(static_cast<uint64_t>(i));
        // Integer division keeps the test free of overflow. A 10 MiB entry (10485760 bytes) allows
        // 52428 compressed bytes at 200:1, so a compressed size of 50000 is refused.
        if (st.size > kRatioCheckedSize && st.size / kMaxCompressionRatio > st.comp_size)
            return fail(ZipResult::LimitExceeded, "\"" + name + "\" is compressed more than " +
                                                      std::to_string(kMaxCompressionRatio) + ":1");
        // total never wraps: an entry that would carry the sum past UINT64_MAX stops the check.
        if (st.size > UINT64_MAX - total) return fail(ZipResult::LimitExceeded, "entries larger than any disk");
        total += st.size;
        sizes[static_cast<size_t>(i)] = st.size;
    }
    struct statvfs space {};
    if (statvfs(folder.c_str(), &space) != 0)
        return fail(ZipResult::WriteFailed, "cannot learn the free space of " + folder + ": " + std::strerror(errno));
    // f_bavail counts blocks of f_frsize; f_bsize stands in when f_frsize is 0.
    const uint64_t blockSize = space.f_frsize ? space.f_frsize : space.f_bsize;
    // The product saturates at UINT64_MAX instead of wrapping when the block count times the block
    // size would overflow.
    const uint64_t available = static_cast<uint64_t>(space.f_bavail) > UINT64_MAX / (blockSize ? blockSize : 1)
                                   ? UINT64_MAX
                                   : static_cast<uint64_t>(space.f_bavail) * blockSize;
    if (total > available)
        return fail(ZipResult::LimitExceeded, "the entries take " + std::to_string(total) + " bytes, only " +
                                                  std::to_string(available) + " are free");
    return ZipResult::Ok;
}

ZipResult ZipArchive::ExtractAll(const std::string& folder) {
    // Entries are checked before the folder is made, so an unsafe archive leaves nothing behind,
    // not even the folder.
    if (ZipResult checked = CheckEntries(); checked != ZipResult::Ok) return checked;
    if (folder.empty()) return fail(ZipResult::WriteFailed, "no folder to extract into");

    std::error_code ec;
    // The error is ignored here; a folder that could not be made fails the open just below, with
    // errno's reason.
    std::filesystem::create_directories(folder, ec);
    Descriptor root(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (root.get() < 0) return fail(ZipResult::WriteFailed, "cannot open folder " + folder + ": " + std::strerror(errno));
    std::vector<uint64_t> sizes;
    // statvfs in checkLimits needs the folder to exist, so the limits are checked only after it is
    // made.
    if (ZipResult limits = checkLimits(folder, sizes); limits != ZipResult::Ok) return limits;

    const int64_t count = EntryCount();
    std::vector<std::string> parts;
    std::string why;
    for (int64_t i = 0; i < count; ++i) {
        const uint64_t index = static_cast<uint64_t>(i);
        std::string name = EntryName(index);
        // The result can be ignored because CheckEntries already accepted every name and left
        // parts non-empty.
        SplitEntryName(name, parts, why);
        // The name is known to be non-empty, so back() is valid; a folder is marked by a trailing
        // "/" or by its Unix type.
        bool isFolder = name.back() == '/' || unixFileType(archive_, index) == S_IFDIR;
        if (ZipResult result = extractEntry(root.get(), index, parts, isFolder, sizes[static_cast<size_t>(i)]);
            result != ZipResult::Ok)
            return result;
    }
    error_.clear();
    return ZipResult::Ok;
}

ZipResult ZipArchive::extractEntry(int root, uint64_t index, const std::vector<std::string>& parts, bool isFolder,
                                   uint64_t declaredSize) {
    const std::string name = EntryName(index);
    Descriptor current;
    int dir = root;
    // For a file, the last component is the file's own name and is not entered as a folder.
    const size_t folders = isFolder ? parts.size() : parts.size() - 1;
    for (size_t p = 0; p < folders; ++p) {
        // The new folder is opened from the previous folder's descriptor before that descriptor is
        // replaced and closed.
        current = enterFolder(dir, parts[p]);
        if (current.get() < 0)
            return fail(ZipResult::WriteFailed, "cannot make folder for \"" + name + "\": " + std::strerror(errno));
        dir = current.get();
    }
    // A folder entry is done once its path exists.
    if (isFolder) return ZipResult::Ok;

    zip_file_t* entry = zip_fopen_index(archive_, index, 0);
    if (!entry) return fail(ZipResult::ReadFailed, "cannot read \"" + name + "\": " + zip_strerror(archive_));

    // A fresh name beside the target, so that nothing that already lies there is opened.
    static std::atomic<unsigned> serial{0};
    std::string temporary;
    Descriptor out;
    for (int attempt = 0; attempt < 100 && out.get() < 0; ++attempt) {
        // The process id plus a per-process counter shared by all threads keeps the temporary
        // names of concurrent extractions apart.
        temporary = ".pelorin-extract-" + std::to_string(getpid()) + "-" + std::to_string(serial++);
        out = Descriptor(openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        // Only EEXIST draws another name; any other error ends the loop with errno kept for the
        // message below.
        if (out.get() < 0 && errno != EEXIST) break;
    }
    if (out.get() < 0) {
        zip_fclose(entry);
        return fail(ZipResult::WriteFailed, "cannot write \"" + name + "\": " + std::strerror(errno));
    }

    ZipResult result = ZipResult::Ok;
    char buffer[65536];
    uint64_t written = 0;
    for (;;) {
        zip_int64_t got = zip_fread(entry, buffer, sizeof buffer);
        if (got < 0) {
            result = fail(ZipResult::ReadFailed, "cannot read \"" + name + "\": " + zip_file_strerror(entry));
            break;
        }
        if (got == 0) break;
        // The limits were checked against the declared size; an entry that brings more lied about it.
        if (static_cast<uint64_t>(got) > declaredSize - written) {
            result = fail(ZipResult::LimitExceeded, "\"" + name + "\" is larger than its header says");
            break;
        }
        written += static_cast<uint64_t>(got);
        if (!platform::WriteAll(out.get(), buffer, static_cast<size_t>(got))) {
            result = fail(ZipResult::WriteFailed, "cannot write \"" + name + "\": " + std::strerror(errno));
            break;
        }
    }
    zip_fclose(entry);
    // A close failure can mean lost data, so it fails the entry unless an earlier failure is
    // already recorded.
    if (close(out.release()) != 0 && result == ZipResult::Ok)
        result = fail(ZipResult::WriteFailed, "cannot write \"" + name + "\": " + std::strerror(errno));
    // The rename happens within one folder, so it replaces an existing file of that name instead
    // of writing through it.
    if (result == ZipResult::Ok && renameat(dir, temporary.c_str(), dir, parts.back().c_str()) != 0)
        result = fail(ZipResult::WriteFailed, "cannot write \"" + name + "\": " + std::strerror(errno));
    // On any failure the partial temporary file is removed; entries written before it stay.
    if (result != ZipResult::Ok) unlinkat(dir, temporary.c_str(), 0);
    return result;
}

}  // namespace pelorin::shell
