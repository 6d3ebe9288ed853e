// A session the program opens on a slot, closed when its owner goes: a dialog's watching session, a
// check that needs a session of its own. The card session's own session is the main window's and
// goes with C_Finalize at the context's end; hand a session over to it with release().
#pragma once

#include <pkcs11/cryptoki.h>

#include "cryptoki/app_context.h"

namespace pelorin::cryptoki {

class TokenSession {
public:
    TokenSession() = default;
    ~TokenSession() { close(); }
    TokenSession(TokenSession&& other) noexcept;
    TokenSession& operator=(TokenSession&& other) noexcept;
    TokenSession(const TokenSession&) = delete;
    TokenSession& operator=(const TokenSession&) = delete;

    // C_OpenSession on the context's module; a session held before is closed first. The session is
    // closed through the same table, so a module unloaded in the meantime (its entries emptied) is
    // never called.
    CK_RV open(const AppContext& context, CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application = nullptr,
               CK_NOTIFY notify = nullptr);
    // C_CloseSession, when a session is held.
    CK_RV close();
    // Gives the session up without closing it (to the card session, say).
    CK_SESSION_HANDLE release();

    CK_SESSION_HANDLE handle() const { return handle_; }
    bool isOpen() const { return table_ != nullptr; }

private:
    const ModuleFunctionTable* table_ = nullptr;  // the context's; null: no session held
    CK_SESSION_HANDLE handle_ = 0;
};

}  // namespace pelorin::cryptoki
