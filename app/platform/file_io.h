// Writing to a file descriptor without losing a partial write or an interrupted call.
#pragma once

#include <cstddef>
#include <string>

namespace pelorin::platform {

// Writes all size bytes, retrying after EINTR and short writes; false on any other error.
bool WriteAll(int fd, const void* data, std::size_t size);
inline bool WriteAll(int fd, const std::string& text) { return WriteAll(fd, text.data(), text.size()); }

}  // namespace pelorin::platform
