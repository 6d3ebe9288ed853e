// A minimal PKCS #11 module for checking what the bridge hands over: every value it can see comes
// back in the return code or an output, so a Java test learns exactly what arrived.
//
//  C_CloseSession(h)      returns h itself: any CK_RV on demand, including 0x80000000.
//  C_ResetToken(slot)     returns slot itself.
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
#define PKCS11_DECLARE_PROTOTYPES
#include <pkcs11/cryptoki.h>

#include <cstring>

namespace {
constexpr CK_SLOT_ID kHighSlot = 0x9A123456UL;
constexpr CK_SESSION_HANDLE kHighSession = 0xFEDCBA98UL;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) { return hSession; }

__attribute__((visibility("default"))) CK_RV C_ResetToken(CK_SLOT_ID slotID) { return slotID; }

__attribute__((visibility("default"))) CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList,
                                                           CK_ULONG_PTR pulCount) {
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

__attribute__((visibility("default"))) CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
    if (slotID != kHighSlot) return CKR_SLOT_ID_INVALID;
    if (pInfo == nullptr) return CKR_ARGUMENTS_BAD;
    std::memset(pInfo, 0, sizeof *pInfo);
    std::memset(pInfo->slotDescription, ' ', sizeof pInfo->slotDescription);
    std::memcpy(pInfo->slotDescription, "probe slot", 10);
    std::memset(pInfo->manufacturerID, ' ', sizeof pInfo->manufacturerID);
    pInfo->flags = CKF_TOKEN_PRESENT;
    return CKR_OK;
}

__attribute__((visibility("default"))) CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                                                           CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession) {
    if (Notify != nullptr || phSession == nullptr) return CKR_ARGUMENTS_BAD;
    if (pApplication == nullptr || std::memcmp(pApplication, "app", 3) != 0) return CKR_ARGUMENTS_BAD;
    if (slotID != kHighSlot || flags != (CKF_SERIAL_SESSION | CKF_RW_SESSION)) return CKR_ARGUMENTS_BAD;
    *phSession = kHighSession;
    return CKR_OK;
}

__attribute__((visibility("default"))) CK_RV C_FindObjects(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR phObject,
                                                           CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
    if (phObject == nullptr || pulObjectCount == nullptr) return CKR_ARGUMENTS_BAD;
    for (CK_ULONG i = 0; i < ulMaxObjectCount; ++i) phObject[i] = 0xF0000000UL + i;
    *pulObjectCount = ulMaxObjectCount;
    return CKR_OK;
}

__attribute__((visibility("default"))) CK_RV C_UnlockPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin,
                                                         CK_ULONG ulPinLen, CK_UTF8CHAR_PTR pNewPin,
                                                         CK_ULONG ulNewPinLen) {
    const bool ok = hSession == kHighSession && ulPinLen == 3 && pPin != nullptr && std::memcmp(pPin, "old", 3) == 0 &&
                    ulNewPinLen == 4 && pNewPin != nullptr && std::memcmp(pNewPin, "new!", 4) == 0;
    return ok ? CKR_OK : CKR_ARGUMENTS_BAD;
}

}  // extern "C"
