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
#include "bankfile/bank_file.h"
#include "cryptoki/app_context.h"
#include "platform/message_service.h"

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void BM_VerifyEncryptedArchive(benchmark::State& state) {
    namespace pcn = pelorin::container;
    // Everything the run keeps lives here: the module is finalised and unloaded when it goes.
    pelorin::AppContext context;
    const std::string input = Env("BANK_BENCH_INPUT");
    const std::string output = Env("BANK_BENCH_OUTPUT");
    context.card.setProgramDir(Env("BANK_BENCH_PROGRAM"));
    if (input.empty() || output.empty() || context.CardSession.programDir.empty()) {
        state.SkipWithError("BANK_BENCH_INPUT, BANK_BENCH_PROGRAM and BANK_BENCH_OUTPUT must be set");
        return;
    }
    // SoftHSM2, libvelmorsa.so, and a login on the labelled token.
    CK_SESSION_HANDLE session = 0;
    if (std::string why = benchtoken::OpenLoggedInSession(context, "/usr/lib/softhsm/libsofthsm2.so",
                                                          Env("BANK_BENCH_LABEL"), "1234", session);
        !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    pelorin::platform::RecordingMessageService messages;
    context.setMessageService(&messages);
    pcn::MessageBoxReporter reporter(context);
    for (auto _ : state) {
        messages.clear();
        const pcn::BankFileOutcome outcome = pcn::ProcessBankFile(context, input, output, reporter);
        if (outcome.status != pcn::BankFileStatus::VerifiedAndWritten || messages.messages().size() != 1 ||
            messages.messages()[0].icon != pelorin::platform::MessageIcon::Information) {
            static std::string why;
            why = outcome.message.empty() ? "no outcome" : outcome.message;
            state.SkipWithError(why.c_str());
            break;
        }
    }
    context.setMessageService(nullptr);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(std::filesystem::file_size(input)));
}
BENCHMARK(BM_VerifyEncryptedArchive)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
