#include "cryptoki/token_operation.h"

#include <algorithm>
#include <new>

#include "cryptoki/card.h"
#include "cryptoki/function_tables.h"
#include "platform/secure_memory.h"

namespace pelorin::cryptoki {

using MF = ModuleFunctionTable;

TokenOperation::TokenOperation(AppContext& context, CK_SESSION_HANDLE session, Kind kind, CK_OBJECT_HANDLE key,
                               const CK_BYTE* input, CK_ULONG inputLength)
    : context_(context), session_(session), kind_(kind), input_(input), inputLength_(inputLength) {
    // The PIN for a key that needs it for every use is asked first: a cancelled question leaves no
    // operation behind that would have to be ended.
    std::string pin;
    const bool logInForThisUse = context.contextPin && needsPinForEveryUse(key);
    if (logInForThisUse && !context.contextPin(tokenLabel(), pin)) {
        platform::SecureWipe(pin);
        initResult_ = CKR_FUNCTION_CANCELED;
        return;
    }
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    initResult_ = kind == Kind::Sign
                      ? context.card.call(&MF::C_SignInit, session, &mechanism, key)
                      : context.card.call(&MF::C_DecryptInit, session, &mechanism, key);
    active_ = initResult_ == CKR_OK;
    if (active_ && logInForThisUse) {
        CK_ATTRIBUTE modulus{CKA_MODULUS, nullptr, 0};
        if (context.card.call(&MF::C_GetAttributeValue, session, key, &modulus, CK_ULONG(1)) ==
                CKR_OK &&
            modulus.ulValueLen != CK_UNAVAILABLE_INFORMATION && modulus.ulValueLen <= kMaxScratchLength)
            outputLength_ = modulus.ulValueLen;
        const CK_RV rv = context.card.login(PinSource::ContextSpecific, pin, session);
        if (rv != CKR_OK) {
            // Refused: the operation is ended, which the card refuses too without the log-in.
            initResult_ = rv;
            CK_ULONG length = 0;
            run(nullptr, length);
            end();
        }
    }
    platform::SecureWipe(pin);
}

bool TokenOperation::needsPinForEveryUse(CK_OBJECT_HANDLE key) const {
    // A module that does not know the attribute answers CKR_ATTRIBUTE_TYPE_INVALID: its keys need
    // nothing more.
    CK_BBOOL always = CK_FALSE;
    CK_ATTRIBUTE attribute{CKA_ALWAYS_AUTHENTICATE, &always, sizeof always};
    return context_.card.call(&MF::C_GetAttributeValue, session_, key, &attribute,
                      CK_ULONG(1)) == CKR_OK &&
           attribute.ulValueLen == sizeof always && always == CK_TRUE;
}

std::string TokenOperation::tokenLabel() const {
    CK_SESSION_INFO session{};
    CK_TOKEN_INFO token{};
    if (context_.card.call(&MF::C_GetSessionInfo, session_, &session) != CKR_OK ||
        context_.card.call(&MF::C_GetTokenInfo, session.slotID, &token) != CKR_OK)
        return {};
    std::string label(reinterpret_cast<const char*>(token.label), sizeof token.label);
    label.erase(label.find_last_not_of(' ') + 1);
    return label;
}

TokenOperation::~TokenOperation() {
    if (active_) end();
}

CK_RV TokenOperation::run(CK_BYTE_PTR output, CK_ULONG& length) {
    return run(const_cast<CK_BYTE_PTR>(input_), inputLength_, output, length);
}

CK_RV TokenOperation::run(CK_BYTE_PTR input, CK_ULONG inputLength, CK_BYTE_PTR output, CK_ULONG& length) {
    if (!active_) return CKR_OPERATION_NOT_INITIALIZED;
    if (output == nullptr && outputLength_ != 0) {
        // The log-in for this use is kept for the real call.
        length = announced_ = outputLength_;
        return CKR_OK;
    }
    const CK_RV rv = kind_ == Kind::Sign
                         ? context_.card.call(&MF::C_Sign, session_, input, inputLength, output,
                                      &length)
                         : context_.card.call(&MF::C_Decrypt, session_, input, inputLength,
                                      output, &length);
    const bool lengthQuery = output == nullptr && rv == CKR_OK;
    if (lengthQuery) announced_ = length;
    // OpenSC keeps the operation after CKR_USER_NOT_LOGGED_IN, for a log-in for this use to follow;
    // the owner then ends it like any other (a module that did end it answers the next call with
    // CKR_OPERATION_NOT_INITIALIZED, which ends it here too).
    active_ = lengthQuery || rv == CKR_BUFFER_TOO_SMALL || rv == CKR_USER_NOT_LOGGED_IN;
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
    // When it is the program's session, the windows then see a card that needs connecting again.
    context_.card.closeSession(session_);
}

}  // namespace pelorin::cryptoki
