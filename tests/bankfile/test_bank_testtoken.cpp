// Decryption on our own test token, which fails on demand where SoftHSM2 cannot be made to: each
// token call of the unwrapping reports its own words and code, in message boxes and in the run log.
#include <gtest/gtest.h>

#include <filesystem>

#include "bank_test_support.h"
#include "bankfile/bank_file.h"
#include "cryptoki/app_context.h"
#include "platform/library_loader.h"
#include "testtoken_control.h"

namespace fs = std::filesystem;
namespace pcn = pelorin::container;
using banktest::Reporting;
using pcn::BankFileStatus;
using pelorin::platform::MessageIcon;

namespace {

// Written in decimal into the configuration's section header ("[slot N]"); card_.open below names
// the card by the label that section gives it.
constexpr CK_SLOT_ID kSlot = 0x9A123456;

// Each test gets its own token configuration, loads the test token through card_, and takes its
// control entry point. TearDown still runs after a skip or a failed SetUp, which is why it checks
// control_ before using it.
class BankOnTestToken : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!banktest::HaveBankFiles(why)) GTEST_SKIP() << why;
        const std::string config = folders_.programDir() + "testtoken.conf";
        // One slot holding the user's private key and certificate from the test PKI, one entry per
        // line.
        testsupport::writeFile(config, "[slot " + std::to_string(kSlot) + "]\nlabel = Bank Test Card\n" +
                                           "private_key = " + banktest::PkiFile("user.rsa.txt") + " | 01 | user\n" +
                                           "certificate = " + banktest::PkiFile("user.crt.der") + " | 01 | user\n");
        // The third argument 1 overwrites any earlier value. The variable is set before
        // card_.open, so the token is configured by the time the card is opened.
        setenv("PELORIN_TESTTOKEN_CONFIG", config.c_str(), 1);
        ASSERT_TRUE(card_.open(BANK_TEST_TOKEN, "Bank Test Card", true, why)) << why;
        // The entry point is looked up in the module card_ loaded. A null result fails SetUp
        // fatally, and then gtest does not run the test body.
        control_ = reinterpret_cast<TestToken_Control_Fn>(
            pelorin::platform::findSymbol(card_.moduleHandle(), "TestToken_Control"));
        ASSERT_NE(control_, nullptr);
    }
    void TearDown() override {
        // Clears every injection, so a failure that no call used up does not outlive the test.
        if (control_) control_("uninject all");
    }
    // Sends for example "inject C_DecryptInit 99 1", with the CK_RV in decimal. The ASSERT only
    // leaves this helper; the calling test carries on.
    void inject(const std::string& function, CK_RV code, int times = 1) {
        ASSERT_EQ(control_(("inject " + function + " " + std::to_string(code) + " " + std::to_string(times)).c_str()),
                  0);
    }
    // Runs ProcessBankFile on the file beside the output folder; the outcome is kept in outcome_.
    std::string run(const std::string& name, Reporting reporting) {
        // The input sits in the parent of the output folder. fs::copy_file with default options
        // throws if the target exists, so the copy is made only the first time a name is run in a
        // test.
        const std::string input = folders_.outputDir() + "../" + name;
        if (!fs::exists(input)) fs::copy_file(banktest::BankFile(name), input);
        const auto reporter = banktest::MakeReporter(reporting, context_);
        outcome_ = pcn::ProcessBankFile(context_, input, folders_.outputDir(), *reporter);
        return input;
    }

    // context_ must stay declared first: folders_, card_ and messages_ are built from it in
    // declaration order and destroyed before it.
    pelorin::AppContext context_;
    banktest::RunFolders folders_{context_};
    banktest::CardOnModule card_{context_};
    banktest::Messages messages_{context_};
    TestToken_Control_Fn control_ = nullptr;
    pcn::BankFileOutcome outcome_;
};

// A run with no injection: a single information box, output bytes equal to the reference XML, and
// the outcome carrying the box's exact text.
TEST_F(BankOnTestToken, TheTestTokenUnwrapsTheBanksKey) {
    const std::string input = run("Paket_xml.ENC", Reporting::MessageBoxes);
    ASSERT_EQ(messages_.texts().size(), 1u);
    EXPECT_EQ(messages_.all()[0].icon, MessageIcon::Information);
    EXPECT_EQ(testsupport::readFile(folders_.outputDir() + "Paket.xml"), testsupport::readFile(banktest::BankFile("izvod.xml")));
    EXPECT_EQ(outcome_.status, BankFileStatus::VerifiedAndWritten);
    EXPECT_EQ(outcome_.message, messages_.texts()[0]);
    EXPECT_EQ(outcome_.outputPath, folders_.outputDir() + "Paket.xml");
}

// The fields function, code and times go straight to inject, and name builds the test name. log is
// box with a lowercase first letter, as in the rows below.
struct TokenFailure {
    const char* name;
    const char* function;
    CK_RV code;
    int times;
    std::string box;  // the message box's text
    std::string log;  // the run-log record's text
};

// gtest finds this through the argument's namespace and prints a case as, for example, "C_Decrypt
// 49" instead of raw bytes.
void PrintTo(const TokenFailure& failure, std::ostream* os) { *os << failure.function << " " << failure.code; }

