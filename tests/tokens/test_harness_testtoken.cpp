// Our test token module driven end to end through our declarations (bound by name with dlsym, as
// the program binds a module), and each of its controls shown to do what tests will rely on.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "pkcs11_module.h"
#include "testtoken_control.h"
#include "token_session.h"

namespace {

using namespace tokentests;
using testsupport::Pkcs11Module;

// The ID also appears in the configuration's section header and in every control command through
// std::to_string, so the module's parsers have to keep the full value as well.
constexpr CK_SLOT_ID kCardSlot = 0x9A123456;  // beyond 31 bits: must survive every hand-over
constexpr CK_SLOT_ID kEmptySlot = 2;
constexpr CK_SLOT_ID kStrangeSlot = 3;
// Exactly fills the 64-byte slotDescription, so no blank padding is left for fieldText to trim.
const std::string kLongDescription(64, 'D');  // 64 characters, no trailing blank

// Order matters in SetUp: the control entry points are fetched first, then "reset" clears whatever
// earlier commands left behind, then the default configuration is loaded, and only then is
// C_Initialize called. "reset" also drops the configuration, so C_Initialize must come after
// "config".
class TestTokenHarness : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::filesystem::exists(testsupport::testPkiDir() / "pki.done")) GTEST_SKIP() << "no test PKI";
        module_ = std::make_unique<Pkcs11Module>(testsupport::testTokenModule().string());
        ASSERT_TRUE(module_->loaded()) << module_->error();
        // boundByName returns the list by value. list_ keeps that copy for the fixture's lifetime
        // so that f_ can point at it.
        list_ = module_->boundByName();
        f_ = &list_;
        control_ = module_->fn<TestToken_Control_Fn>("TestToken_Control");
        count_ = module_->fn<TestToken_CallCount_Fn>("TestToken_CallCount");
        lastError_ = module_->fn<TestToken_LastError_Fn>("TestToken_LastError");
        ASSERT_NE(control_, nullptr);
        ASSERT_EQ(control_("reset"), 0);
        writeConfig(defaultConfig());
        ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK) << lastError_();
    }
    void TearDown() override {
        if (control_ != nullptr) {
            // "join" waits for any event thread started by a "remove ... thread" or "insert ...
            // thread" command. This keeps a callback from running into a test's Seen object once
            // that object is gone, and it must come before "reset".
            control_("join");
            control_("reset");
        }
    }

    // Three slots: the card slot holds a token with a user PIN and a certificate, private key and
    // public key, each with ID 01 and label "user"; slot 2 has no token; slot 3 has an
    // unrecognised token. Object lines take the form "path | id | label".
    std::string defaultConfig() const {
        const auto pki = testsupport::testPkiDir();
        return "# the card owner's reader\n"
               "[slot " + std::to_string(kCardSlot) + "]\n"
               "description = Pelorin Reader A\n"
               "manufacturer = Pelorin Readers\n"
               "label = Ivana Horvat\n"
               "serial = 4711000000000042\n"
               "token_manufacturer = Card Maker d.o.o.\n"
               "max_pin_len = 8\n"
               "user_pin = 1234\n"
               "certificate = " + (pki / "user.crt.der").string() + " | 01 | user\n"
               "private_key = " + (pki / "user.rsa.txt").string() + " | 01 | user\n"
               "public_key = " + (pki / "user.rsa.txt").string() + " | 01 | user\n"
               "[slot 2]\n"
               "description = Pelorin Reader B\n"
               "token = absent\n"
               "[slot 3]\n"
               "description = " + kLongDescription + "\n"
               "token = unrecognized\n";
    }
    void writeConfig(const std::string& text) {
        testsupport::writeFile(dir_ / "token.conf", text);
        // The configuration is loaded from dir_, and relative object paths are looked up beside
        // it, as ObjectFilesAreFoundBesideTheConfiguration shows.
        ASSERT_EQ(control_(("config " + (dir_ / "token.conf").string()).c_str()), 0) << lastError_();
    }
    // The notify callback and application pointer are passed straight to C_OpenSession. A failed
    // open is recorded, and CK_INVALID_HANDLE is returned.
    CK_SESSION_HANDLE open(CK_SLOT_ID slot = kCardSlot, CK_NOTIFY notify = nullptr, void* application = nullptr) {
        CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
        EXPECT_EQ(f_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, application, notify, &session), CKR_OK);
        return session;
    }
    CK_RV login(CK_SESSION_HANDLE session, const std::string& pin) {
        // The PIN is sent without a terminator and with length pin.size(). For example,
        // "123456789" gives 9 bytes, one more than max_pin_len 8, so that case expects
        // CKR_PIN_LEN_RANGE.
        testsupport::Bytes bytes(pin.begin(), pin.end());
        return f_->C_Login(session, CKU_USER, bytes.data(), bytes.size());
    }
    CK_STATE stateOf(CK_SESSION_HANDLE session) {
        CK_SESSION_INFO info{};
        EXPECT_EQ(f_->C_GetSessionInfo(session, &info), CKR_OK);
        return info.state;
    }
    CK_FLAGS tokenFlags(CK_SLOT_ID slot = kCardSlot) {
        CK_TOKEN_INFO info{};
        EXPECT_EQ(f_->C_GetTokenInfo(slot, &info), CKR_OK);
        return info.flags;
    }
    int control(const std::string& command) { return control_(command.c_str()); }
    CK_OBJECT_HANDLE privateKey(CK_SESSION_HANDLE session) {
        CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
        std::vector<CK_OBJECT_HANDLE> keys;
        EXPECT_EQ(findObjects(f_, session, {{CKA_CLASS, &keyClass, sizeof keyClass}}, keys), CKR_OK);
        EXPECT_EQ(keys.size(), 1u);
        // Gives CK_INVALID_HANDLE when no key was found, so the callers' next module call fails
        // instead of reading past the vector.
        return keys.empty() ? CK_INVALID_HANDLE : keys[0];
    }
    // The secret encrypted by openssl for the card's key, with block type 2 padding.
    testsupport::Bytes wrappedForCard(const testsupport::Bytes& secret) {
        testsupport::TempDir work;
        testsupport::writeFile(work / "key", secret);
        // Block type 2 padding is random, so each call returns different bytes. Every result still
        // decrypts to the same secret.
        testsupport::runOrFail("openssl pkeyutl -encrypt -pubin -inkey " +
                               testsupport::shellQuote((testsupport::testPkiDir() / "user.pub.pem").string()) +
                               " -pkeyopt rsa_padding_mode:pkcs1" +
                               " -in " + testsupport::shellQuote((work / "key").string()) +
                               " -out " + testsupport::shellQuote((work / "wrapped").string()));
        return testsupport::readFile(work / "wrapped");
    }

    // Holds token.conf, and relative object paths in the configuration are resolved against this
    // directory.
    testsupport::TempDir dir_;
    std::unique_ptr<Pkcs11Module> module_;
    CK_FUNCTION_LIST list_{};
    CK_FUNCTION_LIST_PTR f_ = nullptr;
    TestToken_Control_Fn control_ = nullptr;
    TestToken_CallCount_Fn count_ = nullptr;
    TestToken_LastError_Fn lastError_ = nullptr;
};

