// The main window's set of enabled actions. It lives in the card layer because tearing a connection
// down (DisconnectToken) says which actions follow from its result.
#pragma once

namespace pelorin::cryptoki {

// Buttons of the main window whose enabled state follows the card connection.
enum ButtonSetMember : unsigned {
    bsReaderSelect = 1u << 0,
    bsReaderDisconnect = 1u << 1,
    bsPinEntry = 1u << 2,
    bsLogOut = 1u << 3,
    bsSignVerify = 1u << 4,
    bsExit = 1u << 5,
};
using ButtonSet = unsigned;

}  // namespace pelorin::cryptoki
