#include "platform/temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::platform {

TempFolderResult privateTempFolder(const std::string& base, uid_t uid) {
    std::string path = base;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    path += "/pelorin-" + std::to_string(uid);

    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return {{}, errno};
    // Judge the folder through a descriptor, so that what is checked is what is kept.
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return {{}, errno == ELOOP ? ENOTDIR : errno};
    struct stat st {};
    int error = 0;
    if (fstat(fd, &st) != 0) error = errno;
    else if (!S_ISDIR(st.st_mode)) error = ENOTDIR;
    else if (st.st_uid != uid) error = EPERM;
    else if ((st.st_mode & 07777) != 0700 && fchmod(fd, 0700) != 0) error = errno;
    close(fd);
    if (error) return {{}, error};
    return {path, 0};
}

TempFolderResult userTempFolder() {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir && *tmpdir) {
        std::string path = tmpdir;
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        return {path, 0};
    }
    return privateTempFolder("/tmp", getuid());
}

}  // namespace pelorin::platform
