// PKCS #10 certification request for a subject given as a CertRequestName, signed through a
// caller-supplied function so that the private key may stay on a token.
//
// CertificationRequest ::= SEQUENCE { CertificationRequestInfo, sha1WithRSAEncryption, BIT STRING }
// CertificationRequestInfo ::= SEQUENCE { version 0, subject Name, SubjectPublicKeyInfo, [0] attributes }
#include <cstring>

#include "der.h"
#include "der_encode.h"
#include "der_writer.h"

namespace {

using velmo::der::Writer;
namespace der = velmo::der;

constexpr uint8_t kVersion0[] = {0x02, 0x01, 0x00};
constexpr uint8_t kSha1WithRsaAlgorithm[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                             0xF7, 0x0D, 0x01, 0x01, 0x05, 0x05, 0x00};
constexpr uint8_t kRfc822NameTag = 0x81;  // [1] IMPLICIT IA5String inside GeneralName

// Room enough for any record: every field full, a 4096-bit key with a full-width exponent and the
// whole signature buffer.
constexpr size_t kWork = VELMO_MAX_CERT_REQUEST_LEN;

struct Text {
    const char* data;
    size_t size;
    bool empty() const { return size == 0; }
};

// A field ends at its NUL or, lacking one, at the end of its room: nothing past the field is read.
template <size_t N>
Text field(const char (&f)[N]) {
    size_t n = 0;
    while (n < N && f[n] != '\0') ++n;
    return {f, n};
}

// RelativeDistinguishedName ::= SET { SEQUENCE { type OID, value } }
void addRdn(Writer& name, const der::oid::Ref& type, uint8_t stringTag, const Text& value) {
    if (value.empty()) return;
    uint8_t pairBuffer[512];
    Writer pair(pairBuffer, sizeof pairBuffer);
    pair.bytes(type.bytes, type.size);
    pair.element(stringTag, value.data, value.size);
    uint8_t setBuffer[520];
    Writer set(setBuffer, sizeof setBuffer);
    set.wrap(der::kTagSequence, pair);
    name.wrap(der::kTagSet, set);
}

void buildName(const CertRequestName& n, Writer& out) {
    using namespace der::oid;
    uint8_t buffer[2048];
    Writer rdns(buffer, sizeof buffer);
    addRdn(rdns, {kCountryName, sizeof kCountryName}, der::kTagPrintableString, field(n.country));
    addRdn(rdns, {kStateOrProvinceName, sizeof kStateOrProvinceName}, der::kTagPrintableString,
           field(n.stateOrProvince));
    addRdn(rdns, {kLocalityName, sizeof kLocalityName}, der::kTagPrintableString, field(n.locality));
    addRdn(rdns, {kStreetAddress, sizeof kStreetAddress}, der::kTagPrintableString, field(n.street));
    addRdn(rdns, {kOrganizationName, sizeof kOrganizationName}, der::kTagPrintableString, field(n.organization));
    addRdn(rdns, {kOrganizationalUnitName, sizeof kOrganizationalUnitName}, der::kTagPrintableString,
           field(n.organizationalUnit));
    addRdn(rdns, {kCommonName, sizeof kCommonName}, der::kTagPrintableString, field(n.commonName));
    addRdn(rdns, {kEmailAddress, sizeof kEmailAddress}, der::kTagIA5String, field(n.emailAddress));
    out.wrap(der::kTagSequence, rdns);
}

// [0] { Attribute { extensionRequest, SET { Extensions { subjectDirectoryAttributes, subjectAltName } } } }
// The text serves as the surname directory attribute and as an rfc822Name; neither is critical.
void buildAttributes(const Text& text, Writer& out) {
    uint8_t a[256], b[256], c[256], d[256];

    // subjectDirectoryAttributes: SEQUENCE { OID, OCTET STRING { SEQUENCE { SEQUENCE { surname, SET { text } } } } }
    Writer values(a, sizeof a);
    values.element(der::kTagPrintableString, text.data, text.size);
    Writer attribute(b, sizeof b);
    attribute.bytes(der::oid::kSurname, sizeof der::oid::kSurname);
    attribute.wrap(der::kTagSet, values);
    Writer attributes(c, sizeof c);
    attributes.wrap(der::kTagSequence, attribute);
    Writer directory(d, sizeof d);
    directory.wrap(der::kTagSequence, attributes);
    uint8_t e1[320];
    Writer directoryExtension(e1, sizeof e1);
    directoryExtension.bytes(der::oid::kSubjectDirectoryAttributes, sizeof der::oid::kSubjectDirectoryAttributes);
    directoryExtension.wrap(der::kTagOctetString, directory);

    // subjectAltName: SEQUENCE { OID, OCTET STRING { GeneralNames { [1] text } } }
    Writer generalName(a, sizeof a);
    generalName.element(kRfc822NameTag, text.data, text.size);
    Writer generalNames(b, sizeof b);
    generalNames.wrap(der::kTagSequence, generalName);
    uint8_t e2[320];
    Writer altNameExtension(e2, sizeof e2);
    altNameExtension.bytes(der::oid::kSubjectAltName, sizeof der::oid::kSubjectAltName);
    altNameExtension.wrap(der::kTagOctetString, generalNames);

    uint8_t listBuffer[700];
    Writer list(listBuffer, sizeof listBuffer);
    list.wrap(der::kTagSequence, directoryExtension);
    list.wrap(der::kTagSequence, altNameExtension);
    uint8_t setBuffer[710];
    Writer set(setBuffer, sizeof setBuffer);
    set.wrap(der::kTagSequence, list);
    uint8_t requestBuffer[730];
    Writer request(requestBuffer, sizeof requestBuffer);
    request.bytes(der::oid::kExtensionRequest, sizeof der::oid::kExtensionRequest);
    request.wrap(der::kTagSet, set);
    uint8_t wrapperBuffer[740];
    Writer wrapper(wrapperBuffer, sizeof wrapperBuffer);
    wrapper.wrap(der::kTagSequence, request);
    out.wrap(der::kTagContext0, wrapper);
}

}  // namespace

