#include "startup/pin_input.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "platform/secure_memory.h"

namespace pelorin::startup {

std::optional<int> PinDescriptorFromEnvironment() {
    const char* value = std::getenv(kPinDescriptorVariable);
    if (value == nullptr) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long fd = std::strtol(value, &end, 10);
    if (errno != 0 || end == value || *end != '\0' || fd < 0 || fd > 1 << 20) return -1;
    if (::fcntl(static_cast<int>(fd), F_GETFD) < 0) return -1;
    return static_cast<int>(fd);
}

PinRead ReadPin(int fd, std::size_t limit, std::string& pin) {
    platform::SecureWipe(pin);
    pin.clear();
    // Room for the whole PIN up front, so that no reallocation leaves a copy of its first bytes behind.
    pin.reserve(limit + 1);
    auto fail = [&pin](PinRead result) {
        platform::SecureWipe(pin);
        pin.clear();
        return result;
    };
    if (fd < 0) return fail(PinRead::Unreadable);
    // One byte at a time, so that nothing after the line break is taken from a shared pipe.
    for (;;) {
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return fail(PinRead::Unreadable);
        if (got == 0 || c == '\n') break;
        if (pin.size() == limit + 1) return fail(PinRead::TooLong);  // limit bytes and a CR that may end them
        pin.push_back(c);
    }
    if (!pin.empty() && pin.back() == '\r') pin.pop_back();
    if (pin.size() > limit) return fail(PinRead::TooLong);
    return PinRead::Ok;
}

}  // namespace pelorin::startup
