// The run log: a text file in a given folder (the program's, as callers pass it), one record a line.
// An installed program's folder is not the user's to write: its log goes to the user's state folder
// instead (RunLogFolder).
// Callers compose each record as "- " (a failure) or "+ " (a success), the time "dd.mm.yyyy hh:nn:ss"
// and the text; RunLogRecord does exactly that.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/message_service.h"

namespace pelorin::shell {

// A log above this size loses its oldest lines at the next append.
inline constexpr std::uint64_t kRunLogSizeLimit = 512000;
inline constexpr std::size_t kRunLogLinesDropped = 500;

// The folder the run log of programFile, lying in programFolder, is written to: programFolder itself
// for a portable program in a folder the user can write; for an installed program
// (<prefix>/lib/pelorin/ with <prefix>/bin/<program> leading to it) or a folder the user may not write,
// $XDG_STATE_HOME/pelorin/ ($HOME/.local/state/pelorin/ when XDG_STATE_HOME is unset or not absolute),
// made with mode 0700 when missing. Ends in "/" (programFolder as given when it is empty).
std::string RunLogFolder(const std::string& programFolder, const std::string& programFile);

class RunLog {
public:
    // The program file's name (without folder) with its last three characters replaced by "log":
    // X.exe gives X.log, and a name of three characters or fewer gives "log".
    static std::string FileNameFor(const std::string& programFile);

    // Appends record (through EscapeRecord) + CR LF to the log of the running program in folder (in
    // RunLogFolder(folder)), holding the lock of the file the log's name names. When the file was larger
    // than kRunLogSizeLimit before the append, its first kRunLogLinesDropped lines are removed after
    // it; a log of no more lines than that loses its oldest lines only until it is within the limit,
    // and always keeps the record just written. Returns false when the record could not be written.
    static bool Append(const std::string& folder, const std::string& record);
    static bool Append(const std::string& folder, const std::string& record, const std::string& programFile);
};

// The record as it is written, on one line: a backslash doubled, CR, LF and tab as "\r", "\n" and
// "\t", every other control character below 0x20 and 0x7F as "\x" and two hexadecimal digits, the
// control characters U+0080 to U+009F and the separators U+2028 and U+2029 as "\u" and four.
std::string EscapeRecord(const std::string& record);

// "dd.mm.yyyy hh:nn:ss" in local time.
std::string RunLogTimestamp(std::time_t when);

// "- " or "+ ", the current time, then the text as given (nothing is put between time and text).
std::string RunLogRecord(bool success, const std::string& text);

// The windowless program's message service: each message becomes one record in the run log,
// "+ " for information and "- " for anything else, and gets the default answer.
class RunLogMessageService : public platform::MessageService {
public:
    explicit RunLogMessageService(std::string folder) : folder_(std::move(folder)) {}
    platform::MessageAnswer show(const platform::Message& message) override;

private:
    std::string folder_;
};

}  // namespace pelorin::shell
