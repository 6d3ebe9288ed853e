// Throughput of the digests and triple-DES on 8 KiB buffers, the size the openssl comparison uses.
// compare_symmetric.sh runs this beside `openssl speed` and prints the ratios.
#include <benchmark/benchmark.h>

#include <velmorsa/velmorsa.h>

#include <vector>

#include "symmetric.h"

namespace {

// Every benchmark here works on 8192 bytes, so their bytes-per-second figures compare directly.
constexpr size_t kBufferSize = 8192;

std::vector<uint8_t> buffer() {
    std::vector<uint8_t> data(kBufferSize);
    // The fill is the same on every run: byte i is (i * 31 + 7) mod 256, so i = 9 gives 286,
    // stored as 30.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 31 + 7);
    return data;
}

void BM_MD5(benchmark::State& state) {
    auto data = buffer();
    MD5Context context;
    for (auto _ : state) {
        // Init, Update and Final all sit inside the loop, so each iteration times one whole
        // digest, setup and finalisation included.
        MD5Init(&context);
        MD5Update(&context, data.data(), uint32_t(data.size()));
        benchmark::DoNotOptimize(MD5Final(&context));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_MD5);

void sha1(benchmark::State& state, bool portable) {
    // Asking for the hardware path on a processor without it skips the benchmark rather than
    // measuring the portable code under the wrong name.
    if (!portable && !velmo::sha1HardwareAvailable()) {
        state.SkipWithError("no SHA instructions");
        return;
    }
    // The choice is set before the loop and put back to false after it, so the benchmarks that
    // follow see the default path.
    velmo::sha1ForcePortable(portable);
    auto data = buffer();
    SHAContext context;
    for (auto _ : state) {
        SHAInit(&context);
        SHAUpdate(&context, data.data(), uint32_t(data.size()));
        benchmark::DoNotOptimize(SHAFinal(&context));
    }
    velmo::sha1ForcePortable(false);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}

// The default path: the SHA instructions where the processor has them.
void BM_SHA1(benchmark::State& state) { sha1(state, !velmo::sha1HardwareAvailable()); }
BENCHMARK(BM_SHA1);

void BM_SHA1_Portable(benchmark::State& state) { sha1(state, true); }
BENCHMARK(BM_SHA1_Portable);

void BM_DES3Encrypt(benchmark::State& state) {
    auto data = buffer();
    std::vector<uint8_t> out(data.size());
    const uint8_t key[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                             0x76, 0x54, 0x32, 0x10, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
    // Output goes to a separate buffer, so every iteration encrypts the same input with the same
    // key.
    for (auto _ : state) {
        DES3Encrypt(key, data.data(), uint32_t(data.size()), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_DES3Encrypt);

void BM_DES3Decrypt(benchmark::State& state) {
    auto data = buffer();
    std::vector<uint8_t> out(data.size());
    const uint8_t key[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0xFE, 0xDC, 0xBA, 0x98,
                             0x76, 0x54, 0x32, 0x10, 0x89, 0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45, 0x67};
    for (auto _ : state) {
        DES3Decrypt(key, data.data(), uint32_t(data.size()), out.data());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(data.size()));
}
BENCHMARK(BM_DES3Decrypt);

void BM_GenerateBytes(benchmark::State& state) {
    RandomPool pool;
    // The pool is initialised and seeded once, before the loop, so only R_GenerateBytes is timed.
    R_RandomInit(&pool);
    uint8_t seed[256] = {1};
    R_RandomUpdate(&pool, seed, sizeof seed);
    std::vector<uint8_t> out(kBufferSize);
    for (auto _ : state) {
        R_GenerateBytes(out.data(), uint32_t(out.size()), &pool);
        benchmark::DoNotOptimize(out.data());
    }
    // Iterations times 8192 bytes gives the throughput figure.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(out.size()));
}
BENCHMARK(BM_GenerateBytes);

}  // namespace

BENCHMARK_MAIN();
