// Module behaviour that no real module shows on demand, played by functions put straight into the
// bound table: signature and attribute lengths that do not fit, and what the program does then.
#include <gtest/gtest.h>

#include <cstring>

#include "card_test_support.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/token_objects.h"

namespace pc = pelorin::cryptoki;

namespace {

// What the played module reports and how often it was asked.
struct Script {
    CK_ULONG reportedLength = 0;  // from a length query (null output)
    CK_ULONG writtenLength = 0;   // claimed by the second call
    CK_RV lengthQueryResult = CKR_OK;
    int outputCalls = 0;
    CK_BYTE lastData[64] = {};
    CK_ULONG lastDataLength = 0;
    // The signing operation as the standard keeps it: active from C_SignInit until a C_Sign that is
    // neither a successful length query nor answered CKR_BUFFER_TOO_SMALL, or until the session closes.
    bool signingActive = false;
    int sessionsClosed = 0;
};
Script script;

CK_RV FindInit(CK_SESSION_HANDLE, CK_ATTRIBUTE_PTR, CK_ULONG) { return CKR_OK; }
CK_RV Find(CK_SESSION_HANDLE, CK_OBJECT_HANDLE_PTR handles, CK_ULONG, CK_ULONG_PTR count) {
    handles[0] = 7;
    *count = 1;
    return CKR_OK;
}
CK_RV FindFinal(CK_SESSION_HANDLE) { return CKR_OK; }
CK_RV SignInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
    if (script.signingActive) return CKR_OPERATION_ACTIVE;
    if (mechanism->mechanism != CKM_RSA_PKCS || key != 7) return CKR_MECHANISM_INVALID;
    script.signingActive = true;
    return CKR_OK;
}
CK_RV Sign(CK_SESSION_HANDLE, CK_BYTE_PTR data, CK_ULONG dataLength, CK_BYTE_PTR signature, CK_ULONG_PTR length) {
    if (!script.signingActive) return CKR_OPERATION_NOT_INITIALIZED;
    std::memcpy(script.lastData, data, std::min<CK_ULONG>(dataLength, sizeof script.lastData));
    script.lastDataLength = dataLength;
    if (signature == nullptr) {
        *length = script.reportedLength;
        return CKR_OK;
    }
    ++script.outputCalls;
    if (*length < script.reportedLength) return CKR_BUFFER_TOO_SMALL;
    std::memset(signature, 0xA5, script.reportedLength);
    *length = script.writtenLength;
    script.signingActive = false;
    return CKR_OK;
}
CK_RV CloseSession(CK_SESSION_HANDLE) {
    ++script.sessionsClosed;
    script.signingActive = false;
    return CKR_OK;
}
CK_RV GetAttribute(CK_SESSION_HANDLE, CK_OBJECT_HANDLE, CK_ATTRIBUTE_PTR attribute, CK_ULONG) {
    if (attribute->pValue == nullptr) {
        attribute->ulValueLen = script.reportedLength;
        return script.lengthQueryResult;
    }
    ++script.outputCalls;
    if (attribute->ulValueLen < script.reportedLength) return CKR_BUFFER_TOO_SMALL;
    std::memset(attribute->pValue, 0x30, script.reportedLength);
    attribute->ulValueLen = script.writtenLength;
    return CKR_OK;
}

class ModuleQuirks : public testing::Test {
protected:
    void SetUp() override {
        script = {};
        pc::ModuleFunctionTable& table = context.ModuleFunctionTable;
        table.C_FindObjectsInit = FindInit;
        table.C_FindObjects = Find;
        table.C_FindObjectsFinal = FindFinal;
        table.C_SignInit = SignInit;
        table.C_Sign = Sign;
        table.C_CloseSession = CloseSession;
        table.C_GetAttributeValue = GetAttribute;
    }
    pelorin::AppContext context;
    cardtest::RecordedMessages messages{context};
    const std::uint8_t digest[20] = {0xA9, 0x99, 0x3E, 0x36, 0x47, 0x06, 0x81, 0x6A, 0xBA, 0x3E,
                                     0x25, 0x71, 0x78, 0x50, 0xC2, 0x6C, 0x9C, 0xD0, 0xD8, 0x9D};
};

struct SignatureCase {
    const char* name;
    CK_ULONG reported;
    CK_ULONG written;
    bool signs;
    int outputCalls;
};

class SignatureLength : public ModuleQuirks, public testing::WithParamInterface<SignatureCase> {};

