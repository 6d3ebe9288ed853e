// Certificate ::= SEQUENCE { tbsCertificate, signatureAlgorithm, signatureValue BIT STRING }
// TBSCertificate ::= SEQUENCE { [0] version OPTIONAL, serialNumber INTEGER, signature, issuer,
//                               validity, subject, subjectPublicKeyInfo, [3] extensions OPTIONAL }
// Only these layouts are accepted: unique identifiers ([1], [2]) are refused rather than skipped.
#include "x509_walk.h"

namespace velmo::x509 {

using der::Element;

bool isAcceptedSignatureAlgorithm(const Element& algorithm) {
    const uint8_t* p = algorithm.body();
    const uint8_t* end = algorithm.end();
    return der::startsWith(p, end, der::oid::kSha1WithRsa, sizeof der::oid::kSha1WithRsa) ||
           der::startsWith(p, end, der::oid::kMd5WithRsa, sizeof der::oid::kMd5WithRsa) ||
           der::startsWith(p, end, der::oid::kMd2WithRsa, sizeof der::oid::kMd2WithRsa);
}

namespace {

// Each present component is offered in document order; later matches overwrite earlier ones, which
// for the selectors of the table leaves exactly the wanted one.
void offer(uint32_t selector, uint32_t component, const Element& element, Element& found) {
    if ((selector & component) == component) found = element;
}

int32_t walkTbs(const Element& tbs, uint32_t selector, Element& found) {
    found = Element{};
    const uint8_t* p = tbs.body();
    const uint8_t* end = tbs.end();
    Element e;

    if (p < end && *p == der::kTagContext0) {
        if (int32_t rc = der::read(p, end, e)) return rc;
        offer(selector, SEL_VERSION, e, found);
        p = e.end();
    }
    if (int32_t rc = der::expect(p, end, der::kTagInteger, e)) return rc;
    offer(selector, SEL_SERIAL, e, found);
    p = e.end();

    if (int32_t rc = der::expect(p, end, der::kTagSequence, e)) return rc;
    if (!isAcceptedSignatureAlgorithm(e)) return ERR_ALGORITHM;
    offer(selector, SEL_TBS_ALGORITHM, e, found);
    p = e.end();

    static constexpr uint32_t kNames[] = {SEL_ISSUER, SEL_VALIDITY, SEL_SUBJECT, SEL_PUBLIC_KEY_INFO};
    for (uint32_t component : kNames) {
        if (int32_t rc = der::expect(p, end, der::kTagSequence, e)) return rc;
        offer(selector, component, e, found);
        p = e.end();
    }

    if (p < end) {
        if (int32_t rc = der::expect(p, end, der::kTagContext3, e)) return rc;
        offer(selector, SEL_EXTENSIONS, e, found);
        p = e.end();
    }
    return p == end ? 0 : ERR_DER_LENGTH;
}

}  // namespace

int32_t walk(const uint8_t* certificate, const uint8_t* limit, uint32_t selector, Element& found) {
    found = Element{};
    if (!certificate) return ERR_NULL_INPUT;
    if (selector > 0x3FFF) return ERR_DER_STRUCTURE;

    Element outer;
    if (limit) {
        if (int32_t rc = der::expect(certificate, limit, der::kTagSequence, outer)) return rc;
    } else {
        if (certificate[0] != der::kTagSequence) return ERR_DER_STRUCTURE;
        uint32_t content = 0, header = 0;
        if (int32_t rc = der::decodeHeader(certificate, content, header)) return rc;
        // The outer length is the caller's promise of the buffer size; it must at least be
        // addressable, which a length near 4 GiB need not be.
        if (uint64_t{header} + content > UINT32_MAX) return ERR_DER_LENGTH;
        outer.start = certificate;
        outer.header = header;
        outer.content = content;
    }

    const uint8_t* p = outer.body();
    const uint8_t* end = outer.end();

    Element tbs, algorithm, signature;
    if (int32_t rc = der::expect(p, end, der::kTagSequence, tbs)) return rc;
    if (selector & SEL_TBS) found = tbs;
    p = tbs.end();

    if (int32_t rc = der::expect(p, end, der::kTagSequence, algorithm)) return rc;
    if (selector & SEL_SIGNATURE_ALGORITHM) found = algorithm;
    if (!isAcceptedSignatureAlgorithm(algorithm)) return ERR_ALGORITHM;
    p = algorithm.end();

    if (int32_t rc = der::expect(p, end, der::kTagBitString, signature)) return rc;
    if ((selector & SEL_SIGNATURE_VALUE) == SEL_SIGNATURE_VALUE) found = signature;
    p = signature.end();
    if (p != end) return ERR_DER_LENGTH;

    if ((selector & 0xF000) == SEL_TBS && (selector & 0x0F00) != 0) {
        if (selector > 0x18FF) return ERR_DER_STRUCTURE;
        return walkTbs(tbs, selector, found);
    }
    return 0;
}

}  // namespace velmo::x509