TEST_F(TestTokenHarness, ListsSlotsWithDescriptionsAndTokenStates) {
    CK_ULONG count = 0;
    ASSERT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    ASSERT_EQ(count, 3u);
    std::vector<CK_SLOT_ID> slots(count);
    // A second call with a buffer of the reported size fills it. The slots come back in the order
    // the configuration lists them.
    ASSERT_EQ(f_->C_GetSlotList(CK_FALSE, slots.data(), &count), CKR_OK);
    EXPECT_EQ(slots, (std::vector<CK_SLOT_ID>{kCardSlot, kEmptySlot, kStrangeSlot}));
    count = 1;
    // A count of 1 is too small for three slots: the call refuses and writes the needed count, 3,
    // back into count.
    EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, slots.data(), &count), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    ASSERT_EQ(f_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    EXPECT_EQ(count, 2u);  // the unrecognised token is there, just not usable

    struct Case {
        CK_SLOT_ID slot;
        std::string description;
        CK_RV tokenInfo;
        bool present;
    };
    for (const Case& c : {Case{kCardSlot, "Pelorin Reader A", CKR_OK, true},
                          Case{kEmptySlot, "Pelorin Reader B", CKR_TOKEN_NOT_PRESENT, false},
                          Case{kStrangeSlot, kLongDescription, CKR_TOKEN_NOT_RECOGNIZED, true}}) {
        SCOPED_TRACE(c.description);
        CK_SLOT_INFO slotInfo;
        ASSERT_EQ(f_->C_GetSlotInfo(c.slot, &slotInfo), CKR_OK);
        EXPECT_EQ(testsupport::fieldText(slotInfo.slotDescription, 64), c.description);
        EXPECT_EQ((slotInfo.flags & CKF_TOKEN_PRESENT) != 0, c.present);
        CK_TOKEN_INFO tokenInfo;
        // The slot flags of slot 3 say a token is present, yet its token information is refused as
        // not recognised, while slot 2 reports that no token is present.
        EXPECT_EQ(f_->C_GetTokenInfo(c.slot, &tokenInfo), c.tokenInfo);
    }
    // Slot 99 is not configured. The invalid slot is reported even though the info pointer is
    // null.
    EXPECT_EQ(f_->C_GetSlotInfo(99, nullptr), CKR_SLOT_ID_INVALID);

    CK_TOKEN_INFO info;
    ASSERT_EQ(f_->C_GetTokenInfo(kCardSlot, &info), CKR_OK);
    EXPECT_EQ(testsupport::fieldText(info.label, 32), "Ivana Horvat");
    EXPECT_EQ(testsupport::fieldText(info.serialNumber, 16), "4711000000000042");
    EXPECT_EQ(testsupport::fieldText(info.manufacturerID, 32), "Card Maker d.o.o.");
    EXPECT_EQ(info.ulMaxPinLen, 8u);
    // The configuration has no flags line for this slot, and the card then reports exactly these
    // three flags.
    EXPECT_EQ(info.flags, CKF_LOGIN_REQUIRED | CKF_USER_PIN_INITIALIZED | CKF_TOKEN_INITIALIZED);
}

