// The bridge's log: one text file, appended one record at a time.
//
// A record is the time-stamp line followed by "> " and the message; both lines end in CR LF so
// that a log reads the same wherever it was written. Nothing is logged until StartLog succeeds.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zentarikon {

// Paths are kept in fixed buffers of this size (at most 259 characters and the terminator).
inline constexpr std::size_t kPathBufferSize = 260;

// Records of this many characters or more (counted with one-character line ends) are replaced by
// kTooBigMarker.
inline constexpr std::size_t kMaxRecordChars = 65536;
inline constexpr char kTooBigMarker[] = "??? TO BIG FOR LOG ???";

// Appends one record; 1 when it was written, 0 when logging is off, the file could not be opened
// or the record was too big.
int LogLine(const char* message) noexcept;

// Format helpers. The bridge's formats use "%p" (a 64-bit value as sixteen upper-case hexadecimal
// digits) and "%s" (the text); "%%" stands for a percent sign. Any other text is copied as is.
void LogLineInt(const char* format, std::int64_t value) noexcept;
void LogLineText(const char* format, const char* text) noexcept;

// Logs the outcome of one forwarded call: the Ok line, or the FAILED line with the code in octal
// and its name when the name table knows it.
void LogCallResult(unsigned long rv, const char* functionName) noexcept;

// Logs a call the bridge answers itself because a Java array is shorter than what the call lets the
// module touch: "Cryptoki.............Function 'C_Sign' refused: pSignature too short (16 of 256
// bytes)". `unit` names what the two numbers count ("bytes", "elements").
void LogRefusedCall(const char* functionName, const char* argumentName, unsigned long holds, unsigned long needs,
                    const char* unit) noexcept;

// Logs a call the bridge answers itself because a pointer inside a structure image is not one the
// module may be given: "Cryptoki.............Function 'C_GetAttributeValue' refused:
// pTemplate[0].pValue outside the lent blocks (4096 bytes at 00007F3A5C001230)". `field` names the
// pointer, `reason` says what is wrong with it; `length` (null: none) is the number of bytes it was given for.
void LogRefusedPointer(const char* functionName, const char* field, const char* reason, std::uint64_t address,
                       const std::uint64_t* length) noexcept;

// The CKR_ name of a failed return code, or nullptr when the table does not list it.
const char* CkrName(unsigned long rv) noexcept;

// Sets the log file and turns logging on. A path of kPathBufferSize characters or more is refused
// with 0 and changes nothing; otherwise the result is that of logging "*** Started logging ***".
int StartLog(const char* path) noexcept;

// Formatting without writing, shared with the tests.
namespace detail {
// The 24-character time stamp in the fixed English form "Sat Dec 05 09:07:03 2026" (no line end).
void FormatTimeStamp(std::int64_t unixSeconds, char (&out)[64]) noexcept;
}  // namespace detail

}  // namespace zentarikon
