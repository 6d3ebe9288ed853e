// Loading a module, binding its names, forwarding, and what a failed reload or a long path leaves.
#include "bridge_log.h"
#include "bridge_state.h"
#include "forwarding.h"
#include "module_loader.h"
#include "services.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

using namespace zentarikon;
using testsupport::TempDir;

namespace {

// Both module paths come from build definitions.
const std::string kNoNamesModule = ZENTARIKON_TEST_NONAMES_MODULE;
const std::string kProbeModule = ZENTARIKON_TEST_PROBE_MODULE;

// What the probe module exports: every forwarded function but C_Logout, C_DestroyObject and
// C_FindObjectsFinal, and none of the 24 functions the bridge binds without forwarding.
const std::set<std::string> kProbeNames = {
    "C_Initialize",       "C_Finalize",         "C_GetInfo",         "C_GetSlotList",     "C_GetSlotInfo",
    "C_GetTokenInfo",     "C_GetMechanismList", "C_GetMechanismInfo", "C_InitToken",      "C_InitPIN",
    "C_SetPIN",           "C_OpenSession",      "C_CloseSession",    "C_CloseAllSessions", "C_GetSessionInfo",
    "C_Login",            "C_CreateObject",     "C_CopyObject",      "C_GetObjectSize",   "C_GetAttributeValue",
    "C_SetAttributeValue", "C_FindObjectsInit", "C_FindObjects",     "C_DecryptInit",     "C_Decrypt",
    "C_DecryptUpdate",    "C_DecryptFinal",     "C_DigestInit",      "C_Digest",          "C_DigestUpdate",
    "C_DigestFinal",      "C_SignInit",         "C_Sign",            "C_SignUpdate",      "C_SignFinal",
    "C_VerifyInit",       "C_Verify",           "C_GenerateKey",     "C_GenerateKeyPair", "C_UnwrapKey",
    "C_ResetToken",       "C_UnlockPIN"};

// Entry i of kBoundFunctionNames names Bound value i. A name is collected when its entry is
// non-null, so the set shows which functions the current module provided.
std::set<std::string> BoundNames() {
    std::set<std::string> names;
    for (std::size_t i = 0; i < kBoundFunctionCount; ++i) {
        if (BoundEntry(static_cast<Bound>(i)) != nullptr) names.insert(kBoundFunctionNames[i]);
    }
    return names;
}

class ModuleLoader : public ::testing::Test {
protected:
    // Each test starts a fresh log in its own temporary folder, so Log and Count see only that
    // test's lines.
    void SetUp() override { ASSERT_EQ(1, StartLog((dir_ / "bridge.log").string().c_str())); }
    std::string Log() const {
        const auto bytes = testsupport::readFile(dir_ / "bridge.log");
        return std::string(bytes.begin(), bytes.end());
    }
    // The search resumes one character after each match, so overlapping occurrences are counted
    // too.
    static std::size_t Count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    // A path of at least `length` characters that names the probe module through a symbolic link.
    std::string LongPathToProbe(std::size_t length) {
        // Adds 21-character "/fff…" components while another still leaves room, then names the
        // link so the whole path is exactly length characters. For example, a 30-character folder
        // and length 259 grow to 240 characters, leaving a link name of 259 − 240 − 1 = 18
        // characters.
        std::string folder = dir_.path().string();
        while (folder.size() + 1 + 20 < length) folder += "/" + std::string(20, 'f');
        std::filesystem::create_directories(folder);
        std::string link = folder + "/" + std::string(length - folder.size() - 1, 'p');
        std::filesystem::create_symlink(kProbeModule, link);
        return link;
    }

