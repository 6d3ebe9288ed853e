// The user's temporary folder: a private folder of the user's own, never a shared one as it is.
#pragma once

#include <string>
#include <sys/types.h>

namespace pelorin::platform {

struct TempFolderResult {
    std::string path;  // without a trailing "/"; empty on failure
    int error = 0;     // errno of the failure, 0 on success
    // The preferred private folder, when it was refused and a later place is used (or nothing could
    // be), and why (EPERM: another user's; ENOTDIR: a link or no folder; else the failing call's errno).
    std::string refused;
    int refusedError = 0;
};

// A private folder of the user's, in this order: pelorin-<uid> in $TMPDIR (when set and absolute, else
// in /tmp); when that one is refused, $XDG_RUNTIME_DIR/pelorin; then pelorin/tmp in the user's cache home
// ($XDG_CACHE_HOME, else $HOME/.cache). Each is made with mode 0700 when missing and accepted only as
// privateFolderAt accepts it.
TempFolderResult userTempFolder();

// The private folder base/pelorin-<uid> (privateFolderAt).
TempFolderResult privateTempFolder(const std::string& base, uid_t uid);

// The folder at path, made with mode 0700 when missing. A folder of that name is accepted only when it
// is a real folder (not a link) owned by uid, judged through a descriptor after opening; then its mode
// is narrowed to 0700. Anything else is refused with EPERM, ENOTDIR or the failing call's errno: a
// folder another user made in a shared /tmp could be read or filled by them.
TempFolderResult privateFolderAt(const std::string& path, uid_t uid);

// privateFolderAt, opened: the checked folder's descriptor (O_DIRECTORY, close-on-exec), the caller's
// to close, or -1 with the errno in error. Work below the folder goes through this descriptor, so that
// a folder renamed away and replaced after the checks is never used.
int openPrivateFolderAt(const std::string& path, uid_t uid, int& error);

}  // namespace pelorin::platform
