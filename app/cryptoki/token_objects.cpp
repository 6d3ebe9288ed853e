/*
 * Carries out the program's PKCS #11 token work (listing readers, searching for certificates and
 * RSA keys, reading a certificate, signing, closing sessions) and its error texts, with small
 * wrappers around the VelmoRSA certificate functions and file reading. Every module call goes
 * through context.card.call with a ModuleFunctionTable member, and failures become modal error
 * boxes through the context's message service, with or without the CKR_ name. Searches share one
 * path: a ClassAndType template is passed to SearchObjects, which runs C_FindObjectsInit, one
 * C_FindObjects and C_FindObjectsFinal. When a search finds more than one certificate or key, the
 * signing pair from FindKeyPairs and SigningPair is used in place of the first hit.
 */
#include "cryptoki/token_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>

#include "cryptoki/card.h"
#include "cryptoki/card_texts.h"
#include "cryptoki/certificate_functions.h"
#include "cryptoki/file_helpers.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/key_pairs.h"
#include "cryptoki/pkcs_ret_codes.h"
#include "cryptoki/token_operation.h"
#include "platform/message_service.h"
#include "base/version_info.h"

namespace pelorin::cryptoki {
namespace {

using MF = ModuleFunctionTable;

void ShowError(platform::MessageService& messages, const std::string& text) {
    platform::showMessage(messages, text, platform::MessageIcon::Error);
}

// The code appears in decimal with no CKR_ name in front.
void ShowFailure(const AppContext& context, const char* function, CK_RV rv) {
    ShowError(context.messages(), FunctionFailureText(function, rv));
}

// The search templates: every value a CK_ULONG.
struct ClassAndType {
    // The attribute template points into these two members, so they must live as long as the
    // template is used.
    CK_ULONG objectClass;
    CK_ULONG type;
    CK_ATTRIBUTE attributes[2];

