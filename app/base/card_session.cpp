/*
 * Copies a module's slot list into the fixed-capacity record and maps token flags to a PIN state,
 * with Locked taking precedence over FinalTry.
 */
#include "base/card_session.h"

#include <algorithm>

namespace pelorin::shell {

void CardSession::setSlots(const CK_SLOT_ID* list, CK_ULONG count) {
    slots.fill(0);
    // A null list yields zero slots, and fill(0) first clears any entries left from an earlier
    // list.
    slotCount = list ? std::min(count, kSlotCapacity) : 0;
    std::copy(list, list + slotCount, slots.begin());
}

PinStatus PinStatusOf(CK_FLAGS tokenFlags) {
    if (tokenFlags & (CKF_USER_PIN_LOCKED | CKF_SO_PIN_LOCKED)) return PinStatus::Locked;
    if (tokenFlags & (CKF_USER_PIN_FINAL_TRY | CKF_SO_PIN_FINAL_TRY)) return PinStatus::FinalTry;
    return PinStatus::Normal;
}

}  // namespace pelorin::shell
