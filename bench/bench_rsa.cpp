// RSA private (CRT) and public operations on keys made by `openssl genrsa` when the benchmark
// starts: signing a SHA-1 DigestInfo and recovering it, as the program does.
#include "rsa_key_records.h"
#include "velmorsa/velmorsa.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// The nine INTEGERs of a PKCS #1 RSAPrivateKey from openssl, into our records.
bool makeKey(unsigned bits, RSAPrivateKey& priv, RSAPublicKey& pub) {
    // The pipeline generates a key of the requested size, rewrites it as traditional PKCS #1 DER
    // and lists its ASN.1 structure as text. The first two stages send their errors to /dev/null,
    // so a failure shows only through pclose or through the parse.
    std::string command = "openssl genrsa " + std::to_string(bits) +
                          " 2>/dev/null | openssl rsa -traditional -outform DER 2>/dev/null | openssl asn1parse -inform DER";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string listing;
    char chunk[8192];
    size_t got;
    while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) listing.append(chunk, got);
    // Any nonzero exit status from the pipeline rejects the key, even if some output was read.
    if (pclose(pipe) != 0) return false;
    return testsupport::RsaKeyFromAsn1Parse(listing, static_cast<uint16_t>(bits), priv, pub);
}

struct Keys {
    RSAPrivateKey priv;
    RSAPublicKey pub;
    bool ok;
};

// Keys are generated on the first request for a size and cached by bits, failures included, so a
// failed size is not retried. References into the std::map stay valid as later sizes are inserted.
const Keys& keysFor(unsigned bits) {
    static std::map<unsigned, Keys> cache;
    auto it = cache.find(bits);
    if (it == cache.end()) {
        Keys k{};
        k.ok = makeKey(bits, k.priv, k.pub);
        it = cache.emplace(bits, k).first;
    }
    return it->second;
}

const uint8_t kDigestInfo[35] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E, 0x03, 0x02, 0x1A, 0x05,
                                 0x00, 0x04, 0x14, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};

void BM_RsaPrivate(benchmark::State& state) {
    const Keys& k = keysFor(static_cast<unsigned>(state.range(0)));
    if (!k.ok) {
        state.SkipWithError("openssl genrsa failed");
        return;
    }
    // VELMO_MAX_RSA_LEN bounds the output of every key size benchmarked here.
    uint8_t out[VELMO_MAX_RSA_LEN];
    uint32_t len = 0;
    for (auto _ : state) {
        if (RSAPrivateEncrypt(out, &len, kDigestInfo, sizeof kDigestInfo, &k.priv) != 0) state.SkipWithError("sign failed");
        benchmark::DoNotOptimize(out);
    }
}

void BM_RsaPublic(benchmark::State& state) {
    const Keys& k = keysFor(static_cast<unsigned>(state.range(0)));
    if (!k.ok) {
        state.SkipWithError("openssl genrsa failed");
        return;
    }
    uint8_t signature[VELMO_MAX_RSA_LEN], out[VELMO_MAX_RSA_LEN];
    uint32_t sigLen = 0, len = 0;
    // The signature is made once before the loop, so only RSAPublicDecrypt is timed, and sigLen
    // carries its length.
    RSAPrivateEncrypt(signature, &sigLen, kDigestInfo, sizeof kDigestInfo, &k.priv);
    for (auto _ : state) {
        if (RSAPublicDecrypt(out, &len, signature, sigLen, &k.pub) != 0) state.SkipWithError("verify failed");
        benchmark::DoNotOptimize(out);
    }
}

}  // namespace

// Each size, 1024, 2048 and 4096 bits, reaches keysFor through state.range(0).
BENCHMARK(BM_RsaPrivate)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RsaPublic)->Arg(1024)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
