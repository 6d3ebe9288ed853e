// Key-pair generation (1024 and 2048 bits) and checking certificates of a 2048-bit chain made by the
// openssl command line when the benchmark starts. Key generation time varies with where the primes
// fall, so each size is repeated and the median is the figure to read.
#include "velmorsa/velmorsa.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Each call makes a new pool and feeds it 512 bytes read from /dev/urandom.
RandomPool seededPool() {
    RandomPool pool;
    R_RandomInit(&pool);
    std::vector<uint8_t> seed(512);
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    urandom.read(reinterpret_cast<char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
    R_RandomUpdate(&pool, seed.data(), static_cast<uint32_t>(seed.size()));
    return pool;
}

void BM_GenerateKeys(benchmark::State& state) {
    // The pool is seeded before the timed loop, so seeding is not part of the measured time.
    RandomPool pool = seededPool();
    // The modulus size comes from the benchmark argument, 1024 or 2048.
    RSAKeyRequest request{static_cast<uint32_t>(state.range(0)), 1};
    RSAPublicKey pub;
    RSAPrivateKey priv;
    for (auto _ : state) {
        if (R_GeneratePEMKeys(&pub, &priv, &request, &pool) != 0) state.SkipWithError("key generation failed");
        benchmark::DoNotOptimize(pub);
    }
}
// With Iterations(1), each of the 15 repetitions times a single generation, and only the
// aggregates across repetitions are reported.
BENCHMARK(BM_GenerateKeys)
    ->Arg(1024)
    ->Arg(2048)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// root (self-signed) -> intermediate -> end entity, 2048 bits each, SHA-1 signatures.
struct Chain {
    bool ok = false;
    std::vector<uint8_t> root, inter, ee, bundle;
};

std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

const Chain& chain() {
    // The static local builds the chain once, on first use by either benchmark. A failed build
    // leaves ok false, and both benchmarks then skip without trying again.
    static Chain c = [] {
        Chain c;
        // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
        char dir[] = "/tmp/pelorin-bench-keygen.XXXXXX";
        if (!mkdtemp(dir)) return c;
        const std::string d = dir;
        // The && chain stops at the first failing step. The "|| exit 1" inside each loop is needed
        // because a for loop's status is only that of its last command.
        const std::string script =
            "cd " + d + " && "
            "for n in root inter ee; do openssl genrsa -out $n.key 2048 2>/dev/null || exit 1; done && "
            "openssl req -x509 -new -key root.key -subj /CN=Bench-Root -sha1 -days 30 -out root.pem && "
            "openssl req -new -key inter.key -subj /CN=Bench-Inter -out inter.csr && "
            "openssl x509 -req -in inter.csr -CA root.pem -CAkey root.key -sha1 -set_serial 2 -out inter.pem "
            "2>/dev/null && "
            "openssl req -new -key ee.key -subj /CN=Bench-EE -out ee.csr && "
            "openssl x509 -req -in ee.csr -CA inter.pem -CAkey inter.key -sha1 -set_serial 3 -out ee.pem "
            "2>/dev/null && "
            "for n in root inter ee; do openssl x509 -in $n.pem -outform DER -out $n.der || exit 1; done && "
            "openssl crl2pkcs7 -nocrl -certfile root.pem -certfile inter.pem -certfile ee.pem -outform DER "
            "-out chain.p7c";
        c.ok = std::system(script.c_str()) == 0;
        if (c.ok) {
            c.root = readAll(d + "/root.der");
            c.inter = readAll(d + "/inter.der");
            c.ee = readAll(d + "/ee.der");
            c.bundle = readAll(d + "/chain.p7c");
        }
        // The directory is removed whether or not the build succeeded, and only the bytes read
        // back are kept.
        std::system(("rm -rf " + d).c_str());
        return c;
    }();
    return c;
}

void BM_CheckCert2048(benchmark::State& state) {
    const Chain& c = chain();
    RSAPublicKey issuer;
    // The end entity is signed by the intermediate, so the issuer key is taken from the
    // intermediate certificate.
    if (!c.ok || X509ExtractRSAPublicKey(c.inter.data(), &issuer) != 0) {
        state.SkipWithError("openssl chain not available");
        return;
    }
    for (auto _ : state) {
        if (X509CheckCert(c.ee.data(), static_cast<uint32_t>(c.ee.size()), &issuer) != 0)
            state.SkipWithError("check failed");
    }
}
BENCHMARK(BM_CheckCert2048)->Unit(benchmark::kMicrosecond);

// The whole bundle: ordering, three key extractions and three checks (the root as self-signed).
void BM_ChainFromPKCS7_2048(benchmark::State& state) {
    const Chain& c = chain();
    if (!c.ok) {
        state.SkipWithError("openssl chain not available");
        return;
    }
    for (auto _ : state) {
        RSAPublicKey key;
        uint32_t length = 0, count = 0;
        // Each iteration parses the whole bundle again, with fresh key, length and count.
        if (X509ExtractFromPKCS7(c.bundle.data(), static_cast<uint32_t>(c.bundle.size()), &key, 1, -1, 0, nullptr,
                                 &length, &count) != 0)
            state.SkipWithError("chain failed");
    }
}
BENCHMARK(BM_ChainFromPKCS7_2048)->Unit(benchmark::kMicrosecond);

}  // namespace

// BENCHMARK_MAIN supplies main(), which reads the benchmark flags and runs every registered
// benchmark.
BENCHMARK_MAIN();
