// The record of card state, and the PIN state read from a token's flags. The application context holds
// the program's one record; a test makes its own with a fresh context.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <pkcs11/cryptoki.h>

#include "platform/library_loader.h"

namespace pelorin::shell {

struct CardSession {
    static constexpr CK_ULONG kSlotCapacity = 10;

    platform::Library moduleHandle;                  // the loaded PKCS #11 module, released with the record
    std::string moduleFileName;                      // its file name, without folder
    bool cryptokiReady = false;                      // C_Initialize has succeeded
    bool moduleLocking = false;                      // ... with CKF_OS_LOCKING_OK: other threads may call
    std::array<CK_SLOT_ID, kSlotCapacity> slots{};   // the module's slots, in its order
    CK_ULONG slotCount = 0;                          // valid entries of slots, never above 10
    std::vector<std::string> readerNames;            // one description per entry of slots
    int readerIndex = 0;                             // active or chosen reader; -1: none
    CK_SLOT_ID slotId = 0;                           // slot of the active reader
    std::string readerName;                          // description of the active reader
    CK_SESSION_HANDLE sessionHandle = 0;             // the open session; 0: none
    bool connected = false;                          // a session is open on the active reader
    bool loggedIn = false;                           // the session is in a user state
    bool tokenPresentAtStart = false;
    bool pinDialogActive = false;                    // token events go to the start-up PIN dialog
    std::string programDir;                          // the program's folder, ending in "/"

    // Takes at most kSlotCapacity slots of a list; the rest are dropped.
    void setSlots(const CK_SLOT_ID* list, CK_ULONG count);
};

enum class PinStatus { Normal, FinalTry, Locked };

// Locked when the user or SO PIN is locked; otherwise FinalTry when either is on its final try.
PinStatus PinStatusOf(CK_FLAGS tokenFlags);

}  // namespace pelorin::shell
