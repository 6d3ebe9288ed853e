/*
 * Ties a session handle to the card it was opened through and closes it through that card; a null
 * card means none is held, and open, adopt and move assignment first close any held session.
 */
#include "cryptoki/token_session.h"

#include <utility>

#include "cryptoki/app_context.h"
#include "cryptoki/card.h"

namespace pelorin::cryptoki {

// The source is left with a null card, so its destructor closes nothing.
TokenSession::TokenSession(TokenSession&& other) noexcept
    : card_(std::exchange(other.card_, nullptr)), handle_(std::exchange(other.handle_, 0)) {}

TokenSession& TokenSession::operator=(TokenSession&& other) noexcept {
    // Without this check close() would end the very session being kept.
    if (this != &other) {
        close();
        card_ = std::exchange(other.card_, nullptr);
        handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
}

CK_RV TokenSession::open(const Card& card, CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application,
                         CK_NOTIFY notify) {
    close();
    CK_SESSION_HANDLE handle = 0;
    const CK_RV rv = card.call(&ModuleFunctionTable::C_OpenSession, slot, flags, application, notify, &handle);
    if (rv != CKR_OK) return rv;
    card_ = &card;
    handle_ = handle;
    return CKR_OK;
}

CK_RV TokenSession::open(const AppContext& context, CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application,
                         CK_NOTIFY notify) {
    return open(context.card, slot, flags, application, notify);
}

void TokenSession::adopt(const Card& card, CK_SESSION_HANDLE handle) {
    close();
    card_ = &card;
    handle_ = handle;
}

CK_RV TokenSession::close() {
    if (card_ == nullptr) return CKR_OK;
    const CK_RV rv = card_->call(&ModuleFunctionTable::C_CloseSession, handle_);
    // Cleared even when C_CloseSession fails, so a later close or the destructor never calls it
    // again for this handle.
    card_ = nullptr;
    handle_ = 0;
    return rv;
}

CK_SESSION_HANDLE TokenSession::release() {
    card_ = nullptr;
    return std::exchange(handle_, 0);
}

}  // namespace pelorin::cryptoki
