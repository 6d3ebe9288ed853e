#include "cryptoki/token_operation.h"

#include <algorithm>
#include <new>

#include "cryptoki/function_tables.h"
#include "platform/secure_memory.h"

namespace pelorin::cryptoki {

using MF = ModuleFunctionTable;

TokenOperation::TokenOperation(AppContext& context, CK_SESSION_HANDLE session, Kind kind, CK_OBJECT_HANDLE key,
                               const CK_BYTE* input, CK_ULONG inputLength)
    : context_(context), session_(session), kind_(kind), input_(input), inputLength_(inputLength) {
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    initResult_ = kind == Kind::Sign
                      ? CallModule(context.ModuleFunctionTable, &MF::C_SignInit, session, &mechanism, key)
                      : CallModule(context.ModuleFunctionTable, &MF::C_DecryptInit, session, &mechanism, key);
    active_ = initResult_ == CKR_OK;
}

TokenOperation::~TokenOperation() {
    if (active_) end();
}

CK_RV TokenOperation::run(CK_BYTE_PTR output, CK_ULONG& length) {
    return run(const_cast<CK_BYTE_PTR>(input_), inputLength_, output, length);
}

CK_RV TokenOperation::run(CK_BYTE_PTR input, CK_ULONG inputLength, CK_BYTE_PTR output, CK_ULONG& length) {
    if (!active_) return CKR_OPERATION_NOT_INITIALIZED;
    const CK_RV rv = kind_ == Kind::Sign
                         ? CallModule(context_.ModuleFunctionTable, &MF::C_Sign, session_, input, inputLength, output,
                                      &length)
                         : CallModule(context_.ModuleFunctionTable, &MF::C_Decrypt, session_, input, inputLength,
                                      output, &length);
    const bool lengthQuery = output == nullptr && rv == CKR_OK;
    if (lengthQuery) announced_ = length;
    active_ = lengthQuery || rv == CKR_BUFFER_TOO_SMALL;
    return rv;
}

void TokenOperation::end() {
    // Completing needs room for what the module announced (the real length when no query was made);
    // the result is a signature or key nobody asked for, so it is wiped at once.
    const CK_ULONG wanted = std::max<CK_ULONG>(announced_, 1);
    if (wanted <= kMaxScratchLength) {
        try {
            platform::SecretBuffer scratch(wanted);
            CK_ULONG length = wanted;
            run(scratch.data(), length);
        } catch (const std::bad_alloc&) {
        }
        // A module that still says the buffer is too small, after announcing this length, gets the
        // session closed below.
        if (!active_) return;
    }
    active_ = false;
    CallModule(context_.ModuleFunctionTable, &MF::C_CloseSession, session_);
    shell::CardSession& card = context_.CardSession;
    if (card.sessionHandle == session_) {
        // The program's session is gone with it; the windows see a card that needs connecting again.
        card.sessionHandle = 0;
        card.connected = false;
        card.loggedIn = false;
    }
}

}  // namespace pelorin::cryptoki
