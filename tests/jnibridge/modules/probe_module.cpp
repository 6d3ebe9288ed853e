// A minimal PKCS #11 module for checking what the bridge hands over: every value it can see comes
// back in the return code or an output, so a Java test learns exactly what arrived.
//
//  C_CloseSession(h)      returns h itself: any CK_RV on demand, including 0x80000000.
//  C_ResetToken(slot)     returns slot itself.
//  C_CloseAllSessions(n)  returns how many times the module has been called through the n-th of the
//                         45 functions the bridge forwards, in the bridge's order (C_Initialize is 0,
//                         C_UnlockPIN 44); CKR_SLOT_ID_INVALID past the end. It counts nothing itself.
//  C_GetSlotList          two slots, kHighSlot (top bit of the low 32 set) and 7; with tokenPresent
//                         only kHighSlot. A null list asks for the count; a short list gets
//                         CKR_BUFFER_TOO_SMALL and the count.
//  C_GetSlotInfo(slot)    CKR_OK only for kHighSlot exactly (a sign-extended slot ID is invalid);
//                         fills slotDescription with "probe slot" and flags with CKF_TOKEN_PRESENT.
//  C_OpenSession          CKR_ARGUMENTS_BAD when a notification callback arrives or pApplication
//                         does not hold "app"; otherwise the session kHighSession.
//  C_FindObjects          fills every one of ulMaxObjectCount handles with 0xF0000000 + i.
//  C_UnlockPIN            CKR_OK when it receives (kHighSession, "old", 3, "new!", 4),
//                         CKR_ARGUMENTS_BAD otherwise.
//  C_ResetToken(slot)     with slot 0x5EE00000 + n: stays n milliseconds inside the module, then
//                         writes the module's own data and returns slot, so a caller on another
//                         thread can try to release the module under a running call.
//  C_Initialize           calls CreateMutex when the arguments carry one, as a module that is
//                         given locking functions does.
//  every other function that takes a pointer
//                         reads every byte it was promised of its inputs (lengths, counts, whole
//                         structures and templates, and what their pValue and pParameter point to
//                         for as many bytes as they say), writes every byte it was promised of its
//                         outputs (C_GetAttributeValue fills every non-null pValue for its whole
//                         ulValueLen with 0xA5 and answers a null one with the length 771, a
//                         certificate's), and answers CKR_OK; a missing in/out length is
//                         CKR_ARGUMENTS_BAD. A caller that promises more than it holds therefore has
//                         memory past its arrays or blocks read or overwritten, which the JVM's
//                         checked array copies, the neighbouring blocks and the sanitizers report.
#define PKCS11_DECLARE_PROTOTYPES
#include <pkcs11/cryptoki.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#define PROBE_EXPORT __attribute__((visibility("default")))

