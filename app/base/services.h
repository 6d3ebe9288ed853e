// Small services: folder names, the temporary folder and its unique files, opening a file with the
// desktop's program.
#pragma once

#include <string>

namespace pelorin::shell {

// The empty text stays empty; a text ending in "/" stays; any other text gets "/" appended.
std::string NormalizeFolder(const std::string& folder);

// The user's private temporary folder (platform::userTempFolder), ending in "/"; the empty text when no
// private place can be had. When the preferred folder is refused (another user made it first, say) and
// a later one is used, the first call of the process writes one run-log record in the program's folder
// that names the refused folder and why.
std::string TempFolder();

// The private temporary folder, opened and checked: its descriptor (the caller's to close) and, in
// path, its path ending in "/"; -1 when there is none.
int OpenTempFolder(std::string& path);

// Creates a new empty file folder + prefix + random letters "A" to "Y" (as many as make the base
// name 8 characters) + "." + extension and returns its full path. No file whose name is that base
// name, alone or followed by "." and anything, exists in the folder when the name is chosen, and the
// file is created exclusively, never opened when it already exists. An empty folder means TempFolder().
// Returns the empty text when the file cannot be made; error (when given) then holds the errno:
// EINVAL for a prefix of 8 or more characters or a prefix or extension holding "/".
std::string CreateUniqueTempFile(const std::string& folder, const std::string& prefix, const std::string& extension,
                                 int* error = nullptr);

// Opens the file with the program the desktop associates with it; true on success.
bool OpenWithShell(const std::string& path);
// The same, with the failure's code and the system's text for it.
bool OpenWithShell(const std::string& path, int& code, std::string& systemText);

}  // namespace pelorin::shell
