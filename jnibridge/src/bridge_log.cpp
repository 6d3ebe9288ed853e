/*
 * Writes the bridge's log. Each record is built from a local time stamp and the message, its line
 * ends are turned into CR LF, and it is appended with one write to a file opened afresh for that
 * record. Nothing is written until StartLog stores the path and sets the shared loggingOn flag.
 * The Int, Text, Call and Refused helpers build their line, often through Expand, and pass it to
 * LogLine, swallowing any exception on the way.
 */
#include "bridge_log.h"

#include "bridge_state.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace zentarikon {
namespace {

// The C runtime's text mode turns every "\n" into CR LF; we write the CR LF ourselves so the file
// looks the same on every platform.
void AppendWithCrLf(std::string& out, const char* text) {
    // Only LF gets a CR put before it; a CR already in the text is kept as it is, so "a\r\nb"
    // becomes "a\r\r\nb".
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '\n') out += '\r';
        out += *p;
    }
}

// Loops because write may take only part of the buffer; any error other than EINTR ends with
// false, leaving the bytes already written in the file.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Expands the bridge's "%p" / "%s" / "%%" formats. Formats are the bridge's own constants; the
// inserted text is never interpreted, so a path holding '%' is logged as it is.
std::string Expand(const char* format, const char* text, std::int64_t value) {
    std::string out;
    for (const char* p = format; *p != '\0'; ++p) {
        // When p is the last character, p[1] is the terminator, so a trailing '%' and a '%' before
        // any other character are copied as they stand.
        if (*p == '%' && (p[1] == 'p' || p[1] == 's' || p[1] == '%')) {
            ++p;
            if (*p == 'p') {
                char hex[17];
                // The value is shown as its 64-bit two's-complement pattern, so -1 gives
                // FFFFFFFFFFFFFFFF.
                std::snprintf(hex, sizeof hex, "%016" PRIX64, static_cast<std::uint64_t>(value));
                out += hex;
            } else if (*p == 's') {
                out += text != nullptr ? text : "";
            } else {
                out += '%';
            }
        } else {
            out += *p;
        }
    }
    return out;
}

}  // namespace

namespace detail {

void FormatTimeStamp(std::int64_t unixSeconds, char (&out)[64]) noexcept {
    static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm local{};
    const std::time_t t = static_cast<std::time_t>(unixSeconds);
    // The range checks keep the day and month table lookups in bounds; any failure gives the
    // question-mark stamp of the same shape.
    if (::localtime_r(&t, &local) == nullptr || local.tm_wday < 0 || local.tm_wday > 6 ||
        local.tm_mon < 0 || local.tm_mon > 11) {
        std::snprintf(out, sizeof out, "??? ??? ?? ??:??:?? ????");
        return;
    }
    // Day of the month with a leading zero, as the Windows C runtime renders asctime.
    std::snprintf(out, sizeof out, "%s %s %02d %02d:%02d:%02d %d", kDays[local.tm_wday],
                  kMonths[local.tm_mon], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  local.tm_year + 1900);
}

}  // namespace detail

int LogLine(const char* message) noexcept {
    // Checked first, before the path is read, so that nothing is opened while logging is off.
    if (!state::loggingOn.load()) return 0;
    try {
        const std::string path = state::LogFilePath();
        // The file is opened and closed for each record, so a path stored by a later StartLog
        // takes effect from the next record.
        const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) return 0;

        char stamp[64];
        detail::FormatTimeStamp(static_cast<std::int64_t>(std::time(nullptr)), stamp);
        const char* text = message != nullptr ? message : "";
        // The limit counts the record as "%s> %s\n" builds it: stamp, line end, "> ", text, line end.
        const std::size_t recordChars = std::strlen(stamp) + 1 + 2 + std::strlen(text) + 1;

        int result = 0;
        // A record at or over the limit is replaced by the marker alone, with no line end, and the
        // call still returns 0.
        if (recordChars < kMaxRecordChars) {
            std::string record;
            // Twice the count covers the worst case, where every character is an LF that gains a
            // CR.
            record.reserve(recordChars * 2);
            AppendWithCrLf(record, stamp);
            AppendWithCrLf(record, "\n> ");
            AppendWithCrLf(record, text);
            AppendWithCrLf(record, "\n");
            // One write per record: with O_APPEND, records of concurrent callers never interleave.
            result = WriteAll(fd, record.data(), record.size()) ? 1 : 0;
        } else {
            WriteAll(fd, kTooBigMarker, sizeof kTooBigMarker - 1);
        }
        ::close(fd);
        return result;
    } catch (...) {
        return 0;
    }
}

void LogLineInt(const char* format, std::int64_t value) noexcept {
    try {
        LogLine(Expand(format, nullptr, value).c_str());
    } catch (...) {
    }
}

void LogLineText(const char* format, const char* text) noexcept {
    try {
        LogLine(Expand(format, text, 0).c_str());
    } catch (...) {
    }
}

void LogCallResult(unsigned long rv, const char* functionName) noexcept {
    if (rv == 0) {
        LogLineText("Cryptoki............. %s (Ok)", functionName);
        return;
    }
    try {
        const std::string failed = Expand("Cryptoki... FAILED %s", functionName, 0);
        char number[32];
        // The code is written in octal: 0x101 gives "401".
        std::snprintf(number, sizeof number, "%lo", rv);
        std::string line = "Cryptoki: " + failed + " => ";
        if (const char* name = CkrName(rv)) {
            line += name;
            line += " (";
            line += number;
            line += ')';
        } else {
            line += number;
        }
        LogLine(line.c_str());
    } catch (...) {
    }
}

void LogRefusedCall(const char* functionName, const char* argumentName, unsigned long holds, unsigned long needs,
                    const char* unit) noexcept {
    try {
        char numbers[96];
        std::snprintf(numbers, sizeof numbers, " too short (%lu of %lu %s)", holds, needs, unit);
        const std::string line =
            Expand("Cryptoki.............Function '%s' refused: ", functionName, 0) + argumentName + numbers;
        LogLine(line.c_str());
    } catch (...) {
    }
}

void LogRefusedPointer(const char* functionName, const char* field, const char* reason, std::uint64_t address,
                       const std::uint64_t* length) noexcept {
    try {
        char numbers[96];
        if (length != nullptr) {
            std::snprintf(numbers, sizeof numbers, " (%" PRIu64 " bytes at %016" PRIX64 ")", *length, address);
        } else {
            std::snprintf(numbers, sizeof numbers, " (%016" PRIX64 ")", address);
        }
        const std::string line = Expand("Cryptoki.............Function '%s' refused: ", functionName, 0) + field +
                                 " " + reason + numbers;
        LogLine(line.c_str());
    } catch (...) {
    }
}

int StartLog(const char* path) noexcept {
    if (path == nullptr) return 0;
    // Refused before anything is stored, so an overlong path leaves both the previous path and the
    // logging flag unchanged.
    if (std::strlen(path) >= kPathBufferSize) return 0;
    state::SetLogFilePath(path);
    state::loggingOn.store(1);
    // The first record decides the result, so 0 here means the file could not be opened or
    // written, even though logging is already on.
    return LogLine("*** Started logging ***");
}

}  // namespace zentarikon
