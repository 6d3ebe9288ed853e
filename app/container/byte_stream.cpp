/*
 * FileStream wraps a POSIX descriptor and keeps its own position, reading and writing through
 * pread and pwrite so the descriptor's offset is never used. OpenWritableFile,
 * CreateWorkFileBeside and RenameDurably make up the output path: a hidden work file is opened
 * beside the target, written, finished (fsync and close), then renamed over the target, and the
 * folder is synced. MemoryStream and MemorySink serve the same interfaces from memory.
 * FindFirstOffset and FindLastOffset search any ByteStream in overlapping kBlockSize windows
 * through a caller's buffer, and FindLastInStream brings its own buffer.
 */
#include "container/byte_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <random>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::container {

FileStream::~FileStream() { close(); }

bool FileStream::open(const std::string& path, Mode mode) {
    // Reopening releases any descriptor already held, so a failed open leaves the stream closed
    // rather than on the old file.
    close();
    int flags = O_CLOEXEC;
    switch (mode) {
    case Mode::Read: flags |= O_RDONLY; break;
    case Mode::ReadWrite: flags |= O_RDWR; break;
    case Mode::CreateTruncate: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    case Mode::CreateNew:
    // O_EXCL with O_NOFOLLOW makes the open fail when anything, including a dangling symbolic
    // link, already lies at the name.
    case Mode::CreatePrivate: flags |= O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW; break;
    case Mode::ReadNoFollow: flags |= O_RDONLY | O_NOFOLLOW; break;
    }
    // The permission bits matter only when O_CREAT creates the file, and the umask still narrows
    // 0666.
    const mode_t permissions = mode == Mode::CreatePrivate ? 0600 : 0666;
    do {
        fd_ = ::open(path.c_str(), flags, permissions);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) return false;
    struct stat st {};
    // A folder opens read-only on Linux; it is not a file we can stream.
    if (fstat(fd_, &st) != 0 || S_ISDIR(st.st_mode)) {
        close();
        return false;
    }
    position_ = 0;
    return true;
}

// The stream owns fd from here on, so a descriptor that is not a regular file is closed before
// returning false; a negative fd is left alone.
bool FileStream::adopt(int fd) {
    close();
    struct stat st {};
    if (fd < 0) return false;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    position_ = 0;
    return true;
}

void FileStream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    position_ = 0;
}

bool FileStream::setPermissions(unsigned mode) { return fd_ >= 0 && ::fchmod(fd_, static_cast<mode_t>(mode)) == 0; }

bool FileStream::finish() {
    if (fd_ < 0) return false;
    // fsync runs first, because close alone would not surface a write error the file system
    // reports late.
    bool ok = ::fsync(fd_) == 0;
    // close is not retried after EINTR on Linux: the descriptor is gone either way, and only the result
    // says whether the file system took the last bytes.
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    position_ = 0;
    return ok;
}

std::int64_t FileStream::size() {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_size);
}

// The bound is the size at this moment, so offset == size() is allowed and the next read returns 0
// bytes.
bool FileStream::seek(std::int64_t offset) {
    std::int64_t total = size();
    if (total < 0 || offset < 0 || offset > total) return false;
    position_ = offset;
    return true;
}

// Loops until want bytes arrive or pread returns 0; an end reached early is success with got <
// want, and only an I/O error other than EINTR returns false.
bool FileStream::read(std::uint8_t* into, std::size_t want, std::size_t& got) {
    got = 0;
    if (fd_ < 0) return false;
    while (got < want) {
        ssize_t n = ::pread(fd_, into + got, want - got, static_cast<off_t>(position_));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
        position_ += n;
    }
    return true;
}

bool FileStream::write(const std::uint8_t* data, std::size_t length) {
    if (fd_ < 0) return false;
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::pwrite(fd_, data + done, length - done, static_cast<off_t>(position_));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A zero-byte pwrite counts as failure, since retrying it could loop forever.
        if (n == 0) return false;
        done += static_cast<std::size_t>(n);
        position_ += n;
    }
    return true;
}

bool FileStream::truncateHere() {
    return fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(position_)) == 0;
}

bool FileStream::reserve(std::int64_t bytes) {
#ifdef __linux__
    // FALLOC_FL_KEEP_SIZE reserves blocks without changing st_size, so size() and seek bounds are
    // unaffected; a non-positive request is refused.
    return fd_ >= 0 && bytes > 0 && ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0;
#else
    (void)bytes;
    return false;
#endif
}

