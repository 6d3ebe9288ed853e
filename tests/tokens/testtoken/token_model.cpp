/*
 * Builds the test token's in-memory slots from configuration text. parseConfig walks the text line
 * by line, opens a Slot for each "[slot ID]" header and hands each "key = value" line to
 * applySetting, which either sets one slot field or, for object lines, calls addObject. addObject
 * reads a DER certificate or a name=HEX RSA key file, fills the attribute map and, for private
 * keys, a zeroed RSAPrivateKey record whose components putComponent right-aligns. Object handles
 * come from a counter the caller owns. Every parser returns an empty string on success or a
 * reason, stopping at the first refusal.
 */
#include "token_model.h"

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

namespace testtoken {
namespace {

// Stores the number in native byte order and width, the form in which a PKCS #11 caller reads a
// CK_ULONG attribute.
Bytes ulongValue(CK_ULONG value) {
    Bytes bytes(sizeof value);
    std::memcpy(bytes.data(), &value, sizeof value);
    return bytes;
}

// One byte, CK_TRUE or CK_FALSE, the size of a CK_BBOOL attribute.
Bytes boolValue(bool value) { return Bytes{static_cast<uint8_t>(value ? CK_TRUE : CK_FALSE)}; }

Bytes textValue(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Two hex digits per byte, either case: "0aFF" gives {0x0a, 0xff}. An odd length or any non-hex
// character returns false.
bool hexValue(const std::string& hex, Bytes& out) {
    if (hex.size() % 2 != 0) return false;
    out.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        // The unsigned char cast keeps isxdigit defined for bytes above 0x7f, and checking both
        // digits first means stoul cannot throw.
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1])))
            return false;
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return true;
}

// Binary mode keeps DER bytes exactly as stored; false only when the file cannot be opened.
bool readWhole(const std::filesystem::path& path, std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    text = all.str();
    return true;
}

// Right-aligns a big-endian number into a fixed array, as velmorsa's key records hold it.
bool putComponent(uint8_t* field, size_t width, Bytes value) {
    // Leading zero bytes are dropped first, so a value carrying a sign byte still fits a field of
    // its real width: {00, 01, 00, 01} into width 4 becomes {01, 00, 01}, stored as 00 01 00 01. A
    // value still longer than the field returns false before the field is touched.
    size_t skip = 0;
    while (skip < value.size() && value[skip] == 0) ++skip;
    value.erase(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(skip));
    if (value.size() > width) return false;
    std::memset(field, 0, width);
    std::memcpy(field + width - value.size(), value.data(), value.size());
    return true;
}

struct RsaComponents {
    std::map<std::string, Bytes> parts;
    unsigned long bits = 0;
};

// One "name=HEX" line per component, except "bits", which takes parseNumber's forms; a repeated
// name keeps its last value. Only modulus and publicExponent are required here, so public keys
// share the format and addObject checks the private parts itself.
std::string readRsaComponents(const std::filesystem::path& path, RsaComponents& rsa) {
    std::string text;
    if (!readWhole(path, text)) return "cannot read " + path.string();
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        line = trim(line);
        if (line.empty()) continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return "not a name=HEX line in " + path.string() + ": " + line;
        const std::string name = line.substr(0, eq);
        const std::string value = line.substr(eq + 1);
        if (name == "bits") {
            if (!parseNumber(value, rsa.bits)) return "bad bits in " + path.string();
            continue;
        }
        Bytes bytes;
        if (!hexValue(value, bytes)) return "bad hex for " + name + " in " + path.string();
        rsa.parts[name] = bytes;
    }
    for (const char* needed : {"modulus", "publicExponent"})
        if (!rsa.parts.count(needed)) return std::string("no ") + needed + " in " + path.string();
    // A missing bits line leaves 0 and is refused here, as is a size beyond VELMO_MAX_RSA_BITS.
    if (rsa.bits == 0 || rsa.bits > VELMO_MAX_RSA_BITS) return "key size out of range in " + path.string();
    return "";
}

// "FILE | ID | LABEL"
std::string splitObjectLine(const std::string& value, std::string& file, Bytes& id, std::string& label) {
    // Both bars are needed; everything after the second bar, further bars included, is the label.
    // "a.der | 01 | My cert" gives file "a.der", ID {0x01}, label "My cert".
    const size_t bar1 = value.find('|');
    const size_t bar2 = bar1 == std::string::npos ? std::string::npos : value.find('|', bar1 + 1);
    if (bar2 == std::string::npos) return "expected FILE | ID | LABEL: " + value;
    file = trim(value.substr(0, bar1));
    std::string idHex = trim(value.substr(bar1 + 1, bar2 - bar1 - 1));
    label = trim(value.substr(bar2 + 1));
    if (!hexValue(idHex, id)) return "the ID must be hexadecimal: " + idHex;
    return "";
}

