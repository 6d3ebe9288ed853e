// The certificate functions on any input whose outer DER length fits the buffer (they have no size
// argument and trust it), then the Name and extension functions on what they copy out, and
// X509CheckCert, which is given the size, on the input as it is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "velmorsa/velmorsa.h"

namespace {

bool outerFits(const uint8_t* data, size_t size) {
    if (size < 2) return false;
    const size_t count = data[1] >= 0x81 && data[1] <= 0x84 ? data[1] & 0x7F : 0;
    if (size < 2 + count) return false;
    uint32_t length = 0, header = 0;
    if (DERDecodeLength(data, &length, &header) != 0) return false;
    return uint64_t{header} + length <= size;
}

using Copy = int32_t (*)(const uint8_t*, uint8_t*, uint32_t*);

// Size first, then an exact-size copy, as a caller does.
std::vector<uint8_t> copyOut(Copy f, const uint8_t* cert, bool& ok) {
    uint32_t size = 0;
    ok = f(cert, nullptr, &size) == 0;
    if (!ok) return {};
    std::vector<uint8_t> out(size);
    uint32_t again = 0;
    if (f(cert, out.data(), &again) != 0 || again != size) std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RSAPublicKey key{};
    key.bits = 1024;
    key.modulus[VELMO_MAX_RSA_LEN - 128] = 0xC0;
    key.modulus[VELMO_MAX_RSA_LEN - 1] = 0x01;
    key.publicExponent[VELMO_MAX_RSA_LEN - 1] = 0x03;
    X509CheckCert(data, static_cast<uint32_t>(size), &key);

    if (!outerFits(data, size)) return 0;
    bool ok = false;
    copyOut(X509ExtractSerial, data, ok);
    copyOut(X509ExtractValidity, data, ok);
    RSAPublicKey own;
    if (X509ExtractRSAPublicKey(data, &own) == 0) X509CheckCert(data, static_cast<uint32_t>(size), &own);

    for (Copy f : {X509ExtractIssuer, X509ExtractSubject}) {
        std::vector<uint8_t> name = copyOut(f, data, ok);
        if (!ok) continue;
        for (int32_t code = 0; code <= 12; ++code) {
            uint32_t length = 0;
            X509ExtractComponent(name.data(), code, nullptr, &length);
        }
    }
    std::vector<uint8_t> extensions = copyOut(X509ExtractExtensions, data, ok);
    if (ok && !extensions.empty()) {
        for (int32_t code = 0; code <= 13; ++code) {
            uint32_t length = 0;
            if (X509ExtractFromExtension(extensions.data(), code, nullptr, &length) == 0) {
                std::vector<uint8_t> value(length);
                X509ExtractFromExtension(extensions.data(), code, value.data(), &length);
            }
        }
    }
    return 0;
}
