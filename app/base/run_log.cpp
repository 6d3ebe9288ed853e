#include "base/run_log.h"

#include "platform/file_io.h"
#include "platform/program_folder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::shell {
namespace {

bool readAll(int fd, std::string& text) {
    if (lseek(fd, 0, SEEK_SET) < 0) return false;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) return true;
        text.append(buffer, static_cast<size_t>(got));
    }
}

// The log after the oldest lines are dropped. With more than kRunLogLinesDropped lines, the first that
// many go. A log with fewer lines (a few very long records) would lose everything that way, the record
// just written included: it loses its oldest lines only until the rest is within the limit, and never
// its last line, which holds that record.
std::string trimmedLog(const std::string& text) {
    const auto lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    size_t at = 0;
    if (lines > kRunLogLinesDropped) {
        for (size_t i = 0; i < kRunLogLinesDropped; ++i) at = text.find('\n', at) + 1;
        return text.substr(at);
    }
    while (text.size() - at > kRunLogSizeLimit) {
        const size_t lf = text.find('\n', at);
        if (lf == std::string::npos || lf + 1 >= text.size()) break;
        at = lf + 1;
    }
    return text.substr(at);
}

// Writes the shortened log as a new file renamed over the old one, so that a crash halfway leaves the
// whole old log rather than a cut one; where no new file can be made beside it, rewrites in place.
bool rewrite(int fd, const std::string& path, const std::string& text) {
    struct stat st {};
    fstat(fd, &st);
    std::string pattern = path + ".XXXXXX";
    int tmp = mkostemp(pattern.data(), O_CLOEXEC);
    if (tmp >= 0) {
        bool ok = fchmod(tmp, st.st_mode & 07777) == 0 && platform::WriteAll(tmp, text.data(), text.size());
        ok = close(tmp) == 0 && ok;
        if (ok && rename(pattern.c_str(), path.c_str()) == 0) return true;
        unlink(pattern.c_str());
    }
    if (lseek(fd, 0, SEEK_SET) < 0 || !platform::WriteAll(fd, text.data(), text.size())) return false;
    return ftruncate(fd, static_cast<off_t>(text.size())) == 0;
}

std::string WithSlash(std::string folder) {
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::string();
    std::string text(real);
    free(real);
    return text;
}

// Installed as <prefix>/lib/pelorin/<program> with <prefix>/bin/<program> a link to it: the layout of
// a package, whose folder is the system's even where the user may write it (root).
bool InstalledLayout(const std::string& folder, const std::string& programName) {
    const std::string program = RealPath(folder + programName);
    return !program.empty() && RealPath(folder + "../../bin/" + programName) == program;
}

// Makes each missing folder of path (absolute, ending in "/") with mode 0700: freedesktop.org's base
// directories are the user's alone.
bool MakeFolders(const std::string& path) {
    for (std::size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string StateFolder() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // freedesktop.org's base directories take only absolute paths; a relative value is ignored.
    if (state != nullptr && state[0] == '/') return WithSlash(state) + "pelorin/";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return std::string();
    return WithSlash(home) + ".local/state/pelorin/";
}

}  // namespace

std::string RunLogFolder(const std::string& programFolder, const std::string& programFile) {
    const std::string folder = WithSlash(programFolder);
    if (folder.empty()) return folder;
    const std::string name = programFile.substr(programFile.rfind('/') + 1);
    // A folder that is missing stays the answer: the append then fails, as it always did.
    const bool refused = access(folder.c_str(), W_OK) != 0 && (errno == EACCES || errno == EROFS || errno == EPERM);
    if (!refused && !InstalledLayout(folder, name)) return folder;
    const std::string state = StateFolder();
    // Without a state folder the log is tried where it always was, and fails there as before.
    if (state.empty() || !MakeFolders(state)) return folder;
    return state;
}

std::string RunLog::FileNameFor(const std::string& programFile) {
    std::string name = programFile.substr(programFile.rfind('/') + 1);
    // A program file with a three-letter extension ("PelorinApp.exe") gets its extension replaced;
    // a Linux program has none ("pelorin"), so the log is named "pelorin.log" rather than "pelolog".
    const bool hasThreeLetterExtension = name.size() > 4 && name[name.size() - 4] == '.';
    if (!hasThreeLetterExtension) return name + ".log";
    return name.substr(0, name.size() - 3) + "log";
}

bool RunLog::Append(const std::string& folder, const std::string& record) {
    return Append(folder, record, platform::programFilePath());
}

std::string EscapeRecord(const std::string& record) {
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(record.size());
    for (std::size_t i = 0; i < record.size(); ++i) {
        const auto c = static_cast<unsigned char>(record[i]);
        switch (c) {
            case '\\': text += "\\\\"; continue;
            case '\r': text += "\\r"; continue;
            case '\n': text += "\\n"; continue;
            case '\t': text += "\\t"; continue;
            default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            text += "\\x";
            text += kHex[c >> 4];
            text += kHex[c & 0xF];
        } else if (c == 0xC2 && i + 1 < record.size() && static_cast<unsigned char>(record[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(record[i + 1]) <= 0x9F) {
            // A control character of the second set (U+0080 to U+009F; U+0085 ends a line for some).
            const auto code = static_cast<unsigned char>(record[++i]);
            text += "\\u00";
            text += kHex[code >> 4];
            text += kHex[code & 0xF];
        } else if (c == 0xE2 && i + 2 < record.size() && static_cast<unsigned char>(record[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(record[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(record[i + 2]) == 0xA9)) {
            // The line and paragraph separators U+2028 and U+2029.
            text += static_cast<unsigned char>(record[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            i += 2;
        } else {
            text += static_cast<char>(c);
        }
    }
    return text;
}

// The log's descriptor, locked: the file that path names once the lock is held. A trim by another
// writer renames a new file over the name while this one waits for the old file's lock; a record
// appended to the old file then would be lost with it.
static int OpenLocked(const std::string& path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return -1;
        int locked;
        do {
            locked = flock(fd, LOCK_EX);
        } while (locked != 0 && errno == EINTR);
        struct stat held {};
        struct stat named {};
        if (locked == 0 && fstat(fd, &held) == 0 && stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino)
            return fd;
        close(fd);
        if (locked != 0) return -1;
    }
    return -1;
}

bool RunLog::Append(const std::string& folder, const std::string& record, const std::string& programFile) {
    const std::string path = RunLogFolder(folder, programFile) + FileNameFor(programFile);

    // Another instance of the program may log at the same moment.
    int fd = OpenLocked(path);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && lseek(fd, 0, SEEK_END) >= 0;
    // One record is one line, whatever its paths and texts hold: a file name with a line break in it
    // could otherwise add a record of its own making.
    std::string line = EscapeRecord(record) + "\r\n";
    ok = ok && platform::WriteAll(fd, line.data(), line.size());
    if (ok && static_cast<std::uint64_t>(st.st_size) > kRunLogSizeLimit) {
        std::string text;
        if (readAll(fd, text)) rewrite(fd, path, trimmedLog(text));
    }
    close(fd);
    return ok;
}

std::string RunLogTimestamp(std::time_t when) {
    std::tm local {};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%d.%m.%Y %H:%M:%S", &local);
    return text;
}

std::string RunLogRecord(bool success, const std::string& text) {
    return (success ? "+ " : "- ") + RunLogTimestamp(std::time(nullptr)) + text;
}

platform::MessageAnswer RunLogMessageService::show(const platform::Message& message) {
    RunLog::Append(folder_, RunLogRecord(message.icon == platform::MessageIcon::Information, message.text));
    return platform::defaultAnswer(message.buttons);
}

}  // namespace pelorin::shell
