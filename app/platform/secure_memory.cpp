/*
 * Zeroes memory byte by byte through a volatile pointer; size zero writes nothing.
 */
#include "platform/secure_memory.h"

namespace pelorin::platform {

void SecureWipe(void* data, std::size_t size) {
    volatile unsigned char* p = static_cast<unsigned char*>(data);
    while (size-- > 0) *p++ = 0;
}

}  // namespace pelorin::platform
