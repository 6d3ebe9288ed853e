// Code page 1250 (Central European Windows), the 8-bit text of ZN files, to UTF-8 for display.
#pragma once

#include <string>
#include <string_view>

namespace pelorin::zn {

// Every byte becomes one character; the five bytes that code page 1250 leaves unassigned (81, 83, 88,
// 90 and 98 hexadecimal) become U+FFFD.
std::string Cp1250ToUtf8(std::string_view text);

}  // namespace pelorin::zn