// The object is built completely before the slot is touched, so a refusal leaves slot.objects and
// nextHandle unchanged. Any kind other than certificate or public_key is built as a private key.
std::string addObject(Slot& slot, const std::string& kind, const std::string& value,
                      const std::filesystem::path& baseDir, CK_OBJECT_HANDLE& nextHandle) {
    std::string fileName, label;
    Bytes id;
    if (std::string why = splitObjectLine(value, fileName, id, label); !why.empty()) return why;
    std::filesystem::path file(fileName);
    // Relative names resolve against baseDir, not the working directory.
    if (file.is_relative()) file = baseDir / file;

    TokenObject object;
    object.attributes[CKA_TOKEN] = boolValue(true);
    object.attributes[CKA_LABEL] = textValue(label);
    object.attributes[CKA_ID] = id;
    object.attributes[CKA_MODIFIABLE] = boolValue(false);

    if (kind == "certificate") {
        std::string der;
        if (!readWhole(file, der)) return "cannot read " + file.string();
        object.objectClass = CKO_CERTIFICATE;
        object.attributes[CKA_CERTIFICATE_TYPE] = ulongValue(CKC_X_509);
        object.attributes[CKA_VALUE] = textValue(der);
    } else {
        RsaComponents rsa;
        if (std::string why = readRsaComponents(file, rsa); !why.empty()) return why;
        object.attributes[CKA_KEY_TYPE] = ulongValue(CKK_RSA);
        object.attributes[CKA_MODULUS] = rsa.parts["modulus"];
        object.attributes[CKA_PUBLIC_EXPONENT] = rsa.parts["publicExponent"];
        // Bytes of the modulus, rounded up: 2048 bits gives (2048 + 7) / 8 = 256, 2049 gives 257.
        object.modulusLen = static_cast<uint32_t>((rsa.bits + 7) / 8);
        if (kind == "public_key") {
            object.objectClass = CKO_PUBLIC_KEY;
            object.attributes[CKA_MODULUS_BITS] = ulongValue(rsa.bits);
            object.attributes[CKA_VERIFY] = boolValue(true);
            object.attributes[CKA_ENCRYPT] = boolValue(true);
            object.attributes[CKA_WRAP] = boolValue(true);
        } else {
            object.objectClass = CKO_PRIVATE_KEY;
            object.isPrivate = true;
            object.attributes[CKA_SIGN] = boolValue(true);
            object.attributes[CKA_DECRYPT] = boolValue(true);
            object.attributes[CKA_UNWRAP] = boolValue(true);
            object.attributes[CKA_SIGN_RECOVER] = boolValue(false);
            object.attributes[CKA_DERIVE] = boolValue(false);
            object.attributes[CKA_SENSITIVE] = boolValue(true);
            object.attributes[CKA_EXTRACTABLE] = boolValue(false);
            // These types are listed as sensitive but get no entry in attributes; their values
            // live only in the RSAPrivateKey record.
            object.sensitive = {CKA_PRIVATE_EXPONENT, CKA_PRIME_1, CKA_PRIME_2,
                                CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT};

            auto key = std::make_shared<RSAPrivateKey>();
            // Zeroing the whole record leaves no stray bytes anywhere the component loop does not
            // write.
            std::memset(key.get(), 0, sizeof(RSAPrivateKey));
            key->bits = static_cast<uint16_t>(rsa.bits);
            struct Part {
                const char* name;
                uint8_t* field;
                size_t width;
            };
            // Every one of the eight components must be in the file, unlike for a public key.
            const Part parts[] = {
                {"modulus", key->modulus, sizeof key->modulus},
                {"publicExponent", key->publicExponent, sizeof key->publicExponent},
                {"privateExponent", key->privateExponent, sizeof key->privateExponent},
                {"prime1", key->prime1, sizeof key->prime1},
                {"prime2", key->prime2, sizeof key->prime2},
                {"exponent1", key->exponent1, sizeof key->exponent1},
                {"exponent2", key->exponent2, sizeof key->exponent2},
                {"coefficient", key->coefficient, sizeof key->coefficient},
            };
            for (const Part& part : parts) {
                auto found = rsa.parts.find(part.name);
                if (found == rsa.parts.end()) return std::string("no ") + part.name + " in " + file.string();
                if (!putComponent(part.field, part.width, found->second))
                    return std::string(part.name) + " too long in " + file.string();
            }
            object.key = std::move(key);
        }
    }
    // Set last because objectClass and isPrivate are decided in the branches above.
    object.attributes[CKA_CLASS] = ulongValue(object.objectClass);
    object.attributes[CKA_PRIVATE] = boolValue(object.isPrivate);
    // The handle is taken only on success, so a refused line consumes none; handles grow in the
    // order objects are pushed into slot.objects.
    object.handle = nextHandle++;
    slot.objects.push_back(std::move(object));
    return "";
}

