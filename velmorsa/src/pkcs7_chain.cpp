// Taking one certificate out of a PKCS #7 SignedData bundle after ordering and verifying its chain.
//
// ContentInfo ::= SEQUENCE { contentType signedData, [0] SignedData }
// SignedData  ::= SEQUENCE { version INTEGER, digestAlgorithms SET, contentInfo SEQUENCE { data, ... },
//                            [0] certificates, signerInfos SET }
// (no CRL field: a bundle carrying one is refused)
#include <cstring>

#include "der.h"
#include "x509_walk.h"

namespace {

using velmo::der::Element;

constexpr uint32_t kMaxCertificates = 1024;

struct Entry {
    Element certificate;
    Element subject;
    Element issuer;
};

bool sameName(const Element& a, const Element& b) {
    return a.size() == b.size() && std::memcmp(a.start, b.start, a.size()) == 0;
}

// Finds the certificates field inside the bundle.
int32_t locateCertificates(const uint8_t* bundle, uint32_t bundleLen, Element& certificates) {
    using namespace velmo::der;
    const uint8_t* limit = bundle + bundleLen;
    Element outer, explicit0, signedData, e;
    if (int32_t rc = expect(bundle, limit, kTagSequence, outer)) return rc;
    if (outer.size() != bundleLen) return ERR_DER_LENGTH;

    const uint8_t* p = outer.body();
    const uint8_t* end = outer.end();
    if (int32_t rc = expect(p, end, kTagOid, e)) return rc;
    if (!startsWith(p, end, oid::kPkcs7SignedData, sizeof oid::kPkcs7SignedData) ||
        e.size() != sizeof oid::kPkcs7SignedData)
        return ERR_DER_STRUCTURE;
    if (int32_t rc = expect(e.end(), end, kTagContext0, explicit0)) return rc;
    if (explicit0.end() != end) return ERR_DER_LENGTH;

    if (int32_t rc = expect(explicit0.body(), explicit0.end(), kTagSequence, signedData)) return rc;
    if (signedData.end() != explicit0.end()) return ERR_DER_LENGTH;

    p = signedData.body();
    end = signedData.end();
    if (int32_t rc = expect(p, end, kTagInteger, e)) return rc;  // version
    p = e.end();
    if (int32_t rc = expect(p, end, kTagSet, e)) return rc;  // digestAlgorithms
    p = e.end();
    Element contentInfo, contentType;
    if (int32_t rc = expect(p, end, kTagSequence, contentInfo)) return rc;
    if (int32_t rc = expect(contentInfo.body(), contentInfo.end(), kTagOid, contentType)) return rc;
    if (contentType.size() != sizeof oid::kPkcs7Data ||
        std::memcmp(contentType.start, oid::kPkcs7Data, sizeof oid::kPkcs7Data) != 0)
        return ERR_DER_STRUCTURE;
    p = contentInfo.end();
    if (int32_t rc = expect(p, end, kTagContext0, certificates)) return rc;
    p = certificates.end();
    if (int32_t rc = expect(p, end, kTagSet, e)) return rc;  // signerInfos
    return e.end() == end ? 0 : ERR_DER_LENGTH;
}

// Puts every certificate before the one that issued it: the end entity first, the root last.
// Names that issue each other in a ring of three or more would make the swapping go on forever; in a
// proper chain position i sees at most one swap per certificate after it, so more than that is a
// cycle.
int32_t orderChain(Entry* entries, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t swaps = 0;
        for (;;) {
            uint32_t j = i + 1;
            while (j < count && !sameName(entries[j].issuer, entries[i].subject)) ++j;
            if (j == count) break;
            if (sameName(entries[i].issuer, entries[j].subject)) break;  // issued each other: leave them
            if (++swaps > count - i) return ERR_DER_STRUCTURE;
            Entry t = entries[i];
            entries[i] = entries[j];
            entries[j] = t;
        }
    }
    return 0;
}

}  // namespace

int32_t X509ExtractFromPKCS7(const uint8_t* bundle, uint32_t bundleLen, RSAPublicKey* key, int32_t verifyTop,
                             int32_t topIndex, int32_t targetIndex, uint8_t* buffer, uint32_t* certificateLen,
                             uint32_t* count) {
    using namespace velmo;
    if (!bundle) return ERR_NULL_INPUT;
    if (!key) return ERR_NULL_KEY;
    if (!count || !certificateLen) return ERR_NULL_OUTPUT;
    if (topIndex >= 0 && targetIndex >= 0 && topIndex < targetIndex) return ERR_CHAIN_RANGE;
    if (bundleLen == 0) return ERR_DER_LENGTH;

    Element field;
    if (int32_t rc = locateCertificates(bundle, bundleLen, field)) return rc;

    Entry entries[kMaxCertificates];
    uint32_t n = 0;
    for (const uint8_t* p = field.body(); p < field.end(); ++n) {
        if (n == kMaxCertificates) return ERR_DER_LENGTH;
        if (int32_t rc = der::expect(p, field.end(), der::kTagSequence, entries[n].certificate)) return rc;
        p = entries[n].certificate.end();
    }
    *count = n;
    // Nothing to verify or return.
    if (n == 0) return ERR_DER_STRUCTURE;

    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t* cert = entries[i].certificate.start;
        const uint8_t* end = entries[i].certificate.end();
        if (int32_t rc = x509::walk(cert, end, x509::SEL_SUBJECT, entries[i].subject)) return rc;
        if (int32_t rc = x509::walk(cert, end, x509::SEL_ISSUER, entries[i].issuer)) return rc;
    }
    if (int32_t rc = orderChain(entries, n)) return rc;

    const int32_t last = static_cast<int32_t>(n - 1);
    const int32_t top = (topIndex < 0 || topIndex > last) ? last : topIndex;
    const int32_t target = (targetIndex < 0 || targetIndex > top) ? top : targetIndex;

    for (int32_t k = top; k >= target; --k) {
        if (k == top) {
            if (verifyTop) {
                if (int32_t rc = X509ExtractRSAPublicKey(entries[k].certificate.start, key)) return rc;
            }
        } else {
            if (int32_t rc = X509ExtractRSAPublicKey(entries[k + 1].certificate.start, key)) return rc;
        }
        const Element& cert = entries[k].certificate;
        if (int32_t rc = X509CheckCert(cert.start, cert.size(), key)) return rc;
    }

    const Element& result = entries[target].certificate;
    *certificateLen = result.size();
    if (buffer) std::memcpy(buffer, result.start, result.size());
    return 0;
}
