// DER length decoding: the exported DERDecodeLength and the bounded readers the parsers use.
#include "der.h"

namespace velmo::der {

// Reads the length octet at element[1] and, in long form, up to four more octets after it, with no
// bound of its own, so the caller must know those bytes exist; read checks this first.
int32_t decodeHeader(const uint8_t* element, uint32_t& content, uint32_t& header) {
    const uint8_t first = element[1];
    if (first < 0x80) {
        content = first;
        header = 2;
        return 0;
    }
    // 0x80 is the indefinite form, which DER forbids; more than four length bytes would not fit
    // the 32-bit lengths of the interface.
    const unsigned count = first & 0x7F;
    if (count == 0 || count > 4) return ERR_DER_LENGTH;
    uint32_t value = 0;
    // Long-form length octets are big-endian: 0x82 0x01 0x00 gives count 2, value 0x0100 = 256 and
    // header 4.
    for (unsigned i = 0; i < count; ++i) value = value << 8 | element[2 + i];
    content = value;
    header = 2 + count;
    return 0;
}

int32_t read(const uint8_t* p, const uint8_t* limit, Element& out) {
    if (p >= limit) return ERR_DER_LENGTH;
    const size_t available = static_cast<size_t>(limit - p);
    if (available < 2) return ERR_DER_LENGTH;
    // The long-form count is checked here, before decodeHeader runs, so that every length octet it
    // reads is known to lie below limit.
    const unsigned count = p[1] < 0x80 ? 0 : (p[1] & 0x7Fu);
    if (p[1] >= 0x80 && (count == 0 || count > 4)) return ERR_DER_LENGTH;
    if (available < 2 + size_t{count}) return ERR_DER_LENGTH;
    uint32_t content = 0, header = 0;
    if (int32_t rc = decodeHeader(p, content, header)) return rc;
    // Sizes are 32-bit throughout the interface, so an element must also be describable in 32 bits.
    if (uint64_t{header} + content > available || uint64_t{header} + content > UINT32_MAX) return ERR_DER_LENGTH;
    out.start = p;
    out.header = header;
    out.content = content;
    return 0;
}

// The tag is compared only when a byte is there, so an empty range yields ERR_DER_LENGTH from read
// rather than ERR_DER_STRUCTURE.
int32_t expect(const uint8_t* p, const uint8_t* limit, uint8_t tag, Element& out) {
    if (p < limit && p[0] != tag) return ERR_DER_STRUCTURE;
    return read(p, limit, out);
}

namespace oid {
// Maps an attribute code to its OID bytes; any unlisted code gets a null pointer and size 0, which
// the caller has to test for.
Ref forAttribute(int32_t code) {
    switch (code) {
    case VELMO_ATTR_COUNTRY: return {kCountryName, sizeof kCountryName};
    case VELMO_ATTR_LOCALITY: return {kLocalityName, sizeof kLocalityName};
    case VELMO_ATTR_STATE_OR_PROVINCE: return {kStateOrProvinceName, sizeof kStateOrProvinceName};
    case VELMO_ATTR_ORGANIZATION: return {kOrganizationName, sizeof kOrganizationName};
    case VELMO_ATTR_ORGANIZATIONAL_UNIT: return {kOrganizationalUnitName, sizeof kOrganizationalUnitName};
    case VELMO_ATTR_TELEPHONE_NUMBER: return {kTelephoneNumber, sizeof kTelephoneNumber};
    case VELMO_ATTR_STREET_ADDRESS: return {kStreetAddress, sizeof kStreetAddress};
    case VELMO_ATTR_COMMON_NAME: return {kCommonName, sizeof kCommonName};
    case VELMO_ATTR_SURNAME: return {kSurname, sizeof kSurname};
    case VELMO_ATTR_TITLE: return {kTitle, sizeof kTitle};
    case VELMO_ATTR_EMAIL_ADDRESS: return {kEmailAddress, sizeof kEmailAddress};
    case VELMO_ATTR_SUBJECT_ALT_NAME: return {kSubjectAltName, sizeof kSubjectAltName};
    default: return {nullptr, 0};
    }
}
}  // namespace oid

}  // namespace velmo::der

int32_t DERDecodeLength(const uint8_t* element, uint32_t* length, uint32_t* headerLength) {
    if (!element) return ERR_NULL_INPUT;
    if (!length || !headerLength) return ERR_NULL_OUTPUT;
    uint32_t content = 0, header = 0;
    // On failure *length and *headerLength are left as they were.
    if (int32_t rc = velmo::der::decodeHeader(element, content, header)) return rc;
    *length = content;
    *headerLength = header;
    return 0;
}
