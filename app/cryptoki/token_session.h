// A session the program opens on a slot, closed when its owner goes: the card's own session (which
// the card gives up without closing when C_Finalize or a token event has ended it), a check that
// needs a session of its own. Hand a session over to someone else with release().
#pragma once

#include <pkcs11/cryptoki.h>

namespace pelorin {
class AppContext;
}

namespace pelorin::cryptoki {

class Card;

class TokenSession {
public:
    TokenSession() = default;
    ~TokenSession() { close(); }
    TokenSession(TokenSession&& other) noexcept;
    TokenSession& operator=(TokenSession&& other) noexcept;
    TokenSession(const TokenSession&) = delete;
    TokenSession& operator=(const TokenSession&) = delete;

    // C_OpenSession through the card; a session held before is closed first. The session is closed
    // through the same card, whose table is emptied when its module is unloaded, so a module unloaded
    // in the meantime is never called.
    CK_RV open(const Card& card, CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application = nullptr,
               CK_NOTIFY notify = nullptr);
    // The same on the context's card.
    CK_RV open(const AppContext& context, CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application = nullptr,
               CK_NOTIFY notify = nullptr);
    // Takes a session opened elsewhere, to be closed through the card (one held before is closed first).
    void adopt(const Card& card, CK_SESSION_HANDLE handle);
    // C_CloseSession, when a session is held.
    CK_RV close();
    // Gives the session up without closing it.
    CK_SESSION_HANDLE release();

    CK_SESSION_HANDLE handle() const { return handle_; }
    bool isOpen() const { return card_ != nullptr; }

private:
    const Card* card_ = nullptr;  // null: no session held
    CK_SESSION_HANDLE handle_ = 0;
};

}  // namespace pelorin::cryptoki
