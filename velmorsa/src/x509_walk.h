// The certificate walker (internal): checks a certificate's outline and finds one of its parts.
#pragma once

#include <cstdint>

#include "der.h"

namespace velmo::x509 {

// Selectors: the top four bits pick a part of the outer Certificate, the next four a component of
// the TBSCertificate. A component is taken when the selector holds all of its bits.
enum Selector : uint32_t {
    SEL_TBS = 0x1000,
    SEL_SIGNATURE_ALGORITHM = 0x2000,
    SEL_SIGNATURE_VALUE = 0x3000,
    SEL_VERSION = 0x1100,
    SEL_SERIAL = 0x1200,
    SEL_TBS_ALGORITHM = 0x1300,
    SEL_ISSUER = 0x1400,
    SEL_VALIDITY = 0x1500,
    SEL_SUBJECT = 0x1600,
    SEL_PUBLIC_KEY_INFO = 0x1700,
    SEL_EXTENSIONS = 0x1800,
};

// Walks the certificate at `certificate` and stores the selected element in `found` (left null when
// an optional component, version or extensions, is absent).
//
// `limit` bounds the buffer: the certificate's outer element must end by it. Given null, the bound is
// the certificate's own outer length (the caller vouches for that many bytes); nothing beyond it is
// read either way.
int32_t walk(const uint8_t* certificate, const uint8_t* limit, uint32_t selector, der::Element& found);

// True when the algorithm SEQUENCE opens with sha1-, md5- or md2WithRSAEncryption.
bool isAcceptedSignatureAlgorithm(const der::Element& algorithm);

}  // namespace velmo::x509