TEST_F(TestTokenHarness, SignsASha1DigestInfoThatOpensslVerifies) {
    const CK_SESSION_HANDLE session = open();
    EXPECT_EQ(stateOf(session), CKS_RW_PUBLIC_SESSION);
    ASSERT_EQ(login(session, "1234"), CKR_OK);
    EXPECT_EQ(stateOf(session), CKS_RW_USER_FUNCTIONS);
    signAndVerifyWithFirstIdentity(f_, session, "user");
    EXPECT_EQ(f_->C_Logout(session), CKR_OK);
    // After the first logout no user is logged in, so a second logout is refused.
    EXPECT_EQ(f_->C_Logout(session), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(TestTokenHarness, SignsWithA1024BitKeyInto128Bytes) {
    const auto pki = testsupport::testPkiDir();
    // These commands turn the empty slot 2 into a token holding the 1024-bit identity under ID 02.
    // Slot 2 has no user_pin line, yet the login below with 1234 is expected to succeed.
    ASSERT_EQ(control("set 2 token = present"), 0);
    ASSERT_EQ(control("set 2 certificate = " + (pki / "user1024.crt.der").string() + " | 02 | small"), 0);
    ASSERT_EQ(control("set 2 private_key = " + (pki / "user1024.rsa.txt").string() + " | 02 | small"), 0);
    const CK_SESSION_HANDLE session = open(kEmptySlot);
    ASSERT_EQ(login(session, "1234"), CKR_OK);
    signAndVerifyWithFirstIdentity(f_, session, "user1024");

    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    std::vector<CK_OBJECT_HANDLE> keys;
    ASSERT_EQ(findObjects(f_, session, {{CKA_CLASS, &keyClass, sizeof keyClass}}, keys), CKR_OK);
    ASSERT_EQ(keys.size(), 1u);
    testsupport::Bytes signature;
    // 35 bytes is the length of a SHA-1 DigestInfo.
    ASSERT_EQ(signRsaPkcs(f_, session, keys[0], testsupport::Bytes(35, 0x5A), signature), CKR_OK);
    // 128 bytes is k for this 1024-bit key, so the data limit k - 11 is 117 bytes; the call that
    // follows sends 118, one byte over.
    EXPECT_EQ(signature.size(), 128u);
    // More than the block can hold (k - 11 bytes) is refused, not cut.
    EXPECT_EQ(signRsaPkcs(f_, session, keys[0], testsupport::Bytes(118, 0x5A), signature), CKR_DATA_LEN_RANGE);
}

TEST_F(TestTokenHarness, PrivateObjectsAppearOnlyAfterLogin) {
    const CK_SESSION_HANDLE session = open();
    CK_BYTE id[] = {0x01};
    std::vector<CK_OBJECT_HANDLE> found;
    ASSERT_EQ(findObjects(f_, session, {{CKA_ID, id, sizeof id}}, found), CKR_OK);
    // Before login only the public objects with ID 01 are visible.
    EXPECT_EQ(found.size(), 2u);  // certificate and public key
    ASSERT_EQ(login(session, "1234"), CKR_OK);
    ASSERT_EQ(findObjects(f_, session, {{CKA_ID, id, sizeof id}}, found), CKR_OK);
    EXPECT_EQ(found.size(), 3u);
    ASSERT_EQ(findObjects(f_, session, {}, found), CKR_OK);  // empty template: every object
    EXPECT_EQ(found.size(), 3u);
    // The optional last argument caps how many handles are fetched: 2 of the 3 objects.
    ASSERT_EQ(findObjects(f_, session, {}, found, 2), CKR_OK);  // never more than asked for
    EXPECT_EQ(found.size(), 2u);
    char label[] = "user";
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    ASSERT_EQ(findObjects(f_, session, {{CKA_LABEL, label, 4}, {CKA_CLASS, &keyClass, sizeof keyClass}}, found),
              CKR_OK);
    ASSERT_EQ(found.size(), 1u);
    // A 4-byte class value does not match the 8-byte CK_ULONG of this platform.
    uint32_t narrowClass = CKO_PRIVATE_KEY;
    // A four-byte value never equals the stored eight-byte class, so the search succeeds but finds
    // nothing.
    ASSERT_EQ(findObjects(f_, session, {{CKA_CLASS, &narrowClass, sizeof narrowClass}}, found), CKR_OK);
    EXPECT_TRUE(found.empty());
    // A second search cannot start while one runs.
    ASSERT_EQ(f_->C_FindObjectsInit(session, nullptr, 0), CKR_OK);
    EXPECT_EQ(f_->C_FindObjectsInit(session, nullptr, 0), CKR_OPERATION_ACTIVE);
    // Ends the search begun above, so the session is left with no active operation.
    EXPECT_EQ(f_->C_FindObjectsFinal(session), CKR_OK);
}

TEST_F(TestTokenHarness, AttributeReadsFollowTheStandardsLengthRules) {
    const CK_SESSION_HANDLE session = open();
    ASSERT_EQ(login(session, "1234"), CKR_OK);
    CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
    std::vector<CK_OBJECT_HANDLE> keys;
    ASSERT_EQ(findObjects(f_, session, {{CKA_CLASS, &keyClass, sizeof keyClass}}, keys), CKR_OK);
    ASSERT_EQ(keys.size(), 1u);

    CK_BYTE small[10];
    CK_ATTRIBUTE query{CKA_MODULUS, nullptr, 0};
    // A null pValue asks only for the length: 256 bytes, the modulus of the 2048-bit card key.
    ASSERT_EQ(f_->C_GetAttributeValue(session, keys[0], &query, 1), CKR_OK);
    EXPECT_EQ(query.ulValueLen, 256u);
    CK_ATTRIBUTE tooSmall{CKA_MODULUS, small, sizeof small};
    // A buffer that is too small is not partly filled: the length comes back as
    // CK_UNAVAILABLE_INFORMATION.
    EXPECT_EQ(f_->C_GetAttributeValue(session, keys[0], &tooSmall, 1), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(tooSmall.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    CK_ATTRIBUTE secret{CKA_PRIVATE_EXPONENT, nullptr, 0};
    EXPECT_EQ(f_->C_GetAttributeValue(session, keys[0], &secret, 1), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(secret.ulValueLen, CK_UNAVAILABLE_INFORMATION);
    CK_ATTRIBUTE missing{CKA_VALUE, nullptr, 0};
    // CKA_VALUE is not an attribute of this RSA private key.
    EXPECT_EQ(f_->C_GetAttributeValue(session, keys[0], &missing, 1), CKR_ATTRIBUTE_TYPE_INVALID);
    // 0x7777 was never handed out as an object handle.
    EXPECT_EQ(f_->C_GetAttributeValue(session, 0x7777, &query, 1), CKR_OBJECT_HANDLE_INVALID);

    // Several entries at once: each is answered, and the code tells of the trouble.
    testsupport::Bytes exponent(16);
    CK_ATTRIBUTE several[] = {{CKA_PUBLIC_EXPONENT, exponent.data(), exponent.size()},
                              {CKA_PRIME_1, nullptr, 0},
                              {CKA_MODULUS, nullptr, 0}};
    // A single return code covers all three entries, yet each entry is still answered: the
    // exponent's 3 bytes 010001 are written into the 16-byte buffer, PRIME_1 is marked
    // unavailable, and the modulus gets its 256-byte length.
    EXPECT_EQ(f_->C_GetAttributeValue(session, keys[0], several, 3), CKR_ATTRIBUTE_SENSITIVE);
    EXPECT_EQ(several[0].ulValueLen, 3u);
    EXPECT_EQ(testsupport::toHex(exponent.data(), 3), "010001");
    EXPECT_EQ(several[1].ulValueLen, CK_UNAVAILABLE_INFORMATION);
    EXPECT_EQ(several[2].ulValueLen, 256u);
}

TEST_F(TestTokenHarness, DecryptsInPlaceAKeyThatOpensslWrapped) {
    const testsupport::Bytes desKey = testsupport::fromHex("0123456789ABCDEFFEDCBA987654321089ABCDEF01234567");
    testsupport::Bytes buffer = wrappedForCard(desKey);

    const CK_SESSION_HANDLE session = open();
    ASSERT_EQ(login(session, "1234"), CKR_OK);
    const CK_OBJECT_HANDLE key = privateKey(session);
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f_->C_DecryptInit(session, &mechanism, key), CKR_OK);
    CK_ULONG length = 0;
    // A null output is a length query. Here it returns the real 24 bytes, and the operation stays
    // open for the next call.
    ASSERT_EQ(f_->C_Decrypt(session, buffer.data(), buffer.size(), nullptr, &length), CKR_OK);
    EXPECT_EQ(length, desKey.size());
    length = buffer.size();
    ASSERT_EQ(f_->C_Decrypt(session, buffer.data(), buffer.size(), buffer.data(), &length), CKR_OK);
    buffer.resize(length);
    EXPECT_EQ(buffer, desKey);
    // The successful decryption ended the operation, so a further call finds none.
    EXPECT_EQ(f_->C_Decrypt(session, buffer.data(), buffer.size(), nullptr, &length), CKR_OPERATION_NOT_INITIALIZED);

    // Bytes that are no type 2 block under this key are refused.
    ASSERT_EQ(f_->C_DecryptInit(session, &mechanism, key), CKR_OK);
    // Under this key, 256 bytes of 0x11 do not decrypt to a type 2 block, and the decryption is
    // refused.
    testsupport::Bytes junk(256, 0x11);
    length = junk.size();
    EXPECT_EQ(f_->C_Decrypt(session, junk.data(), junk.size(), junk.data(), &length), CKR_ENCRYPTED_DATA_INVALID);
}

// The case name gives the test its name; flags is the text of a "set ... flags =" command; login
// is the code the PIN must get.
struct PinCase {
    const char* name;
    const char* flags;
    const char* pin;
    CK_RV login;
};

// Lets gtest print a case by its name rather than dumping the structure's bytes.
void PrintTo(const PinCase& c, std::ostream* out) { *out << c.name; }

// Parameterised on the harness, so each case starts from SetUp's freshly configured card.
class TestTokenPinFlags : public TestTokenHarness, public ::testing::WithParamInterface<PinCase> {};

TEST_P(TestTokenPinFlags, TokenInfoCarriesTheFlagsAndLoginHonoursThem) {
    const PinCase& c = GetParam();
    ASSERT_EQ(control(std::string("set ") + std::to_string(kCardSlot) + " flags = " + c.flags), 0) << lastError_();
    const CK_SESSION_HANDLE session = open();
    EXPECT_EQ(login(session, c.pin), c.login);
}

const CK_FLAGS kNormal = CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;
// The flags accept names or numbers. The last row gives them as numbers and expects the user login
// to succeed.
INSTANTIATE_TEST_SUITE_P(
    Cases, TestTokenPinFlags,
    ::testing::Values(
        PinCase{"Normal", "CKF_TOKEN_INITIALIZED CKF_USER_PIN_INITIALIZED", "1234", CKR_OK},
        PinCase{"WrongPin", "CKF_TOKEN_INITIALIZED CKF_USER_PIN_INITIALIZED", "4321", CKR_PIN_INCORRECT},
        PinCase{"PinTooLong", "CKF_TOKEN_INITIALIZED CKF_USER_PIN_INITIALIZED", "123456789", CKR_PIN_LEN_RANGE},
        PinCase{"Locked", "CKF_TOKEN_INITIALIZED CKF_USER_PIN_INITIALIZED CKF_USER_PIN_LOCKED", "1234", CKR_PIN_LOCKED},
        PinCase{"FinalTry", "CKF_TOKEN_INITIALIZED CKF_USER_PIN_INITIALIZED CKF_USER_PIN_FINAL_TRY", "1234", CKR_OK},
        PinCase{"CountLow", "CKF_TOKEN_INITIALIZED CKF_USER_PIN_INITIALIZED CKF_USER_PIN_COUNT_LOW", "1234", CKR_OK},
        PinCase{"ToBeChanged", "CKF_TOKEN_INITIALIZED CKF_USER_PIN_INITIALIZED CKF_USER_PIN_TO_BE_CHANGED", "1234",
                CKR_OK},
        PinCase{"NotInitialised", "CKF_TOKEN_INITIALIZED", "1234", CKR_USER_PIN_NOT_INITIALIZED},
        PinCase{"SoLocked", "0x400 0x8 0x400000", "1234", CKR_OK}),
    [](const ::testing::TestParamInfo<PinCase>& info) { return std::string(info.param.name); });

// Flags are written here in decimal and must come back exactly as written, including flags for the
// SO PIN that the module never acts on in these tests.
TEST_F(TestTokenHarness, FlagsAreReportedAsConfigured) {
    for (const CK_FLAGS flags : {kNormal, kNormal | CKF_USER_PIN_LOCKED, kNormal | CKF_USER_PIN_FINAL_TRY,
                                 kNormal | CKF_SO_PIN_LOCKED | CKF_SO_PIN_FINAL_TRY, CK_FLAGS{CKF_TOKEN_INITIALIZED}}) {
        ASSERT_EQ(control("set " + std::to_string(kCardSlot) + " flags = " + std::to_string(flags)), 0);
        EXPECT_EQ(tokenFlags(), flags);
    }
}

TEST_F(TestTokenHarness, WrongPinsCountDownToALockedPin) {
    // With three tries the first wrong PIN sets only COUNT_LOW, the second sets FINAL_TRY, and the
    // third sets LOCKED and clears FINAL_TRY; after that even the right PIN is refused.
    ASSERT_EQ(control("set " + std::to_string(kCardSlot) + " pin_tries = 3"), 0);
    const CK_SESSION_HANDLE session = open();
    EXPECT_EQ(login(session, "0000"), CKR_PIN_INCORRECT);
    EXPECT_EQ(tokenFlags() & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED),
              CKF_USER_PIN_COUNT_LOW);
    EXPECT_EQ(login(session, "0000"), CKR_PIN_INCORRECT);
    EXPECT_TRUE(tokenFlags() & CKF_USER_PIN_FINAL_TRY);
    EXPECT_EQ(login(session, "0000"), CKR_PIN_INCORRECT);
    EXPECT_TRUE(tokenFlags() & CKF_USER_PIN_LOCKED);
    EXPECT_FALSE(tokenFlags() & CKF_USER_PIN_FINAL_TRY);
    EXPECT_EQ(login(session, "1234"), CKR_PIN_LOCKED);

    // The right PIN before the end clears the count.
    ASSERT_EQ(control("set " + std::to_string(kCardSlot) + " flags = " + std::to_string(kNormal)), 0);
    EXPECT_EQ(login(session, "0000"), CKR_PIN_INCORRECT);
    EXPECT_EQ(login(session, "1234"), CKR_OK);
    // A successful login clears COUNT_LOW, which the single wrong PIN just before had set.
    EXPECT_EQ(tokenFlags() & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY), 0u);
}

TEST_F(TestTokenHarness, ACachedLoginOpensSessionsLoggedIn) {
    // "logged_in = yes" makes sessions open already in the user state, as a card with a cached
    // login would.
    ASSERT_EQ(control("set " + std::to_string(kCardSlot) + " logged_in = yes"), 0);
    const CK_SESSION_HANDLE session = open();
    EXPECT_EQ(stateOf(session), CKS_RW_USER_FUNCTIONS);
    EXPECT_EQ(login(session, "1234"), CKR_USER_ALREADY_LOGGED_IN);
    signAndVerifyWithFirstIdentity(f_, session, "user");
    EXPECT_EQ(f_->C_Logout(session), CKR_OK);
    EXPECT_EQ(stateOf(session), CKS_RW_PUBLIC_SESSION);
    // Only the refused login above reached C_Login, and counts start from the fixture's reset.
    EXPECT_EQ(count_("C_Login"), 1);
}

TEST_F(TestTokenHarness, InjectedCodesReplaceTheCallsOutcome) {
    const CK_SESSION_HANDLE session = open();
    // Command form: "inject <function> <code> [count] [after n]". With count 1 only the next call
    // gets the code, and the call itself does not run.
    ASSERT_EQ(control("inject C_Login 0x30 1"), 0);
    EXPECT_EQ(login(session, "1234"), CKR_DEVICE_ERROR);
    EXPECT_EQ(stateOf(session), CKS_RW_PUBLIC_SESSION);  // the injected call did nothing
    EXPECT_EQ(login(session, "1234"), CKR_OK);            // only once

    // No count is given, so the code persists: both calls below fail until "uninject".
    ASSERT_EQ(control("inject C_GetSlotList " + std::to_string(CKR_FUNCTION_FAILED)), 0);
    CK_ULONG count = 0;
    EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_FUNCTION_FAILED);
    EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_FUNCTION_FAILED);
    ASSERT_EQ(control("inject C_FindObjects 0x80000000"), 0);  // a vendor code
    std::vector<CK_OBJECT_HANDLE> found;
    // The injected 0x80000000 comes back as CKR_VENDOR_DEFINED.
    EXPECT_EQ(findObjects(f_, session, {}, found), CKR_VENDOR_DEFINED);
    ASSERT_EQ(control("uninject all"), 0);
    EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    // Injected calls are counted too: two failed calls and one normal call make three.
    EXPECT_EQ(count_("C_GetSlotList"), 3);
    EXPECT_EQ(count_("C_FindObjectsFinal"), 1);  // still called after the failed C_FindObjects

    // "after N": the next N calls run as usual, then the injection starts.
    ASSERT_EQ(control("inject C_GetSlotList " + std::to_string(CKR_DEVICE_ERROR) + " 1 after 2"), 0);
    EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_DEVICE_ERROR);
    EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    // "after 1" with no count: the first call runs, and every later call fails.
    ASSERT_EQ(control("inject C_GetSlotList " + std::to_string(CKR_DEVICE_ERROR) + " after 1"), 0);
    EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_OK);
    EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_DEVICE_ERROR);
    EXPECT_EQ(f_->C_GetSlotList(CK_FALSE, nullptr, &count), CKR_DEVICE_ERROR);
    ASSERT_EQ(control("uninject C_GetSlotList"), 0);
    // "after" without a number is refused.
    EXPECT_EQ(control("inject C_Login 48 1 after"), -1);

    // A missing code is refused, and the reason is left for TestToken_LastError.
    EXPECT_EQ(control("inject C_Login"), -1);
    EXPECT_NE(std::string(lastError_()), "");
    EXPECT_EQ(control("no such command"), -1);
}