    TempDir dir_;
};

// Checks the fixed binding order at ten 1-based positions. All 69 names must be distinct, and
// C_WaitForSlotEvent must not be among them.
TEST(BindingOrder, SixtyNineNamesWithTheMakersTwoLast) {
    ASSERT_EQ(69u, kBoundFunctionCount);
    const struct {
        std::size_t position;  // 1-based, as the binding list counts
        const char* name;
    } fixed[] = {{1, "C_Initialize"}, {4, "C_GetFunctionList"}, {17, "C_GetOperationState"}, {30, "C_EncryptInit"},
                 {41, "C_DigestKey"}, {55, "C_DigestEncryptUpdate"}, {62, "C_UnwrapKey"}, {67, "C_CancelFunction"},
                 {68, "C_ResetToken"}, {69, "C_UnlockPIN"}};
    for (const auto& f : fixed) EXPECT_STREQ(f.name, kBoundFunctionNames[f.position - 1]);
    std::set<std::string> unique(kBoundFunctionNames, kBoundFunctionNames + kBoundFunctionCount);
    EXPECT_EQ(69u, unique.size());
    EXPECT_EQ(0u, unique.count("C_WaitForSlotEvent"));
}

// A module with none of the names still loads (returns 1). Every forwarded call then returns 0 and
// logs a "not supported" line naming the function.
TEST_F(ModuleLoader, ModuleWithoutNamesLoadsAndEveryCallIsNotSupported) {
    ASSERT_EQ(1, LoadCryptokiModule(kNoNamesModule.c_str()));
    EXPECT_TRUE(BoundNames().empty());
    EXPECT_EQ(0u, ck::C_Initialize(nullptr));
    CK_ULONG count = 0;
    EXPECT_EQ(0u, ck::C_GetSlotList(CK_TRUE, nullptr, &count));
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("> Cryptoki.............Function 'C_Initialize' not supported\r\n"));
    EXPECT_NE(std::string::npos, log.find("> Cryptoki.............Function 'C_GetSlotList' not supported\r\n"));
}

// Only the names the probe exports are bound. Because the probe's C_CloseSession returns its
// argument, codes up to and beyond 32 bits must come back unchanged.
TEST_F(ModuleLoader, BindsExactlyTheExportedNamesAndForwardsCodesUnchanged) {
    ASSERT_EQ(1, LoadCryptokiModule(kProbeModule.c_str()));
    EXPECT_EQ(kProbeNames, BoundNames());
    // The probe's C_CloseSession answers with its argument: full 64-bit codes come back as they are.
    for (CK_RV code : {0x0UL, 0xA0UL, 0x80000000UL, 0xFFFFFFFFUL, 0x123456789UL}) {
        EXPECT_EQ(code, ck::C_CloseSession(code));
    }
    const std::string log = Log();
    EXPECT_NE(std::string::npos, log.find("> Cryptoki.............Load\r\n"));
    EXPECT_NE(std::string::npos, log.find("> Cryptoki.............Loading library '" + kProbeModule + "'\r\n"));
    EXPECT_NE(std::string::npos, log.find("> Cryptoki.............Querying Proc Addresses...\r\n"));
    EXPECT_NE(std::string::npos, log.find("> Cryptoki.............Functions loaded...\r\n"));
    // The nonzero code from the 0x123456789 call leaves a FAILED line naming C_CloseSession.
    EXPECT_NE(std::string::npos, log.find("> Cryptoki: Cryptoki... FAILED C_CloseSession => 44321263611\r\n"));
}

TEST_F(ModuleLoader, RefusesPathsThatAreNoModule) {
    TempDir other;
    testsupport::writeFile(other / "not-a-library.so", std::string("plain text"));
    // An empty path, a missing file and a text file are each refused with 0 and leave no entry
    // bound. All three log the same failure line, so the count below is 3.
    for (const std::string& path : {std::string(), (other / "missing.so").string(), (other / "not-a-library.so").string()}) {
        EXPECT_EQ(0, LoadCryptokiModule(path.c_str())) << path;
        EXPECT_TRUE(BoundNames().empty());
    }
    EXPECT_EQ(3u, Count(Log(), "> Cryptoki.............Failed to load library '0000000000000000'\r\n"));
}

