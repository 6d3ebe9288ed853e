// What the bank-file tests share: where the bank's files lie, a program folder with trust files, a
// private temporary folder and an output folder per test, the card session on a real token, the
// reporters of the program's three ways to run, and the recorded messages and run log. Everything a
// run touches lives in the test's own application context.
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <pkcs11/cryptoki.h>

#include "bankfile/bank_file.h"
#include "cryptoki/app_context.h"
#include "platform/message_service.h"
#include "test_support.h"

namespace banktest {

// A file made by make_bank_files.sh (or the test PKI); empty names give the folder itself.
std::string BankFile(const std::string& name);
std::string PkiFile(const std::string& name);
// True when the bank's files and the test PKI are there; otherwise the reason.
bool HaveBankFiles(std::string& why);

// Copies the fixture's SoftHSM2 token store into folder and points SOFTHSM2_CONF at the copy: SoftHSM2
// processes that read one store while another starts up can miss its token.
void UseOwnTokenStore(const std::string& folder);

// The folders of one run: program folder (cacert/ inside, the run log beside), temporary folder
// (the user's private folder pelorin-<uid> in the base TMPDIR points at while the object lives) and
// output folder. The context's program folder is
// this one's while the object lives.
class RunFolders {
public:
    // trust: "" for the PKI's own cacert/, or a folder of make_bank_files.sh (cacert_other_root, ...).
    explicit RunFolders(pelorin::AppContext& context, const std::string& trust = "");
    ~RunFolders();
    RunFolders(const RunFolders&) = delete;
    RunFolders& operator=(const RunFolders&) = delete;
    std::string programDir() const;  // ends in "/"
    std::string tempDir() const;     // ends in "/"
    std::string outputDir() const;   // ends in "/"
    // The run log's lines, without their line ends.
    std::vector<std::string> logLines() const;
    // Names of the files left in the temporary folder, sorted (folders too, with a trailing "/").
    std::vector<std::string> tempEntries() const;

private:
    pelorin::AppContext& context_;
    testsupport::TempDir root_;
    std::string savedTmpdir_;
    bool hadTmpdir_ = false;
};

// Records the context's messages for the object's lifetime.
class Messages {
public:
    explicit Messages(pelorin::AppContext& context) : context_(context) { context.setMessageService(&recorder_); }
    ~Messages() { context_.setMessageService(nullptr); }
    Messages(const Messages&) = delete;
    Messages& operator=(const Messages&) = delete;
    const std::vector<pelorin::platform::Message>& all() const { return recorder_.messages(); }
    std::vector<std::string> texts() const;
    void clear() { recorder_.clear(); }

private:
    pelorin::AppContext& context_;
    pelorin::platform::RecordingMessageService recorder_;
};

// The program's three ways to run a bank file: message boxes (the main window, the one-file mode),
// nothing (windowless without a run log), the run log (windowless with one).
enum class Reporting { MessageBoxes, Nothing, RunLog };
const char* ReportingName(Reporting reporting);
inline void PrintTo(Reporting reporting, std::ostream* os) { *os << ReportingName(reporting); }

// The reporter of that way for a run in the context: boxes to the context's message service as it is
// now, the run log in the context's program folder.
std::unique_ptr<pelorin::container::BankFileReporter> MakeReporter(Reporting reporting, pelorin::AppContext& context);

// A card session on a PKCS #11 module in the given context, bound through the program's own binder with
// libvelmorsa.so: C_Initialize, a read-write session on the slot whose token carries the label,
// optionally logged in. context.CardSession.sessionHandle is the session. Nothing is undone here: the
// context calls C_Finalize, empties its tables and unloads both libraries when it goes.
class CardOnModule {
public:
    explicit CardOnModule(pelorin::AppContext& context) : context_(context) {}
    CardOnModule(const CardOnModule&) = delete;
    CardOnModule& operator=(const CardOnModule&) = delete;
    // False (with the reason) when the module cannot be bound or the token is missing.
    bool open(const std::string& module, const std::string& label, bool login, std::string& why);
    void* moduleHandle() const;

private:
    pelorin::AppContext& context_;
};

// Run-log records: "- " or "+ ", "dd.mm.yyyy hh:nn:ss", then the text. Empty when the line is not one.
struct LogRecord {
    char sign = 0;
    std::string text;
};
LogRecord ParseLogRecord(const std::string& line);

}  // namespace banktest