// A module may announce more room than its answer takes (a larger key than it has, or just
// carelessly): the length query leaves the operation running until a buffer comes that is big enough
// for the real answer.
TEST_F(TestTokenHarness, AnnouncedLengthsLeaveTheOperationRunning) {
    const testsupport::Bytes desKey = testsupport::fromHex("0123456789ABCDEFFEDCBA987654321089ABCDEF01234567");
    const testsupport::Bytes digestInfo(35, 0x5A);
    const CK_SESSION_HANDLE session = open();
    ASSERT_EQ(login(session, "1234"), CKR_OK);
    const CK_OBJECT_HANDLE key = privateKey(session);
    testsupport::Bytes signature;
    // Before any announcement, a length query gives the real 256 bytes of the 2048-bit key.
    ASSERT_EQ(signRsaPkcs(f_, session, key, digestInfo, signature), CKR_OK);  // before any announcement
    ASSERT_EQ(signature.size(), 256u);

    struct Case {
        std::string function;
        CK_C_SignInit init;
        CK_C_Sign run;  // C_Sign and C_Decrypt take the same arguments
        testsupport::Bytes input, output;
    };
    // For each operation, the expected output serves both as the buffer size that must succeed and
    // as the value to compare.
    for (const Case& c : {Case{"C_Sign", f_->C_SignInit, f_->C_Sign, digestInfo, signature},
                          Case{"C_Decrypt", f_->C_DecryptInit, f_->C_Decrypt, wrappedForCard(desKey), desKey}}) {
        SCOPED_TRACE(c.function);
        testsupport::Bytes input = c.input;
        CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
        // query passes a null output; complete passes output's size and resizes output to the
        // length written back.
        auto query = [&](CK_ULONG& length) { return c.run(session, input.data(), input.size(), nullptr, &length); };
        auto complete = [&](testsupport::Bytes& output) {
            CK_ULONG length = output.size();
            const CK_RV rv = c.run(session, input.data(), input.size(), output.data(), &length);
            output.resize(length);
            return rv;
        };

        // "length <function> <n>" makes length queries for that function announce n bytes, here
        // until it is withdrawn.
        ASSERT_EQ(control("length " + c.function + " 1024"), 0) << lastError_();
        ASSERT_EQ(c.init(session, &mechanism, key), CKR_OK);
        CK_ULONG length = 0;
        EXPECT_EQ(query(length), CKR_OK);
        EXPECT_EQ(length, 1024u);
        // The query left the operation active, so a new init is refused.
        EXPECT_EQ(c.init(session, &mechanism, key), CKR_OPERATION_ACTIVE);
        // A buffer one byte short of the real answer is refused.
        testsupport::Bytes small(c.output.size() - 1);
        EXPECT_EQ(complete(small), CKR_BUFFER_TOO_SMALL);
        EXPECT_EQ(small.size(), c.output.size());  // the real length, and the operation goes on
        testsupport::Bytes output(1024);
        // 1024 bytes as announced: the call succeeds and output shrinks to the real length.
        ASSERT_EQ(complete(output), CKR_OK);
        EXPECT_EQ(output, c.output);
        ASSERT_EQ(c.init(session, &mechanism, key), CKR_OK);  // the operation has ended

        // Announced for one query only: the next one tells the real length, and a buffer of just
        // that length completes the operation.
        ASSERT_EQ(control("length " + c.function + " 512 1"), 0) << lastError_();
        EXPECT_EQ(query(length), CKR_OK);
        EXPECT_EQ(length, 512u);
        // The announcement with count 1 was used up by the previous query, so this query reports
        // the real length.
        EXPECT_EQ(query(length), CKR_OK);
        EXPECT_EQ(length, c.output.size());
        output.assign(length, 0);
        ASSERT_EQ(complete(output), CKR_OK);
        EXPECT_EQ(output, c.output);
    }

    // Refused in turn: a function other than C_Sign and C_Decrypt, a missing length, a length that
    // is not a number, and a count of 0.
    for (const char* refused : {"length C_Login 1024", "length C_Sign", "length C_Sign many", "length C_Sign 1024 0"}) {
        EXPECT_EQ(control(refused), -1) << refused;
        EXPECT_NE(std::string(lastError_()), "") << refused;
    }

    // reset forgets the announcement with everything else.
    ASSERT_EQ(control("length C_Sign 1024"), 0);
    ASSERT_EQ(control("reset"), 0);
    writeConfig(defaultConfig());
    // After "reset" the configuration and initialisation are gone, so both are redone as in SetUp.
    ASSERT_EQ(f_->C_Initialize(nullptr), CKR_OK);
    const CK_SESSION_HANDLE fresh = open();
    ASSERT_EQ(login(fresh, "1234"), CKR_OK);
    CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
    ASSERT_EQ(f_->C_SignInit(fresh, &mechanism, privateKey(fresh)), CKR_OK);
    testsupport::Bytes input = digestInfo;
    CK_ULONG length = 0;
    EXPECT_EQ(f_->C_Sign(fresh, input.data(), input.size(), nullptr, &length), CKR_OK);
    // The real length shows that the 1024 announcement did not survive "reset".
    EXPECT_EQ(length, 256u);
}