int32_t X509CertRequest(const CertRequestName* name, const RSAPublicKey* publicKey, SignCallback sign,
                        uint8_t* output, uint32_t* length) {
    if (!name) return ERR_NULL_INPUT;
    if (!output || !length) return ERR_NULL_OUTPUT;
    // Without a signing function there is no private key to sign with.
    if (!publicKey || !sign) return ERR_NULL_KEY;
    if (field(name->country).empty()) return ERR_NO_COUNTRY;
    if (field(name->organization).empty()) return ERR_NO_ORGANIZATION;
    if (field(name->commonName).empty()) return ERR_NO_COMMON_NAME;

    uint8_t bodyBuffer[kWork];
    Writer body(bodyBuffer, sizeof bodyBuffer);
    body.bytes(kVersion0, sizeof kVersion0);
    buildName(*name, body);
    if (int32_t rc = der::encodePublicKeyInfo(*publicKey, body)) return rc;
    const Text extensionText = field(name->extensionText);
    if (!extensionText.empty()) buildAttributes(extensionText, body);

    uint8_t infoBuffer[kWork];
    Writer info(infoBuffer, sizeof infoBuffer);
    info.wrap(der::kTagSequence, body);
    if (!info.ok()) return ERR_BAD_LENGTH;

    uint8_t digestInfo[der::kDigestInfoLength];
    std::memcpy(digestInfo, der::kSha1DigestInfoPrefix, sizeof der::kSha1DigestInfoPrefix);
    SHAContext sha;
    SHAInit(&sha);
    SHAUpdate(&sha, info.data(), static_cast<uint32_t>(info.size()));
    std::memcpy(digestInfo + sizeof der::kSha1DigestInfoPrefix, SHAFinal(&sha), 20);

    uint8_t signature[VELMO_SIGNATURE_ROOM];
    uint32_t signatureLen = 0;
    if (int32_t rc = sign(digestInfo, sizeof digestInfo, signature, &signatureLen)) return rc;
    // A longer report would have us read past the buffer we lent the callback.
    if (signatureLen > sizeof signature) return ERR_BAD_LENGTH;

    uint8_t requestBuffer[kWork];
    Writer request(requestBuffer, sizeof requestBuffer);
    request.header(der::kTagSequence, info.size() + sizeof kSha1WithRsaAlgorithm + der::elementSize(1 + signatureLen));
    request.bytes(info.data(), info.size());
    request.bytes(kSha1WithRsaAlgorithm, sizeof kSha1WithRsaAlgorithm);
    request.header(der::kTagBitString, 1 + signatureLen);
    request.byte(0x00);
    request.bytes(signature, signatureLen);
    if (!request.ok()) return ERR_BAD_LENGTH;

    std::memcpy(output, request.data(), request.size());
    *length = static_cast<uint32_t>(request.size());
    return 0;
}
