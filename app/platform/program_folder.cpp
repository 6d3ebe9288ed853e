#include "platform/program_folder.h"

#include <unistd.h>
#include <vector>

namespace pelorin::platform {

std::string programFilePath() {
    // readlink gives no hint of the needed size; grow until the name fits.
    std::vector<char> buffer(256);
    for (;;) {
        ssize_t got = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (got < 0) return {};
        if (static_cast<size_t>(got) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(got));
        if (buffer.size() >= 65536) return {};
        buffer.resize(buffer.size() * 2);
    }
}

std::string programFolder() {
    std::string file = programFilePath();
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) return {};
    return file.substr(0, slash + 1);
}

}  // namespace pelorin::platform