// What the notification callback saw.
struct Seen {
    // The callback may run on the module's own thread, so the vectors are filled only under this
    // mutex.
    std::mutex mutex;
    std::vector<std::pair<CK_SESSION_HANDLE, CK_NOTIFICATION>> events;
    std::vector<std::thread::id> threads;
    std::vector<CK_RV> reentrant;  // C_GetSessionInfo called from inside the callback
    // Lets the callback call back into the module.
    CK_FUNCTION_LIST_PTR f = nullptr;
};

CK_RV recordEvent(CK_SESSION_HANDLE session, CK_NOTIFICATION event, CK_VOID_PTR application) {
    auto* seen = static_cast<Seen*>(application);
    CK_SESSION_INFO info;
    // The module is called before the lock is taken, so the callback never holds the mutex while
    // it is inside the module.
    const CK_RV rv = seen->f->C_GetSessionInfo(session, &info);
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->events.emplace_back(session, event);
    seen->threads.push_back(std::this_thread::get_id());
    seen->reentrant.push_back(rv);
    return CKR_OK;
}

// The parameter chooses whether events arrive on the module's own thread ("... thread") or on the
// thread that sent the command.
class TestTokenEvents : public TestTokenHarness, public ::testing::WithParamInterface<bool> {};

TEST_P(TestTokenEvents, RemovalAndInsertionReachTheCallback) {
    const bool ownThread = GetParam();
    const std::string how = ownThread ? " thread" : "";
    Seen seen;
    seen.f = f_;
    const CK_SESSION_HANDLE watched = open(kCardSlot, recordEvent, &seen);
    // Opened without a callback: only the watched session's events are expected below.
    const CK_SESSION_HANDLE silent = open(kCardSlot);
    ASSERT_EQ(login(watched, "1234"), CKR_OK);

    ASSERT_EQ(control("remove " + std::to_string(kCardSlot) + how), 0);
    // Waits for the thread variant to deliver its event before the checks run.
    ASSERT_EQ(control("join"), 0);
    CK_TOKEN_INFO info;
    EXPECT_EQ(f_->C_GetTokenInfo(kCardSlot, &info), CKR_TOKEN_NOT_PRESENT);
    CK_SESSION_INFO sessionInfo;
    // Both sessions died with the card, whether or not they have a callback.
    EXPECT_EQ(f_->C_GetSessionInfo(watched, &sessionInfo), CKR_DEVICE_REMOVED);
    EXPECT_EQ(f_->C_GetSessionInfo(silent, &sessionInfo), CKR_DEVICE_REMOVED);
    CK_SESSION_HANDLE another = CK_INVALID_HANDLE;
    EXPECT_EQ(f_->C_OpenSession(kCardSlot, CKF_SERIAL_SESSION, nullptr, nullptr, &another), CKR_TOKEN_NOT_PRESENT);
    CK_ULONG count = 0;
    ASSERT_EQ(f_->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
    // Only slot 3's unrecognised token still counts as present.
    EXPECT_EQ(count, 1u);

    ASSERT_EQ(control("insert " + std::to_string(kCardSlot) + how), 0);
    ASSERT_EQ(control("join"), 0);
    ASSERT_EQ(f_->C_GetTokenInfo(kCardSlot, &info), CKR_OK);
    const CK_SESSION_HANDLE fresh = open();
    EXPECT_EQ(stateOf(fresh), CKS_RW_PUBLIC_SESSION);  // the login went with the card

    // Held while reading, since events may have been written from another thread.
    std::lock_guard<std::mutex> lock(seen.mutex);
    ASSERT_EQ(seen.events.size(), 2u);
    EXPECT_EQ(seen.events[0], std::make_pair(watched, CKN_TOKEN_REMOVED));
    EXPECT_EQ(seen.events[1], std::make_pair(watched, CKN_TOKEN_PRESENT));
    for (const std::thread::id& id : seen.threads) EXPECT_EQ(id != std::this_thread::get_id(), ownThread);
    // The module holds no lock while it calls back.
    EXPECT_EQ(seen.reentrant, (std::vector<CK_RV>{CKR_DEVICE_REMOVED, CKR_DEVICE_REMOVED}));
    // A removed session can still be closed.
    EXPECT_EQ(f_->C_CloseSession(watched), CKR_OK);
}

INSTANTIATE_TEST_SUITE_P(Threads, TestTokenEvents, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "FromItsOwnThread" : "FromTheCallersThread");
                         });

