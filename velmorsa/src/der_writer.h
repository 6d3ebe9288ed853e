// Writing DER into a fixed buffer (internal). Lengths take the shortest definite form. A writer that
// runs out of room stops writing and remembers it, so one check after building is enough.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velmo::der {

// Bytes of the length field for a content of `length` bytes.
inline size_t lengthFieldSize(size_t length) {
    if (length < 0x80) return 1;
    if (length <= 0xFF) return 2;
    if (length <= 0xFFFF) return 3;
    if (length <= 0xFFFFFF) return 4;
    return 5;
}

inline size_t elementSize(size_t content) { return 1 + lengthFieldSize(content) + content; }

class Writer {
public:
    Writer(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    bool ok() const { return ok_; }
    size_t size() const { return size_; }
    const uint8_t* data() const { return buffer_; }

    void bytes(const void* data, size_t size) {
        if (!reserve(size)) return;
        if (size) std::memcpy(buffer_ + size_, data, size);
        size_ += size;
    }

    void byte(uint8_t value) { bytes(&value, 1); }

    void header(uint8_t tag, size_t content) {
        const size_t field = lengthFieldSize(content);
        uint8_t h[6];
        h[0] = tag;
        if (field == 1) {
            h[1] = static_cast<uint8_t>(content);
        } else {
            h[1] = static_cast<uint8_t>(0x80 | (field - 1));
            for (size_t i = 0; i < field - 1; ++i)
                h[2 + i] = static_cast<uint8_t>(content >> (8 * (field - 2 - i)));
        }
        bytes(h, 1 + field);
    }

    // A primitive element.
    void element(uint8_t tag, const void* content, size_t size) {
        header(tag, size);
        bytes(content, size);
    }

    // A constructed element around what another writer built.
    void wrap(uint8_t tag, const Writer& inner) {
        if (!inner.ok()) ok_ = false;
        element(tag, inner.data(), inner.size());
    }

    // A non-negative INTEGER from big-endian magnitude bytes, with a 0x00 in front when the top bit
    // of the first byte is set.
    void unsignedInteger(const uint8_t* magnitude, size_t size) {
        const bool pad = size > 0 && (magnitude[0] & 0x80);
        header(0x02, size + (pad ? 1 : 0));
        if (pad) byte(0x00);
        bytes(magnitude, size);
    }

private:
    bool reserve(size_t size) {
        if (!ok_ || size > capacity_ - size_) {
            ok_ = false;
            return false;
        }
        return true;
    }

    uint8_t* buffer_;
    size_t capacity_;
    size_t size_ = 0;
    bool ok_ = true;
};

}  // namespace velmo::der
