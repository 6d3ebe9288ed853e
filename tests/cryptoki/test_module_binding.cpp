/*
 * Checks how a cryptoki module and the Velmo library are bound into the context's function tables,
 * and how ResolveAndBindModule picks, binds and remembers a module. LoggingReport writes
 * everything a binder reports into one shared ReportLog, so tests can inspect report lines and
 * visibility without windows. BindingTest installs a factory for it in the context, so every bind
 * gets a new report that writes into the same log. Settings files come from a sandbox, a
 * ScriptedChooser plays the user's answer, and RecordedMessages captures the messages shown.
 */
#include <gtest/gtest.h>

#include "card_test_support.h"
#include "cryptoki/card_texts.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "base/card_session.h"
#include "base/registry.h"

namespace pc = pelorin::cryptoki;
using cardtest::StubModule;

namespace {

// Keeps what the binders report, so the report's lines and visibility can be checked windowless.
struct ReportLog {
    std::string library;
    // One pair per reported function name with whether it was found, kept in report order, so
    // tests can check both index and result.
    std::vector<std::pair<std::string, bool>> lines;
    bool shownNonModal = false;
    bool shownModal = false;
};

class LoggingReport : public pc::LoadReport {
public:
    LoggingReport(ReportLog& log, bool continueChoice) : log_(log), continueChoice_(continueChoice) {}
    void Reset() override { log_ = {}; }
    void SetLibraryName(const std::string& name) override { log_.library = name; }
    void AddLine(const std::string& name, bool found) override { log_.lines.emplace_back(name, found); }
    // Sets the log flag and this instance's own shown_, which IsShown reads, so one report's
    // visibility never leaks into the next.
    void ShowNonModal() override { log_.shownNonModal = shown_ = true; }
    bool IsShown() const override { return shown_; }
    void ShowModal() override { log_.shownModal = true; }
    // With no modal shown the answer is always "continue", so only a bind that asks the user can
    // be stopped by continueChoice.
    bool Continue() const override { return !log_.shownModal || continueChoice_; }

private:
    // Refers to the fixture's log, which outlives every report the factory makes.
    ReportLog& log_;
    bool continueChoice_;
    bool shown_ = false;
};

class BindingTest : public testing::Test {
protected:
    void SetUp() override {
        context.windows.loadReport = [this] { return std::make_unique<LoggingReport>(report, continueChoice); };
    }

    std::string userValue(const std::string& name) {
        std::string value = "<none>";
        pelorin::shell::ReadRegString(pelorin::shell::RegRoot::CurrentUser, cardtest::kKey, name, value);
        return value;
    }

