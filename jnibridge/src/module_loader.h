// The PKCS #11 module the bridge forwards to, and its table of entry points.
//
// The table holds 69 entries in a fixed binding order: the 67 standard functions from C_Initialize to
// C_CancelFunction (C_WaitForSlotEvent is not bound), then the card maker's C_ResetToken and
// C_UnlockPIN. An entry the module does not export stays empty.
#pragma once

#include <pkcs11/cryptoki.h>

#include <cstddef>

namespace zentarikon {

#define ZENTARIKON_BOUND_FUNCTIONS(X)                                                              \
    X(C_Initialize) X(C_Finalize) X(C_GetInfo) X(C_GetFunctionList) X(C_GetSlotList)               \
    X(C_GetSlotInfo) X(C_GetTokenInfo) X(C_GetMechanismList) X(C_GetMechanismInfo) X(C_InitToken)  \
    X(C_InitPIN) X(C_SetPIN) X(C_OpenSession) X(C_CloseSession) X(C_CloseAllSessions)              \
    X(C_GetSessionInfo) X(C_GetOperationState) X(C_SetOperationState) X(C_Login) X(C_Logout)       \
    X(C_CreateObject) X(C_CopyObject) X(C_DestroyObject) X(C_GetObjectSize)                        \
    X(C_GetAttributeValue) X(C_SetAttributeValue) X(C_FindObjectsInit) X(C_FindObjects)            \
    X(C_FindObjectsFinal) X(C_EncryptInit) X(C_Encrypt) X(C_EncryptUpdate) X(C_EncryptFinal)       \
    X(C_DecryptInit) X(C_Decrypt) X(C_DecryptUpdate) X(C_DecryptFinal) X(C_DigestInit)             \
    X(C_Digest) X(C_DigestUpdate) X(C_DigestKey) X(C_DigestFinal) X(C_SignInit) X(C_Sign)          \
    X(C_SignUpdate) X(C_SignFinal) X(C_SignRecoverInit) X(C_SignRecover) X(C_VerifyInit)           \
    X(C_Verify) X(C_VerifyUpdate) X(C_VerifyFinal) X(C_VerifyRecoverInit) X(C_VerifyRecover)       \
    X(C_DigestEncryptUpdate) X(C_DecryptDigestUpdate) X(C_SignEncryptUpdate)                       \
    X(C_DecryptVerifyUpdate) X(C_GenerateKey) X(C_GenerateKeyPair) X(C_WrapKey) X(C_UnwrapKey)     \
    X(C_DeriveKey) X(C_SeedRandom) X(C_GenerateRandom) X(C_GetFunctionStatus) X(C_CancelFunction)  \
    X(C_ResetToken) X(C_UnlockPIN)

enum class Bound : std::size_t {
#define ZENTARIKON_ENUM_ENTRY(name) name,
    ZENTARIKON_BOUND_FUNCTIONS(ZENTARIKON_ENUM_ENTRY)
#undef ZENTARIKON_ENUM_ENTRY
};

inline constexpr std::size_t kBoundFunctionCount = 69;

// The names in binding order, as looked up in the module.
extern const char* const kBoundFunctionNames[kBoundFunctionCount];

using EntryPoint = void (*)();

// The table entry for one function, or nullptr when it is empty.
EntryPoint BoundEntry(Bound which) noexcept;

// Releases the module loaded before (if any), loads the module at path and binds the 69 names.
// Returns 1 when the module was loaded, 0 otherwise; after a failure the table is empty, so nothing
// of a released module can be called.
int LoadCryptokiModule(const char* path) noexcept;

}  // namespace zentarikon