    ClassAndType(CK_OBJECT_CLASS cls, CK_ATTRIBUTE_TYPE typeAttribute, CK_ULONG typeValue)
        : objectClass(cls), type(typeValue) {
        attributes[0] = {CKA_CLASS, &objectClass, sizeof(CK_ULONG)};
        attributes[1] = {typeAttribute, &type, sizeof(CK_ULONG)};
    }
    // Copying is refused because a copy's attributes would still point at the original's members.
    ClassAndType(const ClassAndType&) = delete;
    ClassAndType& operator=(const ClassAndType&) = delete;
};


// One search: C_FindObjectsInit, one C_FindObjects for up to 50 handles, C_FindObjectsFinal (also
// after a failed C_FindObjects, so that the session can search again).
SearchResult SearchObjects(const AppContext& context, CK_SESSION_HANDLE session, CK_ATTRIBUTE* attributes, CK_ULONG attributeCount,
                           bool showMessages, CK_OBJECT_HANDLE& first, CK_ULONG& count) {
    // A null template with a count of 0 matches every object the session can see.
    CK_RV rv = context.card.call(&MF::C_FindObjectsInit, session, attributes, attributeCount);
    if (rv != CKR_OK) {
        if (showMessages) ShowFailure(context, "C_FindObjectsInit", rv);
        return SearchResult::Error;
    }
    CK_OBJECT_HANDLE handles[kMaxFoundObjects] = {};
    CK_ULONG found = 0;
    rv = context.card.call(&MF::C_FindObjects, session, handles, kMaxFoundObjects, &found);
    if (rv != CKR_OK) {
        if (showMessages) ShowFailure(context, "C_FindObjects", rv);
        // The result of this ending call is ignored: a search already failed, and the call only
        // frees the session for the next search.
        context.card.call(&MF::C_FindObjectsFinal, session);
        return SearchResult::Error;
    }
    rv = context.card.call(&MF::C_FindObjectsFinal, session);
    if (rv != CKR_OK) {
        if (showMessages) ShowFailure(context, "C_FindObjectsFinal", rv);
        return SearchResult::Error;
    }
    // A module that claims more than it was asked for is not believed.
    count = std::min(found, kMaxFoundObjects);
    if (count == 0) return SearchResult::None;
    // first is written only on Found; on Error or None the caller's value is left as it was.
    first = handles[0];
    return SearchResult::Found;
}

SearchResult SearchCertificate(const AppContext& context, CK_SESSION_HANDLE session, bool showMessages, CK_OBJECT_HANDLE& first,
                               CK_ULONG& count) {
    ClassAndType search(CKO_CERTIFICATE, CKA_CERTIFICATE_TYPE, CKC_X_509);
    return SearchObjects(context, session, search.attributes, 2, showMessages, first, count);
}

// PKCS #11 text fields are padded with blanks and carry no terminating zero, so the length comes
// from the field size; for example "Reader 1" followed by 56 blanks in a 64-byte field gives
// "Reader 1".
std::string WithoutTrailingBlanks(const CK_UTF8CHAR* field, std::size_t size) {
    std::size_t length = size;
    while (length > 0 && field[length - 1] == ' ') --length;
    return std::string(reinterpret_cast<const char*>(field), length);
}

bool ListSlotsImpl(const AppContext& context, CK_SLOT_ID* slots, CK_ULONG& slotCount, std::vector<std::string>& readerNames,
                   std::vector<std::string>* presence) {
    BusyCursor busy(context);
    // With no array there is nothing to copy into, so slotCount comes out 0 while readers are
    // still counted by the module.
    const CK_ULONG capacity = slots == nullptr ? 0 : slotCount;
    CK_ULONG reported = 0;
    // The first call passes no array and only learns the count; CK_FALSE asks for every slot, with
    // or without a token.
    CK_RV rv = context.card.call(&MF::C_GetSlotList, CK_BBOOL(CK_FALSE), nullptr, &reported);
    if (rv != CKR_OK) {
        ShowError(context.messages(), NamedFunctionFailureText("C_GetSlotList", rv));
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
        rv = context.card.call(&MF::C_GetSlotList, CK_BBOOL(CK_FALSE), all.data(), &listed);
        if (rv != CKR_OK) {
            ShowError(context.messages(), NamedFunctionFailureText("C_GetSlotList", rv));
            return false;
        }
    }
    // For example, 12 slots reported and a capacity of 10 give 10 copied slots; a second call that
    // lists fewer than first reported keeps only those.
    slotCount = std::min({listed, reported, capacity});
    std::copy_n(all.begin(), slotCount, slots);

    for (CK_ULONG i = 0; i < slotCount; ++i) {
        // readerNames gets exactly one entry per copied slot, so its index matches slots[i].
        CK_SLOT_INFO slotInfo{};
        if (context.card.call(&MF::C_GetSlotInfo, slots[i], &slotInfo) != CKR_OK) {
            // Keeps reader names aligned with the slot array that callers index both by.
            readerNames.emplace_back();
            continue;
        }
        CK_TOKEN_INFO tokenInfo{};
        rv = context.card.call(&MF::C_GetTokenInfo, slots[i], &tokenInfo);
        // A missing or unrecognised token still has a reader to show; any other answer is treated
        // as an unusable slot.
        const bool usable = rv == CKR_OK || rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_TOKEN_NOT_RECOGNIZED;
        if (usable) {
            readerNames.push_back(WithoutTrailingBlanks(slotInfo.slotDescription, sizeof slotInfo.slotDescription));
            // An unusable slot adds no presence entry, so presence can be shorter than
            // readerNames.
            if (presence) presence->push_back(rv == CKR_TOKEN_NOT_PRESENT ? "0" : "1");
        } else {
            // The name of an unusable slot keeps its blank padding, all of the field's bytes.
            readerNames.emplace_back(reinterpret_cast<const char*>(slotInfo.slotDescription),
                                     sizeof slotInfo.slotDescription);
        }
    }
    return true;
}

// Reads a string of decimal digits; any other character, or a value already above 100000 before
// the next digit, gives 0. For example "12" gives 12, while "v2" and the empty string give 0.
int NumberOf(const std::string& text) {
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9' || value > 100000) return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::int32_t ExtractFromPKCS7(const VelmoFunctionTable& velmo, const std::uint8_t* bundle,
                              std::uint32_t bundleLength, RSAPublicKey* key, std::int32_t verifyTop,
                              std::int32_t topIndex, std::int32_t targetIndex, std::uint8_t* buffer,
                              std::uint32_t* length, std::uint32_t* count) {
    return CallVelmo(velmo, &VelmoFunctionTable::X509ExtractFromPKCS7, bundle, bundleLength, key, verifyTop,
                     topIndex, targetIndex, buffer, length, count);
}

void ShowCannotOpen(platform::MessageService& messages, const std::string& fileName) {
    ShowError(messages, card_text::CannotOpenFile(fileName));
}

}  // namespace

std::string FunctionFailureText(const std::string& function, std::uint64_t code) {
    return card_text::FunctionFailure(function, code);
}

std::string NamedFunctionFailureText(const std::string& function, std::uint64_t code) {
    return PKCSRetCodes(code) + " " + card_text::FunctionFailure(function, code);
}

bool InitializeCryptoki(AppContext& context) {
    const CK_RV rv = context.card.initialize();
    if (rv == CKR_OK) return true;
    ShowFailure(context, "C_Initialize", rv);
    return false;
}

bool ListSlots(const AppContext& context, CK_SLOT_ID* slots, CK_ULONG& slotCount,
               std::vector<std::string>& readerNames) {
    return ListSlotsImpl(context, slots, slotCount, readerNames, nullptr);
}

bool ListSlotsWithPresence(const AppContext& context, CK_SLOT_ID* slots, CK_ULONG& slotCount,
                           std::vector<std::string>& readerNames, std::vector<std::string>* presence) {
    return ListSlotsImpl(context, slots, slotCount, readerNames, presence);
}

bool CloseSlotSessions(const AppContext& context, CK_SLOT_ID slot) {
    return context.card.call(&MF::C_CloseAllSessions, slot) == CKR_OK;
}

bool DisconnectToken(const AppContext& context, CK_SESSION_HANDLE session, CK_SLOT_ID slot, ButtonSet& buttons, bool& loggedOut,
                     bool logOutWanted) {
    // Whatever the result, the PIN, log-out and signing buttons go off and exit comes on.
    buttons &= ~(bsPinEntry | bsLogOut | bsSignVerify);
    buttons |= bsExit;

    if (logOutWanted) {
        const CK_RV rv = context.card.call(&MF::C_Logout, session);
        // A token that reports it had no user logged in also counts as logged out.
        loggedOut = rv == CKR_OK || rv == CKR_USER_NOT_LOGGED_IN;
    }

    // Starting at CKR_OK means that an older module whose session is already gone counts as closed
    // without any call.
    CK_RV rv = CKR_OK;
    CK_SESSION_INFO info{};
    if (context.card.call(&MF::C_GetSessionInfo, session, &info) == CKR_OK) {
        rv = context.card.call(&MF::C_CloseAllSessions, slot);
    } else if (NumberOf(shell::ProductMajorVersion(context.CardSession.moduleFileName)) >= 2) {
        // The session is gone already; modules of version 2 and later still want the slot cleaned up,
        // older ones fail on it.
        rv = context.card.call(&MF::C_CloseAllSessions, slot);
    }

    // When the sessions are closed a new reader can be picked; otherwise the disconnect button
    // stays on for another try.
    if (rv == CKR_OK) {
        buttons |= bsReaderSelect;
        buttons &= ~bsReaderDisconnect;
        return true;
    }
    buttons &= ~bsReaderSelect;
    buttons |= bsReaderDisconnect;
    return false;
}

bool IsUserLoggedIn(const AppContext& context, CK_SESSION_HANDLE session) {
    return context.card.sessionFacts(session).userLoggedIn;
}

SearchResult HasTokenObjects(const AppContext& context, CK_SESSION_HANDLE session) {
    CK_OBJECT_HANDLE first = 0;
    CK_ULONG count = 0;
    return SearchObjects(context, session, nullptr, 0, true, first, count);
}

bool FindCertificate(const AppContext& context, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE& handle,
                     CK_ULONG& count) {
    return SearchCertificate(context, session, true, handle, count) == SearchResult::Found;
}

SearchResult FindPrivateKey(const AppContext& context, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE& handle,
                            bool showMessages) {
    ClassAndType search(CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_RSA);
    CK_ULONG count = 0;
    return SearchObjects(context, session, search.attributes, 2, showMessages, handle, count);
}

// With more than one certificate (or key) on the token, the first of each need not belong together:
// the pair of the same CKA_ID whose certificate allows signing is taken then. A token with one of each
// (or where no such pair exists) is read and signed on exactly as before.
static const KeyPair* PairToSignWith(const AppContext& context, CK_SESSION_HANDLE session, std::vector<KeyPair>& pairs) {
    if (!FindKeyPairs(context, session, pairs)) return nullptr;
    return SigningPair(pairs);
}

bool ReadCertificateValue(const AppContext& context, CK_SESSION_HANDLE session, std::vector<std::uint8_t>& value) {
    value.clear();
    CK_OBJECT_HANDLE certificate = 0;
    CK_ULONG count = 0;
    // The search is silent: a failure here returns false without a message.
    if (SearchCertificate(context, session, false, certificate, count) != SearchResult::Found) return false;
    // With one certificate on the token, or when no signing pair is found, the first certificate
    // found is read.
    if (count > 1) {
        std::vector<KeyPair> pairs;
        if (const KeyPair* pair = PairToSignWith(context, session, pairs)) {
            value = pair->certificateValue;
            return true;
        }
    }

    return context.card.readCertificate(session, certificate, value) == Card::CertificateRead::Read;
}

bool SignDigestInfo(AppContext& context, CK_SESSION_HANDLE session, const std::uint8_t (&digest)[kSha1DigestLength],
                    std::vector<std::uint8_t>& signature) {
    signature.clear();
    ClassAndType search(CKO_PRIVATE_KEY, CKA_KEY_TYPE, CKK_RSA);
    CK_OBJECT_HANDLE key = 0;
    CK_ULONG keys = 0;
    // With several keys and no signing pair found, the first RSA key found signs.
    if (SearchObjects(context, session, search.attributes, 2, false, key, keys) != SearchResult::Found) return false;
    if (keys > 1) {
        std::vector<KeyPair> pairs;
        if (const KeyPair* pair = PairToSignWith(context, session, pairs)) key = pair->key;
    }
    return SignDigestInfoWithKey(context, session, key, digest, signature);
}

bool ExtractPublicKey(const VelmoFunctionTable& velmo, platform::MessageService& messages,
                      const std::uint8_t* certificate, RSAPublicKey& key) {
    const std::int32_t code = CallVelmo(velmo, &VelmoFunctionTable::X509ExtractRSAPublicKey, certificate, &key);
    if (code == 0) return true;
    // The signed code is reinterpreted as 32 bits before its name is looked up, so a negative code
    // such as -1 becomes 0xFFFFFFFF.
    ShowError(messages, NamedFunctionFailureText("X509ExtractRSAPublicKey", static_cast<std::uint32_t>(code)));
    return false;
}

bool QueryBundleCertificate(const VelmoFunctionTable& velmo, platform::MessageService& messages,
                            const std::uint8_t* bundle, std::uint32_t bundleLength, RSAPublicKey* key,
                            std::int32_t verifyTop, std::int32_t topIndex, std::int32_t targetIndex,
                            std::uint8_t* /*buffer*/, std::uint32_t* length, std::uint32_t* count) {
    // The caller's buffer is ignored and a null buffer is passed, so this call fills only length
    // and count.
    const std::int32_t code = ExtractFromPKCS7(velmo, bundle, bundleLength, key, verifyTop, topIndex, targetIndex,
                                               nullptr, length, count);
    if (code == 0) return true;
    const auto unsignedCode = static_cast<std::uint32_t>(code);
    // The message shows the code in signed decimal next to its CKR_ name, which is empty for a
    // code with no name.
    ShowError(messages, std::string(card_text::kBundleCertificateFailure) + " [Error Code=" + std::to_string(code) +
                            ", " + PKCSRetCodes(unsignedCode) + "]");
    return false;
}

bool CopyBundleCertificate(const VelmoFunctionTable& velmo, platform::MessageService& messages,
                           const std::uint8_t* bundle, std::uint32_t bundleLength, RSAPublicKey* key,
                           std::int32_t verifyTop, std::int32_t topIndex, std::int32_t targetIndex,
                           std::uint8_t* buffer, std::uint32_t* length, std::uint32_t* count) {
    const std::int32_t code = ExtractFromPKCS7(velmo, bundle, bundleLength, key, verifyTop, topIndex, targetIndex,
                                               buffer, length, count);
    if (code == 0) return true;
    ShowError(messages, NamedFunctionFailureText("X509ExtractFromPKCS7", static_cast<std::uint32_t>(code)));
    return false;
}

bool ReadWholeFile(platform::MessageService& messages, const std::string& fileName,
                   std::vector<std::uint8_t>& contents) {
    std::ifstream file(fileName, std::ios::binary);
    if (!file) {
        ShowCannotOpen(messages, fileName);
        return false;
    }
    contents.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    // Only a stream error counts as failure; an empty file gives empty contents and true.
    return !file.bad();
}

std::int64_t FileSizeOf(platform::MessageService& messages, const std::string& fileName) {
    // Opening at the end puts the read position at the file size, so tellg gives the size without
    // reading.
    std::ifstream file(fileName, std::ios::binary | std::ios::ate);
    if (!file) {
        ShowCannotOpen(messages, fileName);
        return -1;
    }
    const auto size = file.tellg();
    // A failed tellg also gives -1, but with no message, unlike a file that cannot be opened.
    return size < 0 ? -1 : static_cast<std::int64_t>(size);
}

}  // namespace pelorin::cryptoki
