/*
 * Runs the emulated card's reader as a Python child process and talks to it over two pipes, one
 * line per request and one per reply. start checks the tools, makes the test PKI, forks the
 * reader, reads its first line and points a per-process socket link at the socket it reports.
 * remove and insert go through command, and stop ends the child; the destructor stops it and drops
 * the link. StartWithOpenSc adds OpenSC on top and waits until a slot reports a token.
 */
#include "virtual_card.h"

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "cryptoki/token_objects.h"
#include "pkcs11_module.h"

namespace fs = std::filesystem;

namespace pcsctest {
namespace {

std::string ReadLine(std::FILE* from) {
    std::string line;
    // Reads up to the next newline, which is dropped. At EOF with nothing read it returns an empty
    // string, and no caller accepts that as a reply.
    for (int c; (c = std::fgetc(from)) != EOF && c != '\n';) line.push_back(static_cast<char>(c));
    return line;
}

// The client library keeps the first socket name it reads for the rest of the process, so the
// process names one link of its own and each reader points the link at its socket.
std::string ProcessSocketLink() {
    // The process id keeps side-by-side test processes apart: pid 4321 gives
    // pelorin-pcscd-4321.comm in the temp directory.
    return (fs::temp_directory_path() / ("pelorin-pcscd-" + std::to_string(::getpid()) + ".comm")).string();
}

}  // namespace

VirtualCard::Start VirtualCard::start(const CardOptions& options, std::string& why) {
    // Any missing prerequisite makes the start Unavailable, so the test skips instead of failing.
    for (const char* needed : {"/usr/sbin/pcscd", "/usr/lib/pcsc/drivers/serial/libifdvpcd.so", kOpenScModule,
                               "/usr/bin/python3"}) {
        if (!fs::exists(needed)) {
            why = std::string(needed) + " is not installed";
            return Start::Unavailable;
        }
    }
    if (testsupport::runCommand("/usr/bin/python3 -c 'import cryptography' 2>/dev/null").exitCode != 0) {
        why = "python3-cryptography is not installed";
        return Start::Unavailable;
    }
    const fs::path pki = testsupport::testPkiDir();
    if (testsupport::runCommand(testsupport::shellQuote(testsupport::fixtureScript("make_test_pki.sh").string()) + " " +
                                testsupport::shellQuote(pki.string()) + " >/dev/null 2>&1")
            .exitCode != 0) {
        why = "the test PKI could not be made (openssl missing?)";
        return Start::Unavailable;
    }

    // Each key becomes "--key slot:key:cert". For the default key that is
    // "9a:<pki>/user.key.pem:<pki>/user.crt.der".
    std::vector<std::string> arguments{"/usr/bin/python3", PCSC_VIRTUAL_READER, work_.path().string()};
    for (const CardKey& key : options.keys) {
        arguments.push_back("--key");
        arguments.push_back(key.slot + ":" + (pki / (key.identity + ".key.pem")).string() + ":" +
                            (pki / (key.identity + ".crt.der")).string());
    }
    arguments.push_back("--pin");
    arguments.push_back(kPin);
    arguments.push_back("--tries");
    arguments.push_back(std::to_string(options.pinTries));

    // O_CLOEXEC keeps these ends out of other programs started later. dup2 onto 0 and 1 gives
    // copies without that flag, so only the reader's stdin and stdout survive execv.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return why = "pipe failed", Start::Broken;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return why = "pipe failed", Start::Broken;
    }
    std::vector<char*> argv;
    // argv points into the strings of arguments, so arguments must stay alive until execv.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    child_ = ::fork();
    if (child_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    // The parent's copies of the child's ends are already closed, so fork failure only has to
    // close the parent's own two.
    if (child_ < 0) {
        ::close(in[1]);
        ::close(out[0]);
        return why = "fork failed", Start::Broken;
    }
    toChild_ = ::fdopen(in[1], "w");
    fromChild_ = ::fdopen(out[0], "r");

    // The reader's first line decides the outcome. "ready <socket>" means Ready. "skip <reason>"
    // means Unavailable with the reason. Anything else, including EOF, means Broken.
    const std::string first = ReadLine(fromChild_);
    if (first.rfind("ready ", 0) != 0) {
        const bool unavailable = first.rfind("skip ", 0) == 0;
        why = unavailable ? first.substr(5) : "the virtual reader did not start: " + first;
        stop();
        return unavailable ? Start::Unavailable : Start::Broken;
    }
    const std::string link = ProcessSocketLink();
    std::error_code ignored;
    fs::remove(link, ignored);
    // substr(6) drops "ready ". An error from remove is overwritten here, so only the link's own
    // result is checked.
    fs::create_symlink(first.substr(6), link, ignored);
    if (ignored) return why = "cannot link the reader's socket", stop(), Start::Broken;
    ::setenv("PCSCLITE_CSOCK_NAME", link.c_str(), 1);
    return Start::Ready;
}

// Without a running child there is no reply to wait for. The flush makes the child see the line
// before this blocks on its one-line answer.
bool VirtualCard::command(const std::string& line, const std::string& expected) {
    if (!toChild_) return false;
    std::fputs((line + "\n").c_str(), toChild_);
    std::fflush(toChild_);
    return ReadLine(fromChild_) == expected;
}

bool VirtualCard::remove() { return command("remove", "removed"); }
bool VirtualCard::insert() { return command("insert", "inserted"); }

// If the reader wrote no log file, the result is empty.
std::string VirtualCard::apduLog() const {
    std::ifstream in(work_ / "apdu.log");
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Each handle is reset after release, so calling stop twice is harmless, for example after a
// failed start and again in the destructor. Closing the write end after "quit" also gives the
// child EOF. waitpid then blocks until it has exited.
void VirtualCard::stop() {
    if (toChild_) {
        std::fputs("quit\n", toChild_);
        std::fclose(toChild_);
        toChild_ = nullptr;
    }
    if (fromChild_) {
        std::fclose(fromChild_);
        fromChild_ = nullptr;
    }
    if (child_ > 0) {
        int status = 0;
        ::waitpid(child_, &status, 0);
        child_ = -1;
    }
}

VirtualCard::Start StartWithOpenSc(VirtualCard& card, pelorin::AppContext& context, const CardOptions& options,
                                   std::string& why) {
    namespace pc = pelorin::cryptoki;
    const VirtualCard::Start started = card.start(options, why);
    if (started != VirtualCard::Start::Ready) return started;
    // OpenSC is bound and Cryptoki initialised before any module call. A failure at any step is
    // Broken, not Unavailable.
    if (!pc::BindVelmoFunctions(context) || !pc::BindModuleFunctions(context, kOpenScModule, true, false) ||
        !pc::InitializeCryptoki(context)) {
        why = "OpenSC cannot be bound and initialised";
        return VirtualCard::Start::Broken;
    }
    // pcscd powers the card up on its own schedule. Polling every 50 ms for up to 20 s allows
    // about 400 tries.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        CK_ULONG present = 0;
        // With tokenPresent true and a null list, C_GetSlotList only counts the slots that hold a
        // token.
        if (pc::CallModule(context.ModuleFunctionTable, &pc::ModuleFunctionTable::C_GetSlotList, CK_BBOOL(CK_TRUE),
                           nullptr, &present) == CKR_OK &&
            present > 0)
            return VirtualCard::Start::Ready;
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    why = "OpenSC never saw the card in the reader";
    return VirtualCard::Start::Broken;
}

VirtualCard::~VirtualCard() {
    stop();
    std::error_code ignored;
    fs::remove(ProcessSocketLink(), ignored);
}

}  // namespace pcsctest
