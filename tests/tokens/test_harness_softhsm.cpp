// SoftHSM2, a real third-party module, driven end to end through our declarations: the fixture's
// token (SOFTHSM2_CONF from CTest) for reading and signing, tokens of their own for the rest.
#include <gtest/gtest.h>

#include <cstdlib>

#include "pkcs11_module.h"
#include "token_session.h"

namespace {

using namespace tokentests;
using testsupport::Pkcs11Module;

class SoftHsmHarness : public ::testing::Test {
protected:
    // Each of the three skips comes before anything is loaded. A machine without SoftHSM2, without
    // the test PKI or without the token fixture that CTest provides therefore reports these tests
    // as skipped rather than failed.
    void SetUp() override {
        if (!std::filesystem::exists(testsupport::softHsmModule())) GTEST_SKIP() << "SoftHSM2 is not installed";
        if (!std::filesystem::exists(testsupport::testPkiDir() / "pki.done")) GTEST_SKIP() << "no test PKI";
        const char* conf = std::getenv("SOFTHSM2_CONF");
        // SoftHSM2 reads SOFTHSM2_CONF itself when C_Initialize runs, so this variable must
        // already name the fixture's configuration before the call below.
        if (conf == nullptr || !std::filesystem::exists(conf)) GTEST_SKIP() << "no SoftHSM2 token fixture";
        module_ = std::make_unique<Pkcs11Module>(testsupport::softHsmModule());
        ASSERT_TRUE(module_->loaded()) << module_->error();
        f_ = module_->functions();
        ASSERT_NE(f_, nullptr);
        ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
        // On success findSlotByLabel writes the slot into slot_. Every later session and
        // C_CloseAllSessions call in the tests uses that slot.
        ASSERT_TRUE(testsupport::findSlotByLabel(f_, "Pelorin Test Card", slot_));
    }
    void TearDown() override {
        // f_ is set only once SetUp has got past functions(), so a skipped SetUp finalises
        // nothing. C_Finalize also drops any session that a test left open.
        if (f_ != nullptr) {
            EXPECT_EQ(f_->C_Finalize(nullptr), CKR_OK);
        }
    }
    // Opens a read-write serial session and logs in as the user with PIN 1234. The helper returns
    // a value, so it uses EXPECT rather than ASSERT: a failure is recorded and the handle is
    // returned anyway, possibly still CK_INVALID_HANDLE.
    CK_SESSION_HANDLE openLoggedIn() {
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        EXPECT_EQ(f_->C_OpenSession(slot_, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session), CKR_OK);
        // The PIN has no terminating zero, so sizeof pin is 4 and exactly those four bytes reach
        // C_Login.
        CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
        EXPECT_EQ(f_->C_Login(session, CKU_USER, pin, sizeof pin), CKR_OK);
        return session;
    }

