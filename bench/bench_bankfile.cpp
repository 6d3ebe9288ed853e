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
    if (!pc::BindVelmoFunctions() || !pc::BindModuleFunctions("/usr/lib/softhsm/libsofthsm2.so", true, false))
        return "cannot bind SoftHSM2 and libvelmorsa.so";
    if (pc::CallModule(&MF::C_Initialize, nullptr) != CKR_OK) return "C_Initialize failed";
    CK_SLOT_ID slots[16];
    CK_ULONG count = 16;
    if (pc::CallModule(&MF::C_GetSlotList, CK_BBOOL(CK_TRUE), slots, &count) != CKR_OK) return "no slots";
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        if (pc::CallModule(&MF::C_GetTokenInfo, slots[i], &info) != CKR_OK) continue;
        std::string text(reinterpret_cast<const char*>(info.label), sizeof info.label);
        text.erase(text.find_last_not_of(' ') + 1);
        if (text != label) continue;
        CK_SESSION_HANDLE session = 0;
        if (pc::CallModule(&MF::C_OpenSession, slots[i], CK_FLAGS(CKF_SERIAL_SESSION | CKF_RW_SESSION), nullptr,
                           CK_NOTIFY(nullptr), &session) != CKR_OK)
            return "C_OpenSession failed";
        CK_UTF8CHAR pin[] = {'1', '2', '3', '4'};
        if (pc::CallModule(&MF::C_Login, session, CK_USER_TYPE(CKU_USER), pin, CK_ULONG(4)) != CKR_OK)
            return "C_Login failed";
        pelorin::shell::cardSession().sessionHandle = session;
        return {};
    }
    return "no token labelled " + label;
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
