// The settings-file format on arbitrary text. The first three lines of the input are a key, a value
// name and a value; the rest is the file. Checks that a parsed file writes back unchanged, and that a
// value it accepts reads back as set while every other value keeps reading as before.
#include "platform/settings_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using pelorin::platform::SettingsFile;

namespace {

std::string_view takeLine(std::string_view& text) {
    size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view key = takeLine(input);
    std::string_view name = takeLine(input);
    std::string_view value = takeLine(input);
    std::string_view otherName = takeLine(input);

    SettingsFile file = SettingsFile::parse(input);
    const std::string text = file.text();
    if (SettingsFile::parse(text).text() != text) std::abort();

    auto otherBefore = file.value(key, otherName);
    bool hadKey = file.hasKey(key);
    if (file.setValue(key, name, value)) {
        SettingsFile again = SettingsFile::parse(file.text());
        auto read = again.value(key, name);
        if (!read || *read != value) std::abort();
        if (!again.hasKey(key)) std::abort();
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        bool sameName = otherName.size() == name.size() &&
                        std::equal(otherName.begin(), otherName.end(), name.begin(),
                                   [&](char a, char b) { return lower(a) == lower(b); });
        if (!sameName) {
            // Only the value set may change.
            if (again.value(key, otherName) != otherBefore) std::abort();
        }
    } else {
        if (file.text() != text || file.hasKey(key) != hadKey) std::abort();
    }
    return 0;
}