namespace {
constexpr CK_SLOT_ID kHighSlot = 0x9A123456UL;
constexpr CK_SESSION_HANDLE kHighSession = 0xFEDCBA98UL;
constexpr CK_SLOT_ID kSlowSlots = 0x5EE00000UL;
constexpr CK_ULONG kCertificateLength = 771;

// The bridge's 45 forwarded functions in its order, which the Java test's list repeats.
enum Forwarded : std::size_t {
    kInitialize, kFinalize, kGetInfo, kGetSlotList, kGetSlotInfo, kGetTokenInfo, kGetMechanismList,
    kGetMechanismInfo, kInitToken, kInitPIN, kSetPIN, kOpenSession, kCloseSession, kCloseAllSessions,
    kGetSessionInfo, kLogin, kLogout, kCreateObject, kCopyObject, kDestroyObject, kGetObjectSize,
    kGetAttributeValue, kSetAttributeValue, kFindObjectsInit, kFindObjects, kFindObjectsFinal, kDecryptInit,
    kDecrypt, kDecryptUpdate, kDecryptFinal, kDigestInit, kDigest, kDigestUpdate, kDigestFinal, kSignInit,
    kSign, kSignUpdate, kSignFinal, kVerifyInit, kVerify, kGenerateKey, kGenerateKeyPair, kUnwrapKey,
    kResetToken, kUnlockPIN, kForwardedCount
};
static_assert(kForwardedCount == 45);

std::atomic<CK_ULONG> calls[kForwardedCount];

void Called(Forwarded which) { calls[which].fetch_add(1); }

// Every promised byte of an input, read; of an output, written. Null pointers are left alone.
void Read(const void* p, CK_ULONG bytes) {
    if (p == nullptr) return;
    volatile unsigned char sink = 0;
    for (CK_ULONG i = 0; i < bytes; ++i) sink = sink ^ static_cast<const unsigned char*>(p)[i];
}
void Write(void* p, CK_ULONG bytes) {
    if (p != nullptr) std::memset(p, 0xA5, bytes);
}
template <typename T>
void ReadAll(const T* p, CK_ULONG count = 1) {
    Read(p, count * sizeof(T));
}
template <typename T>
void WriteAll(T* p, CK_ULONG count = 1) {
    Write(p, count * sizeof(T));
}

// A template read as the module reads one: its entries, and every value they point to.
void ReadTemplate(const CK_ATTRIBUTE* pTemplate, CK_ULONG count) {
    ReadAll(pTemplate, count);
    if (pTemplate == nullptr) return;
    for (CK_ULONG i = 0; i < count; ++i) Read(pTemplate[i].pValue, pTemplate[i].ulValueLen);
}
void ReadMechanism(const CK_MECHANISM* pMechanism) {
    ReadAll(pMechanism);
    if (pMechanism != nullptr) Read(pMechanism->pParameter, pMechanism->ulParameterLen);
}

// Written after a slow call's wait: the module's own data, gone if the module was released meanwhile.
std::atomic<CK_ULONG> lastSlowSlot{0};

// A byte string and its length: an input of ulLen bytes is read; an output sized by an in/out length
// has the whole promised room written.
CK_RV Touch(CK_BYTE_PTR in, CK_ULONG ulLen) {
    Read(in, ulLen);
    return CKR_OK;
}
CK_RV Touch(CK_BYTE_PTR out, CK_ULONG_PTR pulLen) {
    if (pulLen == nullptr) return CKR_ARGUMENTS_BAD;
    Write(out, *pulLen);
    return CKR_OK;
}
}  // namespace

extern "C" {

PROBE_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
    Called(kCloseSession);
    return hSession;
}

PROBE_EXPORT CK_RV C_ResetToken(CK_SLOT_ID slotID) {
    Called(kResetToken);
    if ((slotID & 0xFFFF0000UL) == kSlowSlots) {
        std::this_thread::sleep_for(std::chrono::milliseconds(slotID & 0xFFFFUL));
        lastSlowSlot.store(slotID, std::memory_order_relaxed);
    }
    return slotID;
}

PROBE_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
    return slotID < kForwardedCount ? calls[slotID].load() : CKR_SLOT_ID_INVALID;
}

