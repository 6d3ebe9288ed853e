// The PKCS #11 module the bridge forwards to, and its table of entry points.
//
// The table holds 69 entries in a fixed binding order: the 67 standard functions from C_Initialize to
// C_CancelFunction (C_WaitForSlotEvent is not bound), then the card maker's C_ResetToken and
// C_UnlockPIN. An entry the module does not export stays empty.
#pragma once

#include <pkcs11/cryptoki.h>

#include <cstddef>

#if defined(__GLIBC__)
#include <pthread.h>
#else
#include <shared_mutex>
#endif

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

// Keeps a module in place while calls into it run. Every forwarded call holds it shared from
// reading its table entry until the module has returned; a load holds it exclusively, so the
// previous module is released only once no call is left inside it, and no call starts meanwhile.
//
// A waiting load goes before new calls: Java threads calling in a loop would otherwise keep a
// reader-first lock shared for ever. Readers never nest (a forwarded call makes no other), which
// is what a writer-first lock asks of them.
class ModuleLock {
public:
    ModuleLock() noexcept = default;
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
#if defined(__GLIBC__)
    void lock() noexcept { ::pthread_rwlock_wrlock(&lock_); }
    void unlock() noexcept { ::pthread_rwlock_unlock(&lock_); }
    void lock_shared() noexcept { ::pthread_rwlock_rdlock(&lock_); }
    void unlock_shared() noexcept { ::pthread_rwlock_unlock(&lock_); }

private:
    // Constant-initialised: no code of the bridge's runs when the library is loaded.
    pthread_rwlock_t lock_ = PTHREAD_RWLOCK_WRITER_NONRECURSIVE_INITIALIZER_NP;
#else
    void lock() { lock_.lock(); }
    void unlock() { lock_.unlock(); }
    void lock_shared() { lock_.lock_shared(); }
    void unlock_shared() { lock_.unlock_shared(); }

private:
    std::shared_mutex lock_;
#endif
};

ModuleLock& TheModuleLock() noexcept;

// Releases the module loaded before (if any), loads the module at path and binds the 69 names.
// Returns 1 when the module was loaded, 0 otherwise; after a failure the table is empty, so nothing
// of a released module can be called. Takes the module lock exclusively, waiting for the calls in
// progress to return.
int LoadCryptokiModule(const char* path) noexcept;

// The same for a caller that already holds the module lock exclusively.
int LoadCryptokiModuleHeld(const char* path) noexcept;

}  // namespace zentarikon
