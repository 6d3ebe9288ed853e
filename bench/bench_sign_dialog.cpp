// Signing a large file the way the user does: through the signing dialog TfmSignFile, with its
// progress window shown and events pumped between blocks, beside the writer called directly in the
// same process. bench/compare_sign_dialog.sh runs it with the container benchmark and prints the
// ratio.
//
// Environment: as bench_container (BENCH_CONTAINER_FILE, SOFTHSM2_CONF, BENCH_TOKEN_LABEL,
// BENCH_TOKEN_PIN, BENCH_PKCS11_MODULE). The windows need a platform: QT_QPA_PLATFORM=offscreen unless
// one is set.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include <QApplication>
#include <QLineEdit>

#include "bench_token.h"
#include "container/container_paths.h"
#include "container/container_writer.h"
#include "windows/sign_file_form.h"
#include "container/sign_file_texts.h"
#include "cryptoki/app_context.h"
#include "platform/message_service.h"

namespace pct = pelorin::container;

namespace {

struct Card {
    pelorin::AppContext context;
    pelorin::platform::RecordingMessageService messages;
    CK_SESSION_HANDLE session = 0;
    std::string input;
    std::string setupError;
};

using benchtoken::Env;
using benchtoken::FileSize;

// A fresh container each time, with the disk done writing the previous one, as bench_container does.
void Prepare(const Card& card) {
    std::remove(pct::ContainerPathFor(card.input).c_str());
    sync();
}

void BM_SignThroughDialog(benchmark::State& state, Card& card) {
    if (!card.setupError.empty()) return state.SkipWithError(card.setupError.c_str());
    const long long size = FileSize(card.input);
    for (auto _ : state) {
        state.PauseTiming();
        Prepare(card);
        card.messages.clear();
        pct::TfmSignFile dialog(card.context);
        dialog.edFileName()->setText(QString::fromStdString(card.input));
        dialog.show();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        dialog.actSignExecute();
        state.PauseTiming();
        const auto& shown = card.messages.messages();
        const bool signedOk = shown.size() == 1 && shown[0].text == pct::sign_text::Signed(card.input);
        state.ResumeTiming();
        if (!signedOk) return state.SkipWithError("the dialog did not sign");
    }
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_SignDirect(benchmark::State& state, Card& card) {
    if (!card.setupError.empty()) return state.SkipWithError(card.setupError.c_str());
    const long long size = FileSize(card.input);
    const pct::ContainerServices services = pct::DefaultContainerServices(card.context);
    for (auto _ : state) {
        state.PauseTiming();
        Prepare(card);
        state.ResumeTiming();
        if (pct::WriteSignedContainer(card.session, card.input, services) != pct::kWritten)
            return state.SkipWithError("WriteSignedContainer failed");
    }
    state.SetBytesProcessed(state.iterations() * size);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Card card;
    card.input = Env("BENCH_CONTAINER_FILE", "");
    if (card.input.empty() || FileSize(card.input) <= 0) {
        card.setupError = "BENCH_CONTAINER_FILE is not set";
    } else {
        card.setupError = benchtoken::OpenLoggedInSession(
            card.context, Env("BENCH_PKCS11_MODULE", "/usr/lib/softhsm/libsofthsm2.so"),
            Env("BENCH_TOKEN_LABEL", "Pelorin Test Card"), Env("BENCH_TOKEN_PIN", "1234"), card.session);
    }
    card.context.setMessageService(&card.messages);
    card.context.windows.processPendingEvents = [] { QCoreApplication::processEvents(); };
    // Direct and through the dialog in turns, so that a disk or a neighbour slowing down for a while
    // weighs on both alike.
    for (int round = 0; round < 2; ++round) {
        benchmark::RegisterBenchmark("BM_SignDirect", [&card](benchmark::State& s) { BM_SignDirect(s, card); })
            ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_SignThroughDialog", [&card](benchmark::State& s) { BM_SignThroughDialog(s, card); })
            ->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
