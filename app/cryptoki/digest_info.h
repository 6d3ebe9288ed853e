// The SHA-1 DigestInfo that a PKCS #1 v1.5 signature carries: the token signs it, and a bank's signature
// is checked by rebuilding it whole and comparing every byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace pelorin::cryptoki {

inline constexpr std::size_t kSha1DigestLength = 20;
inline constexpr std::size_t kSha1DigestInfoLength = 35;

// DER of SEQUENCE { SEQUENCE { OID 1.3.14.3.2.26, NULL }, OCTET STRING (20 bytes) } up to the digest.
inline constexpr std::uint8_t kSha1DigestInfoPrefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                         0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
static_assert(sizeof kSha1DigestInfoPrefix + kSha1DigestLength == kSha1DigestInfoLength);

using Sha1DigestInfo = std::array<std::uint8_t, kSha1DigestInfoLength>;

inline Sha1DigestInfo MakeSha1DigestInfo(const std::uint8_t* digest) {
    Sha1DigestInfo info{};
    std::memcpy(info.data(), kSha1DigestInfoPrefix, sizeof kSha1DigestInfoPrefix);
    std::memcpy(info.data() + sizeof kSha1DigestInfoPrefix, digest, kSha1DigestLength);
    return info;
}

}  // namespace pelorin::cryptoki
