/*
 * Passes a path between runs through one small file in a folder that only the user may use, and
 * picks the output folder for a single file. WriteHandOver and ReadHandOver both start with
 * OpenOwnFolder and reach the file only through that folder's descriptor. The writer fills a
 * freshly named file and renames it over kHandOverFileName. The reader takes at most
 * kHandOverLimit bytes. OneFileOutputFolder prefers the stored output folder and otherwise uses
 * the file's own folder.
 */
#include "startup/one_file.h"

#include <cerrno>
#include <cstdio>
#include <random>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_io.h"
#include "base/registry.h"
#include "base/services.h"
#include "platform/path_names.h"

namespace pelorin::startup {

namespace {

using platform::FolderOf;
using platform::IsFolder;

}  // namespace

namespace {

// The hand-over folder opened and judged through its descriptor: a real folder (no link at its name)
// that is the user's alone. Everything in it is then reached relative to that descriptor. -1 otherwise.
int OpenOwnFolder(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // Trailing slashes are trimmed, but "/" is kept, so only an empty argument is refused here.
    if (folder.empty()) return -1;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // Any group or other permission bit refuses the folder: 0700 passes, while 0750 or 0701 fail.
    if (::fstat(fd, &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool WriteHandOver(const std::string& folder, const std::string& path) {
    const int dir = OpenOwnFolder(folder);
    if (dir < 0) return false;
    // A new file renamed over the old name: whatever lies there, a link included, is replaced.
    std::random_device entropy;
    std::string work;
    int fd = -1;
    // Only a name clash (EEXIST) leads to another random name, for at most 100 tries. Any other
    // error gives up at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        work = std::string(kHandOverFileName) + "." + std::to_string(entropy()) + std::to_string(entropy());
        fd = ::openat(dir, work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        ::close(dir);
        return false;
    }
    // Cut to the same limit ReadHandOver reads, so nothing written is lost on reading.
    const std::string text = path.substr(0, kHandOverLimit);
    const bool written = platform::WriteAll(fd, text.data(), text.size());
    const bool closed = ::close(fd) == 0;
    // The rename happens only when the write and the close both succeeded. Otherwise the work file
    // is unlinked so none is left behind.
    const bool renamed = written && closed && ::renameat(dir, work.c_str(), dir, kHandOverFileName) == 0;
    if (!renamed) ::unlinkat(dir, work.c_str(), 0);
    ::close(dir);
    return renamed;
}

std::string ReadHandOver(const std::string& folder) {
    const int dir = OpenOwnFolder(folder);
    if (dir < 0) return std::string();
    // O_NONBLOCK keeps a pipe at that name from stalling the open.
    const int fd = ::openat(dir, kHandOverFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    ::close(dir);
    if (fd < 0) return std::string();
    std::string text(kHandOverLimit, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
        // An error or the end of the file stops the read, and whatever was read so far is
        // returned.
        if (n <= 0) break;
        got += static_cast<std::size_t>(n);
    }
    ::close(fd);
    text.resize(got);
    return text;
}

std::string OneFileOutputFolder(const std::string& path) {
    std::string folder;
    if (shell::ReadRegString(shell::RegRoot::LocalMachine, shell::kRegKeyProgram, shell::kRegValueOutputFolder,
                             folder) != 0)
        folder = FolderOf(path);
    folder = shell::NormalizeFolder(folder);
    // A stored folder that is not an existing folder falls back to the file's folder.
    if (!IsFolder(folder)) folder = shell::NormalizeFolder(FolderOf(path));
    return folder;
}

}  // namespace pelorin::startup
