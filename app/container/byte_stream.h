// Seekable byte streams under the container code: a file (read-only, or read-write for appending a
// signer), or bytes in memory (tests and fuzzing). Every operation reports failure through its result;
// nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::container {

// The block size of every pass over a file, and the work buffer that holds one block and a terminating
// zero byte (the quick test reads its block as text).
inline constexpr std::size_t kBlockSize = 65536;
inline constexpr std::size_t kWorkBufferSize = kBlockSize + 1;

class ByteStream {
public:
    virtual ~ByteStream() = default;
    // The current size in bytes, or -1 when it cannot be learnt.
    virtual std::int64_t size() = 0;
    virtual std::int64_t position() const = 0;
    // Positions at 0..size(); false (position unchanged) otherwise.
    virtual bool seek(std::int64_t offset) = 0;
    // Reads up to want bytes; got < want only at the end of the stream. False on an I/O error.
    virtual bool read(std::uint8_t* into, std::size_t want, std::size_t& got) = 0;
};

class ByteSink {
public:
    virtual ~ByteSink() = default;
    // Writes all of the bytes or reports false.
    virtual bool write(const std::uint8_t* data, std::size_t length) = 0;
    bool write(std::string_view text) {
        return write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
};

// A file that is read back, written in place and cut: what the writer and the extraction write to.
class WritableFile : public ByteStream, public ByteSink {
public:
    using ByteSink::write;
    // Cuts the file at the current position.
    virtual bool truncateHere() = 0;
    // Asks the file system for room for a file of this many bytes without changing the file's size, so
    // that a large container is not allocated piece by piece as it grows. Only a hint: false when the
    // file system cannot do it, which costs nothing but speed.
    virtual bool reserve(std::int64_t bytes) = 0;
    // Narrows or widens the file's permission bits (as chmod takes them); false when they cannot be set.
    virtual bool setPermissions(unsigned mode) = 0;
    // Puts everything written on the disk and closes the file: true only when both succeeded, so that a
    // write error the file system reports late (a full disk, a network file system) is not lost. The
    // file takes nothing more afterwards.
    virtual bool finish() = 0;
};

class FileStream final : public WritableFile {
public:
    enum class Mode {
        Read,            // an existing file, read-only
        ReadWrite,       // an existing file, read and written in place
        CreateTruncate,  // created, or emptied when it exists; read and written
        // Created where nothing lies at the name yet, not even a link, and never opened otherwise; read
        // and written. CreateNew takes the usual permissions (the umask decides), CreatePrivate is
        // readable by the owner alone.
        CreateNew,
        CreatePrivate,
        ReadNoFollow,    // an existing file, read-only, refused when the name is a symbolic link
    };
    FileStream() = default;
    ~FileStream() override;
    FileStream(const FileStream&) = delete;
    FileStream& operator=(const FileStream&) = delete;

    bool open(const std::string& path, Mode mode);
    // Takes over an open descriptor of a regular file (one mkstemp made, say), read and written from
    // offset 0; false, with the descriptor closed, when it is no such file.
    bool adopt(int fd);
    void close();
    bool isOpen() const { return fd_ >= 0; }

    std::int64_t size() override;
    std::int64_t position() const override { return position_; }
    bool seek(std::int64_t offset) override;
    bool read(std::uint8_t* into, std::size_t want, std::size_t& got) override;
    bool write(const std::uint8_t* data, std::size_t length) override;
    using WritableFile::write;
    bool truncateHere() override;
    bool reserve(std::int64_t bytes) override;
    bool setPermissions(unsigned mode) override;
    bool finish() override;
    // The open descriptor, still owned by the stream; -1 when closed.
    int descriptor() const { return fd_; }

private:
    int fd_ = -1;
    std::int64_t position_ = 0;
};

// Opens the files that the writer and the extraction write, so that tests can hand out files that fail
// part way. Returns null when the file cannot be opened; must not throw. An empty opener means the
// real files (see OpenWritableFile).
using FileOpener = std::function<std::unique_ptr<WritableFile>(const std::string& path, FileStream::Mode mode)>;

// The file through opener, or a FileStream when opener is empty. Null when it cannot be opened or there
// is no memory for it.
std::unique_ptr<WritableFile> OpenWritableFile(const FileOpener& opener, const std::string& path,
                                               FileStream::Mode mode);

// Removes a file that was left unfinished; false when it could not be removed.
bool RemoveFile(const std::string& path);

// Renames a finished file to its final name and puts the folder's new entry on the disk, so that a
// power loss right after cannot leave the final name empty or missing; false when either fails.
bool RenameDurably(const std::string& from, const std::string& to);

// A new file beside path, under a fresh hidden name of its own (".pelorin.<random>.part", created with
// FileStream::Mode::CreateNew, or the given mode, through opener): a file is written there and renamed
// to path once it is whole, so that whatever lies at path (an older file, a link planted there) is
// replaced, never written through, and a file cut short never shows under path. The name is short
// whatever path's name, so every name the folder takes can be written. workPath receives the name;
// null (workPath empty) when no such file can be made.
std::unique_ptr<WritableFile> CreateWorkFileBeside(const FileOpener& opener, const std::string& path,
                                                   std::string& workPath,
                                                   FileStream::Mode mode = FileStream::Mode::CreateNew);

// Reads bytes that the caller keeps alive for the stream's lifetime.
class MemoryStream final : public ByteStream {
public:
    MemoryStream(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    explicit MemoryStream(const std::vector<std::uint8_t>& data) : MemoryStream(data.data(), data.size()) {}
    explicit MemoryStream(std::string_view text)
        : MemoryStream(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()) {}
    explicit MemoryStream(const std::string& text) : MemoryStream(std::string_view(text)) {}
    // The stream does not own its bytes: a temporary would be gone before the first read.
    explicit MemoryStream(std::string&&) = delete;
    explicit MemoryStream(std::vector<std::uint8_t>&&) = delete;

    std::int64_t size() override { return static_cast<std::int64_t>(size_); }
    std::int64_t position() const override { return static_cast<std::int64_t>(position_); }
    bool seek(std::int64_t offset) override;
    bool read(std::uint8_t* into, std::size_t want, std::size_t& got) override;

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

class MemorySink final : public ByteSink {
public:
    bool write(const std::uint8_t* data, std::size_t length) override;
    using ByteSink::write;
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

// Offset of the first occurrence of text at or after from, searched in blocks of kBlockSize bytes
// through buffer (kWorkBufferSize bytes) that overlap by text.size() - 1 bytes, so an occurrence that
// straddles two blocks is found too. A block that comes back shorter than asked is the stream's end,
// even when size() said more: a file that shrinks during the search ends it. The stream's position is
// left undefined.
std::optional<std::int64_t> FindFirstOffset(ByteStream& stream, std::string_view text, std::int64_t from,
                                            std::uint8_t* buffer);

// Offset of the last occurrence of text, scanning backwards from the end in windows of kBlockSize
// bytes (the window nearest the end first, the last one starting at offset 0). Neighbouring windows
// overlap by text.size() - 1 bytes, so an occurrence across a window boundary is not missed and an
// earlier one taken in its place. The stream's position is left undefined.
// With a limit, only occurrences that end at or before that offset count.
std::optional<std::int64_t> FindLastOffset(ByteStream& stream, std::string_view text, std::uint8_t* buffer,
                                           std::int64_t limit = -1);

// True when text occurs in the stream: the stream is then positioned one byte before the last
// occurrence (at 0 when the occurrence starts the stream). Otherwise the position is left unchanged.
bool FindLastInStream(ByteStream& stream, std::string_view text);

}  // namespace pelorin::container
