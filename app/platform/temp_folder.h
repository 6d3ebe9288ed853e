// The user's temporary folder.
#pragma once

#include <string>
#include <sys/types.h>

namespace pelorin::platform {

struct TempFolderResult {
    std::string path;  // without a trailing "/"; empty on failure
    int error = 0;     // errno of the failure, 0 on success
};

// $TMPDIR when it is set; otherwise the private folder /tmp/pelorin-<uid>.
TempFolderResult userTempFolder();

// The private folder base/pelorin-<uid>, made with mode 0700 when missing. A folder of that name is
// accepted only when it is a real folder (not a link) owned by uid; then its mode is narrowed to 0700.
// Anything else is refused with EPERM, ENOTDIR or the failing call's errno: a folder another user
// made in a shared /tmp could be read or filled by them.
TempFolderResult privateTempFolder(const std::string& base, uid_t uid);

}  // namespace pelorin::platform