TEST_F(TestTokenHarness, AnyEventValueCanBeSent) {
    Seen seen;
    seen.f = f_;
    const CK_SESSION_HANDLE session = open(kCardSlot, recordEvent, &seen);
    // Event values pass through untouched: 0 arrives as CKN_SURRENDER, and 7, which has no name,
    // arrives as 7.
    ASSERT_EQ(control("notify " + std::to_string(kCardSlot) + " 0"), 0);
    ASSERT_EQ(control("notify " + std::to_string(kCardSlot) + " 7"), 0);
    ASSERT_EQ(seen.events.size(), 2u);
    EXPECT_EQ(seen.events[0].second, CKN_SURRENDER);
    EXPECT_EQ(seen.events[1].second, 7u);
    EXPECT_EQ(seen.reentrant[0], CKR_OK);  // a mere notification leaves the session working
    EXPECT_EQ(f_->C_CloseSession(session), CKR_OK);
}

TEST_F(TestTokenHarness, InitialiseAndFinaliseFollowTheStandard) {
    EXPECT_EQ(f_->C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
    CK_INFO info;
    ASSERT_EQ(f_->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(f_->C_Finalize(nullptr), CKR_OK);
    EXPECT_EQ(f_->C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
    CK_C_INITIALIZE_ARGS halfLocking{};
    halfLocking.CreateMutex = [](CK_VOID_PTR_PTR) -> CK_RV { return CKR_OK; };
    // The standard wants all four locking functions or none, so supplying CreateMutex alone is
    // refused with CKR_ARGUMENTS_BAD.
    EXPECT_EQ(f_->C_Initialize(&halfLocking), CKR_ARGUMENTS_BAD);
    EXPECT_EQ(f_->C_Initialize(nullptr), CKR_OK);
    // Handle 1 is not valid after re-initialisation, and the session check is made before the null
    // pointers are used.
    EXPECT_EQ(f_->C_Sign(1, nullptr, 0, nullptr, nullptr), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(TestTokenHarness, ABadConfigurationIsRefusedWithItsReason) {
    testsupport::writeFile(dir_ / "bad.conf", "[slot 1]\nflavour = sour\n");
    EXPECT_EQ(control("config " + (dir_ / "bad.conf").string()), -1);
    EXPECT_NE(std::string(lastError_()).find("line 2"), std::string::npos) << lastError_();
    testsupport::writeFile(dir_ / "bad.conf", "[slot 1]\ncertificate = /no/such/file.der | 01 | x\n");
    EXPECT_EQ(control("config " + (dir_ / "bad.conf").string()), -1);
    // A refused configuration leaves no configuration at all, so even "set" on the card slot
    // fails.
    EXPECT_EQ(control("set " + std::to_string(kCardSlot) + " user_pin = 1"), -1);  // nothing configured now
}

TEST_F(TestTokenHarness, ObjectFilesAreFoundBesideTheConfiguration) {
    std::filesystem::copy_file(testsupport::testPkiDir() / "user2.crt.der", dir_ / "card.der");
    // The relative path "card.der" is found in dir_, beside token.conf.
    ASSERT_EQ(control("set " + std::to_string(kCardSlot) + " certificate = card.der | 07 | second"), 0) << lastError_();
    const CK_SESSION_HANDLE session = open();
    CK_BYTE id[] = {0x07};
    std::vector<CK_OBJECT_HANDLE> found;
    ASSERT_EQ(findObjects(f_, session, {{CKA_ID, id, sizeof id}}, found), CKR_OK);
    ASSERT_EQ(found.size(), 1u);
    testsupport::Bytes value;
    // No login is needed here, since the certificate is a public object.
    ASSERT_EQ(readAttribute(f_, session, found[0], CKA_VALUE, value), CKR_OK);
    EXPECT_EQ(value, pkiFile("user2.crt.der"));
}

// The variants differ from the module only in what they export.
TEST(TestTokenVariants, ExportExactlyTheNamesTheirTestsNeed) {
    const auto folder = testsupport::testTokenModule().parent_path();
    struct Case {
        const char* file;
        bool unlockPin, resetToken, sign;
    };
    for (const Case& c : {Case{"libpelorin_testtoken.so", true, true, true},
                          Case{"libpelorin_testtoken_standard.so", false, false, true},
                          Case{"libpelorin_testtoken_nosign.so", true, true, false}}) {
        SCOPED_TRACE(c.file);
        Pkcs11Module module((folder / c.file).string());
        ASSERT_TRUE(module.loaded()) << module.error();
        // The standard variant lacks C_UnlockPIN and C_ResetToken yet still binds 68 names, so
        // these two are not among the names PKCS11_STANDARD_FUNCTIONS lists.
        EXPECT_EQ(module.symbol("C_UnlockPIN") != nullptr, c.unlockPin);
        EXPECT_EQ(module.symbol("C_ResetToken") != nullptr, c.resetToken);
        EXPECT_EQ(module.symbol("C_Sign") != nullptr, c.sign);
        EXPECT_NE(module.symbol("C_SignInit"), nullptr);
        EXPECT_NE(module.symbol("C_GetFunctionList"), nullptr);
        EXPECT_NE(module.symbol("TestToken_Control"), nullptr);
        const CK_FUNCTION_LIST byName = module.boundByName();
        int bound = 0;
// Adds 1 for each standard member that was found by name. 67 for the variant without signing means
// that C_Sign is the only standard name it does not export.
#define COUNT_BOUND(name, params) bound += byName.name != nullptr;
        PKCS11_STANDARD_FUNCTIONS(COUNT_BOUND)
#undef COUNT_BOUND
        EXPECT_EQ(bound, c.sign ? 68 : 67);
    }
}

}  // namespace
