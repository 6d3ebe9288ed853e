/*
 * Finds or makes a folder for the user's temporary files that only the user can use, and checks
 * its type and owner through an open descriptor. userTempFolder tries pelorin-<uid> under $TMPDIR
 * or /tmp first, then the runtime and cache locations. Every candidate goes through
 * privateFolderAt, which calls openPrivateFolderAt and closes the descriptor. A refused first
 * choice is recorded even when a later one succeeds.
 */
#include "platform/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::platform {
namespace {

// A lone "/" is kept, and "/tmp//" becomes "/tmp".
std::string WithoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// An absolute path from the environment, or the empty text: freedesktop.org's base directories take
// only absolute paths.
std::string AbsoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] == '/' ? WithoutSlash(value) : std::string();
}

// Makes path (absolute) and each missing folder above it with mode 0700.
void MakeParents(const std::string& path) {
    // The scan starts at index 1 to skip the root slash. For "/run/user/1000/pelorin" it makes
    // /run, /run/user and /run/user/1000. The last component is left to the mkdir in
    // openPrivateFolderAt. mkdir errors are ignored here because the later checks decide.
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0700);
}

}  // namespace

int openPrivateFolderAt(const std::string& path, uid_t uid, int& error) {
    error = 0;
    // EEXIST is accepted: whatever already stands at the path is judged below.
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = errno;
        return -1;
    }
    // Judge the folder through a descriptor, so that what is checked is what is kept.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW on a symbolic link fails with ELOOP, which is reported as ENOTDIR.
        error = errno == ELOOP ? ENOTDIR : errno;
        return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) error = errno;
    else if (!S_ISDIR(st.st_mode)) error = ENOTDIR;
    else if (st.st_uid != uid) error = EPERM;
    else if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) error = errno;
    if (error) {
        close(fd);
        return -1;
    }
    return fd;
}

TempFolderResult privateFolderAt(const std::string& path, uid_t uid) {
    const std::string folder = WithoutSlash(path);
    int error = 0;
    const int fd = openPrivateFolderAt(folder, uid, error);
    if (fd < 0) return {{}, error, {}, 0};
    close(fd);
    return {folder, 0, {}, 0};
}

TempFolderResult privateTempFolder(const std::string& base, uid_t uid) {
    return privateFolderAt(WithoutSlash(base) + "/pelorin-" + std::to_string(uid), uid);
}

TempFolderResult userTempFolder() {
    const uid_t uid = getuid();
    std::string base = AbsoluteVariable("TMPDIR");
    if (base.empty()) base = "/tmp";
    TempFolderResult preferred = privateTempFolder(base, uid);
    if (!preferred.path.empty()) return preferred;

    TempFolderResult result;
    // Records the first choice's path and errno even if a later place succeeds.
    result.refused = WithoutSlash(base) + "/pelorin-" + std::to_string(uid);
    result.refusedError = preferred.error;
    result.error = preferred.error;
    std::string cache = AbsoluteVariable("XDG_CACHE_HOME");
    // HOME is used only when it is absolute.
    if (cache.empty() && !AbsoluteVariable("HOME").empty()) cache = AbsoluteVariable("HOME") + "/.cache";
    const std::string runtime = AbsoluteVariable("XDG_RUNTIME_DIR");
    // Empty candidates are skipped, and error ends up holding the last failure's errno.
    for (const std::string& next : {runtime.empty() ? std::string() : runtime + "/pelorin",
                                    cache.empty() ? std::string() : cache + "/pelorin/tmp"}) {
        if (next.empty()) continue;
        MakeParents(next);
        TempFolderResult found = privateFolderAt(next, uid);
        if (!found.path.empty()) {
            result.path = found.path;
            result.error = 0;
            return result;
        }
        result.error = found.error;
    }
    return result;
}

}  // namespace pelorin::platform
