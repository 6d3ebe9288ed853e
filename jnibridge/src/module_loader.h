// The PKCS #11 module the bridge forwards to, and its table of entry points.
//
// The table holds 69 entries in a fixed binding order: the 67 standard functions from C_Initialize to
// C_CancelFunction (C_WaitForSlotEvent is not bound), then the card maker's C_ResetToken and
// C_UnlockPIN. An entry the module does not export stays empty.
#pragma once

#include <pkcs11/cryptoki.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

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

// Keeps a module in place while calls into it run. Every forwarded call holds it shared (a
// ModuleCall) from reading its table entry until the module has returned; a load holds it
// exclusively (lock / unlock), so the previous module is released only once no call is left inside
// it, and no call starts meanwhile.
//
// Calls are many and cheap, loads rare: a call only counts itself in and out of one of 64 counters,
// each on its own cache line, picked by where the calling thread's stack lies, so threads calling
// at once seldom share a word. A load closes the gate, waits until every counter is back at zero,
// and opens it again; calls that find the gate closed step back and wait, so a stream of calls on
// other threads cannot keep a load out for ever. Calls never nest (a forwarded call makes no other).
class ModuleLock {
public:
    constexpr ModuleLock() noexcept = default;
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;

    // Exclusive, for loading: waits for the calls in progress, keeps new ones out.
    void lock() noexcept;
    void unlock() noexcept;

private:
    friend class ModuleCall;
    static constexpr std::size_t kCounters = 64;
    struct alignas(64) PaddedCounter {
        std::atomic<long> value{0};
    };

    // Counts a call in once the gate is open; returns the counter to count it out of.
    std::atomic<long>* Enter() noexcept {
        char here;
        const auto stack = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&here));
        // Threads' stacks lie at least 64 KiB apart; Fibonacci hashing of that part of the address
        // spreads them over the counters (the top 6 bits: one of 64).
        static_assert(kCounters == 64);
        std::atomic<long>* count = &counters_[((stack >> 16) * 0x9E3779B97F4A7C15ULL) >> 58].value;
        for (;;) {
            // Sequentially consistent on both sides: either this call sees the gate closed, or the
            // load sees this call counted, never neither.
            count->fetch_add(1);
            if (!closed_.load()) return count;
            count->fetch_sub(1, std::memory_order_release);
            closed_.wait(true);
        }
    }

    PaddedCounter counters_[kCounters];
    std::atomic<bool> closed_{false};
    std::mutex loading_;  // one load at a time
};

// One call into the module: holds the module lock shared for as long as it lives.
class ModuleCall {
public:
    explicit ModuleCall(ModuleLock& lock) noexcept : lock_(lock), count_(lock.Enter()) {}
    ~ModuleCall() {
        // A load waiting for this counter sleeps on it: the call that empties it wakes it. Both
        // steps sequentially consistent, so either this call sees the gate closed or the load sees
        // the counter at zero before it sleeps.
        if (count_->fetch_sub(1) == 1 && lock_.closed_.load()) count_->notify_all();
    }
    ModuleCall(const ModuleCall&) = delete;
    ModuleCall& operator=(const ModuleCall&) = delete;

private:
    ModuleLock& lock_;
    std::atomic<long>* count_;
};

// Constant-initialised: no code of the bridge's runs when the library is loaded.
inline constinit ModuleLock theModuleLock;
inline ModuleLock& TheModuleLock() noexcept { return theModuleLock; }

// Releases the module loaded before (if any), loads the module at path and binds the 69 names.
// Returns 1 when the module was loaded, 0 otherwise; after a failure the table is empty, so nothing
// of a released module can be called. Takes the module lock exclusively, waiting for the calls in
// progress to return.
int LoadCryptokiModule(const char* path) noexcept;

// The same for a caller that already holds the module lock exclusively.
int LoadCryptokiModuleHeld(const char* path) noexcept;

}  // namespace zentarikon