    cardtest::SettingsSandbox settings;
    pelorin::AppContext context;
    // Built from context, which is declared just before and so is already initialized.
    cardtest::RecordedMessages messages{context};
    ReportLog report;
    bool continueChoice = true;
};

TEST_F(BindingTest, FullModuleBindsAllSixtyTwoNamesInOrder) {
    ASSERT_TRUE(pc::BindModuleFunctions(context, StubModule("full_module.so"), false, true));
    EXPECT_TRUE(pc::RequiredModuleFunctionsPresent(context.ModuleFunctionTable));
    ASSERT_EQ(report.lines.size(), pc::kModuleFunctionCount);
    EXPECT_EQ(report.lines.front().first, "C_Initialize");
    // The report follows the table's fixed order, with C_UnlockPIN at index 11.
    EXPECT_EQ(report.lines[11].first, "C_UnlockPIN");
    EXPECT_EQ(report.lines.back().first, "C_VerifyRecover");
    for (const auto& [name, found] : report.lines) EXPECT_TRUE(found) << name;
    EXPECT_FALSE(report.shownNonModal);
    EXPECT_NE(context.CardSession.moduleHandle.get(), nullptr);
    EXPECT_TRUE(messages.all().empty());
}

// RequiredModuleFunctionsPresent still holds with C_UnlockPIN and C_ResetToken null, so both count
// as optional.
TEST_F(BindingTest, UnlockPinAndResetTokenAreNotRequired) {
    ASSERT_TRUE(pc::BindModuleFunctions(context, StubModule("no_unlock_module.so"), false, false));
    EXPECT_EQ(context.ModuleFunctionTable.C_UnlockPIN, nullptr);
    EXPECT_EQ(context.ModuleFunctionTable.C_ResetToken, nullptr);
    EXPECT_NE(context.ModuleFunctionTable.C_Sign, nullptr);
    EXPECT_TRUE(pc::RequiredModuleFunctionsPresent(context.ModuleFunctionTable));
}

TEST_F(BindingTest, ModuleWithoutSignBindsWithItsLineUnchecked) {
    // Binding succeeds even without the required C_Sign when the report is off; only the required
    // check reveals the gap.
    ASSERT_TRUE(pc::BindModuleFunctions(context, StubModule("no_sign_module.so"), false, false));
    EXPECT_FALSE(pc::RequiredModuleFunctionsPresent(context.ModuleFunctionTable));
    EXPECT_EQ(context.ModuleFunctionTable.C_Sign, nullptr);
    ASSERT_EQ(report.lines.size(), pc::kModuleFunctionCount);
    EXPECT_EQ(report.lines[51], std::make_pair(std::string("C_Sign"), false));
    EXPECT_FALSE(report.shownNonModal);  // report off: never shown
    // The empty entry is never called.
    CK_BYTE data[1] = {0};
    CK_ULONG length = 0;
    // CallModule returns CKR_FUNCTION_NOT_SUPPORTED for a null entry instead of calling it.
    EXPECT_EQ(pc::CallModule(context.ModuleFunctionTable, &pc::ModuleFunctionTable::C_Sign, CK_SESSION_HANDLE(1), data, CK_ULONG(1), nullptr, &length),
              CKR_FUNCTION_NOT_SUPPORTED);
}

// Report on and a required name missing: the report is shown non-modally, then modally, and
// Continue decides the bind's result.
TEST_F(BindingTest, WithReportOnAMissingRequiredNameLetsTheUserDecide) {
    continueChoice = false;
    EXPECT_FALSE(pc::BindModuleFunctions(context, StubModule("no_sign_module.so"), false, true));
    EXPECT_TRUE(report.shownNonModal);
    EXPECT_TRUE(report.shownModal);

    continueChoice = true;
    EXPECT_TRUE(pc::BindModuleFunctions(context, StubModule("no_sign_module.so"), false, true));
    EXPECT_TRUE(report.shownModal);

    // Missing optional names show the report but need no decision.
    EXPECT_TRUE(pc::BindModuleFunctions(context, StubModule("no_unlock_module.so"), false, true));
    EXPECT_TRUE(report.shownNonModal);
    EXPECT_FALSE(report.shownModal);
}

TEST_F(BindingTest, ModuleThatDoesNotLoad) {
    const std::string missing = StubModule("nowhere.so");
    EXPECT_FALSE(pc::BindModuleFunctions(context, missing, false, false));
    EXPECT_EQ(messages.texts(), std::vector<std::string>{pc::card_text::LibraryNotFound(missing)});
    EXPECT_EQ(messages.all()[0].icon, pelorin::platform::MessageIcon::Error);

    EXPECT_FALSE(pc::BindModuleFunctions(context, missing, true, false));
    EXPECT_EQ(messages.all().size(), 1u);  // quiet
}

// Velmo is bound without a path, and its report names kVelmoLibraryName.
TEST_F(BindingTest, VelmoBindsFromTheProgramFolder) {
    ASSERT_TRUE(pc::BindVelmoFunctions(context));
    EXPECT_TRUE(pc::VelmoFunctionsPresent(context.VelmoFunctionTable));
    EXPECT_EQ(report.library, pc::kVelmoLibraryName);
    ASSERT_EQ(report.lines.size(), pc::kVelmoFunctionCount);
    EXPECT_EQ(report.lines.front().first, "DES3Decrypt");
    EXPECT_EQ(report.lines.back().first, "X509ExtractComponent");
    EXPECT_FALSE(report.shownNonModal);
    // The bound entries work: SHA-1 of "abc" (FIPS 180-1, appendix A).
    SHAContext sha;
    context.VelmoFunctionTable.SHAInit(&sha);
    context.VelmoFunctionTable.SHAUpdate(&sha, reinterpret_cast<const uint8_t*>("abc"), 3);
    // Compares the bound SHA functions against the known SHA-1 test vector for "abc".
    EXPECT_EQ(testsupport::toHex(context.VelmoFunctionTable.SHAFinal(&sha), 20),
              "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

// ResolveAndBindModule with a scripted chooser.
TEST_F(BindingTest, TwoLoadableModulesAskTheUserWithTheRememberedOne) {
    const std::string a = StubModule("a.dll"), b = StubModule("b.dll");
    // Machine file remembers b; user file lists both modules, so the chooser is asked and shown b
    // as remembered.
    settings.write(settings.machineFile(), cardtest::kKey, "DLL", b);
    settings.write(settings.userFile(), cardtest::kKey, "ALL_DLL", "dll=" + a + ";dll=" + b + ",typeDesc=B");
    cardtest::ScriptedChooser chooser(b);
    bool bound = false;
    EXPECT_EQ(pc::ResolveAndBindModule(context, cardtest::kKey, pc::BindingOptions{}, bound, chooser), 1);
    EXPECT_TRUE(bound);
    EXPECT_EQ(chooser.chooseCalls, 1);
    EXPECT_EQ(chooser.rememberedSeen, b);
    EXPECT_EQ(chooser.filled.size(), 2u);
    EXPECT_EQ(context.ModuleList, chooser.filled);  // the context keeps the list the chooser showed
    // The session keeps only the file name even though the chosen entry holds a full path.
    EXPECT_EQ(context.CardSession.moduleFileName, "b.dll");
    EXPECT_TRUE(pc::VelmoFunctionsPresent(context.VelmoFunctionTable));
    EXPECT_TRUE(pc::RequiredModuleFunctionsPresent(context.ModuleFunctionTable));
    // The user file stores the chooser's answer unchanged, full path included.
    EXPECT_EQ(userValue("DLL"), b);  // written to the user file, as chosen
    EXPECT_TRUE(messages.all().empty());
}

TEST_F(BindingTest, SingleEntryIsTakenWithoutAsking) {
    // No "ALL_DLL" anywhere: the default entry, and of it only the generic acpkcs.dll loads here.
    cardtest::ScriptedChooser chooser("-");
    bool bound = false;
    // With one loadable entry ResolveAndBindModule binds it without asking, yet still fills the
    // chooser list.
    EXPECT_EQ(pc::ResolveAndBindModule(context, cardtest::kKey, pc::BindingOptions{}, bound, chooser), 1);
    EXPECT_EQ(chooser.chooseCalls, 0);
    EXPECT_EQ(chooser.filled, (pc::ModuleEntryList{"dll=acpkcs.dll,type=sc,typeDesc=Smart card,vendor="}));
    EXPECT_EQ(userValue("DLL"), "acpkcs.dll");
    EXPECT_EQ(context.CardSession.moduleFileName, "acpkcs.dll");
}

// Chooser answers and their results: a module gives 1, "-" gives 0, "" gives 2.
struct ChoiceCase {
    const char* name;
    const char* answer;  // what the chooser gives; "@b" stands for the path of b.dll
    int result;
    bool dllWritten;
};

class ChooserAnswerTest : public BindingTest, public testing::WithParamInterface<ChoiceCase> {};

TEST_P(ChooserAnswerTest, MapsToResult) {
    const std::string a = StubModule("a.dll"), b = StubModule("b.dll");
    settings.write(settings.userFile(), cardtest::kKey, "ALL_DLL", "dll=" + a + ";dll=" + b);
    std::string answer = GetParam().answer;
    // Parameters are fixed at compile time, so b's runtime path is substituted here.
    if (answer == "@b") answer = b;
    cardtest::ScriptedChooser chooser(answer);
    bool bound = false;
    EXPECT_EQ(pc::ResolveAndBindModule(context, cardtest::kKey, pc::BindingOptions{}, bound, chooser), GetParam().result);
    EXPECT_EQ(bound, GetParam().dllWritten);
    EXPECT_EQ(userValue("DLL"), GetParam().dllWritten ? b : "<none>");
    EXPECT_TRUE(messages.all().empty());
}

INSTANTIATE_TEST_SUITE_P(Answers, ChooserAnswerTest,
                         testing::Values(ChoiceCase{"Chosen", "@b", 1, true}, ChoiceCase{"GaveUp", "-", 0, false},
                                         ChoiceCase{"WithoutDevice", "", 2, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// No loadable entry gives 2, the same as WithoutDevice, without asking the chooser.
TEST_F(BindingTest, NothingLoadableGivesTwo) {
    settings.write(settings.machineFile(), cardtest::kKey, "ALL_DLL", "dll=missing1.dll;dll=missing2.dll");
    cardtest::ScriptedChooser chooser("a.dll");
    bool bound = false;
    EXPECT_EQ(pc::ResolveAndBindModule(context, cardtest::kKey, pc::BindingOptions{}, bound, chooser), 2);
    EXPECT_FALSE(bound);
    EXPECT_EQ(chooser.chooseCalls, 0);
    EXPECT_TRUE(chooser.filled.empty());
    EXPECT_TRUE(messages.all().empty());
}

TEST_F(BindingTest, FailedBindingKeepsTheRememberedModule) {
    const std::string a = StubModule("a.dll"), b = StubModule("b.dll");
    settings.write(settings.userFile(), cardtest::kKey, "DLL", "old.dll");
    settings.write(settings.machineFile(), cardtest::kKey, "ALL_DLL", "dll=" + a + ";dll=" + b);
    const std::string gone = StubModule("gone.so");
    // The answer is not in the listed entries and does not load, so binding fails after the choice
    // was made.
    cardtest::ScriptedChooser chooser(gone);  // e.g. removed between listing and binding
    // Starts true so the test shows ResolveAndBindModule sets it false on failure.
    bool bound = true;
    EXPECT_EQ(pc::ResolveAndBindModule(context, cardtest::kKey, pc::BindingOptions{}, bound, chooser), 0);
    EXPECT_FALSE(bound);
    EXPECT_EQ(messages.texts(), std::vector<std::string>{pc::card_text::LibraryNotFound(gone)});
    // A failed bind leaves the user's earlier DLL value untouched.
    EXPECT_EQ(userValue("DLL"), "old.dll");
}

}  // namespace
