// The container on a large file: signing it on a PKCS #11 token (the program's own path: VelmoRSA's
// SHA-1 bound from libvelmorsa.so, the token bound by name) and the structure check with the digest of
// the signed part, as bank-file verification runs them. bench/compare_container.sh makes the file, the
// token and the openssl figures to compare with.
//
// Environment: BENCH_CONTAINER_FILE (the file to sign; its .sgn is written beside it), SOFTHSM2_CONF,
// BENCH_TOKEN_LABEL, BENCH_TOKEN_PIN and BENCH_PKCS11_MODULE (default SoftHSM2).
//
// Each benchmark reports peak_rss_above_start_MiB: VmHWM of /proc/self/status after the work, less
// VmHWM when main() began, so the figure is what the streaming costs beyond the program's own start.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "bench_token.h"
#include "container/byte_stream.h"
#include "container/container_digest.h"
#include "container/container_grammar.h"
#include "container/container_paths.h"
#include "container/container_writer.h"
#include "cryptoki/app_context.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"

namespace pc = pelorin::cryptoki;
namespace pct = pelorin::container;
using MF = pc::ModuleFunctionTable;

namespace {

long g_startHwmKiB = 0;

// What both benchmarks work with, made in main(): the context holding the bound module and
// libvelmorsa.so, the logged-in session, the file to sign.
struct Card {
    pelorin::AppContext context;
    CK_SESSION_HANDLE session = 0;
    std::string input;
    std::string setupError;
};

long ReadStatusKiB(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

double PeakAboveStartMiB() { return static_cast<double>(ReadStatusKiB("VmHWM:") - g_startHwmKiB) / 1024.0; }

using benchtoken::Env;
using benchtoken::FileSize;

std::string ContainerPath(const Card& card) { return pct::ContainerPathFor(card.input); }

bool OpenTokenSession(Card& card) {
    card.input = Env("BENCH_CONTAINER_FILE", "");
    if (card.input.empty() || FileSize(card.input) <= 0)
        return (card.setupError = "BENCH_CONTAINER_FILE is not set"), false;
    card.setupError = benchtoken::OpenLoggedInSession(
        card.context, Env("BENCH_PKCS11_MODULE", "/usr/lib/softhsm/libsofthsm2.so"),
        Env("BENCH_TOKEN_LABEL", "Pelorin Test Card"), Env("BENCH_TOKEN_PIN", "1234"), card.session);
    return card.setupError.empty();
}

void BM_SignContainer(benchmark::State& state, Card& card) {
    if (!card.setupError.empty()) return state.SkipWithError(card.setupError.c_str());
    const long long size = FileSize(card.input);
    const pct::ContainerServices services = pct::DefaultContainerServices(card.context);
    for (auto _ : state) {
        // A new container each time, as when a file is first signed: emptying the previous 1 GiB
        // container is not part of signing, and neither is the disk still writing back the previous
        // run's (or the freshly made input's) dirty pages, which would slow whatever runs next.
        state.PauseTiming();
        std::remove(ContainerPath(card).c_str());
        sync();
        state.ResumeTiming();
        int result = pct::WriteSignedContainer(card.session, card.input, services);
        if (result != pct::kWritten) return state.SkipWithError(("WriteSignedContainer gave " + std::to_string(result)).c_str());
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_rss_above_start_MiB"] = PeakAboveStartMiB();
}

void BM_CheckAndDigest(benchmark::State& state, Card& card) {
    if (!card.setupError.empty()) return state.SkipWithError(card.setupError.c_str());
    if (FileSize(ContainerPath(card)) <= 0 &&
        pct::WriteSignedContainer(card.session, card.input, pct::DefaultContainerServices(card.context)) !=
            pct::kWritten)
        return state.SkipWithError("no container to check");
    const long long size = FileSize(ContainerPath(card));
    const pct::Sha1Functions sha1 = pct::Sha1Functions::FromVelmoTable(card.context.VelmoFunctionTable);
    for (auto _ : state) {
        pct::FileStream stream;
        if (!stream.open(ContainerPath(card), pct::FileStream::Mode::Read)) return state.SkipWithError("cannot open");
        bool container = pct::IsSignedContainer(stream);
        auto digest = pct::DigestSignedPart(stream, sha1);
        if (!container || !digest) return state.SkipWithError("the container did not check");
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(state.iterations() * size);
    state.counters["peak_rss_above_start_MiB"] = PeakAboveStartMiB();
}

}  // namespace

int main(int argc, char** argv) {
    g_startHwmKiB = ReadStatusKiB("VmHWM:");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Finalised and unloaded when main() returns, after the benchmarks are done with it.
    Card card;
    OpenTokenSession(card);
    benchmark::RegisterBenchmark("BM_SignContainer", [&card](benchmark::State& state) { BM_SignContainer(state, card); })
        ->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_CheckAndDigest", [&card](benchmark::State& state) { BM_CheckAndDigest(state, card); })
        ->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    if (card.session != 0) pc::CallModule(card.context.ModuleFunctionTable, &MF::C_CloseSession, card.session);
    benchmark::Shutdown();
    return 0;
}
