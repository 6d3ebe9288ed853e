// What the bank-file tests share: where the bank's files lie, a program folder with trust files, a
// private temporary folder and an output folder per test, the card session on a real token, and the
// recorded messages and run log.
#pragma once

#include <string>
#include <vector>

#include <pkcs11/cryptoki.h>

#include "platform/message_service.h"
#include "test_support.h"

namespace banktest {

// A file made by make_bank_files.sh (or the test PKI); empty names give the folder itself.
std::string BankFile(const std::string& name);
std::string PkiFile(const std::string& name);
// True when the bank's files and the test PKI are there; otherwise the reason.
bool HaveBankFiles(std::string& why);

// The folders of one run: program folder (cacert/ inside, the run log beside), temporary folder
// (TMPDIR points at it while the object lives) and output folder. Sets cardSession().programDir.
class RunFolders {
public:
    // trust: "" for the PKI's own cacert/, or a folder of make_bank_files.sh (cacert_other_root, ...).
    explicit RunFolders(const std::string& trust = "");
    ~RunFolders();
    std::string programDir() const;  // ends in "/"
    std::string tempDir() const;     // ends in "/"
    std::string outputDir() const;   // ends in "/"
    // The run log's lines, without their line ends.
    std::vector<std::string> logLines() const;
    // Names of the files left in the temporary folder, sorted (folders too, with a trailing "/").
    std::vector<std::string> tempEntries() const;

private:
    testsupport::TempDir root_;
    std::string savedTmpdir_;
    bool hadTmpdir_ = false;
};

// Installs a recording message service for the object's lifetime.
class Messages {
public:
    Messages() { pelorin::platform::installMessageService(&recorder_); }
    ~Messages() { pelorin::platform::installMessageService(nullptr); }
    const std::vector<pelorin::platform::Message>& all() const { return recorder_.messages(); }
    std::vector<std::string> texts() const;
    void clear() { recorder_.clear(); }

private:
    pelorin::platform::RecordingMessageService recorder_;
};

// A card session on a PKCS #11 module, bound through the program's own binder with libvelmorsa.so:
// C_Initialize, a read-write session on the slot whose token carries the label, optionally logged in.
// cardSession().sessionHandle is the session. Finalizes and empties the tables when it goes.
class CardOnModule {
public:
    CardOnModule() = default;
    ~CardOnModule();
    // False (with the reason) when the module cannot be bound or the token is missing.
    bool open(const std::string& module, const std::string& label, bool login, std::string& why);
    void* moduleHandle() const;

private:
    bool initialized_ = false;
};

// Run-log records: "- " or "+ ", "dd.mm.yyyy hh:nn:ss", then the text. Empty when the line is not one.
struct LogRecord {
    char sign = 0;
    std::string text;
};
LogRecord ParseLogRecord(const std::string& line);

}  // namespace banktest
