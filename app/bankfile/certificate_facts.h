// What the trust checks read from an X.509 certificate besides its signature: its validity, whether
// it may issue certificates (basicConstraints) and what its key may be used for (keyUsage). A small
// DER reader of our own (X.509, RFC 5280 section 4.1): VelmoRSA checks signatures and chains, not uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace pelorin::container::bankfile {

struct CertificateFacts {
    bool parsed = false;  // the certificate's outline and the parts below were read
    bool hasBasicConstraints = false;
    bool isCa = false;  // basicConstraints' cA
    bool hasKeyUsage = false;
    bool digitalSignature = false;
    bool nonRepudiation = false;
    std::int64_t notBefore = 0;  // seconds since 1970-01-01 UTC
    std::int64_t notAfter = 0;
    std::string notAfterDate;  // "dd.mm.yyyy"

    // A key that may sign a bank file: keyUsage, when present, allows digitalSignature or
    // nonRepudiation.
    bool maySign() const { return !hasKeyUsage || digitalSignature || nonRepudiation; }
};

// The facts of the DER certificate in size bytes; parsed false when it is not one.
CertificateFacts ReadCertificateFacts(const std::uint8_t* der, std::size_t size);

}  // namespace pelorin::container::bankfile
