// Where the running program's file lies.
#pragma once

#include <string>

namespace pelorin::platform {

// Full path of the running program's file (from /proc/self/exe), or the empty text when the system
// cannot tell.
std::string programFilePath();

// The folder of the program's file with a trailing "/", or the empty text.
std::string programFolder();

}  // namespace pelorin::platform
