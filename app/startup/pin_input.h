// The PIN of the windowless mode, read from a file descriptor that the caller names in PELORIN_PIN_FD
// (a pipe from a password manager, a file readable by the user alone). A PIN is never taken from an
// argument: every user of the machine can read another process's arguments.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace pelorin::startup {

inline constexpr const char* kPinDescriptorVariable = "PELORIN_PIN_FD";

// The descriptor named by PELORIN_PIN_FD: nullopt when the variable is not set; -1 when it is set but
// names no open descriptor (not a number, negative, closed).
std::optional<int> PinDescriptorFromEnvironment();

enum class PinRead { Ok, Unreadable, TooLong };

// Reads up to the first line break (a CR before it is dropped) or the end of the input. More than
// limit bytes before it is TooLong: the rest is not read. Whatever was read is wiped on every failure;
// the caller wipes pin after use.
PinRead ReadPin(int fd, std::size_t limit, std::string& pin);

}  // namespace pelorin::startup
