// The one-file mode's windowless pieces: the hand-over file through which the start-up passes the file
// to the processing that follows the login, and the folder the processed file's content goes to.
#pragma once

#include <string>

namespace pelorin::startup {

inline constexpr const char* kHandOverFileName = "LastSgnDat.tmp";
// The most of the path that is written to, and read back from, the hand-over file.
inline constexpr std::size_t kHandOverLimit = 2000;

// Writes path (its first 2000 bytes, no terminator, no line break) to folder/LastSgnDat.tmp, created or
// replaced whole (a link at the name is replaced, never written through), readable by the user alone.
// The folder must be the user's private one: a real folder (no link at its name), owned by the user
// and closed to everyone else; anything else is refused (false), since another user could then choose
// the file the one-file mode processes.
bool WriteHandOver(const std::string& folder, const std::string& path);
// The path written there (at most 2000 bytes), or the empty text when there is none or the folder is
// not such a private one.
std::string ReadHandOver(const std::string& folder);

// The machine setting "FileSignOutDir" when it names an existing folder, otherwise the folder of path;
// always ending in "/" (the empty text stays empty: a path without a folder is in the current one).
std::string OneFileOutputFolder(const std::string& path);

}  // namespace pelorin::startup
