// DERDecodeLength trusts that the buffer holds the element's header: it is fed exactly such headers
// (two bytes, plus the long form's length bytes), and its results must describe that header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "velmorsa/velmorsa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t count = data[1] >= 0x81 && data[1] <= 0x84 ? data[1] & 0x7F : 0;
    if (size < 2 + count) return 0;
    uint32_t length = 0, header = 0;
    const int32_t rc = DERDecodeLength(data, &length, &header);
    if (rc == 0 && header != 2 + count) std::abort();
    if (rc != 0 && rc != ERR_DER_LENGTH) std::abort();
    if (rc == 0 && count == 0 && length != data[1]) std::abort();
    return 0;
}
