// The 45 forwarding operations: one per PKCS #11 function the Java side can reach, each with the
// function's own signature. Each calls the bound entry, logs the outcome and returns the module's
// code unchanged; an empty entry logs the "not supported" line and returns 0 without calling anything.
// Each holds the module lock shared from reading its entry until the module returns, so a reload on
// another thread waits instead of releasing the module under it.
#pragma once

#include "bridge_log.h"
#include "module_loader.h"

#include <pkcs11/cryptoki.h>


namespace zentarikon::ck {

template <Bound Which, typename Pointer>
struct Forwarder;

template <Bound Which, typename... Args>
struct Forwarder<Which, CK_RV (*)(Args...)> {
    static CK_RV Call(Args... args) noexcept {
        const char* name = kBoundFunctionNames[static_cast<std::size_t>(Which)];
        const ModuleCall inCall(TheModuleLock());
        const EntryPoint entry = BoundEntry(Which);
        if (entry == nullptr) {
            LogLineText("Cryptoki.............Function '%s' not supported", name);
            return 0;
        }
        const CK_RV rv = reinterpret_cast<CK_RV (*)(Args...)>(entry)(args...);
        LogCallResult(rv, name);
        return rv;
    }
};

// ck::C_Sign and so on: pointers with the exact PKCS #11 signature, named after the function inside
// the bridge's own scope so that they never clash with a module's exports.
#define ZENTARIKON_FORWARDING(name) inline constexpr CK_##name name = &Forwarder<Bound::name, CK_##name>::Call;
#define ZENTARIKON_FORWARDED_FUNCTIONS(X)                                                          \
    X(C_Initialize) X(C_Finalize) X(C_GetInfo) X(C_GetSlotList) X(C_GetSlotInfo) X(C_GetTokenInfo) \
    X(C_GetMechanismList) X(C_GetMechanismInfo) X(C_InitToken) X(C_InitPIN) X(C_SetPIN)            \
    X(C_OpenSession) X(C_CloseSession) X(C_CloseAllSessions) X(C_GetSessionInfo) X(C_Login)        \
    X(C_Logout) X(C_CreateObject) X(C_CopyObject) X(C_DestroyObject) X(C_GetObjectSize)            \
    X(C_GetAttributeValue) X(C_SetAttributeValue) X(C_FindObjectsInit) X(C_FindObjects)            \
    X(C_FindObjectsFinal) X(C_DecryptInit) X(C_Decrypt) X(C_DecryptUpdate) X(C_DecryptFinal)       \
    X(C_DigestInit) X(C_Digest) X(C_DigestUpdate) X(C_DigestFinal) X(C_SignInit) X(C_Sign)         \
    X(C_SignUpdate) X(C_SignFinal) X(C_VerifyInit) X(C_Verify) X(C_GenerateKey)                    \
    X(C_GenerateKeyPair) X(C_UnwrapKey) X(C_ResetToken) X(C_UnlockPIN)

ZENTARIKON_FORWARDED_FUNCTIONS(ZENTARIKON_FORWARDING)
#undef ZENTARIKON_FORWARDING

}  // namespace zentarikon::ck
