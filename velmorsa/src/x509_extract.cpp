// Copying parts of a certificate out: serial, names, validity, extensions, the subject's RSA key, and
// attribute values inside a Name or an extensions element.
#include <cstring>

#include "der.h"
#include "x509_walk.h"

using velmo::der::Element;

namespace {

// The output convention shared by every copy function: report the size, copy when a buffer is given.
int32_t deliver(const uint8_t* bytes, uint32_t size, uint8_t* buffer, uint32_t* length) {
    *length = size;
    if (buffer && size) std::memcpy(buffer, bytes, size);
    return 0;
}

enum class Form { Content, Whole };

int32_t extractComponent(const uint8_t* certificate, uint32_t selector, Form form, uint8_t* buffer,
                         uint32_t* length) {
    if (!certificate) return ERR_NULL_INPUT;
    if (!length) return ERR_NULL_OUTPUT;
    Element found;
    if (int32_t rc = velmo::x509::walk(certificate, nullptr, selector, found)) return rc;
    if (!found) {
        *length = 0;
        return 0;
    }
    if (form == Form::Content) return deliver(found.body(), found.content, buffer, length);
    return deliver(found.start, found.size(), buffer, length);
}

// Copies an INTEGER's magnitude right-aligned into a 512-byte key component; one leading zero byte
// (the sign pad) is dropped. Returns the magnitude's byte count through `count`.
int32_t takeInteger(const Element& integer, uint8_t (&component)[VELMO_MAX_RSA_LEN], uint32_t& count) {
    const uint8_t* p = integer.body();
    uint32_t n = integer.content;
    if (n > 0 && p[0] == 0x00) {
        ++p;
        --n;
    }
    if (n > VELMO_MAX_RSA_LEN) return ERR_DER_LENGTH;
    if (n) std::memcpy(component + (VELMO_MAX_RSA_LEN - n), p, n);
    count = n;
    return 0;
}

// True when [p, end) is a run of complete DER elements, constructed ones holding complete elements
// in turn (to a bounded depth).
bool isWellFormed(const uint8_t* p, const uint8_t* end, unsigned depth) {
    if (depth > 32) return false;
    while (p < end) {
        Element e;
        if (velmo::der::read(p, end, e) != 0) return false;
        if ((e.tag() & velmo::der::kConstructedBit) && !isWellFormed(e.body(), e.end(), depth + 1)) return false;
        p = e.end();
    }
    return true;
}

// Elements the extension walk descends into: constructed ones, and OCTET STRINGs that wrap DER (an
// extension's value). An OCTET STRING of plain bytes, such as a key identifier, is a value like any
// other primitive: reading its bytes as elements would end the walk on a bogus length before later
// extensions are reached.
bool isEntered(const Element& e) {
    if (e.tag() & velmo::der::kConstructedBit) return true;
    return e.tag() == velmo::der::kTagOctetString && isWellFormed(e.body(), e.end(), 0);
}

// The first primitive value inside `value`, entering constructed elements and wrapping OCTET STRINGs
// and stepping over OIDs.
int32_t firstPrimitiveIn(const Element& value, Element& result) {
    const uint8_t* p = value.body();
    const uint8_t* end = value.end();
    while (p < end) {
        Element e;
        if (int32_t rc = velmo::der::read(p, end, e)) return rc;
        if (isEntered(e)) {
            p = e.body();
        } else if (e.tag() == velmo::der::kTagOid) {
            p = e.end();
        } else {
            result = e;
            return 0;
        }
    }
    return ERR_DER_STRUCTURE;
}

}  // namespace

int32_t X509ExtractSerial(const uint8_t* certificate, uint8_t* buffer, uint32_t* length) {
    return extractComponent(certificate, velmo::x509::SEL_SERIAL, Form::Content, buffer, length);
}

int32_t X509ExtractIssuer(const uint8_t* certificate, uint8_t* buffer, uint32_t* length) {
    return extractComponent(certificate, velmo::x509::SEL_ISSUER, Form::Whole, buffer, length);
}

int32_t X509ExtractSubject(const uint8_t* certificate, uint8_t* buffer, uint32_t* length) {
    return extractComponent(certificate, velmo::x509::SEL_SUBJECT, Form::Whole, buffer, length);
}

int32_t X509ExtractValidity(const uint8_t* certificate, uint8_t* buffer, uint32_t* length) {
    return extractComponent(certificate, velmo::x509::SEL_VALIDITY, Form::Whole, buffer, length);
}

int32_t X509ExtractExtensions(const uint8_t* certificate, uint8_t* buffer, uint32_t* length) {
    return extractComponent(certificate, velmo::x509::SEL_EXTENSIONS, Form::Whole, buffer, length);
}

