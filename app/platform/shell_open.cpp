/*
 * Starts an opener program on a file without going through a shell, waits for it to finish, and
 * reports its exit status together with xdg-open's text for that status. Standard input is
 * redirected to /dev/null, and the opener is looked up on PATH.
 */
#include "platform/shell_open.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace pelorin::platform {

std::string xdgOpenStatusText(int status) {
    switch (status) {
    case 0: return "Command succeeded.";
    case 1: return "Error in command line syntax.";
    case 2: return "One of the files passed on the command line did not exist.";
    case 3: return "A required tool could not be found.";
    case 4: return "The action failed.";
    default: return "Unknown error " + std::to_string(status) + ".";
    }
}

ShellOpenResult openWithDesktop(const std::string& path, const std::string& opener) {
    // An empty path is reported as status 1 without spawning anything.
    if (path.empty()) return {1, xdgOpenStatusText(1)};
    std::error_code ec;
    std::string absolute = std::filesystem::absolute(path, ec).string();
    // If absolute() fails, the path is passed on exactly as given.
    if (ec) absolute = path;

    std::vector<char*> argv{const_cast<char*>(opener.c_str()), absolute.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The opened program must not read the caller's terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t child = -1;
    // posix_spawnp searches PATH for the opener and passes the current environment through
    // unchanged.
    int rc = posix_spawnp(&child, opener.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {3, xdgOpenStatusText(3)};

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) return {4, xdgOpenStatusText(4)};
    }
    // A child ended by a signal is reported as status 4.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 4;
    return {code, xdgOpenStatusText(code)};
}

}  // namespace pelorin::platform
