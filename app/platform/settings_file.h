// The text format of a settings file, the stand-in for one registry hive:
//
//   [SOFTWARE\ZazudArer\Pelorin\PKCS #11 DLL]
//   DLL=libsofthsm2.so
//   ALL_DLL=dll=a.so,typeDesc=A;dll=b.so
//
// A line that begins with "[" and ends with "]" opens a key; the key path between the brackets is
// taken as written, backslashes and blanks included (it is a name, not a file path). Below it each
// "name=value" line holds one string value; the name ends at the first "=", so the value may hold
// more of them. Key paths and value names match without regard to ASCII letter case, as registry
// names do, and a key path names the same key with or without a trailing backslash ("...\\Pelorin\\" is
// "...\\Pelorin"), for reading and writing alike. Other lines (blank lines, notes an administrator left)
// are kept but carry no meaning.
// When a key or value appears twice, the first one counts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelorin::platform {

class SettingsFile {
public:
    // Never fails: lines that mean nothing are carried along unchanged.
    static SettingsFile parse(std::string_view text);

    bool hasKey(std::string_view key) const;
    std::optional<std::string> value(std::string_view key, std::string_view name) const;

    // Sets or adds a value, creating the key when it is missing. Returns false, changing nothing, when
    // the key, name or value cannot be written in this format: an empty key, a line break or zero byte
    // anywhere, "=" in the name, or a name beginning with "[" (that line would read back as a key).
    bool setValue(std::string_view key, std::string_view name, std::string_view value);

    std::string text() const;

    static bool canStore(std::string_view key, std::string_view name, std::string_view value);

private:
    std::vector<std::string> lines_;  // as read, without the LF that ended each
};

}  // namespace pelorin::platform
