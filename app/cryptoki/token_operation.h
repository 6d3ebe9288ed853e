// A signing or decryption on a session, owned from its successful C_SignInit / C_DecryptInit until
// the call that ends it.
//
// The standard ends such an operation with any result of C_Sign / C_Decrypt except two: a successful
// length query (output NULL) and CKR_BUFFER_TOO_SMALL. A caller that stops between a length query and
// the real call (a length it refuses, a buffer it cannot get) leaves the operation active, and the next
// C_SignInit / C_DecryptInit on that session fails with CKR_OPERATION_ACTIVE: the user could not sign
// again without reconnecting. The owner ends what the caller left: it completes the operation into a
// scratch buffer of the announced length, wiped and thrown away, and when the module announces more
// than any RSA key could need, it closes the session instead, the only end the standard offers then.
//
// A key that needs the PIN for every use (CKA_ALWAYS_AUTHENTICATE true, as the signature key of a PIV
// card) is refused unless its operation is followed by a log-in for that use alone
// (CKU_CONTEXT_SPECIFIC). When the context has a contextPin, the owner asks it before the operation
// starts (a cancelled question leaves nothing to end) and logs in right after the init. Such a log-in
// covers one card operation, and some modules (OpenSC) decrypt on the card to answer a length query:
// so the owner answers length queries of these operations itself, with the modulus length, which
// holds any output of the key. Keys without the attribute, and every key when the context has no
// contextPin, need none of this: their operations go to the module as they are.
#pragma once

#include <string>

#include <pkcs11/cryptoki.h>

#include "cryptoki/app_context.h"

namespace pelorin::cryptoki {

class TokenOperation {
public:
    enum class Kind { Sign, Decrypt };

    // Largest output the owner completes into a scratch buffer: far beyond any RSA key, small enough
    // to allocate. A module announcing more than this has its session closed.
    static constexpr CK_ULONG kMaxScratchLength = 1u << 20;

    // Starts the operation with the key; active() tells whether the module accepted it. input stays
    // the caller's and must outlive the owner: ending the operation may need to feed it again. For a
    // key that needs the PIN for every use, initResult() also tells how the log-in for this use went:
    // CKR_FUNCTION_CANCELED when the question was cancelled (nothing started), or the refusal of
    // C_Login (the operation then ended).
    TokenOperation(AppContext& context, CK_SESSION_HANDLE session, Kind kind, CK_OBJECT_HANDLE key,
                   const CK_BYTE* input, CK_ULONG inputLength);
    ~TokenOperation();
    TokenOperation(const TokenOperation&) = delete;
    TokenOperation& operator=(const TokenOperation&) = delete;

    // The result of C_SignInit / C_DecryptInit, or of the log-in for this use around it.
    CK_RV initResult() const { return initResult_; }
    bool active() const { return active_; }

    // C_Sign / C_Decrypt over the input given at the start; output NULL asks for the length. Keeps
    // track of whether the result ended the operation.
    CK_RV run(CK_BYTE_PTR output, CK_ULONG& length);
    // The same with another input (decryption in place hands the output buffer as input).
    CK_RV run(CK_BYTE_PTR input, CK_ULONG inputLength, CK_BYTE_PTR output, CK_ULONG& length);

private:
    void end();
    bool needsPinForEveryUse(CK_OBJECT_HANDLE key) const;
    std::string tokenLabel() const;

    AppContext& context_;
    CK_SESSION_HANDLE session_;
    Kind kind_;
    const CK_BYTE* input_;
    CK_ULONG inputLength_;
    CK_RV initResult_ = CKR_OK;
    bool active_ = false;
    CK_ULONG announced_ = 0;  // the length the last successful query gave
    // Logged in for this use alone: the key's modulus length, the answer to length queries.
    CK_ULONG outputLength_ = 0;
};

}  // namespace pelorin::cryptoki