PROBE_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList, CK_ULONG_PTR pulCount) {
    Called(kGetSlotList);
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    const CK_SLOT_ID slots[] = {kHighSlot, 7};
    const CK_ULONG count = tokenPresent == CK_TRUE ? 1 : 2;
    if (pSlotList == nullptr) {
        *pulCount = count;
        return CKR_OK;
    }
    if (*pulCount < count) {
        *pulCount = count;
        return CKR_BUFFER_TOO_SMALL;
    }
    for (CK_ULONG i = 0; i < count; ++i) pSlotList[i] = slots[i];
    *pulCount = count;
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    Called(kGetSlotInfo);
    if (slotID != kHighSlot) return CKR_SLOT_ID_INVALID;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    std::memset(pInfo, 0, sizeof *pInfo);
    std::memset(pInfo->slotDescription, ' ', sizeof pInfo->slotDescription);
    std::memcpy(pInfo->slotDescription, "probe slot", 10);
    std::memset(pInfo->manufacturerID, ' ', sizeof pInfo->manufacturerID);
    pInfo->flags = CKF_TOKEN_PRESENT;
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication, CK_NOTIFY Notify,
                                 CK_SESSION_HANDLE_PTR phSession) {
    Called(kOpenSession);
    if (Notify != nullptr || phSession == nullptr) return CKR_ARGUMENTS_BAD;
    if (pApplication == nullptr || std::memcmp(pApplication, "app", 3) != 0) return CKR_ARGUMENTS_BAD;
    if (slotID != kHighSlot || flags != (CKF_SERIAL_SESSION | CKF_RW_SESSION)) return CKR_ARGUMENTS_BAD;
    *phSession = kHighSession;
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR phObject, CK_ULONG ulMaxObjectCount,
                                 CK_ULONG_PTR pulObjectCount) {
    Called(kFindObjects);
    if (phObject == nullptr || pulObjectCount == nullptr) return CKR_ARGUMENTS_BAD;
    for (CK_ULONG i = 0; i < ulMaxObjectCount; ++i) phObject[i] = 0xF0000000UL + i;
    *pulObjectCount = ulMaxObjectCount;
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_UnlockPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                               CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewPinLen) {
    Called(kUnlockPIN);
    const bool ok = hSession == kHighSession && ulPinLen == 3 && pPin != nullptr && std::memcmp(pPin, "old", 3) == 0 &&
                    ulNewPinLen == 4 && pNewPin != nullptr && std::memcmp(pNewPin, "new!", 4) == 0;
    return ok ? CKR_OK : CKR_ARGUMENTS_BAD;
}

// ---- Functions that only touch what they are promised -------------------------------------------

PROBE_EXPORT CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
    Called(kInitialize);
    const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs);
    ReadAll(args);
    if (args != nullptr && args->CreateMutex != nullptr) {
        CK_VOID_PTR mutex = nullptr;
        return args->CreateMutex(&mutex);
    }
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_Finalize(CK_VOID_PTR) {
    Called(kFinalize);
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
    Called(kGetInfo);
    WriteAll(pInfo);
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID, CK_TOKEN_INFO_PTR pInfo) {
    Called(kGetTokenInfo);
    WriteAll(pInfo);
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID, CK_MECHANISM_TYPE_PTR pMechanismList, CK_ULONG_PTR pulCount) {
    Called(kGetMechanismList);
    if (pulCount == nullptr) return CKR_ARGUMENTS_BAD;
    WriteAll(pMechanismList, *pulCount);
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID, CK_MECHANISM_TYPE, CK_MECHANISM_INFO_PTR pInfo) {
    Called(kGetMechanismInfo);
    WriteAll(pInfo);
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_InitToken(CK_SLOT_ID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pLabel) {
    Called(kInitToken);
    Read(pPin, ulPinLen);
    Read(pLabel, 32);
    return CKR_OK;
}


PROBE_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE, CK_SESSION_INFO_PTR pInfo) {
    Called(kGetSessionInfo);
    WriteAll(pInfo);
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_Login(CK_SESSION_HANDLE, CK_USER_TYPE, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
    Called(kLogin);
    Read(pPin, ulPinLen);
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                  CK_OBJECT_HANDLE_PTR phObject) {
    Called(kCreateObject);
    ReadTemplate(pTemplate, ulCount);
    WriteAll(phObject);
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                                CK_OBJECT_HANDLE_PTR phNewObject) {
    Called(kCopyObject);
    ReadTemplate(pTemplate, ulCount);
    WriteAll(phNewObject);
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ULONG_PTR pulSize) {
    Called(kGetObjectSize);
    WriteAll(pulSize);
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR pTemplate,
                                       CK_ULONG ulCount) {
    Called(kGetAttributeValue);
    if (pTemplate == nullptr) return CKR_OK;
    for (CK_ULONG i = 0; i < ulCount; ++i) {
        if (pTemplate[i].pValue == nullptr) {
            pTemplate[i].ulValueLen = kCertificateLength;
        } else {
            Write(pTemplate[i].pValue, pTemplate[i].ulValueLen);
        }
    }
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR pTemplate,
                                       CK_ULONG ulCount) {
    Called(kSetAttributeValue);
    ReadTemplate(pTemplate, ulCount);
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
    Called(kFindObjectsInit);
    ReadTemplate(pTemplate, ulCount);
    return CKR_OK;
}

// Functions made of a session and byte strings with their lengths: every string but the last is
// read; the last is read when its length is a CK_ULONG and written when it is an in/out CK_ULONG_PTR.
#define PROBE_ONE_STRING(name, Length)                                                     \
    PROBE_EXPORT CK_RV C_##name(CK_SESSION_HANDLE, CK_BYTE_PTR pBytes, Length length) { \
        Called(k##name);                                                                 \
        return Touch(pBytes, length);                                                    \
    }
#define PROBE_TWO_STRINGS(name, Length)                                                                  \
    PROBE_EXPORT CK_RV C_##name(CK_SESSION_HANDLE, CK_BYTE_PTR pIn, CK_ULONG ulInLen, CK_BYTE_PTR pBytes, \
                                Length length) {                                                       \
        Called(k##name);                                                                               \
        Read(pIn, ulInLen);                                                                            \
        return Touch(pBytes, length);                                                                  \
    }
// Inits read the mechanism.
#define PROBE_INIT_WITH_KEY(name)                                                                    \
    PROBE_EXPORT CK_RV C_##name(CK_SESSION_HANDLE, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE) { \
        Called(k##name);                                                                             \
        ReadMechanism(pMechanism);                                                                   \
        return CKR_OK;                                                                               \
    }

PROBE_ONE_STRING(InitPIN, CK_ULONG)
PROBE_TWO_STRINGS(SetPIN, CK_ULONG)

PROBE_INIT_WITH_KEY(DecryptInit)
PROBE_TWO_STRINGS(Decrypt, CK_ULONG_PTR)
PROBE_TWO_STRINGS(DecryptUpdate, CK_ULONG_PTR)
PROBE_ONE_STRING(DecryptFinal, CK_ULONG_PTR)

PROBE_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR pMechanism) {
    Called(kDigestInit);
    ReadMechanism(pMechanism);
    return CKR_OK;
}
PROBE_TWO_STRINGS(Digest, CK_ULONG_PTR)
PROBE_ONE_STRING(DigestUpdate, CK_ULONG)
PROBE_ONE_STRING(DigestFinal, CK_ULONG_PTR)

