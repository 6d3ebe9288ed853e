// The token operations of the program: listing readers, tearing a connection down, finding the user's
// certificate and RSA private key, reading the certificate, having the token sign a SHA-1 DigestInfo,
// and thin wrappers over VelmoRSA's certificate functions and the file system.
//
// Every PKCS #11 call goes through the context's ModuleFunctionTable; an entry the module does not
// export answers CKR_FUNCTION_NOT_SUPPORTED and is reported like any other failure. The operations keep
// no state of their own and report failures through the context's message service as modal error
// boxes; the certificate and file helpers take the table and the service they need directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <pkcs11/cryptoki.h>
#include <velmorsa/velmorsa.h>

#include "cryptoki/app_context.h"
#include "cryptoki/digest_info.h"
#include "base/services.h"

namespace pelorin::cryptoki {

// Buttons of the main window whose enabled state follows the card connection.
enum ButtonSetMember : unsigned {
    bsReaderSelect = 1u << 0,
    bsReaderDisconnect = 1u << 1,
    bsPinEntry = 1u << 2,
    bsLogOut = 1u << 3,
    bsSignVerify = 1u << 4,
    bsExit = 1u << 5,
};
using ButtonSet = unsigned;

// Capacity of the slot arrays that callers pass (CardSession keeps 10).
inline constexpr CK_ULONG kMaxSlots = 10;
// Handles asked for by the one C_FindObjects call of each search; objects beyond these are not seen.
inline constexpr CK_ULONG kMaxFoundObjects = 50;
// Largest signature accepted from the token: a 4096-bit key.
inline constexpr CK_ULONG kMaxSignatureLength = 512;

// The function-failure message, "Greška u izvođenju funkcije %s, rezultat=%s", with the code in
// decimal; the named form puts the CKR_ name and a blank in front.
std::string FunctionFailureText(const std::string& function, std::uint64_t code);
std::string NamedFunctionFailureText(const std::string& function, std::uint64_t code);

// C_Initialize with CKF_OS_LOCKING_OK (C_Initialize(NULL) when the module answers CKR_CANT_LOCK;
// CardSession.moduleLocking tells which); on success CardSession.cryptokiReady is set, so the context
// finalises at its end; on failure shows the function-failure message and returns false.
bool InitializeCryptoki(AppContext& context);

// Lists up to slotCount slots (in: capacity of slots, out: slots listed) and appends one reader name
// per listed slot to readerNames: the slot description, trimmed of its padding when the token answers
// CKR_OK, CKR_TOKEN_NOT_PRESENT or CKR_TOKEN_NOT_RECOGNIZED. A slot whose C_GetSlotInfo fails gets
// no name. Shows the busy cursor while it works.
bool ListSlots(const AppContext& context, CK_SLOT_ID* slots, CK_ULONG& slotCount, std::vector<std::string>& readerNames);

// As ListSlots; presence (when given) gets "1" for a present token (CKR_OK, CKR_TOKEN_NOT_RECOGNIZED)
// and "0" for CKR_TOKEN_NOT_PRESENT; no entry for a slot whose token answered anything else.
bool ListSlotsWithPresence(const AppContext& context, CK_SLOT_ID* slots, CK_ULONG& slotCount, std::vector<std::string>& readerNames,
                           std::vector<std::string>* presence);

// True when C_CloseAllSessions(slot) returns CKR_OK.
bool CloseSlotSessions(const AppContext& context, CK_SLOT_ID slot);

// Logs out when asked (loggedOut tells whether the token is logged out afterwards), closes the slot's
// sessions unless the session is already gone on a module older than version 2, and updates buttons.
// True when the sessions were closed or did not need closing. Shows no message.
bool DisconnectToken(const AppContext& context, CK_SESSION_HANDLE session, CK_SLOT_ID slot, ButtonSet& buttons, bool& loggedOut,
                     bool logOutWanted);

// True when the session is in a user state (CKS_RO_USER_FUNCTIONS or CKS_RW_USER_FUNCTIONS).
bool IsUserLoggedIn(const AppContext& context, CK_SESSION_HANDLE session);

// -1 on any error (with a message), 0 when the session sees no object at all, 1 otherwise.
int HasTokenObjects(const AppContext& context, CK_SESSION_HANDLE session);

// The first X.509 certificate object and the number found (at most 50). Errors show a message.
bool FindCertificate(const AppContext& context, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE& handle, CK_ULONG& count);

// The first RSA private key: -1 on error (message only when showMessages), 0 none, 1 found.
int FindPrivateKey(const AppContext& context, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE& handle, bool showMessages);

// The DER bytes (CKA_VALUE) of the first X.509 certificate; value holds exactly those bytes and belongs
// to the caller. Silent; false on any failure or when there is no certificate.
bool ReadCertificateValue(const AppContext& context, CK_SESSION_HANDLE session, std::vector<std::uint8_t>& value);

// Has the first RSA private key sign the SHA-1 DigestInfo of digest with CKM_RSA_PKCS. The signature is
// sized from the length the token reports (refused above kMaxSignatureLength). Silent; false on any
// failure, signature left empty. The signing is ended on every path, so the session can sign again.
bool SignDigestInfo(AppContext& context, CK_SESSION_HANDLE session, const std::uint8_t (&digest)[kSha1DigestLength],
                    std::vector<std::uint8_t>& signature);

// X509ExtractRSAPublicKey; a non-zero code shows the named failure message.
bool ExtractPublicKey(const VelmoFunctionTable& velmo, platform::MessageService& messages,
                      const std::uint8_t* certificate, RSAPublicKey& key);

// X509ExtractFromPKCS7 with a null certificate buffer (the buffer argument is ignored): learns count and
// length. On failure shows "Greška kod dohvata certifikata iz p7c datoteke. [Error Code=..., CKR_...]".
bool QueryBundleCertificate(const VelmoFunctionTable& velmo, platform::MessageService& messages,
                            const std::uint8_t* bundle, std::uint32_t bundleLength, RSAPublicKey* key,
                            std::int32_t verifyTop, std::int32_t topIndex, std::int32_t targetIndex,
                            std::uint8_t* buffer, std::uint32_t* length, std::uint32_t* count);

// X509ExtractFromPKCS7 passed through; a non-zero code shows the named failure message.
bool CopyBundleCertificate(const VelmoFunctionTable& velmo, platform::MessageService& messages,
                           const std::uint8_t* bundle, std::uint32_t bundleLength, RSAPublicKey* key,
                           std::int32_t verifyTop, std::int32_t topIndex, std::int32_t targetIndex,
                           std::uint8_t* buffer, std::uint32_t* length, std::uint32_t* count);

// Reads the whole file into contents (resized to what was read). "Datoteku %s nije moguće otvoriti."
// when it cannot be opened.
bool ReadWholeFile(platform::MessageService& messages, const std::string& fileName, std::vector<std::uint8_t>& contents);

// The file's size in bytes, or -1 (with the message above) when it cannot be opened.
std::int64_t FileSizeOf(platform::MessageService& messages, const std::string& fileName);

// The folder text with the path separator appended unless it is empty or already ends in one: the
// card layer's name for shell::NormalizeFolder, kept for the callers that build folders with it.
inline std::string WithTrailingBackslash(const std::string& folder) { return shell::NormalizeFolder(folder); }

}  // namespace pelorin::cryptoki
