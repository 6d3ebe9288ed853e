// Opening a file with the program the desktop associates with it.
#pragma once

#include <string>

namespace pelorin::platform {

struct ShellOpenResult {
    int code = 0;        // 0 on success, else xdg-open's exit status
    std::string text;    // what xdg-open documents for that status
};

// Runs `opener path` directly (no shell, so nothing in the path is interpreted) and waits for it.
// The path is made absolute first, so that a name beginning with "-" is not read as an option and a
// name with a colon is not taken for a URL. An opener that cannot be started counts as status 3.
ShellOpenResult openWithDesktop(const std::string& path, const std::string& opener = "xdg-open");

// The meaning xdg-open documents for an exit status.
std::string xdgOpenStatusText(int status);

}  // namespace pelorin::platform
