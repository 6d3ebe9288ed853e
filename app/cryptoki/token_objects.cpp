#include "cryptoki/token_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

#include "cryptoki/busy_cursor.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/pkcs_ret_codes.h"
#include "platform/message_service.h"
#include "shell/card_session.h"
#include "shell/version_info.h"

namespace pelorin::cryptoki {
namespace {

using MF = ModuleFunctionTable;

// A certificate larger than this is not something a card holds; refusing it keeps a module's bogus
// length from turning into a huge allocation.
constexpr CK_ULONG kMaxCertificateLength = 1u << 20;

// DER prefix of a SHA-1 DigestInfo (PKCS #1 v1.5): SEQUENCE { SEQUENCE { OID 1.3.14.3.2.26, NULL },
// OCTET STRING (20 bytes) }.
constexpr std::uint8_t kSha1DigestInfoPrefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                  0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
static_assert(sizeof kSha1DigestInfoPrefix + kSha1DigestLength == kSha1DigestInfoLength);

std::function<void()>& BusyBegin() {
    static std::function<void()> hook;
    return hook;
}
std::function<void()>& BusyEnd() {
    static std::function<void()> hook;
    return hook;
}

void ShowError(const std::string& text) { platform::showMessage(text, platform::MessageIcon::Error); }

void ShowFailure(const char* function, CK_RV rv) { ShowError(FunctionFailureText(function, rv)); }

// The search templates: every value a CK_ULONG.
struct ClassAndType {
    CK_ULONG objectClass;
    CK_ULONG type;
    CK_ATTRIBUTE attributes[2];

