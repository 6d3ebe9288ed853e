/*
 * Gives the program small file services: folder names that end in "/", the user's private
 * temporary folder, new empty files with unique random names, and opening a file with the
 * desktop's program. TempFolder asks the platform for the folder. When the preferred folder is
 * refused, it writes one run-log record per process. OpenTempFolder builds on TempFolder and opens
 * the folder by path. CreateUniqueTempFile draws names from one generator per thread and claims
 * each file with an exclusive create, so the name check and the creation need no lock between
 * them.
 */
#include "base/services.h"

#include "base/run_log.h"
#include "platform/program_folder.h"
#include "platform/shell_open.h"
#include "platform/temp_folder.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace pelorin::shell {
namespace {

// The prefix is padded with random letters up to this length; a 3-character prefix gets 5 letters.
constexpr size_t kBaseNameLength = 8;
// After this many names that are already taken, creation gives up with EEXIST.
constexpr int kNameAttempts = 10000;

// True when a file named base, or base followed by "." and anything, is in the folder.
bool baseNameTaken(const std::string& folder, const std::string& base, int& error) {
    // An unreadable folder counts as taken and sets error, so the caller stops instead of drawing
    // names it can never check.
    DIR* dir = opendir(folder.c_str());
    if (!dir) {
        error = errno;
        return true;
    }
    bool taken = false;
    while (const dirent* entry = readdir(dir)) {
        std::string_view name(entry->d_name);
        // With base "ABCDEFGH", the names "ABCDEFGH" and "ABCDEFGH.txt" match but "ABCDEFGHI" does
        // not, so a base is refused whatever extension its existing files carry.
        if (name.size() >= base.size() && name.substr(0, base.size()) == base &&
            (name.size() == base.size() || name[base.size()] == '.')) {
            taken = true;
            break;
        }
    }
    closedir(dir);
    return taken;
}

// The explicit length 2 puts the zero byte into the search set; a plain "/\0" literal would stop
// at the slash.
bool holdsSlashOrZero(const std::string& text) { return text.find_first_of(std::string("/\0", 2)) != std::string::npos; }

}  // namespace

std::string NormalizeFolder(const std::string& folder) {
    // An empty folder stays empty so that callers can still tell "no folder" apart from "/".
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + "/";
}

std::string TempFolder() {
    const platform::TempFolderResult temp = platform::userTempFolder();
    // Said once a process: a squatted folder would otherwise fail every run without a word of why.
    static std::atomic<bool> said{false};
    // exchange returns the old value, so only the first call that sees a refusal writes the
    // record, even across threads.
    if (!temp.refused.empty() && !said.exchange(true)) {
        std::string why;
        // Two codes get the program's own wording; any other code is described by strerror.
        switch (temp.refusedError) {
            case EPERM: why = "pripada drugom korisniku"; break;
            case ENOTDIR: why = "nije mapa, ili je simbolička veza"; break;
            default: why = std::strerror(temp.refusedError); break;
        }
        RunLog::Append(platform::programFolder(),
                       RunLogRecord(false, " privremena mapa " + temp.refused + " je odbijena (" + why + "); " +
                                               (temp.path.empty() ? std::string("druga privatna mapa nije dostupna")
                                                                  : "koristi se " + temp.path)));
    }
    return NormalizeFolder(temp.path);
}

int OpenTempFolder(std::string& path) {
    path = TempFolder();
    if (path.empty()) return -1;
    int error = 0;
    // Drops the "/" that TempFolder appended and opens the folder for the current user's id.
    return platform::openPrivateFolderAt(path.substr(0, path.size() - 1), getuid(), error);
}

std::string CreateUniqueTempFile(const std::string& folder, const std::string& prefix, const std::string& extension,
                                 int* error) {
    int failure = 0;
    auto fail = [&](int code) {
        if (error) *error = code;
        return std::string();
    };
    // With 8 characters of prefix no letter is added, and every try would name the same file.
    if (prefix.size() >= kBaseNameLength || holdsSlashOrZero(prefix) || holdsSlashOrZero(extension))
        return fail(EINVAL);

    std::string where = folder;
    if (where.empty()) {
        // Asks the platform directly rather than through TempFolder, so this path writes no
        // run-log record.
        platform::TempFolderResult temp = platform::userTempFolder();
        if (temp.path.empty()) return fail(temp.error);
        where = temp.path;
    }
    where = NormalizeFolder(where);

    // Seeded once from the system's entropy: names drawn from the clock repeat within one second.
    static thread_local std::mt19937 generator{std::random_device{}()};
    std::uniform_int_distribution<int> letter(0, 24);  // "A" to "Y"
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        std::string base = prefix;
        while (base.size() < kBaseNameLength) base.push_back(static_cast<char>('A' + letter(generator)));
        // The whole base name is checked, not just base plus extension, so no two files share a
        // base name whatever their extensions.
        if (baseNameTaken(where, base, failure)) {
            if (failure) return fail(failure);
            continue;
        }
        std::string path = where + base + "." + extension;
        // O_EXCL makes the create fail with EEXIST when another process took the name after the
        // check; the loop then draws a new name.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return fail(errno);
        }
        // Only the name is handed back; the file stays empty with mode 0600 for the caller to
        // reopen.
        close(fd);
        if (error) *error = 0;
        return path;
    }
    return fail(EEXIST);
}

bool OpenWithShell(const std::string& path) {
    int code = 0;
    std::string text;
    return OpenWithShell(path, code, text);
}

// A code of 0 from the platform means the file was handed to the desktop.
bool OpenWithShell(const std::string& path, int& code, std::string& systemText) {
    platform::ShellOpenResult result = platform::openWithDesktop(path);
    code = result.code;
    systemText = result.text;
    return result.code == 0;
}

}  // namespace pelorin::shell