PROBE_INIT_WITH_KEY(SignInit)
PROBE_TWO_STRINGS(Sign, CK_ULONG_PTR)
PROBE_ONE_STRING(SignUpdate, CK_ULONG)
PROBE_ONE_STRING(SignFinal, CK_ULONG_PTR)

PROBE_INIT_WITH_KEY(VerifyInit)
PROBE_TWO_STRINGS(Verify, CK_ULONG)

PROBE_EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR pMechanism, CK_ATTRIBUTE_PTR pTemplate,
                                 CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phKey) {
    Called(kGenerateKey);
    ReadMechanism(pMechanism);
    ReadTemplate(pTemplate, ulCount);
    WriteAll(phKey);
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE, CK_MECHANISM_PTR pMechanism,
                                     CK_ATTRIBUTE_PTR pPublicKeyTemplate, CK_ULONG ulPublicKeyAttributeCount,
                                     CK_ATTRIBUTE_PTR pPrivateKeyTemplate, CK_ULONG ulPrivateKeyAttributeCount,
                                     CK_OBJECT_HANDLE_PTR phPublicKey, CK_OBJECT_HANDLE_PTR phPrivateKey) {
    Called(kGenerateKeyPair);
    ReadMechanism(pMechanism);
    ReadTemplate(pPublicKeyTemplate, ulPublicKeyAttributeCount);
    ReadTemplate(pPrivateKeyTemplate, ulPrivateKeyAttributeCount);
    WriteAll(phPublicKey);
    WriteAll(phPrivateKey);
    return CKR_OK;
}

PROBE_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE, CK_MECHANISM_PTR pMechanism, CK_OBJECT_HANDLE,
                               CK_BYTE_PTR pWrappedKey, CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                               CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
    Called(kUnwrapKey);
    ReadMechanism(pMechanism);
    Read(pWrappedKey, ulWrappedKeyLen);
    ReadTemplate(pTemplate, ulAttributeCount);
    WriteAll(phKey);
    return CKR_OK;
}

}  // extern "C"
