/*
 * Reads and writes single named values in a per-user or machine-wide settings file, and turns
 * every failure into one of the registry-style result codes. settingsFilePath picks the file from
 * environment variables, with fixed fallbacks. readSetting reads the whole file and asks
 * SettingsFile for one value. writeSetting works in four steps: it checks the value, resolves
 * links, makes the folder and locks it with flock, then re-reads, edits and replaces the file by
 * way of a temporary file and rename. Concurrent writers are serialised only by that folder lock.
 */
#include "platform/settings_store.h"

#include "platform/file_io.h"
#include "platform/settings_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace pelorin::platform {
namespace {

// An unset variable and an empty one both come back as "", so callers treat them alike.
std::string environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// Tries HOME first, then the password entry for the real user id, then "/", so the result is never
// empty.
std::string homeFolder() {
    std::string home = environment("HOME");
    if (!home.empty()) return home;
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// Missing-path errors become "not found" so that callers fall back to the next place. Permission
// and read-only filesystem errors become "access denied", and anything else becomes the caller's
// own otherwise code.
int codeOfErrno(int error, int otherwise) {
    switch (error) {
    case ENOENT:
    case ENOTDIR: return kSettingsNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kSettingsAccessDenied;
    default: return otherwise;
    }
}

// Whole file into text; ENOENT and the like come back as kSettingsNotFound.
int readWholeFile(const std::filesystem::path& path, std::string& text) {
    // An open failure is mapped through codeOfErrno. A read failure is always kSettingsReadFault,
    // after EINTR has been retried.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return codeOfErrno(errno, kSettingsReadFault);
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            close(fd);
            return kSettingsReadFault;
        }
        if (got == 0) break;
        out.append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    // text is assigned only on success and is left untouched on every failure path.
    text = std::move(out);
    return kSettingsOk;
}

// The file a write goes to: a symbolic link (a settings file kept elsewhere) is written through.
std::filesystem::path writeTarget(const std::filesystem::path& path) {
    char resolved[PATH_MAX];
    // realpath fails when the file does not exist yet, so the unresolved path is used and a new
    // file is created there.
    if (realpath(path.c_str(), resolved)) return resolved;
    return path;
}

int replaceFile(const std::filesystem::path& path, const std::string& text, mode_t modeWhenNew) {
    // The temporary file sits next to the target, so rename stays on one filesystem. For example,
    // registry.ini gets a temporary sibling registry.ini.XXXXXX, with the Xs replaced by mkostemp.
    std::string pattern = path.string() + ".XXXXXX";
    int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return codeOfErrno(errno, kSettingsWriteFault);
    struct stat old {};
    // An existing file keeps its permission bits; only a new file gets modeWhenNew.
    mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : modeWhenNew;
    bool ok = fchmod(fd, mode) == 0 && WriteAll(fd, text) && fsync(fd) == 0;
    // errno is saved here because close below may overwrite it.
    int error = errno;
    ok = (close(fd) == 0) && ok;
    if (ok && rename(pattern.c_str(), path.c_str()) == 0) return kSettingsOk;
    // When every write step succeeded, only rename failed, so its errno is the cause.
    if (ok) error = errno;
    // The temporary file is removed on every failure, so no partial copy is left beside the
    // settings file.
    unlink(pattern.c_str());
    return codeOfErrno(error, kSettingsWriteFault);
}

}  // namespace

std::filesystem::path settingsFilePath(SettingsScope scope) {
    if (scope == SettingsScope::Machine) {
        std::string named = environment("PELORIN_MACHINE_SETTINGS");
        return named.empty() ? std::filesystem::path("/etc/pelorin/registry.ini") : std::filesystem::path(named);
    }
    std::string named = environment("PELORIN_USER_SETTINGS");
    if (!named.empty()) return named;
    // The XDG rules ignore a relative XDG_CONFIG_HOME.
    std::string config = environment("XDG_CONFIG_HOME");
    // With XDG_CONFIG_HOME set to "cfg" (relative), the base becomes HOME/.config.
    std::filesystem::path base = (!config.empty() && config.front() == '/')
                                     ? std::filesystem::path(config)
                                     : std::filesystem::path(homeFolder()) / ".config";
    return base / "pelorin" / "registry.ini";
}

int readSetting(SettingsScope scope, const std::string& key, const std::string& name, std::string& value) {
    std::string text;
    // A missing file returns kSettingsNotFound, just as a missing key or value does.
    if (int rc = readWholeFile(settingsFilePath(scope), text); rc != kSettingsOk) return rc;
    auto found = SettingsFile::parse(text).value(key, name);
    if (!found) return kSettingsNotFound;
    value = std::move(*found);
    return kSettingsOk;
}

int writeSetting(SettingsScope scope, const std::string& key, const std::string& name, const std::string& value) {
    // Rejected before anything on disk is touched.
    if (!SettingsFile::canStore(key, name, value)) return kSettingsInvalidData;
    // The path is resolved first, so the folder that is created and locked is the one that really
    // holds the file.
    std::filesystem::path path = writeTarget(settingsFilePath(scope));

    std::error_code ec;
    std::filesystem::path folder = path.parent_path();
    // A bare file name has an empty parent_path.
    if (folder.empty()) folder = ".";
    if (!std::filesystem::is_directory(folder, ec)) {
        std::filesystem::create_directories(folder, ec);
        if (ec) return codeOfErrno(ec.value(), kSettingsWriteFault);
        // A new folder for the user's own settings is nobody else's business.
        if (scope == SettingsScope::User) chmod(folder.c_str(), 0700);
    }

    // Two programs writing at once would otherwise each keep only their own change.
    int lock = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // If the folder cannot be opened, or flock fails, the write goes on without the lock.
    if (lock >= 0) flock(lock, LOCK_EX);

    std::string text;
    // The file is re-read under the lock, so a value written meanwhile by another process is kept.
    int rc = readWholeFile(path, text);
    // A missing file counts as empty text, so the first write creates it.
    if (rc == kSettingsNotFound) {
        text.clear();
        rc = kSettingsOk;
    }
    // A file that exists but cannot be read is never overwritten: its other values would be lost.
    if (rc == kSettingsOk) {
        SettingsFile file = SettingsFile::parse(text);
        file.setValue(key, name, value);
        // The mode applies only to a new file: 0600 for user settings, 0644 for machine settings.
        rc = replaceFile(path, file.text(), scope == SettingsScope::User ? 0600 : 0644);
    }
    // Closing the descriptor releases the flock.
    if (lock >= 0) close(lock);
    return rc;
}

}  // namespace pelorin::platform
