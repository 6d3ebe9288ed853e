// The child that test_bank_stop.cpp stops with a signal. It starts the stop clean-up as the program's
// entry does, gets to a known point, says so on descriptor 3 (one byte) and then waits on descriptor 4,
// which the parent never writes: the parent's signal finds it there.
//
//   bank_stop_child folder PATH
//       a folder registered for removal on a stop; waits at once.
//   bank_stop_child run PROGRAM_DIR INPUT OUTPUT_DIR
//       a bank-file run of INPUT on the user's SoftHSM2 token (SOFTHSM2_CONF from the environment),
//       with the temporary folder from TMPDIR; waits in the run's event pump at the first call that
//       finds an unpacked archive entry in the run's folder.
//
// Exit codes when no signal ends it: 2 bad arguments, 3 the clean-up could not start, 4 no card,
// 5 the run ended without reaching the point, 6 descriptor 4 was closed.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#include "bank_test_support.h"
#include "bankfile/bank_file.h"
#include "cryptoki/app_context.h"
#include "platform/stop_cleanup.h"

namespace fs = std::filesystem;

namespace {

constexpr int kReadyFd = 3;
constexpr int kHoldFd = 4;

// Says "here" and waits for what never comes: only a signal ends the wait.
[[noreturn]] void ReadyAndHold() {
    const char here = 'R';
    while (::write(kReadyFd, &here, 1) < 0 && errno == EINTR) {
    }
    char byte = 0;
    while (::read(kHoldFd, &byte, 1) < 0 && errno == EINTR) {
    }
    std::fprintf(stderr, "bank_stop_child: released without a signal\n");
    std::_Exit(6);
}

// True when some folder in temp holds an unpacked entry: the plain text and the archive's entries are
// both on disk then.
bool UnpackedEntryIn(const std::string& temp) {
    std::error_code error;
    for (fs::recursive_directory_iterator it(temp, error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        if (path.parent_path().filename() == "unpacked" && it->is_regular_file(error)) return true;
    }
    return false;
}

int Folder(const std::string& path) {
    pelorin::platform::StopCleanup cleanup;
    if (const int error = cleanup.start()) {
        std::fprintf(stderr, "bank_stop_child: start: %s\n", std::strerror(error));
        return 3;
    }
    pelorin::platform::StopCleanupFolder folder(path);
    if (!folder.registered()) {
        std::fprintf(stderr, "bank_stop_child: folder not registered\n");
        return 3;
    }
    ReadyAndHold();
}

int Run(const std::string& programDir, const std::string& input, const std::string& outputDir) {
    // First, as in the program's entry: before the token's library can start threads of its own.
    pelorin::platform::StopCleanup cleanup;
    if (const int error = cleanup.start()) {
        std::fprintf(stderr, "bank_stop_child: start: %s\n", std::strerror(error));
        return 3;
    }
    const char* temp = std::getenv("TMPDIR");
    if (temp == nullptr || *temp == '\0') return 2;
    pelorin::AppContext context;
    context.card.setProgramDir(programDir);
    banktest::CardOnModule card(context);
    std::string why;
    if (!card.open(BANK_SOFTHSM_MODULE, "Pelorin Test Card", true, why)) {
        std::fprintf(stderr, "bank_stop_child: %s\n", why.c_str());
        return 4;
    }
    const std::string tempDir = temp;
    context.windows.processPendingEvents = [&] {
        if (UnpackedEntryIn(tempDir)) ReadyAndHold();
    };
    pelorin::container::SilentReporter reporter;
    const pelorin::container::BankFileOutcome outcome =
        pelorin::container::ProcessBankFile(context, input, outputDir, reporter);
    std::fprintf(stderr, "bank_stop_child: the run ended without an unpacked entry: %s\n", outcome.message.c_str());
    return 5;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "folder" && argc == 3) return Folder(argv[2]);
    if (mode == "run" && argc == 5) return Run(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: bank_stop_child folder PATH | run PROGRAM_DIR INPUT OUTPUT_DIR\n");
    return 2;
}
