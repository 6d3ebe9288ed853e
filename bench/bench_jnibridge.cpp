// The cost of keeping the module in place during a call: a cheap call (C_GetSessionInfo) forwarded
// a million times by the bridge's forwarding operation, which holds the module lock shared for the
// call, and by the same steps without the lock, as the bridge forwarded before it had one.
// compare_jnibridge.sh prints the ratio.
#include <benchmark/benchmark.h>

#include "bridge_log.h"
#include "forwarding.h"
#include "module_loader.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using namespace zentarikon;

// The forwarding operation without the module lock: entry, call, outcome.
CK_RV ForwardWithoutLock(CK_SESSION_HANDLE session, CK_SESSION_INFO_PTR info) noexcept {
    const EntryPoint entry = BoundEntry(Bound::C_GetSessionInfo);
    if (entry == nullptr) {
        LogLineText("Cryptoki.............Function '%s' not supported", "C_GetSessionInfo");
        return 0;
    }
    const CK_RV rv = reinterpret_cast<CK_C_GetSessionInfo>(entry)(session, info);
    LogCallResult(rv, "C_GetSessionInfo");
    return rv;
}

bool LoadProbe(benchmark::State& state) {
    static const int loaded = LoadCryptokiModule(ZENTARIKON_PROBE_MODULE);
    if (loaded != 1) state.SkipWithError("the probe module does not load");
    return loaded == 1;
}

template <CK_RV (*Forward)(CK_SESSION_HANDLE, CK_SESSION_INFO_PTR)>
void Forwarding(benchmark::State& state) {
    if (!LoadProbe(state)) return;
    CK_SESSION_INFO info{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(Forward(0xFEDCBA98UL, &info));
        benchmark::ClobberMemory();
    }
}

void BM_GetSessionInfo_WithoutLock(benchmark::State& state) { Forwarding<&ForwardWithoutLock>(state); }
void BM_GetSessionInfo_WithLock(benchmark::State& state) { Forwarding<ck::C_GetSessionInfo>(state); }

// Both ways in one loop: a million calls each, in alternating batches of a thousand, so that the
// load other processes put on a shared machine falls on both alike. Reports the time of one call
// each way (the fastest batch, and the whole million) and their ratio.
void BM_GetSessionInfo_Paired(benchmark::State& state) {
    if (!LoadProbe(state)) return;
    using Clock = std::chrono::steady_clock;
    constexpr int kBatch = 1000;
    constexpr int kBatches = 1000;
    CK_SESSION_INFO info{};
    auto batch = [&](auto forward) {
        const auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            benchmark::DoNotOptimize(forward(0xFEDCBA98UL, &info));
            benchmark::ClobberMemory();
        }
        return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    };
    double without = 0, with = 0, fastestWithout = 1e300, fastestWith = 1e300;
    for (auto _ : state) {
        for (int b = 0; b < kBatches; ++b) {
            const double w0 = batch(ForwardWithoutLock);
            const double w1 = batch(ck::C_GetSessionInfo);
            without += w0;
            with += w1;
            fastestWithout = std::min(fastestWithout, w0);
            fastestWith = std::min(fastestWith, w1);
        }
    }
    const double calls = static_cast<double>(state.iterations()) * kBatch * kBatches;
    state.counters["ns_without_lock"] = without / calls;
    state.counters["ns_with_lock"] = with / calls;
    state.counters["ratio"] = with / without;
    state.counters["fastest_ns_without_lock"] = fastestWithout / kBatch;
    state.counters["fastest_ns_with_lock"] = fastestWith / kBatch;
    state.counters["fastest_ratio"] = fastestWith / fastestWithout;
}
BENCHMARK(BM_GetSessionInfo_Paired)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_GetSessionInfo_WithoutLock)->Iterations(1000000)->Repetitions(9);
BENCHMARK(BM_GetSessionInfo_WithLock)->Iterations(1000000)->Repetitions(9);
// Two threads calling at once: both share the lock, neither waits for the other.
BENCHMARK(BM_GetSessionInfo_WithoutLock)->Iterations(1000000)->Repetitions(9)->Threads(2);
BENCHMARK(BM_GetSessionInfo_WithLock)->Iterations(1000000)->Repetitions(9)->Threads(2);

}  // namespace

BENCHMARK_MAIN();
