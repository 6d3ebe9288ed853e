// X509ExtractComponent and X509ExtractFromExtension directly on arbitrary elements whose outer
// length fits the buffer. The first byte picks the attribute code.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "velmorsa/velmorsa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const int32_t code = data[0] % 14;
    // The element gets a buffer of exactly its own outer size.
    const uint8_t* element = data + 1;
    const size_t available = size - 1;
    const size_t count = element[1] >= 0x81 && element[1] <= 0x84 ? element[1] & 0x7F : 0;
    if (available < 2 + count) return 0;
    uint32_t length = 0, header = 0;
    if (DERDecodeLength(element, &length, &header) != 0 || uint64_t{header} + length > available) return 0;
    std::vector<uint8_t> exact(element, element + header + length);

    for (auto f : {X509ExtractComponent, X509ExtractFromExtension}) {
        uint32_t valueLength = 0;
        if (f(exact.data(), code, nullptr, &valueLength) == 0) {
            std::vector<uint8_t> value(valueLength);
            f(exact.data(), code, value.data(), &valueLength);
        }
    }
    return 0;
}
