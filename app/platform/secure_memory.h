// Overwriting secrets (PINs, unwrapped keys, decrypted key blocks) before their memory is reused.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace pelorin::platform {

// Sets every byte to zero through a volatile pointer, so the compiler cannot drop the stores as dead
// writes to memory that is about to be freed.
void SecureWipe(void* data, std::size_t size);

inline void SecureWipe(std::string& text) { SecureWipe(text.data(), text.size()); }
template <typename T>
void SecureWipe(std::vector<T>& bytes) {
    SecureWipe(bytes.data(), bytes.size() * sizeof(T));
}

// A byte buffer whose contents are wiped when it goes.
class SecretBuffer {
public:
    explicit SecretBuffer(std::size_t size) : bytes_(size, 0) {}
    ~SecretBuffer() { SecureWipe(bytes_); }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    unsigned char* data() { return bytes_.data(); }
    const unsigned char* data() const { return bytes_.data(); }
    std::size_t size() const { return bytes_.size(); }

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace pelorin::platform
