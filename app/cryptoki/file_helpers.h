// The card layer's file helpers: a whole file read, a file's size, a folder with its separator; a file
// that cannot be opened is reported through the service they are given.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/services.h"
#include "platform/message_service.h"

namespace pelorin::cryptoki {

// Reads the whole file into contents (resized to what was read). "Datoteku %s nije moguće otvoriti."
// when it cannot be opened.
bool ReadWholeFile(platform::MessageService& messages, const std::string& fileName, std::vector<std::uint8_t>& contents);

// The file's size in bytes, or -1 (with the message above) when it cannot be opened.
std::int64_t FileSizeOf(platform::MessageService& messages, const std::string& fileName);

// The folder text with the path separator appended unless it is empty or already ends in one (the
// described name of shell::NormalizeFolder in the card layer).
inline std::string WithTrailingBackslash(const std::string& folder) { return shell::NormalizeFolder(folder); }

}  // namespace pelorin::cryptoki
