/*
 * Keeps a settings text as its raw lines and interprets them at each query, so text() gives back
 * every untouched line as read. Key and value lines are recognised line by line, and names compare
 * without regard to ASCII case. setValue edits the first matching value in place or inserts into
 * the key's first section.
 */
#include "platform/settings_file.h"

#include <cstddef>

namespace pelorin::platform {
namespace {

// Folds only A-Z, so bytes outside ASCII compare exactly; names of different length never match.
bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]);
        unsigned char y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A key path names the same key with or without a trailing backslash, as in the registry, where
// "SOFTWARE\\ZazudArer\\Pelorin\\" and "SOFTWARE\\ZazudArer\\Pelorin" open one key.
bool sameKey(std::string_view a, std::string_view b) {
    if (!a.empty() && a.back() == '\\') a.remove_suffix(1);
    if (!b.empty() && b.back() == '\\') b.remove_suffix(1);
    return sameName(a, b);
}

// Lines are kept as read, CR of a CR LF file included, so that a rewrite changes nothing else; their
// meaning is read without that CR.
std::string_view meaningOf(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

std::optional<std::string_view> keyOfLine(std::string_view raw) {
    std::string_view line = meaningOf(raw);
    // Nothing is trimmed, so a blank before "[" makes an ordinary line; "[]" names the empty key.
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') return line.substr(1, line.size() - 2);
    return std::nullopt;
}

struct ValueLine {
    std::string_view name;
    std::string_view value;
};

std::optional<ValueLine> valueOfLine(std::string_view raw) {
    std::string_view line = meaningOf(raw);
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return ValueLine{line.substr(0, eq), line.substr(eq + 1)};
}

bool hasLineBreakOrZero(std::string_view text) {
    // The explicit length 3 keeps the zero byte in the set; the literal alone would end at it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

SettingsFile SettingsFile::parse(std::string_view text) {
    SettingsFile file;
    size_t start = 0;
    // Splits on LF only. A final LF adds no empty line, since the loop stops when start reaches
    // the end, and an empty text gives no lines.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        file.lines_.emplace_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return file;
}

bool SettingsFile::hasKey(std::string_view key) const {
    for (const std::string& line : lines_) {
        auto k = keyOfLine(line);
        if (k && sameKey(*k, key)) return true;
    }
    return false;
}

std::optional<std::string> SettingsFile::value(std::string_view key, std::string_view name) const {
    bool inKey = false;
    for (const std::string& line : lines_) {
        if (auto k = keyOfLine(line)) {
            // Each key line decides whether the following lines belong to the key, so later
            // sections of a repeated key are searched too.
            inKey = sameKey(*k, key);
            continue;
        }
        if (!inKey) continue;
        if (auto v = valueOfLine(line); v && sameName(v->name, name)) return std::string(v->value);
    }
    return std::nullopt;
}

bool SettingsFile::canStore(std::string_view key, std::string_view name, std::string_view value) {
    if (key.empty() || hasLineBreakOrZero(key) || hasLineBreakOrZero(name) || hasLineBreakOrZero(value)) return false;
    if (name.find('=') != std::string_view::npos) return false;
    if (!name.empty() && name.front() == '[') return false;
    return true;
}

bool SettingsFile::setValue(std::string_view key, std::string_view name, std::string_view value) {
    if (!canStore(key, name, value)) return false;

    bool inKey = false;
    bool inFirstSection = false;
    bool keyFound = false;
    size_t insertAfter = 0;  // last non-blank line of the first section of this key
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (auto k = keyOfLine(lines_[i])) {
            inKey = sameKey(*k, key);
            // New values go into the first section only; a later section of the key is still
            // searched, since inKey stays true there.
            inFirstSection = inKey && !keyFound;
            if (inFirstSection) {
                keyFound = true;
                insertAfter = i;
            }
            continue;
        }
        // Blank lines end no section but are skipped here, so a new value follows the section's
        // last value or note, not the gap before the next key.
        if (inFirstSection && !meaningOf(lines_[i]).empty()) insertAfter = i;
        if (!inKey) continue;
        if (auto v = valueOfLine(lines_[i]); v && sameName(v->name, name)) {
            // Keep the name as first written; the registry, too, keeps a value's own spelling.
            const bool crlf = lines_[i].back() == '\r';
            // The CR of a CR LF line is carried over, so the rewritten line keeps its ending.
            lines_[i] = std::string(v->name) + "=" + std::string(value) + (crlf ? "\r" : "");
            return true;
        }
    }

    std::string line = std::string(name) + "=" + std::string(value);
    if (keyFound) {
        if (lines_[insertAfter].back() == '\r') line += '\r';  // follow a CR LF file's line ends
        lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insertAfter) + 1, std::move(line));
        return true;
    }
    // A new key goes at the end after one blank line, unless there are no lines; its lines get no
    // CR.
    if (!lines_.empty()) lines_.emplace_back();
    lines_.push_back("[" + std::string(key) + "]");
    lines_.push_back(std::move(line));
    return true;
}

// Every line, the last included, gets an LF, so a file read without a final LF gains one.
std::string SettingsFile::text() const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        out += lines_[i];
        out += '\n';
    }
    return out;
}

}  // namespace pelorin::platform