// ORs together flag names and numbers separated by blanks, skipping a lone "|": "CKF_RNG | 0x4"
// sets CKF_RNG and 0x4. "CKF_RNG|CKF_RNG" written without blanks is one word, neither name nor
// number, and is refused. The flags are replaced, not added to, and only on success.
bool parseFlags(const std::string& text, CK_FLAGS& flags) {
    static const std::map<std::string, CK_FLAGS> names = {
        {"CKF_RNG", CKF_RNG},
        {"CKF_WRITE_PROTECTED", CKF_WRITE_PROTECTED},
        {"CKF_LOGIN_REQUIRED", CKF_LOGIN_REQUIRED},
        {"CKF_USER_PIN_INITIALIZED", CKF_USER_PIN_INITIALIZED},
        {"CKF_RESTORE_KEY_NOT_NEEDED", CKF_RESTORE_KEY_NOT_NEEDED},
        {"CKF_CLOCK_ON_TOKEN", CKF_CLOCK_ON_TOKEN},
        {"CKF_PROTECTED_AUTHENTICATION_PATH", CKF_PROTECTED_AUTHENTICATION_PATH},
        {"CKF_DUAL_CRYPTO_OPERATIONS", CKF_DUAL_CRYPTO_OPERATIONS},
        {"CKF_TOKEN_INITIALIZED", CKF_TOKEN_INITIALIZED},
        {"CKF_SECONDARY_AUTHENTICATION", CKF_SECONDARY_AUTHENTICATION},
        {"CKF_USER_PIN_COUNT_LOW", CKF_USER_PIN_COUNT_LOW},
        {"CKF_USER_PIN_FINAL_TRY", CKF_USER_PIN_FINAL_TRY},
        {"CKF_USER_PIN_LOCKED", CKF_USER_PIN_LOCKED},
        {"CKF_USER_PIN_TO_BE_CHANGED", CKF_USER_PIN_TO_BE_CHANGED},
        {"CKF_SO_PIN_COUNT_LOW", CKF_SO_PIN_COUNT_LOW},
        {"CKF_SO_PIN_FINAL_TRY", CKF_SO_PIN_FINAL_TRY},
        {"CKF_SO_PIN_LOCKED", CKF_SO_PIN_LOCKED},
        {"CKF_SO_PIN_TO_BE_CHANGED", CKF_SO_PIN_TO_BE_CHANGED},
    };
    CK_FLAGS result = 0;
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        if (word == "|") continue;
        unsigned long number = 0;
        if (auto found = names.find(word); found != names.end()) {
            result |= found->second;
        } else if (parseNumber(word, number)) {
            result |= number;
        } else {
            return false;
        }
    }
    flags = result;
    return true;
}

// Exact, case-sensitive words only; anything else returns false and leaves value alone.
bool parseYesNo(const std::string& text, bool& value) {
    if (text == "yes" || text == "true" || text == "1") {
        value = true;
        return true;
    }
    if (text == "no" || text == "false" || text == "0") {
        value = false;
        return true;
    }
    return false;
}

}  // namespace

// Strips blanks, tabs and line ends, so CRLF files parse like LF ones; an all-blank text becomes
// empty.
std::string trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// Base 0 takes decimal, 0x hexadecimal and, with a leading 0, octal: "0x7B" and "0173" both give
// 123. A leading '-' is refused because stoul would wrap it; used == size refuses trailing text
// such as "12ab"; out-of-range text lands in the catch.
bool parseNumber(const std::string& text, unsigned long& value) {
    const std::string t = trim(text);
    if (t.empty() || t[0] == '-') return false;
    try {
        size_t used = 0;
        value = std::stoul(t, &used, 0);
        return used == t.size();
    } catch (const std::exception&) {
        return false;
    }
}

