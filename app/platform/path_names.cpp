/*
 * Answers path questions by the last slash and by stat, which follows links; an empty path is
 * never a file or a folder.
 */
#include "platform/path_names.h"

#include <sys/stat.h>

namespace pelorin::platform {

std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// With no slash rfind gives npos, and npos + 1 wraps to zero, so the whole path is returned.
std::string FileNamePart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string Upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

bool IsRegularFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool IsFolder(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace pelorin::platform
