// The card-session record and the PIN state read from token flags.
#include "base/card_session.h"

#include <gtest/gtest.h>

using namespace pelorin::shell;

namespace {

TEST(PinStatus, FollowsTheTokenFlags) {
    struct Case {
        CK_FLAGS flags;
        PinStatus expected;
    };
    const Case cases[] = {
        {0, PinStatus::Normal},
        {CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_USER_PIN_COUNT_LOW, PinStatus::Normal},
        {CKF_USER_PIN_FINAL_TRY, PinStatus::FinalTry},
        {CKF_SO_PIN_FINAL_TRY, PinStatus::FinalTry},
        {CKF_USER_PIN_LOCKED, PinStatus::Locked},
        {CKF_SO_PIN_LOCKED, PinStatus::Locked},
        // Locked wins over a final try.
        {CKF_USER_PIN_FINAL_TRY | CKF_SO_PIN_LOCKED, PinStatus::Locked},
        {CKF_SO_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED, PinStatus::Locked},
    };
    // A failing case prints its flags in hex, so the output shows which flag combination broke.
    for (const Case& c : cases) EXPECT_EQ(PinStatusOf(c.flags), c.expected) << std::hex << c.flags;
}

TEST(CardSession, StartsZeroAndKeepsAtMostTenSlots) {
    CardSession session;
    EXPECT_EQ(session.moduleHandle.get(), nullptr);
    EXPECT_EQ(session.slotCount, 0u);
    EXPECT_EQ(session.sessionHandle, 0u);
    // A fresh session holds no module, no session handle, no slots, and every flag false.
    EXPECT_FALSE(session.connected || session.loggedIn || session.cryptokiReady || session.pinDialogActive);

    // SoftHSM2's slot IDs are large; they must survive unchanged.
    CK_SLOT_ID many[12];
    // Twelve IDs against a capacity of ten: setSlots keeps the first ten, so slots[9] is
    // 0x9A123456 + 9 = 0x9A12345F.
    for (CK_ULONG i = 0; i < 12; ++i) many[i] = 0x9A123456UL + i;
    session.setSlots(many, 12);
    EXPECT_EQ(session.slotCount, CardSession::kSlotCapacity);
    EXPECT_EQ(session.slots[9], 0x9A123456UL + 9);

    session.setSlots(many, 2);
    EXPECT_EQ(session.slotCount, 2u);
    EXPECT_EQ(session.slots[1], 0x9A123457UL);
    // Two slots after ten clear the rest: slots[2], which held 0x9A123458, now reads 0.
    EXPECT_EQ(session.slots[2], 0u);

    // A null array leaves no slots, whatever count is passed.
    session.setSlots(nullptr, 5);
    EXPECT_EQ(session.slotCount, 0u);
}

}  // namespace
