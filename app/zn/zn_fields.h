// Reading a ZN field as the batch's readers and its viewer do: trimmed of blanks and control
// characters, and as a decimal integer.
#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace pelorin::zn {

// Without leading and trailing blanks and control characters.
inline std::string_view TrimField(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
    return text;
}

// A decimal integer with an optional sign and nothing else; empty when the text is not one or does
// not fit Int.
template <typename Int>
std::optional<Int> ReadInteger(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    Int value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace pelorin::zn
