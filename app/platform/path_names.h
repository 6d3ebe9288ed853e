// Small questions about paths and names that several layers ask: a path's folder and file name, the
// ASCII upper case that file-name checks compare in, and what a path names on the file system.
#pragma once

#include <string>

namespace pelorin::platform {

// The folder of a path, up to and including its last "/"; the empty text when it has none.
std::string FolderOf(const std::string& path);
// The file name of a path: the text after its last "/" (the whole text when it has none).
std::string FileNamePart(const std::string& path);
// ASCII letters in upper case, every other byte (UTF-8 included) as it is.
std::string Upper(std::string text);
// The path names a regular file / a folder (links followed).
bool IsRegularFile(const std::string& path);
bool IsFolder(const std::string& path);

}  // namespace pelorin::platform