// The buffer is as long as the token says, up to 512 bytes; nothing beyond it is ever written. A refused
// length still ends the signing: it is completed into a scratch buffer of the announced length (the one
// call with an output there), so the session can sign again; nothing is taken from that call.
TEST_P(SignatureLength, SizedFromTheFirstCall) {
    script.reportedLength = GetParam().reported;
    script.writtenLength = GetParam().written;
    std::vector<std::uint8_t> signature;
    EXPECT_EQ(pc::SignDigestInfo(context, 1, digest, signature), GetParam().signs);
    EXPECT_EQ(script.outputCalls, GetParam().outputCalls);
    EXPECT_EQ(signature.size(), GetParam().signs ? GetParam().written : 0u);
    EXPECT_FALSE(script.signingActive);
    EXPECT_EQ(script.sessionsClosed, 0);
    EXPECT_TRUE(messages.all().empty());

    // And it can: the same session signs next time the token gives a usable length.
    script.reportedLength = script.writtenLength = 256;
    EXPECT_TRUE(pc::SignDigestInfo(context, 1, digest, signature));
    EXPECT_EQ(signature.size(), 256u);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, SignatureLength,
    testing::Values(SignatureCase{"Key1024", 128, 128, true, 1}, SignatureCase{"Key2048", 256, 256, true, 1},
                    SignatureCase{"Key4096", 512, 512, true, 1}, SignatureCase{"Above4096", 513, 513, false, 1},
                    SignatureCase{"Zero", 0, 0, false, 1},
                    SignatureCase{"ClaimsMoreThanItWasGiven", 256, 300, false, 1},
                    SignatureCase{"ShorterSecondTime", 256, 255, true, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// A length no scratch buffer should be made for: the session is closed, the only end the standard
// leaves, and the card session no longer counts it as open.
TEST_F(ModuleQuirks, AnAbsurdLengthClosesTheSession) {
    script.reportedLength = script.writtenLength = CK_ULONG(1) << 40;
    context.card.useSession(0, 1);
    context.card.setLoggedIn(true);
    ASSERT_TRUE(context.CardSession.connected && context.CardSession.loggedIn);
    std::vector<std::uint8_t> signature;
    EXPECT_FALSE(pc::SignDigestInfo(context, 1, digest, signature));
    EXPECT_EQ(script.outputCalls, 0);
    EXPECT_EQ(script.sessionsClosed, 1);
    EXPECT_FALSE(script.signingActive);
    EXPECT_EQ(context.CardSession.sessionHandle, 0u);
    EXPECT_FALSE(context.CardSession.connected || context.CardSession.loggedIn);
}

TEST_F(ModuleQuirks, TheTokenSignsTheSha1DigestInfo) {
    script.reportedLength = script.writtenLength = 256;
    std::vector<std::uint8_t> signature;
    ASSERT_TRUE(pc::SignDigestInfo(context, 1, digest, signature));
    // RFC 8017, section 9.2, note 1: the DER prefix of a SHA-1 DigestInfo, then the digest.
    EXPECT_EQ(testsupport::toHex(script.lastData, script.lastDataLength),
              "3021300906052B0E03021A05000414A9993E364706816ABA3E25717850C26C9CD0D89D");
}

struct AttributeCase {
    const char* name;
    CK_RV lengthQuery;
    CK_ULONG reported;
    CK_ULONG written;
    bool reads;
    int outputCalls;
};

class CertificateLength : public ModuleQuirks, public testing::WithParamInterface<AttributeCase> {};

// A failed or unusable length query is not followed by a read into a buffer sized from it.
TEST_P(CertificateLength, ReadOnlyWithAKnownLength) {
    script.lengthQueryResult = GetParam().lengthQuery;
    script.reportedLength = GetParam().reported;
    script.writtenLength = GetParam().written;
    std::vector<std::uint8_t> der;
    EXPECT_EQ(pc::ReadCertificateValue(context, 1, der), GetParam().reads);
    EXPECT_EQ(script.outputCalls, GetParam().outputCalls);
    EXPECT_EQ(der.size(), GetParam().reads ? GetParam().written : 0u);
    EXPECT_TRUE(messages.all().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, CertificateLength,
    testing::Values(AttributeCase{"Normal", CKR_OK, 900, 900, true, 1},
                    AttributeCase{"QueryFails", CKR_ATTRIBUTE_SENSITIVE, CK_UNAVAILABLE_INFORMATION, 0, false, 0},
                    AttributeCase{"Unavailable", CKR_OK, CK_UNAVAILABLE_INFORMATION, 0, false, 0},
                    AttributeCase{"Huge", CKR_OK, 0x40000000, 0, false, 0},
                    AttributeCase{"ClaimsMoreThanItWasGiven", CKR_OK, 900, 2000, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
