// One large bank file through the whole run: the triple-DES key unwrapped on a SoftHSM2 token, the
// file decrypted, the ZIP archive unpacked, the container verified and its carried file written.
// compare_bankfile.sh makes the inputs and runs this beside `openssl enc -d -des-ede3` of the same
// ciphertext. Settings come from the environment:
//   BANK_BENCH_INPUT    the ".ENC" file
//   BANK_BENCH_PROGRAM  a program folder holding cacert/RootCA.crt and cacert/sgn.p7c
//   BANK_BENCH_OUTPUT   the output folder
//   BANK_BENCH_LABEL    the token's label (SOFTHSM2_CONF names the token store); user PIN 1234
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_token.h"
#include "container/bank_file.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "platform/message_service.h"
#include "shell/card_session.h"

namespace pc = pelorin::cryptoki;
using MF = pc::ModuleFunctionTable;

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Binds SoftHSM2 and libvelmorsa.so and logs in on the labelled token; the reason when it cannot.
std::string OpenCard(const std::string& label) {
    CK_SESSION_HANDLE session = 0;
    std::string why = benchtoken::OpenLoggedInSession("/usr/lib/softhsm/libsofthsm2.so", label, "1234", session);
    if (why.empty()) pelorin::shell::cardSession().sessionHandle = session;
    return why;
}

void BM_VerifyEncryptedArchive(benchmark::State& state) {
    const std::string input = Env("BANK_BENCH_INPUT");
    const std::string output = Env("BANK_BENCH_OUTPUT");
    pelorin::shell::cardSession().programDir = Env("BANK_BENCH_PROGRAM");
    if (input.empty() || output.empty() || pelorin::shell::cardSession().programDir.empty()) {
        state.SkipWithError("BANK_BENCH_INPUT, BANK_BENCH_PROGRAM and BANK_BENCH_OUTPUT must be set");
        return;
    }
    if (std::string why = OpenCard(Env("BANK_BENCH_LABEL")); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    pelorin::platform::RecordingMessageService messages;
    pelorin::platform::installMessageService(&messages);
    for (auto _ : state) {
        messages.clear();
        pelorin::container::ProcessBankFile(input, output, pelorin::container::kReportMessages);
        if (messages.messages().size() != 1 || messages.messages()[0].icon != pelorin::platform::MessageIcon::Information) {
            static std::string why;
            why = messages.messages().empty() ? "no outcome" : messages.messages()[0].text;
            state.SkipWithError(why.c_str());
            break;
        }
    }
    pelorin::platform::installMessageService(nullptr);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(input)));
    pc::CallModule(&MF::C_Finalize, nullptr);
}
BENCHMARK(BM_VerifyEncryptedArchive)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
