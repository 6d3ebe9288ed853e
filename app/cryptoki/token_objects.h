// The token operations of the program: listing readers, tearing a connection down, finding the user's
// certificate and RSA private key, reading the certificate, having the token sign a SHA-1 DigestInfo.
// VelmoRSA's certificate functions are in cryptoki/certificate_functions.h, the file helpers in
// cryptoki/file_helpers.h.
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

#include "cryptoki/app_context.h"
#include "cryptoki/button_set.h"
#include "cryptoki/digest_info.h"

namespace pelorin::cryptoki {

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

// What a search on the token found; the values are the described -1, 0 and 1.
enum class SearchResult : int { Error = -1, None = 0, Found = 1 };

// Error on any failure (with a message), None when the session sees no object at all, else Found.
SearchResult HasTokenObjects(const AppContext& context, CK_SESSION_HANDLE session);

// The first X.509 certificate object and the number found (at most 50). Errors show a message.
bool FindCertificate(const AppContext& context, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE& handle, CK_ULONG& count);

// The first RSA private key: Error (message only when showMessages), None, or Found.
SearchResult FindPrivateKey(const AppContext& context, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE& handle,
                            bool showMessages);

// The DER bytes (CKA_VALUE) of the first X.509 certificate (of the signing pair, cryptoki/key_pairs.h,
// when the token holds several); value holds exactly those bytes and belongs
// to the caller. Silent; false on any failure or when there is no certificate.
bool ReadCertificateValue(const AppContext& context, CK_SESSION_HANDLE session, std::vector<std::uint8_t>& value);

// Has the first RSA private key (the signing pair's key, cryptoki/key_pairs.h, when the token holds
// several) sign the SHA-1 DigestInfo of digest with CKM_RSA_PKCS. The signature is
// sized from the length the token reports (refused above kMaxSignatureLength). Silent; false on any
// failure, signature left empty. The signing is ended on every path, so the session can sign again.
bool SignDigestInfo(AppContext& context, CK_SESSION_HANDLE session, const std::uint8_t (&digest)[kSha1DigestLength],
                    std::vector<std::uint8_t>& signature);

}  // namespace pelorin::cryptoki