// Each case reports one way only: an injected failure leaves the token's operation as it was, and a
// second run on the same session would meet that instead.
class UnwrapFailures : public BankOnTestToken,
                       public testing::WithParamInterface<std::tuple<TokenFailure, Reporting>> {};

// Combine makes three failures times two reportings, six runs in all; each injects once and runs
// the .ENC file.
TEST_P(UnwrapFailures, ReportTheCallAndItsCode) {
    const auto& [failure, reporting] = GetParam();
    inject(failure.function, failure.code, failure.times);
    run("Izvod_txt.ENC", reporting);
    // With message boxes the failure shows as exactly one error box, and nothing reaches the run
    // log.
    if (reporting == Reporting::MessageBoxes) {
        ASSERT_EQ(messages_.texts(), std::vector<std::string>{failure.box});
        EXPECT_EQ(messages_.all()[0].icon, MessageIcon::Error);
        EXPECT_TRUE(folders_.logLines().empty());
    } else {
        // With the run log the failure shows as one record marked '-' carrying the log wording,
        // and no box appears.
        EXPECT_TRUE(messages_.all().empty());
        const auto lines = folders_.logLines();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(banktest::ParseLogRecord(lines[0]).sign, '-');
        EXPECT_EQ(banktest::ParseLogRecord(lines[0]).text, failure.log);
    }
    // A failed unwrap writes no output, and the temporary folder is left empty.
    EXPECT_FALSE(fs::exists(folders_.outputDir() + "Izvod.txt"));
    EXPECT_TRUE(folders_.tempEntries().empty()) << testing::PrintToString(folders_.tempEntries());
    // Either way the outcome holds the message box's words.
    EXPECT_EQ(outcome_.status, BankFileStatus::Failed);
    // Even in run-log mode the outcome keeps the box wording, not the lowercase log wording.
    EXPECT_EQ(outcome_.message, failure.box);
    EXPECT_EQ(outcome_.icon, MessageIcon::Error);
}

INSTANTIATE_TEST_SUITE_P(
    TestToken, UnwrapFailures,
    testing::Combine(
        testing::Values(
            TokenFailure{"ModulusLength", "C_GetAttributeValue", CKR_DEVICE_ERROR, 1,
                         "Greška kod dohvata vrijednosti tajnog ključa. [Error Code=48, CKR_DEVICE_ERROR]",
                         "greška kod dohvata vrijednosti tajnog ključa. [Error Code=48, CKR_DEVICE_ERROR]"},
            TokenFailure{"DecryptInit", "C_DecryptInit", CKR_KEY_TYPE_INCONSISTENT, 1,
                         "Greška pri inicijalizaciji dekripcije DES ključa. [Error Code=99, CKR_KEY_TYPE_INCONSISTENT]",
                         "greška pri inicijalizaciji dekripcije DES ključa. [Error Code=99, CKR_KEY_TYPE_INCONSISTENT]"},
            TokenFailure{"LengthQuery", "C_Decrypt", CKR_DEVICE_MEMORY, 1,
                         "Greška pri utvrđivanju dužine DES ključa. [Error Code=49, CKR_DEVICE_MEMORY]",
                         "greška pri utvrđivanju dužine DES ključa. [Error Code=49, CKR_DEVICE_MEMORY]"}),
        testing::Values(Reporting::MessageBoxes, Reporting::RunLog)),
    [](const testing::TestParamInfo<std::tuple<TokenFailure, Reporting>>& info) {
        // The test name is the failure's name, "_", then ReportingName of the reporting.
        return std::string(std::get<0>(info.param).name) + "_" + banktest::ReportingName(std::get<1>(info.param));
    });

TEST_F(BankOnTestToken, KeySearchFailureIsReportedOnlyForEncryptedNames) {
    // A file without ".ENC" in its name is tried for decryption silently: the search's failure is not
    // the user's concern when the file turns out to be a ZIP archive.
    inject("C_FindObjectsInit", CKR_DEVICE_ERROR, 1);
    // The same injected search failure stays silent here: the run still ends verified and written,
    // with one information box.
    const std::string input = run("Paket_txt.SGN", Reporting::MessageBoxes);
    ASSERT_EQ(messages_.texts().size(), 1u);
    EXPECT_EQ(messages_.all()[0].icon, MessageIcon::Information);
    EXPECT_EQ(outcome_.status, BankFileStatus::VerifiedAndWritten);
    EXPECT_EQ(outcome_.message, messages_.texts()[0]);

    // Boxes are cleared so the count starts at zero again. The failure is injected anew, so the
    // .ENC run meets its own failure whatever the first run used up.
    messages_.clear();
    inject("C_FindObjectsInit", CKR_DEVICE_ERROR, 1);
    run("Izvod_txt.ENC", Reporting::MessageBoxes);
    ASSERT_EQ(messages_.texts().size(), 1u);
    // For a .ENC name the box names the failed call.
    EXPECT_NE(messages_.texts()[0].find("C_FindObjectsInit"), std::string::npos) << messages_.texts()[0];
    EXPECT_EQ(outcome_.status, BankFileStatus::Failed);
    EXPECT_EQ(outcome_.message, messages_.texts()[0]);
}

}  // namespace
