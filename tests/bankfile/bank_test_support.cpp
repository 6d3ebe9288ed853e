/*
 * Provides the bank-file tests' helpers: paths into the generated bank files and test PKI, a
 * per-test copy of the SoftHSM2 token store, per-test folders that redirect TMPDIR and the
 * context's program folder, one reporter per reporting mode, a card session opened through the
 * program's own binder, and a parser for run-log lines. A RunFolders object must exist before a
 * run so that TMPDIR and the program folder point inside its root; its destructor puts TMPDIR
 * back. CardOnModule::open must succeed before a run can use the card, and it leaves all teardown
 * to the context.
 */
#include "bank_test_support.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "cryptoki/token_objects.h"
#include "pkcs11_module.h"
#include "platform/library_loader.h"
#include "platform/program_folder.h"
#include "base/run_log.h"

namespace fs = std::filesystem;
namespace pc = pelorin::cryptoki;
namespace pcn = pelorin::container;

namespace banktest {

// The name is joined after a "/", so an empty name gives the folder with a trailing "/".
std::string BankFile(const std::string& name) { return std::string(BANK_FILES_DIR) + "/" + name; }
std::string PkiFile(const std::string& name) { return std::string(BANK_TEST_PKI) + "/" + name; }

void UseOwnTokenStore(const std::string& folder) {
    const fs::path store(folder);
    // The token itself is copied, so this test's writes land in the copy and never in the
    // fixture's store.
    fs::copy(fs::path(BANK_SOFTHSM_CONF).parent_path() / "tokens", store / "tokens", fs::copy_options::recursive);
    testsupport::writeFile(store / "softhsm2.conf", "directories.tokendir = " + (store / "tokens").string() +
                                                        "/\nobjectstore.backend = file\nlog.level = ERROR\n");
    // This has to happen before the card is opened, because the module reads SOFTHSM2_CONF when it
    // initialises.
    setenv("SOFTHSM2_CONF", (store / "softhsm2.conf").c_str(), 1);
}

// Only the first missing marker is reported.
bool HaveBankFiles(std::string& why) {
    if (!fs::exists(BankFile("bank.done"))) {
        why = "the bank's files were not made (openssl or zip missing?)";
        return false;
    }
    if (!fs::exists(PkiFile("pki.done"))) {
        why = "the test PKI was not made";
        return false;
    }
    return true;
}

RunFolders::RunFolders(pelorin::AppContext& context, const std::string& trust) : context_(context) {
    fs::create_directories(root_ / "program" / "cacert");
    fs::create_directories(root_ / "temp");
    fs::create_directories(root_ / "output");
    // An empty trust takes the PKI's own cacert/; any other name is a folder of the bank's files.
    const fs::path from = trust.empty() ? fs::path(PkiFile("cacert")) : fs::path(BankFile(trust));
    fs::copy_file(from / "RootCA.crt", root_ / "program" / "cacert" / "RootCA.crt");
    fs::copy_file(from / "sgn.p7c", root_ / "program" / "cacert" / "sgn.p7c");
    // TMPDIR is saved here so that the destructor can restore it, or unset it if it was never set.
    if (const char* tmpdir = std::getenv("TMPDIR")) {
        hadTmpdir_ = true;
        savedTmpdir_ = tmpdir;
    }
    setenv("TMPDIR", (root_ / "temp").c_str(), 1);
    // The user's private folder inside the base, as the program makes it.
    fs::create_directories(tempDir());
    // Replacing the mode gives exactly 0700, so group and other bits inherited from the umask are
    // dropped.
    fs::permissions(tempDir(), fs::perms::owner_all, fs::perm_options::replace);
    // The destructor does not undo this; the context keeps this folder afterwards.
    context_.card.setProgramDir(programDir());
}

RunFolders::~RunFolders() {
    if (hadTmpdir_) setenv("TMPDIR", savedTmpdir_.c_str(), 1);
    else unsetenv("TMPDIR");
}

std::string RunFolders::programDir() const { return (root_ / "program").string() + "/"; }
std::string RunFolders::tempDir() const {
    // For example, uid 1000 gives "<root>/temp/pelorin-1000/".
    return (root_ / "temp" / ("pelorin-" + std::to_string(getuid()))).string() + "/";
}
std::string RunFolders::outputDir() const { return (root_ / "output").string() + "/"; }

std::vector<std::string> RunFolders::logLines() const {
    const std::string log =
        programDir() + pelorin::shell::RunLog::FileNameFor(pelorin::platform::programFilePath());
    std::vector<std::string> lines;
    // If there is no log file, the stream fails and no lines are returned.
    std::ifstream in(log, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
        // A trailing CR is stripped so that CRLF records compare equal to their texts.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::vector<std::string> RunFolders::tempEntries() const {
    std::vector<std::string> names;
    // This throws if the private folder is gone, because this iterator overload takes no
    // error_code.
    for (const auto& entry : fs::recursive_directory_iterator(tempDir())) {
        std::string name = fs::relative(entry.path(), tempDir()).string();
        if (entry.is_directory()) name += "/";
        names.push_back(name);
    }
    // The names are sorted so that comparisons do not depend on the directory's iteration order.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> Messages::texts() const {
    std::vector<std::string> result;
    for (const auto& message : recorder_.messages()) result.push_back(message.text);
    return result;
}

const char* ReportingName(Reporting reporting) {
    switch (reporting) {
        case Reporting::MessageBoxes: return "MessageBoxes";
        case Reporting::Nothing: return "Nothing";
        case Reporting::RunLog: return "RunLog";
    }
    // This is reached only for a value outside the enum.
    return "?";
}

std::unique_ptr<pcn::BankFileReporter> MakeReporter(Reporting reporting, pelorin::AppContext& context) {
    switch (reporting) {
        case Reporting::MessageBoxes: return std::make_unique<pcn::MessageBoxReporter>(context);
        case Reporting::Nothing: return std::make_unique<pcn::SilentReporter>();
        case Reporting::RunLog: return std::make_unique<pcn::RunLogReporter>(context.CardSession.programDir);
    }
    return nullptr;
}

bool CardOnModule::open(const std::string& module, const std::string& label, bool login, std::string& why) {
    using MF = pc::ModuleFunctionTable;
    const pc::ModuleFunctionTable& table = context_.ModuleFunctionTable;
    // The Velmo library is bound first; if it fails, the module is never bound.
    if (!pc::BindVelmoFunctions(context_) || !pc::BindModuleFunctions(context_, module, true, false)) {
        why = "cannot bind " + module + " and libvelmorsa.so";
        return false;
    }
    // The program's own start, so that the context finalises the module when it goes.
    if (!pc::InitializeCryptoki(context_)) {
        why = "C_Initialize failed";
        using LastError = const char* (*)();
        // The symbol is optional: without it, the reason is just "C_Initialize failed".
        if (auto lastError = reinterpret_cast<LastError>(
                pelorin::platform::findSymbol(moduleHandle(), "TestToken_LastError")))
            why += std::string(": ") + lastError();
        return false;
    }
    // Only 16 slots fit; a module with more token slots makes C_GetSlotList fail instead of
    // truncating the list.
    CK_SLOT_ID slots[16];
    CK_ULONG count = 16;
    if (pc::CallModule(table, &MF::C_GetSlotList, CK_BBOOL(CK_TRUE), slots, &count) != CKR_OK) {
        why = "C_GetSlotList failed";
        return false;
    }
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        // A slot whose token info cannot be read is skipped rather than treated as failure.
        if (pc::CallModule(table, &MF::C_GetTokenInfo, slots[i], &info) != CKR_OK) continue;
        if (testsupport::fieldText(info.label, sizeof info.label) != label) continue;
        CK_SESSION_HANDLE session = 0;
        if (pc::CallModule(table, &MF::C_OpenSession, slots[i], CK_FLAGS(CKF_RW_SESSION | CKF_SERIAL_SESSION),
                           nullptr, CK_NOTIFY(nullptr), &session) != CKR_OK) {
            why = "C_OpenSession failed";
            return false;
        }
        if (login) {
            CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
            CK_RV rv = pc::CallModule(table, &MF::C_Login, session, CK_USER_TYPE(CKU_USER), pin, CK_ULONG(4));
            // An existing login counts as success, because PKCS #11 shares a user login across an
            // application's sessions on a token.
            if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
                why = "C_Login failed";
                return false;
            }
        }
        // The first slot whose label matches wins; later slots with the same label are never
        // looked at.
        context_.card.useSession(slots[i], session);
        return true;
    }
    why = "no token labelled " + label;
    return false;
}

void* CardOnModule::moduleHandle() const { return context_.CardSession.moduleHandle.get(); }

LogRecord ParseLogRecord(const std::string& line) {
    // The pattern is static, so it is compiled once; regex_match must cover the whole line.
    static const std::regex record(R"(^([-+]) (\d\d\.\d\d\.\d{4} \d\d:\d\d:\d\d)(.*)$)");
    std::smatch match;
    // A line that does not match gives sign 0 and empty text.
    if (!std::regex_match(line, match, record)) return {};
    return {match[1].str()[0], match[3].str()};
}

}  // namespace banktest
