// The modules registered with p11-kit, as the module list offers them when the settings name none: a
// module folder made here registers SoftHSM2 and OpenSC, a module disabled for this program, one
// enabled only for another, a trust store and a module file that is not there. p11-kit is pointed at
// the test's files in place of the computer's: for a user the folder is the user's module folder
// ("user-config: only"); p11-kit never reads a user's configuration in a program running as root (as
// CI does), so there the same folder stands for the system's.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "card_test_support.h"
#include "cryptoki/module_binding.h"
#include "cryptoki/module_list.h"
#include "cryptoki/registered_modules.h"
#include "p11kit_files.h"
#include "base/registry.h"

namespace pc = pelorin::cryptoki;
namespace fs = std::filesystem;

namespace {

const char* const kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";
const char* const kModuleFolder = "/usr/lib/x86_64-linux-gnu/pkcs11/";

class RegisteredModulesTest : public testing::Test {
protected:
    void SetUp() override {
        for (const std::string file : {std::string(kSoftHsm), std::string(kModuleFolder) + "opensc-pkcs11.so",
                                       std::string(kModuleFolder) + "onepin-opensc-pkcs11.so",
                                       std::string(kModuleFolder) + "p11-kit-client.so"})
            if (!fs::exists(file)) GTEST_SKIP() << file << " is not installed";
        const fs::path root = home_.path();
        fs::create_directories(root / "modules");
        fs::create_directories(root / "empty");
        const bool asRoot = geteuid() == 0;
        testsupport::writeFile(root / "pkcs11.conf", asRoot ? "user-config: none\n" : "user-config: only\n");
        testsupport::writeFile(root / "user.conf", "");
        const std::string modules = (root / "modules").string(), empty = (root / "empty").string();
        cardtest::UseP11KitFiles({(root / "pkcs11.conf").string(), (root / "user.conf").string(), empty,
                                  asRoot ? modules : empty, modules});
        module("softhsm2", std::string("module: ") + kSoftHsm + "\n");
        module("opensc", "module: opensc-pkcs11.so\n");
        module("onepin", "module: onepin-opensc-pkcs11.so\ndisable-in: pelorin\n");
        module("elsewhere", "module: p11-kit-client.so\nenable-in: firefox\n");
        module("trust", "module: p11-kit-trust.so\ntrust-policy: yes\n");
        module("gone", "module: /nowhere/libgone.so\n");
    }
    void module(const std::string& name, const std::string& text) {
        testsupport::writeFile(home_.path() / "modules" / (name + ".module"), text);
    }

    testsupport::TempDir home_;
};

TEST_F(RegisteredModulesTest, EnabledCardModulesWithTheirNames) {
    std::set<std::pair<std::string, std::string>> found;
    for (const pc::RegisteredModule& m : pc::RegisteredModules()) found.emplace(m.name, m.file);
    EXPECT_EQ(found, (std::set<std::pair<std::string, std::string>>{
                         {"opensc", std::string(kModuleFolder) + "opensc-pkcs11.so"}, {"softhsm2", kSoftHsm}}));

    // Another program's name turns the two rules round.
    std::set<std::string> forFirefox;
    for (const pc::RegisteredModule& m : pc::RegisteredModules("firefox")) forFirefox.insert(m.name);
    EXPECT_EQ(forFirefox, (std::set<std::string>{"opensc", "softhsm2", "onepin", "elsewhere"}));
}

TEST_F(RegisteredModulesTest, ChooserListsThemBeforeTheDefaultEntryWhenNoModuleListIsSet) {
    cardtest::SettingsSandbox settings;
    pelorin::AppContext context;
    cardtest::RecordedMessages messages{context};
    context.registeredModules = [] { return pc::RegisteredModuleEntries(pc::RegisteredModules()); };
    cardtest::ScriptedChooser chooser("-");
    bool bound = false;
    EXPECT_EQ(pc::ResolveAndBindModule(context, cardtest::kKey, pc::BindingOptions{}, bound, chooser), 0);
    EXPECT_EQ(chooser.chooseCalls, 1);

    // The default entry stays last; it loads here as the generic stub module beside the tests.
    ASSERT_EQ(chooser.filled.size(), 3u);
    EXPECT_EQ(chooser.filled.back(), "dll=acpkcs.dll,type=sc,typeDesc=Smart card,vendor=");
    std::set<std::pair<std::string, std::string>> rows;
    for (std::size_t i = 0; i + 1 < chooser.filled.size(); ++i) {
        const pc::ChooserRow row = pc::ChooserRowOfEntry(chooser.filled[i]);
        rows.emplace(row.device, pc::EntryField("dll=", chooser.filled[i]));
        EXPECT_EQ(row.vendor, "");
    }
    EXPECT_EQ(rows, (std::set<std::pair<std::string, std::string>>{
                        {"opensc", std::string(kModuleFolder) + "opensc-pkcs11.so"}, {"softhsm2", kSoftHsm}}));
    EXPECT_EQ(pc::ChooserRowOfEntry(chooser.filled.back()).device, "Smart card");
    EXPECT_TRUE(messages.all().empty());
}

TEST_F(RegisteredModulesTest, ASetModuleListIsTakenAsItIs) {
    cardtest::SettingsSandbox settings;
    settings.write(settings.userFile(), cardtest::kKey, "ALL_DLL", std::string("dll=") + kSoftHsm);
    pelorin::AppContext context;
    int asked = 0;
    context.registeredModules = [&asked] { return ++asked, std::string("dll=/never/used.so"); };
    cardtest::ScriptedChooser chooser("-");
    bool bound = false;
    pc::ResolveAndBindModule(context, cardtest::kKey, pc::BindingOptions{}, bound, chooser);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(chooser.filled, pc::ModuleEntryList{std::string("dll=") + kSoftHsm});
}

TEST(RegisteredModuleEntries, EntrySyntax) {
    EXPECT_EQ(pc::RegisteredModuleEntries({}), "");
    EXPECT_EQ(pc::RegisteredModuleEntries({{"opensc", "/usr/lib/opensc.so"}, {"softhsm2", "/s.so"}}),
              "dll=/usr/lib/opensc.so,type=sc,typeDesc=opensc,vendor=;dll=/s.so,type=sc,typeDesc=softhsm2,vendor=");
}

}  // namespace
