// What a person is shown of an X.509 certificate: subject, issuer, serial, validity and key usage, read
// from its DER bytes with bounds checked at every element. Only reading: nothing here verifies a
// signature (VelmoRSA's X509CheckCert does that).
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace pelorin::cryptoki {

// keyUsage bits (RFC 5280, 4.2.1.3), as numbered there: bit 0 is the first bit of the BIT STRING.
enum KeyUsageBit : unsigned {
    kDigitalSignature = 1u << 0,
    kNonRepudiation = 1u << 1,
    kKeyEncipherment = 1u << 2,
    kDataEncipherment = 1u << 3,
    kKeyAgreement = 1u << 4,
    kKeyCertSign = 1u << 5,
    kCrlSign = 1u << 6,
};

struct CertificateDetails {
    std::string subject;                    // "C=HR, O=..., CN=...", the attributes in the certificate's order
    std::string issuer;
    std::vector<std::uint8_t> subjectName;  // the Name elements whole, for comparing issuer with subject
    std::vector<std::uint8_t> issuerName;
    std::string serial;                     // upper-case hexadecimal, leading zero bytes left out
    std::time_t notBefore = 0;              // UTC
    std::time_t notAfter = 0;
    std::optional<unsigned> keyUsage;       // KeyUsageBit values; none when the extension is absent
};

// nullopt when the bytes are not a certificate this reader understands.
std::optional<CertificateDetails> ReadCertificateDetails(const std::vector<std::uint8_t>& der);

// A certificate may sign with its key: no keyUsage extension (RFC 5280: any use), or one that allows
// digitalSignature or nonRepudiation.
bool AllowsSigning(const CertificateDetails& details);

// "digitalSignature, nonRepudiation", the RFC 5280 names; "(bez ograničenja)" when the extension is absent.
std::string KeyUsageText(const CertificateDetails& details);

// "dd.mm.yyyy hh:nn:ss" in UTC.
std::string FormatUtc(std::time_t time);

// Whole days from now until time (negative once it has passed).
long DaysLeft(std::time_t time, std::time_t now);

// The certificates of a PKCS #7 SignedData bundle (a ".p7c"), in the bundle's order; empty when the
// bytes are no such bundle.
std::vector<std::vector<std::uint8_t>> BundleCertificates(const std::vector<std::uint8_t>& bundle);

}  // namespace pelorin::cryptoki