    std::unique_ptr<Pkcs11Module> module_;
    CK_FUNCTION_LIST_PTR f_ = nullptr;
    CK_SLOT_ID slot_ = 0;
};

TEST_F(SoftHsmHarness, ListsTheInitialisedTokenAndTheSpareSlot) {
    CK_ULONG count = 0;
    ASSERT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    // Two slots: the initialised token and the spare slot that the test name speaks of.
    EXPECT_EQ(count, 2u);
    CK_SLOT_INFO slotInfo;
    ASSERT_EQ(f_->C_GetSlotInfo(slot_, &slotInfo), CKR_OK);
    EXPECT_TRUE(slotInfo.flags & CKF_TOKEN_PRESENT);
    // The expected text is shorter than the 32-byte field, so this comparison depends on fieldText
    // dropping the blank padding.
    EXPECT_EQ(testsupport::fieldText(slotInfo.manufacturerID, 32), "SoftHSM project");

    CK_TOKEN_INFO info;
    ASSERT_EQ(f_->C_GetTokenInfo(slot_, &info), CKR_OK);
    EXPECT_EQ(testsupport::fieldText(info.label, 32), "Pelorin Test Card");
    EXPECT_EQ(testsupport::fieldText(info.manufacturerID, 32), "SoftHSM project");
    // Sixteen characters after fieldText means the serial number fills the whole field and has no
    // padding.
    EXPECT_EQ(testsupport::fieldText(info.serialNumber, 16).size(), 16u);
    // SoftHSM2's documented PIN limits: these land in the right fields only with the right layout.
    EXPECT_EQ(info.ulMinPinLen, 4u);
    EXPECT_EQ(info.ulMaxPinLen, 255u);
    const CK_FLAGS expected = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED | CKF_LOGIN_REQUIRED;
    // The mask checks only that these three flags are set; any other flag the module reports is
    // allowed.
    EXPECT_EQ(info.flags & expected, expected);
    EXPECT_FALSE(info.flags & (CKF_USER_PIN_LOCKED | CKF_USER_PIN_FINAL_TRY));
}

TEST_F(SoftHsmHarness, SignsASha1DigestInfoThatOpensslVerifies) {
    const CK_SESSION_HANDLE session = openLoggedIn();
    CK_SESSION_INFO info;
    ASSERT_EQ(f_->C_GetSessionInfo(session, &info), CKR_OK);
    // The session was opened with CKF_RW_SESSION, so a user login gives the read-write state.
    // Compare the read-only state expected for the own-token test below.
    EXPECT_EQ(info.state, CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(info.slotID, slot_);
    signAndVerifyWithFirstIdentity(f_, session, "user");
    EXPECT_EQ(f_->C_Logout(session), CKR_OK);
    // Closing every session of the slot leaves it as it was before the test; TearDown then
    // finalises.
    EXPECT_EQ(f_->C_CloseAllSessions(slot_), CKR_OK);
}

TEST_F(SoftHsmHarness, FindsObjectsByIdAndLabel) {
    const CK_SESSION_HANDLE session = openLoggedIn();
    CK_BYTE id[] = {0x01};
    char label[] = "user";
    CK_OBJECT_CLASS certClass = CKO_CERTIFICATE;
    std::vector<CK_OBJECT_HANDLE> found;
    ASSERT_EQ(findObjects(f_, session, {{CKA_ID, id, sizeof id}}, found), CKR_OK);
    EXPECT_EQ(found.size(), 3u);  // private key, public key, certificate
    // The label length is given as 4 rather than sizeof label, which would be 5 and would carry
    // the array's terminating zero into the value, so it would not match.
    ASSERT_EQ(findObjects(f_, session, {{CKA_LABEL, label, 4}, {CKA_CLASS, &certClass, sizeof certClass}}, found),
              CKR_OK);
    EXPECT_EQ(found.size(), 1u);
    CK_BYTE otherId[] = {0x02};
    ASSERT_EQ(findObjects(f_, session, {{CKA_ID, otherId, sizeof otherId}}, found), CKR_OK);
    // found held one handle from the previous search, so an empty result also shows that
    // findObjects replaces the vector's contents instead of appending.
    EXPECT_TRUE(found.empty());
    EXPECT_EQ(f_->C_CloseAllSessions(slot_), CKR_OK);
}

TEST_F(SoftHsmHarness, UnwrapsAKeyThatOpensslEncryptedInPlace) {
    testsupport::TempDir dir;
    const testsupport::Bytes desKey = testsupport::fromHex("0123456789ABCDEFFEDCBA987654321089ABCDEF01234567");
    testsupport::writeFile(dir / "key", desKey);
    testsupport::runOrFail("openssl pkeyutl -encrypt -pubin -inkey " +
                           testsupport::shellQuote((testsupport::testPkiDir() / "user.pub.pem").string()) +
                           " -pkeyopt rsa_padding_mode:pkcs1 -in " + testsupport::shellQuote((dir / "key").string()) +
                           " -out " + testsupport::shellQuote((dir / "wrapped").string()));
    testsupport::Bytes buffer = testsupport::readFile(dir / "wrapped");
    // 256 bytes is the size of the modulus of the user's 2048-bit key; an RSA ciphertext always
    // has the modulus length.
    ASSERT_EQ(buffer.size(), 256u);

    const CK_SESSION_HANDLE session = openLoggedIn();
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    std::vector<CK_OBJECT_HANDLE> keys;
    ASSERT_EQ(findObjects(f_, session, {{CKA_CLASS, &keyClass, sizeof keyClass}}, keys), CKR_OK);
    ASSERT_EQ(keys.size(), 1u);
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f_->C_DecryptInit(session, &mechanism, keys[0]), CKR_OK);
    CK_ULONG length = buffer.size();
    // The input and output are the same buffer, so the decryption works in place. length starts at
    // the buffer's 256 bytes and comes back as the 24 bytes of the key.
    ASSERT_EQ(f_->C_Decrypt(session, buffer.data(), buffer.size(), buffer.data(), &length), CKR_OK);
    buffer.resize(length);
    EXPECT_EQ(buffer, desKey);
    EXPECT_EQ(f_->C_CloseAllSessions(slot_), CKR_OK);
}

// A token of the test's own, so that a refused PIN leaves the shared fixture as it was.
TEST(SoftHsmOwnToken, RefusesAWrongPinAndAcceptsTheRightOne) {
    if (!std::filesystem::exists(testsupport::softHsmModule())) GTEST_SKIP() << "SoftHSM2 is not installed";
    testsupport::TempDir dir;
    // Makes a separate token in the temporary directory with its own label, PIN and identity. It
    // returns the path of the configuration, or an empty string when the script could not make the
    // token.
    const auto conf = testsupport::makeSoftHsmToken(dir.path(), "Another Card", "9876", "user2");
    if (conf.empty()) GTEST_SKIP() << "softhsm_token.sh could not make a token (tools or PKI missing)";
    const char* before = std::getenv("SOFTHSM2_CONF");
    // An empty saved value stands for "was not set", so the variable is unset again afterwards
    // rather than set to an empty string.
    const std::string saved = before != nullptr ? before : "";
    setenv("SOFTHSM2_CONF", conf.c_str(), 1);
    {
        // The inner scope ends the module object's life before SOFTHSM2_CONF is restored.
        Pkcs11Module module(testsupport::softHsmModule());
        ASSERT_TRUE(module.loaded());
        CK_FUNCTION_LIST_PTR f = module.functions();
        ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
        CK_SLOT_ID slot = 0;
        ASSERT_TRUE(testsupport::findSlotByLabel(f, "Another Card", slot));
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        // Opened without CKF_RW_SESSION, so after the login the session is in the read-only user
        // state checked below.
        ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_OK);
        CK_UTF8CHAR wrong[] = {'1', '2', '3', '4'}, right[] = {'9', '8', '7', '6'};
        EXPECT_EQ(f->C_Login(session, CKU_USER, wrong, sizeof wrong), CKR_PIN_INCORRECT);
        // The right PIN is still accepted after one refused attempt, so a single wrong try does
        // not lock the new token.
        EXPECT_EQ(f->C_Login(session, CKU_USER, right, sizeof right), CKR_OK);
        CK_SESSION_INFO info;
        ASSERT_EQ(f->C_GetSessionInfo(session, &info), CKR_OK);
        EXPECT_EQ(info.state, CKS_RO_USER_FUNCTIONS);
        signAndVerifyWithFirstIdentity(f, session, "user2");
        // Finalised here because this test has no fixture TearDown to do it.
        EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    }
    if (saved.empty())
        unsetenv("SOFTHSM2_CONF");
    else
        setenv("SOFTHSM2_CONF", saved.c_str(), 1);
}

}  // namespace
