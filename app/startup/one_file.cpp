#include "startup/one_file.h"

#include <cstdio>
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

bool WriteHandOver(const std::string& folder, const std::string& path) {
    if (folder.empty()) return false;
    const std::string target = folder + kHandOverFileName;
    // A new file renamed over the old name: whatever lies there, a link included, is replaced.
    std::string pattern = target + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return false;
    const std::string text = path.substr(0, kHandOverLimit);
    const bool written = platform::WriteAll(fd, text.data(), text.size());
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(pattern.c_str(), target.c_str()) != 0) {
        ::unlink(pattern.c_str());
        return false;
    }
    return true;
}

std::string ReadHandOver(const std::string& folder) {
    if (folder.empty()) return std::string();
    const int fd = ::open((folder + kHandOverFileName).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::string();
    std::string text(kHandOverLimit, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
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
    if (!IsFolder(folder)) folder = shell::NormalizeFolder(FolderOf(path));
    return folder;
}

}  // namespace pelorin::startup