std::unique_ptr<WritableFile> OpenWritableFile(const FileOpener& opener, const std::string& path,
                                               FileStream::Mode mode) {
    // A non-empty opener replaces real files entirely and is trusted to return null rather than
    // throw.
    if (opener) return opener(path, mode);
    std::unique_ptr<FileStream> file(new (std::nothrow) FileStream);
    if (!file || !file->open(path, mode)) return nullptr;
    return file;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameDurably(const std::string& from, const std::string& to) {
    // When the rename succeeds but the folder cannot be opened or synced, false is returned even
    // though the file already sits at its new name. For "out/a.pdf" the folder synced is "out/",
    // and for a bare name it is ".".
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    const std::size_t slash = to.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : to.substr(0, slash + 1);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    // A file system that cannot sync a folder (EINVAL) keeps its entries without being asked.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL;
    ::close(fd);
    return ok;
}

namespace {

// Tries of fresh names for the output's work file; only a name that is already taken costs another.
constexpr int kWorkNameAttempts = 16;

bool SomethingAt(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::unique_ptr<WritableFile> CreateWorkFileBeside(const FileOpener& opener, const std::string& outputPath,
                                                   std::string& workPath, FileStream::Mode mode) {
    const std::size_t slash = outputPath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : outputPath.substr(0, slash + 1);
    // A short name of its own: one derived from the output's name would be too long for the folder when
    // that name is near the file system's limit, and such an output could never be written.
    const std::string name = "pelorin";
    std::random_device entropy;
    // Each try opens a name such as "dir/.pelorin.<16 hex digits>.part". Random names are used
    // instead of a counter so that a name already taken is unlikely to recur.
    for (int attempt = 0; attempt < kWorkNameAttempts; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x%08x.part", static_cast<unsigned>(entropy()),
                      static_cast<unsigned>(entropy()));
        workPath = folder + "." + name + suffix;
        std::unique_ptr<WritableFile> file = OpenWritableFile(opener, workPath, mode);
        if (file) return file;
        // If the open failed while nothing lies at the name, the cause is no clash (a missing
        // folder, no permission), so further names would fail alike.
        if (!SomethingAt(workPath)) break;
    }
    workPath.clear();
    return nullptr;
}

bool MemoryStream::seek(std::int64_t offset) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) > size_) return false;
    position_ = static_cast<std::size_t>(offset);
    return true;
}

bool MemoryStream::read(std::uint8_t* into, std::size_t want, std::size_t& got) {
    // Never fails: at the end got is 0, and position_ never passes size_ because seek enforces
    // that bound.
    got = std::min(want, size_ - position_);
    if (got > 0) std::memcpy(into, data_ + position_, got);
    position_ += got;
    return true;
}

bool MemorySink::write(const std::uint8_t* data, std::size_t length) {
    bytes_.insert(bytes_.end(), data, data + length);
    return true;
}

namespace {

std::string_view asText(const std::uint8_t* data, std::size_t length) {
    return {reinterpret_cast<const char*>(data), length};
}

}  // namespace

std::optional<std::int64_t> FindFirstOffset(ByteStream& stream, std::string_view text, std::int64_t from,
                                            std::uint8_t* buffer) {
    const std::int64_t total = stream.size();
    const auto length = static_cast<std::int64_t>(text.size());
    if (text.empty() || total < 0 || from < 0) return std::nullopt;
    std::int64_t start = from;
    // Stops once fewer than text.size() bytes remain after start, since no match can fit there.
    while (start + length <= total) {
        std::size_t got = 0;
        if (!stream.seek(start) || !stream.read(buffer, kBlockSize, got)) return std::nullopt;
        std::size_t at = asText(buffer, got).find(text);
        if (at != std::string_view::npos) return start + static_cast<std::int64_t>(at);
        // A short block is the end, wherever size() put it: a file that shrank since would otherwise
        // have the next block start no further on, and the search would never end.
        if (got < kBlockSize || start + static_cast<std::int64_t>(got) >= total) break;
        // With text of 5 bytes, a miss in the block 0..65535 restarts at 65532, rereading the last
        // 4 bytes so that a match straddling the boundary is seen.
        start += static_cast<std::int64_t>(got) - (length - 1);
    }
    return std::nullopt;
}

std::optional<std::int64_t> FindLastOffset(ByteStream& stream, std::string_view text, std::uint8_t* buffer,
                                           std::int64_t limit) {
    const std::int64_t total = stream.size();
    const auto length = static_cast<std::int64_t>(text.size());
    // A limit beyond the stream is clamped to its size.
    std::int64_t end = limit < 0 ? total : std::min(limit, total);
    if (text.empty() || end < length) return std::nullopt;
    for (;;) {
        std::int64_t start = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(kBlockSize));
        std::size_t want = static_cast<std::size_t>(end - start);
        std::size_t got = 0;
        // A short read is failure here, unlike in the forward search, because the window's offsets
        // must match the bytes in buffer exactly.
        if (!stream.seek(start) || !stream.read(buffer, want, got) || got != want) return std::nullopt;
        std::size_t at = asText(buffer, got).rfind(text);
        if (at != std::string_view::npos) return start + static_cast<std::int64_t>(at);
        if (start == 0) return std::nullopt;
        // Example: total 100000 and text of 5 bytes give the window 34464..99999 first; on a miss
        // the next window ends at 34468 and starts at 0, sharing 4 bytes.
        end = start + length - 1;
    }
}

bool FindLastInStream(ByteStream& stream, std::string_view text) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kWorkBufferSize]);
    if (!buffer) return false;
    const std::int64_t before = stream.position();
    std::optional<std::int64_t> found = FindLastOffset(stream, text, buffer.get());
    if (!found) {
        stream.seek(before);
        return false;
    }
    // An occurrence at offset 0 clamps the position to 0, not -1.
    return stream.seek(std::max<std::int64_t>(0, *found - 1));
}

}  // namespace pelorin::container