// Blank-fills the field, then copies at most width bytes with no terminating NUL: "Reader" into 8
// bytes gives "Reader  ".
void padInto(CK_UTF8CHAR* field, size_t width, const std::string& text) {
    std::memset(field, ' ', width);
    std::memcpy(field, text.data(), std::min(width, text.size()));
}

// Changes only the field the key names; for "token" it sets state alone, leaving loggedIn,
// sessions and slot events to the caller. Bad values are refused before anything changes.
std::string applySetting(Slot& slot, const std::string& key, const std::string& value,
                         const std::filesystem::path& baseDir, CK_OBJECT_HANDLE& nextHandle) {
    unsigned long number = 0;
    bool yes = false;
    if (key == "description") {
        slot.description = value;
    } else if (key == "manufacturer") {
        slot.manufacturer = value;
    } else if (key == "token") {
        if (value == "present") {
            slot.state = TokenState::Present;
        } else if (value == "absent") {
            slot.state = TokenState::Absent;
        } else if (value == "unrecognized") {
            slot.state = TokenState::Unrecognized;
        } else {
            return "token must be present, absent or unrecognized: " + value;
        }
    } else if (key == "label") {
        slot.label = value;
    } else if (key == "token_manufacturer") {
        slot.tokenManufacturer = value;
    } else if (key == "model") {
        slot.model = value;
    } else if (key == "serial") {
        slot.serial = value;
    } else if (key == "flags") {
        if (!parseFlags(value, slot.flags)) return "unknown flag in: " + value;
        slot.wrongPins = 0;  // the flags now tell the PIN's state
    } else if (key == "min_pin_len" || key == "max_pin_len" || key == "pin_tries") {
        if (!parseNumber(value, number)) return key + " must be a number: " + value;
        if (key == "min_pin_len") slot.minPinLen = number;
        if (key == "max_pin_len") slot.maxPinLen = number;
        if (key == "pin_tries") {
            slot.pinTries = static_cast<int>(number);
            // A new try limit restarts the wrong-PIN count, as a flags line does.
            slot.wrongPins = 0;
        }
    } else if (key == "user_pin") {
        slot.userPin = value;
    } else if (key == "so_pin") {
        slot.soPin = value;
    } else if (key == "logged_in") {
        if (!parseYesNo(value, yes)) return "logged_in must be yes or no: " + value;
        slot.cachedLogin = yes;
        // Follows the state at this moment; a later token line in the same section does not
        // revisit it, which parseConfig's final loop covers.
        slot.loggedIn = yes && slot.state == TokenState::Present;
    } else if (key == "certificate" || key == "private_key" || key == "public_key") {
        return addObject(slot, key, value, baseDir, nextHandle);
    } else {
        return "unknown setting: " + key;
    }
    return "";
}

// Slots are appended in file order and settings go to the slot opened last. A refusal returns at
// once with its line number, leaving the slots read so far in the vector.
std::string parseConfig(const std::string& text, const std::filesystem::path& baseDir, std::vector<Slot>& slots,
                        CK_OBJECT_HANDLE& nextHandle) {
    std::istringstream lines(text);
    std::string line;
    int lineNumber = 0;
    Slot* current = nullptr;
    while (std::getline(lines, line)) {
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        // The ID is the text between "[slot" and "]": "[slot 0x10]" has 11 characters, substr(5,
        // 5) gives " 0x10", which parseNumber trims to 16. "[slot]" leaves no number and is
        // refused.
        if (line.front() == '[') {
            unsigned long id = 0;
            if (line.back() != ']' || line.compare(0, 5, "[slot") != 0 ||
                !parseNumber(line.substr(5, line.size() - 6), id))
                return where + "expected [slot ID]";
            for (const Slot& existing : slots)
                if (existing.id == id) return where + "slot " + std::to_string(id) + " given twice";
            // current is taken after emplace_back, so a reallocation cannot leave it on a moved
            // slot.
            slots.emplace_back();
            current = &slots.back();
            current->id = id;
            // Counts sections, not IDs: the third section is "Test Reader 3" whatever its ID.
            current->description = "Test Reader " + std::to_string(slots.size());
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return where + "expected key = value";
        if (current == nullptr) return where + "a setting before the first [slot ID]";
        if (std::string why = applySetting(*current, trim(line.substr(0, eq)), trim(line.substr(eq + 1)), baseDir,
                                           nextHandle);
            !why.empty())
            return where + why;
    }
    // Recomputed once all lines are read: "logged_in = yes" followed by "token = absent" ends
    // logged out.
    for (Slot& slot : slots) slot.loggedIn = slot.cachedLogin && slot.state == TokenState::Present;
    return "";
}

}  // namespace testtoken
