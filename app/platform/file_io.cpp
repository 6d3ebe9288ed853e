/*
 * Loops over write until every byte is out, since one call may write fewer bytes than asked or be
 * interrupted by a signal.
 */
#include "platform/file_io.h"

#include <cerrno>
#include <unistd.h>

namespace pelorin::platform {

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t put = write(fd, next, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        next += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace pelorin::platform
