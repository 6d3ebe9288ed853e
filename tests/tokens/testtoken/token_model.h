// The test token's world: slots, tokens and their objects, and how a configuration line changes them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <pkcs11/cryptoki.h>
#include <velmorsa/velmorsa.h>

namespace testtoken {

using Bytes = std::vector<uint8_t>;

struct TokenObject {
    CK_OBJECT_HANDLE handle = CK_INVALID_HANDLE;
    CK_OBJECT_CLASS objectClass = CKO_DATA;
    bool isPrivate = false;
    std::map<CK_ATTRIBUTE_TYPE, Bytes> attributes;
    std::vector<CK_ATTRIBUTE_TYPE> sensitive;  // present but never revealed
    std::shared_ptr<RSAPrivateKey> key;        // private keys only
    uint32_t modulusLen = 0;
};

enum class TokenState { Present, Absent, Unrecognized };

struct Slot {
    CK_SLOT_ID id = 0;
    std::string description;
    std::string manufacturer = "Pelorin test";
    TokenState state = TokenState::Present;
    std::string label = "Pelorin Test Token";
    std::string tokenManufacturer = "Pelorin test";
    std::string model = "TestToken";
    std::string serial = "0000000000000001";
    CK_FLAGS flags = CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED;
    CK_ULONG minPinLen = 4;
    CK_ULONG maxPinLen = 8;
    std::string userPin = "1234";
    std::string soPin = "12345678";
    int pinTries = 0;  // 0: wrong PINs never lock
    int wrongPins = 0;
    bool cachedLogin = false;  // logged in as soon as the token is inserted
    bool loggedIn = false;
    std::vector<TokenObject> objects;
};

// Applies one "key = value" line to a slot. New objects take their handles from nextHandle.
// Relative file names are taken from baseDir. Returns "" or the reason of the refusal.
std::string applySetting(Slot& slot, const std::string& key, const std::string& value,
                         const std::filesystem::path& baseDir, CK_OBJECT_HANDLE& nextHandle);

// Reads a whole configuration text. Returns "" or the reason of the refusal (with its line number).
std::string parseConfig(const std::string& text, const std::filesystem::path& baseDir, std::vector<Slot>& slots,
                        CK_OBJECT_HANDLE& nextHandle);

// "123", "0x7B" -> number; false when the text is not one.
bool parseNumber(const std::string& text, unsigned long& value);

std::string trim(const std::string& text);

// A text padded with blanks (or cut) to exactly width bytes, as the info structures hold them.
void padInto(CK_UTF8CHAR* field, size_t width, const std::string& text);

}  // namespace testtoken