// A failed reload releases the previous module: the table empties and the remembered path is
// cleared. C_CloseSession then answers 0 rather than echoing its argument.
TEST_F(ModuleLoader, FailedReloadEmptiesTheTableAndForgetsTheLoadedPath) {
    ASSERT_EQ(1, jdirect_LoadPKCS(kProbeModule.c_str()));
    ASSERT_EQ(kProbeNames, BoundNames());
    ASSERT_TRUE(state::IsLoadedModulePath(kProbeModule.c_str()));

    const std::string missing = (dir_ / "missing.so").string();
    EXPECT_EQ(0, jdirect_LoadPKCS(missing.c_str()));
    EXPECT_TRUE(BoundNames().empty());
    EXPECT_FALSE(state::HasLoadedModulePath());
    EXPECT_EQ(0u, ck::C_CloseSession(0x80000000UL));  // not the released module's code

    EXPECT_EQ(1, jdirect_LoadPKCS(kProbeModule.c_str()));
    EXPECT_EQ(kProbeNames, BoundNames());
    const std::string log = Log();
    // Two "Loading library" lines and no "skipping" line show that the same path, once forgotten,
    // is loaded in full again.
    EXPECT_EQ(2u, Count(log, "> Loading library: " + kProbeModule + "\r\n"));
    EXPECT_EQ(0u, Count(log, "skipping, already loaded"));
}

// 259 characters is the longest path that is remembered. The second load of that path is skipped,
// with one log line.
TEST_F(ModuleLoader, PathOf259CharactersIsRememberedAndSkippedTheSecondTime) {
    const std::string path = LongPathToProbe(259);
    ASSERT_EQ(259u, path.size());
    EXPECT_EQ(1, jdirect_LoadPKCS(path.c_str()));
    EXPECT_TRUE(state::IsLoadedModulePath(path.c_str()));
    EXPECT_EQ(1, jdirect_LoadPKCS(path.c_str()));
    EXPECT_EQ(1u, Count(Log(), "> jdirect_LoadPKCS: skipping, already loaded\r\n"));
}

TEST_F(ModuleLoader, LongerPathLoadsButIsNeverStoredTruncated) {
    // Each length is loaded twice and never remembered, so the three lengths produce six
    // "Functions loaded" lines and no skips.
    for (std::size_t length : {260u, 261u, 700u}) {
        const std::string path = LongPathToProbe(length);
        ASSERT_EQ(length, path.size());
        EXPECT_EQ(1, jdirect_LoadPKCS(path.c_str())) << length;
        EXPECT_EQ(kProbeNames, BoundNames());
        EXPECT_FALSE(state::HasLoadedModulePath()) << length;
        // Its first 259 characters are not taken for the whole path.
        EXPECT_FALSE(state::IsLoadedModulePath(path.substr(0, 259).c_str()));
        EXPECT_EQ(1, jdirect_LoadPKCS(path.c_str()));  // loads again rather than matching a truncated copy
    }
    EXPECT_EQ(0u, Count(Log(), "skipping, already loaded"));
    EXPECT_EQ(6u, Count(Log(), "> Cryptoki.............Functions loaded...\r\n"));
}

// With the switch off, LoadPKCS returns 0 and logs "Not authorized" before it checks whether the
// path is already loaded. Any nonzero value turns the switch back on. The last call leaves the
// switch on for the tests that follow.
TEST_F(ModuleLoader, DisabledSwitchRefusesBeforeTheAlreadyLoadedCheck) {
    ASSERT_EQ(1, jdirect_LoadPKCS(kProbeModule.c_str()));
    EXPECT_EQ(1, jdirect_EnableZentarikon(0));
    EXPECT_EQ(0, jdirect_LoadPKCS(kProbeModule.c_str()));
    EXPECT_EQ(kProbeNames, BoundNames());  // the loaded module is left alone
    EXPECT_EQ(1, jdirect_EnableZentarikon(7));  // any value but 0 enables
    EXPECT_EQ(1, jdirect_LoadPKCS(kProbeModule.c_str()));
    const std::string log = Log();
    EXPECT_EQ(1u, Count(log, "Not authorized"));
    EXPECT_EQ(1u, Count(log, "> jdirect_LoadPKCS: skipping, already loaded\r\n"));
    EXPECT_EQ(1, jdirect_EnableZentarikon(1));
}

}  // namespace