    ClassAndType(CK_OBJECT_CLASS cls, CK_ATTRIBUTE_TYPE typeAttribute, CK_ULONG typeValue)
        : objectClass(cls), type(typeValue) {
        attributes[0] = {CKA_CLASS, &objectClass, sizeof(CK_ULONG)};
        attributes[1] = {typeAttribute, &type, sizeof(CK_ULONG)};
    }
    ClassAndType(const ClassAndType&) = delete;
    ClassAndType& operator=(const ClassAndType&) = delete;
};

enum class SearchResult { Error, None, Found };

// One search: C_FindObjectsInit, one C_FindObjects for up to 50 handles, C_FindObjectsFinal (also
// after a failed C_FindObjects, so that the session can search again).
SearchResult SearchObjects(CK_SESSION_HANDLE session, CK_ATTRIBUTE* attributes, CK_ULONG attributeCount,
                           bool showMessages, CK_OBJECT_HANDLE& first, CK_ULONG& count) {
    CK_RV rv = CallModule(&MF::C_FindObjectsInit, session, attributes, attributeCount);
    if (rv != CKR_OK) {
        if (showMessages) ShowFailure("C_FindObjectsInit", rv);
        return SearchResult::Error;
    }
    CK_OBJECT_HANDLE handles[kMaxFoundObjects] = {};
    CK_ULONG found = 0;
    rv = CallModule(&MF::C_FindObjects, session, handles, kMaxFoundObjects, &found);
    if (rv != CKR_OK) {
        if (showMessages) ShowFailure("C_FindObjects", rv);
        CallModule(&MF::C_FindObjectsFinal, session);
        return SearchResult::Error;
    }
    rv = CallModule(&MF::C_FindObjectsFinal, session);
    if (rv != CKR_OK) {
        if (showMessages) ShowFailure("C_FindObjectsFinal", rv);
        return SearchResult::Error;
    }
    // A module that claims more than it was asked for is not believed.
    count = std::min(found, kMaxFoundObjects);
    if (count == 0) return SearchResult::None;
    first = handles[0];
    return SearchResult::Found;
}

SearchResult SearchCertificate(CK_SESSION_HANDLE session, bool showMessages, CK_OBJECT_HANDLE& first,
                               CK_ULONG& count) {
    ClassAndType search(CKO_CERTIFICATE, CKA_CERTIFICATE_TYPE, CKC_X_509);
    return SearchObjects(session, search.attributes, 2, showMessages, first, count);
}

std::string WithoutTrailingBlanks(const CK_UTF8CHAR* field, std::size_t size) {
    std::size_t length = size;
    while (length > 0 && field[length - 1] == ' ') --length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

bool ListSlotsImpl(CK_SLOT_ID* slots, CK_ULONG& slotCount, std::vector<std::string>& readerNames,
                   std::vector<std::string>* presence) {
    BusyCursor busy;
    const CK_ULONG capacity = slots == nullptr ? 0 : slotCount;
    CK_ULONG reported = 0;
    CK_RV rv = CallModule(&MF::C_GetSlotList, CK_BBOOL(CK_FALSE), nullptr, &reported);
    if (rv != CKR_OK) {
        ShowError(NamedFunctionFailureText("C_GetSlotList", rv));
        return false;
    }
    // Fetch the whole list and keep what fits: a module answers a short array with
    // CKR_BUFFER_TOO_SMALL instead of a partial list. A count no reader set-up comes near is not
    // believed; the module then answers CKR_BUFFER_TOO_SMALL, reported like any failure.
    constexpr CK_ULONG kMaxListedSlots = 4096;
    if (reported > kMaxListedSlots) reported = kMaxListedSlots;
    std::vector<CK_SLOT_ID> all(std::max<CK_ULONG>(reported, 1));
    CK_ULONG listed = reported;
    if (reported > 0) {
        rv = CallModule(&MF::C_GetSlotList, CK_BBOOL(CK_FALSE), all.data(), &listed);
        if (rv != CKR_OK) {
            ShowError(NamedFunctionFailureText("C_GetSlotList", rv));
            return false;
        }
    }
    slotCount = std::min({listed, reported, capacity});
    std::copy_n(all.begin(), slotCount, slots);

    for (CK_ULONG i = 0; i < slotCount; ++i) {
        CK_SLOT_INFO slotInfo{};
        if (CallModule(&MF::C_GetSlotInfo, slots[i], &slotInfo) != CKR_OK) {
            // Keeps reader names aligned with the slot array that callers index both by.
            readerNames.emplace_back();
            continue;
        }
        CK_TOKEN_INFO tokenInfo{};
        rv = CallModule(&MF::C_GetTokenInfo, slots[i], &tokenInfo);
        const bool usable = rv == CKR_OK || rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_TOKEN_NOT_RECOGNIZED;
        if (usable) {
            readerNames.push_back(WithoutTrailingBlanks(slotInfo.slotDescription, sizeof slotInfo.slotDescription));
            if (presence) presence->push_back(rv == CKR_TOKEN_NOT_PRESENT ? "0" : "1");
        } else {
            readerNames.emplace_back(reinterpret_cast<const char*>(slotInfo.slotDescription),
                                     sizeof slotInfo.slotDescription);
        }
    }
    return true;
}

int NumberOf(const std::string& text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > 100000) return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::string FormattedFailure(const std::string& function, std::uint64_t code) {
    char text[256];
    std::snprintf(text, sizeof text, "Greška u izvođenju funkcije %s, rezultat=%llu", function.c_str(),
                  static_cast<unsigned long long>(code));
    return text;
}

// VelmoRSA entries are never called empty either; a missing one fails like a module function would.
constexpr std::int32_t kVelmoFunctionMissing = static_cast<std::int32_t>(CKR_FUNCTION_NOT_SUPPORTED);

std::int32_t ExtractFromPKCS7(const std::uint8_t* bundle, std::uint32_t bundleLength, RSAPublicKey* key,
                              std::int32_t verifyTop, std::int32_t topIndex, std::int32_t targetIndex,
                              std::uint8_t* buffer, std::uint32_t* length, std::uint32_t* count) {
    const auto extract = VelmoFunctions().X509ExtractFromPKCS7;
    if (extract == nullptr) return kVelmoFunctionMissing;
    return extract(bundle, bundleLength, key, verifyTop, topIndex, targetIndex, buffer, length, count);
}

void ShowCannotOpen(const std::string& fileName) {
    char text[1024];
    std::snprintf(text, sizeof text, "Datoteku %s nije moguće otvoriti.", fileName.c_str());
    ShowError(text);
}

}  // namespace

void SetBusyCursorHooks(std::function<void()> begin, std::function<void()> end) {
    BusyBegin() = std::move(begin);
    BusyEnd() = std::move(end);
}

BusyCursor::BusyCursor() {
    if (BusyBegin()) BusyBegin()();
}

BusyCursor::~BusyCursor() {
    if (BusyEnd()) BusyEnd()();
}

std::string FunctionFailureText(const std::string& function, std::uint64_t code) {
    return FormattedFailure(function, code);
}

std::string NamedFunctionFailureText(const std::string& function, std::uint64_t code) {
    return PKCSRetCodes(code) + " " + FormattedFailure(function, code);
}

bool InitializeCryptoki() {
    const CK_RV rv = CallModule(&MF::C_Initialize, nullptr);
    if (rv == CKR_OK) return true;
    ShowFailure("C_Initialize", rv);
    return false;
}

bool ListSlots(CK_SLOT_ID* slots, CK_ULONG& slotCount, std::vector<std::string>& readerNames) {
    return ListSlotsImpl(slots, slotCount, readerNames, nullptr);
}

bool ListSlotsWithPresence(CK_SLOT_ID* slots, CK_ULONG& slotCount, std::vector<std::string>& readerNames,
                           std::vector<std::string>* presence) {
    return ListSlotsImpl(slots, slotCount, readerNames, presence);
}

bool CloseSlotSessions(CK_SLOT_ID slot) { return CallModule(&MF::C_CloseAllSessions, slot) == CKR_OK; }

bool DisconnectToken(CK_SESSION_HANDLE session, CK_SLOT_ID slot, ButtonSet& buttons, bool& loggedOut,
                     bool logOutWanted) {
    buttons &= ~(bsPinEntry | bsLogOut | bsSignVerify);
    buttons |= bsExit;

    if (logOutWanted) {
        const CK_RV rv = CallModule(&MF::C_Logout, session);
        loggedOut = rv == CKR_OK || rv == CKR_USER_NOT_LOGGED_IN;
    }

    CK_RV rv = CKR_OK;
    CK_SESSION_INFO info{};
    if (CallModule(&MF::C_GetSessionInfo, session, &info) == CKR_OK) {
        rv = CallModule(&MF::C_CloseAllSessions, slot);
    } else if (NumberOf(shell::ProductMajorVersion(shell::cardSession().moduleFileName)) >= 2) {
        // The session is gone already; modules of version 2 and later still want the slot cleaned up,
        // older ones fail on it.
        rv = CallModule(&MF::C_CloseAllSessions, slot);
    }

    if (rv == CKR_OK) {
        buttons |= bsReaderSelect;
        buttons &= ~bsReaderDisconnect;
        return true;
    }
    buttons &= ~bsReaderSelect;
    buttons |= bsReaderDisconnect;
    return false;
}

bool IsUserLoggedIn(CK_SESSION_HANDLE session) {
    CK_SESSION_INFO info{};
    if (CallModule(&MF::C_GetSessionInfo, session, &info) != CKR_OK) return false;
    return info.state == CKS_RO_USER_FUNCTIONS || info.state == CKS_RW_USER_FUNCTIONS;
}

int HasTokenObjects(CK_SESSION_HANDLE session) {
    CK_OBJECT_HANDLE first = 0;
    CK_ULONG count = 0;
    switch (SearchObjects(session, nullptr, 0, true, first, count)) {
        case SearchResult::Error: return -1;
        case SearchResult::None: return 0;
        case SearchResult::Found: return 1;
    }
    return -1;
}

bool FindCertificate(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE& handle, CK_ULONG& count) {
    return SearchCertificate(session, true, handle, count) == SearchResult::Found;
}

int FindPrivateKey(CK_SESSION_HANDLE session, CK_OBJECT_HANDLE& handle, bool showMessages) {
    ClassAndType search(CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_RSA);
    CK_ULONG count = 0;
    switch (SearchObjects(session, search.attributes, 2, showMessages, handle, count)) {
        case SearchResult::Error: return -1;
        case SearchResult::None: return 0;
        case SearchResult::Found: return 1;
    }
    return -1;
}

bool ReadCertificateValue(CK_SESSION_HANDLE session, std::vector<std::uint8_t>& value) {
    value.clear();
    CK_OBJECT_HANDLE certificate = 0;
    CK_ULONG count = 0;
    if (SearchCertificate(session, false, certificate, count) != SearchResult::Found) return false;

    // The length query must succeed and give a real length: reading into a buffer sized from a
    // failed query's leftover would let the module write past it.
    CK_ATTRIBUTE attribute{CKA_VALUE, nullptr, 0};
    CK_RV rv = CallModule(&MF::C_GetAttributeValue, session, certificate, &attribute, CK_ULONG(1));
    if (rv != CKR_OK || attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION ||
        attribute.ulValueLen > kMaxCertificateLength) {
        return false;
    }
    std::vector<std::uint8_t> buffer(attribute.ulValueLen + 1, 0);
    attribute.pValue = buffer.data();
    rv = CallModule(&MF::C_GetAttributeValue, session, certificate, &attribute, CK_ULONG(1));
    if (rv != CKR_OK || attribute.ulValueLen > buffer.size() - 1) return false;
    buffer.resize(attribute.ulValueLen);
    value = std::move(buffer);
    return true;
}

bool SignDigestInfo(CK_SESSION_HANDLE session, const std::uint8_t (&digest)[kSha1DigestLength],
                    std::vector<std::uint8_t>& signature) {
    signature.clear();
    std::uint8_t digestInfo[kSha1DigestInfoLength];
    std::memcpy(digestInfo, kSha1DigestInfoPrefix, sizeof kSha1DigestInfoPrefix);
    std::memcpy(digestInfo + sizeof kSha1DigestInfoPrefix, digest, kSha1DigestLength);

    CK_OBJECT_HANDLE key = 0;
    if (FindPrivateKey(session, key, false) != 1) return false;

    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    if (CallModule(&MF::C_SignInit, session, &mechanism, key) != CKR_OK) return false;

    // The signature is as long as the key's modulus: 256 bytes for today's 2048-bit cards, up to 512
    // for 4096-bit keys. Size the buffer from what the token says rather than assuming 1024 bits.
    CK_ULONG length = 0;
    if (CallModule(&MF::C_Sign, session, digestInfo, CK_ULONG(sizeof digestInfo), nullptr, &length) != CKR_OK)
        return false;
    if (length == 0 || length > kMaxSignatureLength) return false;

    std::vector<std::uint8_t> buffer(length);
    if (CallModule(&MF::C_Sign, session, digestInfo, CK_ULONG(sizeof digestInfo), buffer.data(), &length) != CKR_OK)
        return false;
    if (length == 0 || length > buffer.size()) return false;
    buffer.resize(length);
    signature = std::move(buffer);
    return true;
}

bool ExtractPublicKey(const std::uint8_t* certificate, RSAPublicKey& key) {
    const auto extract = VelmoFunctions().X509ExtractRSAPublicKey;
    const std::int32_t code = extract ? extract(certificate, &key) : kVelmoFunctionMissing;
    if (code == 0) return true;
    ShowError(NamedFunctionFailureText("X509ExtractRSAPublicKey", static_cast<std::uint32_t>(code)));
    return false;
}

bool QueryBundleCertificate(const std::uint8_t* bundle, std::uint32_t bundleLength, RSAPublicKey* key,
                            std::int32_t verifyTop, std::int32_t topIndex, std::int32_t targetIndex,
                            std::uint8_t* /*buffer*/, std::uint32_t* length, std::uint32_t* count) {
    const std::int32_t code =
        ExtractFromPKCS7(bundle, bundleLength, key, verifyTop, topIndex, targetIndex, nullptr, length, count);
    if (code == 0) return true;
    const auto unsignedCode = static_cast<std::uint32_t>(code);
    ShowError("Greška kod dohvata certifikata iz p7c datoteke. [Error Code=" + std::to_string(code) + ", " +
              PKCSRetCodes(unsignedCode) + "]");
    return false;
}

bool CopyBundleCertificate(const std::uint8_t* bundle, std::uint32_t bundleLength, RSAPublicKey* key,
                           std::int32_t verifyTop, std::int32_t topIndex, std::int32_t targetIndex,
                           std::uint8_t* buffer, std::uint32_t* length, std::uint32_t* count) {
    const std::int32_t code =
        ExtractFromPKCS7(bundle, bundleLength, key, verifyTop, topIndex, targetIndex, buffer, length, count);
    if (code == 0) return true;
    ShowError(NamedFunctionFailureText("X509ExtractFromPKCS7", static_cast<std::uint32_t>(code)));
    return false;
}

bool ReadWholeFile(const std::string& fileName, std::vector<std::uint8_t>& contents) {
    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        ShowCannotOpen(fileName);
        return false;
    }
    contents.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return !file.bad();
}

std::int64_t FileSizeOf(const std::string& fileName) {
    std::ifstream file(fileName, std::ios::binary | std::ios::ate);
    if (!file) {
        ShowCannotOpen(fileName);
        return -1;
    }
    const auto size = file.tellg();
    return size < 0 ? -1 : static_cast<std::int64_t>(size);
}

std::string WithTrailingBackslash(const std::string& folder) {
    if (folder.empty() || folder.back() == '/') return folder;
    return folder + '/';
}

}  // namespace pelorin::cryptoki