// SubjectPublicKeyInfo ::= SEQUENCE { algorithm AlgorithmIdentifier, subjectPublicKey BIT STRING }
// whose BIT STRING holds (after its unused-bits byte) RSAPublicKey ::= SEQUENCE { n, e INTEGER }.
int32_t X509ExtractRSAPublicKey(const uint8_t* certificate, RSAPublicKey* publicKey) {
    using namespace velmo;
    if (!certificate) return ERR_NULL_INPUT;
    if (!publicKey) return ERR_NULL_KEY;
    Element info;
    if (int32_t rc = x509::walk(certificate, nullptr, x509::SEL_PUBLIC_KEY_INFO, info)) return rc;

    const uint8_t* end = info.end();
    Element algorithm, bits;
    if (int32_t rc = der::expect(info.body(), end, der::kTagSequence, algorithm)) return rc;
    if (!der::startsWith(algorithm.body(), algorithm.end(), der::oid::kRsaEncryption,
                         sizeof der::oid::kRsaEncryption))
        return ERR_ALGORITHM;
    if (int32_t rc = der::expect(algorithm.end(), end, der::kTagBitString, bits)) return rc;
    if (bits.end() != end) return ERR_DER_LENGTH;

    std::memset(publicKey, 0, sizeof *publicKey);

    // The key SEQUENCE follows the unused-bits byte and must fill the rest of the BIT STRING.
    if (bits.content < 1) return ERR_DER_LENGTH;
    Element key;
    if (int32_t rc = der::expect(bits.body() + 1, bits.end(), der::kTagSequence, key)) return rc;
    if (uint64_t{key.size()} + 1 != bits.content) return ERR_DER_LENGTH;

    Element modulus, exponent;
    if (int32_t rc = der::expect(key.body(), key.end(), der::kTagInteger, modulus)) return rc;
    uint32_t modulusBytes = 0, exponentBytes = 0;
    if (int32_t rc = takeInteger(modulus, publicKey->modulus, modulusBytes)) return rc;
    publicKey->bits = static_cast<uint16_t>(8 * modulusBytes);

    if (int32_t rc = der::expect(modulus.end(), key.end(), der::kTagInteger, exponent)) return rc;
    if (exponent.end() != key.end()) return ERR_DER_LENGTH;
    return takeInteger(exponent, publicKey->publicExponent, exponentBytes);
}

// Name ::= SEQUENCE OF SET OF SEQUENCE { type OID, value ANY }
int32_t X509ExtractComponent(const uint8_t* name, int32_t attribute, uint8_t* buffer, uint32_t* length) {
    using namespace velmo;
    if (!name) return ERR_NULL_INPUT;
    if (!length) return ERR_NULL_OUTPUT;
    if (name[0] != der::kTagSequence) return ERR_DER_STRUCTURE;
    if (attribute < VELMO_ATTR_COUNTRY || attribute > VELMO_ATTR_EMAIL_ADDRESS) return ERR_DER_STRUCTURE;
    const der::oid::Ref wanted = der::oid::forAttribute(attribute);

    uint32_t content = 0, header = 0;
    if (int32_t rc = der::decodeHeader(name, content, header)) return rc;
    const uint8_t* p = name + header;
    const uint8_t* end = p + content;

    while (p < end && *p == der::kTagSet) {
        Element set;
        if (int32_t rc = der::read(p, end, set)) return rc;
        for (const uint8_t* q = set.body(); q < set.end();) {
            Element pair, type, value;
            if (int32_t rc = der::expect(q, set.end(), der::kTagSequence, pair)) return rc;
            if (int32_t rc = der::expect(pair.body(), pair.end(), der::kTagOid, type)) return rc;
            if (type.size() == wanted.size && std::memcmp(type.start, wanted.bytes, wanted.size) == 0) {
                if (int32_t rc = der::read(type.end(), pair.end(), value)) return rc;
                return deliver(value.body(), value.content, buffer, length);
            }
            q = pair.end();
        }
        p = set.end();
    }
    return ERR_DER_STRUCTURE;
}

// Walks the extensions in document order, descending into every structure, until the attribute's
// OID; the value is the first primitive element inside the element that follows it. A critical
// extension has its BOOLEAN there, which holds no such value.
int32_t X509ExtractFromExtension(const uint8_t* extensions, int32_t attribute, uint8_t* buffer, uint32_t* length) {
    using namespace velmo;
    if (!extensions) return ERR_NULL_INPUT;
    if (!length) return ERR_NULL_OUTPUT;
    if (extensions[0] != der::kTagContext3) return ERR_DER_STRUCTURE;
    if (attribute < VELMO_ATTR_COUNTRY || attribute > VELMO_ATTR_SUBJECT_ALT_NAME) return ERR_DER_STRUCTURE;
    const der::oid::Ref wanted = der::oid::forAttribute(attribute);

    uint32_t content = 0, header = 0;
    if (int32_t rc = der::decodeHeader(extensions, content, header)) return rc;
    const uint8_t* p = extensions + header;
    const uint8_t* end = p + content;

    while (p < end) {
        Element e;
        if (int32_t rc = der::read(p, end, e)) return rc;
        if (isEntered(e)) {
            p = e.body();
            continue;
        }
        p = e.end();
        if (e.tag() != der::kTagOid || e.size() != wanted.size ||
            std::memcmp(e.start, wanted.bytes, wanted.size) != 0)
            continue;
        Element value, result;
        if (int32_t rc = der::read(p, end, value)) return rc;
        if (!isEntered(value)) return ERR_DER_STRUCTURE;
        if (int32_t rc = firstPrimitiveIn(value, result)) return rc;
        return deliver(result.body(), result.content, buffer, length);
    }
    return ERR_DER_STRUCTURE;
}
