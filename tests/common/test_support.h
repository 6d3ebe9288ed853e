// Small helpers for tests that use outside tools (the openssl command line above all) as oracles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

struct CommandResult {
    int exitCode = -1;
    std::string output;  // standard output; standard error is left on the test's own stderr
};

// Runs a command through /bin/sh and captures its standard output.
CommandResult runCommand(const std::string& command);

// Like runCommand, but fails the current test (ADD_FAILURE) when the exit status is not 0.
std::string runOrFail(const std::string& command);

// True when the named program is found on PATH.
bool haveTool(const std::string& program);

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const Bytes& data);
void writeFile(const std::filesystem::path& path, const std::string& text);

std::string toHex(const uint8_t* data, size_t size);
inline std::string toHex(const Bytes& data) { return toHex(data.data(), data.size()); }
Bytes fromHex(const std::string& hex);  // ignores blanks, colons and line breaks
Bytes toBytes(const std::string& text);

// A fresh folder below the system's temporary folder, removed when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Quotes a text for /bin/sh.
std::string shellQuote(const std::string& text);

}  // namespace testsupport
