// X509ExtractFromPKCS7 is given the bundle's size: any input goes. The last byte picks the flag and
// the indices, so that ordering, defaulting and verification are all reached.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmorsa/velmorsa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const uint8_t mode = data[size - 1];
    const int32_t verifyTop = mode & 1;
    const int32_t top = (mode >> 1 & 3) == 3 ? -1 : mode >> 1 & 3;
    const int32_t target = (mode >> 3 & 3) == 3 ? -1 : mode >> 3 & 3;

    RSAPublicKey key{};
    key.bits = 1024;
    key.modulus[VELMO_MAX_RSA_LEN - 128] = 0xC0;
    key.modulus[VELMO_MAX_RSA_LEN - 1] = 0x01;
    key.publicExponent[VELMO_MAX_RSA_LEN - 1] = 0x03;
    uint32_t length = 0, count = 0;
    const uint32_t bundleLen = static_cast<uint32_t>(size - 1);
    if (X509ExtractFromPKCS7(data, bundleLen, &key, verifyTop, top, target, nullptr, &length, &count) == 0) {
        std::vector<uint8_t> certificate(length);
        X509ExtractFromPKCS7(data, bundleLen, &key, verifyTop, top, target, certificate.data(), &length, &count);
    }
    return 0;
}
