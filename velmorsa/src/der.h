// Reading DER elements in place, never past a limit (internal).
//
// An element is addressed by its tag byte. Only single-byte tags and definite lengths of up to four
// length bytes are understood. Every reader here is given the end of the region the element must lie
// in, and checks each byte it needs against it before reading: the input is untrusted.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "velmorsa/velmorsa.h"

namespace velmo::der {

constexpr uint8_t kTagInteger = 0x02;
constexpr uint8_t kTagBitString = 0x03;
constexpr uint8_t kTagOctetString = 0x04;
constexpr uint8_t kTagNull = 0x05;
constexpr uint8_t kTagOid = 0x06;
constexpr uint8_t kTagPrintableString = 0x13;
constexpr uint8_t kTagIA5String = 0x16;
constexpr uint8_t kTagSequence = 0x30;
constexpr uint8_t kTagSet = 0x31;
constexpr uint8_t kTagContext0 = 0xA0;  // [0] constructed
constexpr uint8_t kTagContext3 = 0xA3;  // [3] constructed
constexpr uint8_t kConstructedBit = 0x20;

struct Element {
    const uint8_t* start = nullptr;  // the tag byte; null when nothing was found
    uint32_t header = 0;             // tag plus length bytes
    uint32_t content = 0;            // content bytes

    explicit operator bool() const { return start != nullptr; }
    uint8_t tag() const { return start[0]; }
    const uint8_t* body() const { return start + header; }
    const uint8_t* end() const { return start + header + content; }
    // header + content cannot overflow: read() only yields elements that fit their region.
    uint32_t size() const { return header + content; }
};

// Decodes the length bytes at element[1..]: the only reader with no limit, for the one place the
// interface gives none (an element's own outer header). Codes as DERDecodeLength.
int32_t decodeHeader(const uint8_t* element, uint32_t& content, uint32_t& header);

// The element at p, which must lie wholly within [p, limit). ERR_DER_LENGTH when the tag, the length
// bytes or the content reach past limit, or for an unsupported length form.
int32_t read(const uint8_t* p, const uint8_t* limit, Element& out);

// As read(), but the element must carry `tag`: ERR_DER_STRUCTURE when the tag byte (present below
// limit) differs. The tag is judged before the length, so a wrong element gives the structure code.
int32_t expect(const uint8_t* p, const uint8_t* limit, uint8_t tag, Element& out);

// True when the `size` bytes at p, which must end by limit, equal `bytes`.
inline bool startsWith(const uint8_t* p, const uint8_t* limit, const uint8_t* bytes, size_t size) {
    return static_cast<size_t>(limit - p) >= size && std::memcmp(p, bytes, size) == 0;
}

// Complete OID elements (tag, length, value) compared by the library.
namespace oid {
inline constexpr uint8_t kCountryName[] = {0x06, 0x03, 0x55, 0x04, 0x06};
inline constexpr uint8_t kLocalityName[] = {0x06, 0x03, 0x55, 0x04, 0x07};
inline constexpr uint8_t kStateOrProvinceName[] = {0x06, 0x03, 0x55, 0x04, 0x08};
inline constexpr uint8_t kOrganizationName[] = {0x06, 0x03, 0x55, 0x04, 0x0A};
inline constexpr uint8_t kOrganizationalUnitName[] = {0x06, 0x03, 0x55, 0x04, 0x0B};
inline constexpr uint8_t kTelephoneNumber[] = {0x06, 0x03, 0x55, 0x04, 0x14};
inline constexpr uint8_t kStreetAddress[] = {0x06, 0x03, 0x55, 0x04, 0x09};
inline constexpr uint8_t kCommonName[] = {0x06, 0x03, 0x55, 0x04, 0x03};
inline constexpr uint8_t kSurname[] = {0x06, 0x03, 0x55, 0x04, 0x04};
inline constexpr uint8_t kTitle[] = {0x06, 0x03, 0x55, 0x04, 0x0C};
inline constexpr uint8_t kEmailAddress[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};
inline constexpr uint8_t kSubjectAltName[] = {0x06, 0x03, 0x55, 0x1D, 0x11};
inline constexpr uint8_t kSubjectDirectoryAttributes[] = {0x06, 0x03, 0x55, 0x1D, 0x09};
inline constexpr uint8_t kExtensionRequest[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x0E};
inline constexpr uint8_t kRsaEncryption[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01};
inline constexpr uint8_t kMd2WithRsa[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x02};
inline constexpr uint8_t kMd5WithRsa[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x04};
inline constexpr uint8_t kSha1WithRsa[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x05};
inline constexpr uint8_t kPkcs7SignedData[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
inline constexpr uint8_t kPkcs7Data[] = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};

struct Ref {
    const uint8_t* bytes;
    size_t size;
};

// The OID element of attribute codes 1..12 (12: subjectAltName); size 0 for any other code.
Ref forAttribute(int32_t code);
}  // namespace oid

// The PKCS #1 DigestInfo prefix for SHA-1; the 20-byte digest follows it.
inline constexpr uint8_t kSha1DigestInfoPrefix[15] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                      0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr uint32_t kDigestInfoLength = 35;

}  // namespace velmo::der
