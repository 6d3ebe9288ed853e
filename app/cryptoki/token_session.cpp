#include "cryptoki/token_session.h"

#include <utility>

#include "cryptoki/function_tables.h"

namespace pelorin::cryptoki {

TokenSession::TokenSession(TokenSession&& other) noexcept
    : table_(std::exchange(other.table_, nullptr)), handle_(std::exchange(other.handle_, 0)) {}

TokenSession& TokenSession::operator=(TokenSession&& other) noexcept {
    if (this != &other) {
        close();
        table_ = std::exchange(other.table_, nullptr);
        handle_ = std::exchange(other.handle_, 0);
    }
    return *this;
}

CK_RV TokenSession::open(const AppContext& context, CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application,
                         CK_NOTIFY notify) {
    close();
    CK_SESSION_HANDLE handle = 0;
    const CK_RV rv = CallModule(context.ModuleFunctionTable, &ModuleFunctionTable::C_OpenSession, slot, flags,
                                application, notify, &handle);
    if (rv != CKR_OK) return rv;
    table_ = &context.ModuleFunctionTable;
    handle_ = handle;
    return CKR_OK;
}

CK_RV TokenSession::close() {
    if (table_ == nullptr) return CKR_OK;
    const CK_RV rv = CallModule(*table_, &ModuleFunctionTable::C_CloseSession, handle_);
    table_ = nullptr;
    handle_ = 0;
    return rv;
}

CK_SESSION_HANDLE TokenSession::release() {
    table_ = nullptr;
    return std::exchange(handle_, 0);
}

}  // namespace pelorin::cryptoki
