// Our key records filled from the nine INTEGERs of a PKCS #1 RSAPrivateKey (version, n, e, d, p, q,
// dP, dQ, qInv) as `openssl asn1parse -inform DER` prints them. Shared by the tests and the benchmark
// so that both read openssl's keys the same way. Header-only: the benchmark does not link the tests'
// helper library.
#pragma once

#include "velmorsa/velmorsa.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// One asn1parse value ("...:00C3F1...") as bytes; stops at the first character that is not hex.
inline std::vector<uint8_t> Asn1HexValue(const std::string& hex) {
    std::vector<uint8_t> out;
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i + 1 < hex.size() && digit(hex[i]) >= 0 && digit(hex[i + 1]) >= 0; i += 2)
        out.push_back(static_cast<uint8_t>(digit(hex[i]) << 4 | digit(hex[i + 1])));
    return out;
}

// Right-aligned in a zeroed field, without the sign byte asn1parse keeps; false when it does not fit.
inline bool PutRightAligned(uint8_t* field, size_t width, const std::vector<uint8_t>& value) {
    std::memset(field, 0, width);
    size_t skip = 0;
    while (skip < value.size() && value[skip] == 0) ++skip;
    const size_t length = value.size() - skip;
    if (length > width) return false;
    std::memcpy(field + width - length, value.data() + skip, length);
    return true;
}

// Fills both records from an asn1parse listing; false unless it holds exactly nine INTEGERs that fit.
inline bool RsaKeyFromAsn1Parse(const std::string& listing, uint16_t bits, RSAPrivateKey& priv, RSAPublicKey& pub) {
    std::vector<std::vector<uint8_t>> ints;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const auto at = line.find("INTEGER");
        if (at == std::string::npos) continue;
        const auto colon = line.find(':', at);
        if (colon == std::string::npos) return false;
        ints.push_back(Asn1HexValue(line.substr(colon + 1)));
    }
    if (ints.size() != 9) return false;
    std::memset(&priv, 0, sizeof priv);
    // `bits` is little-endian in the record, whatever the machine.
    auto* record = reinterpret_cast<uint8_t*>(&priv);
    record[0] = static_cast<uint8_t>(bits);
    record[1] = static_cast<uint8_t>(bits >> 8);
    const bool fits = PutRightAligned(priv.modulus, sizeof priv.modulus, ints[1]) &&
                      PutRightAligned(priv.publicExponent, sizeof priv.publicExponent, ints[2]) &&
                      PutRightAligned(priv.privateExponent, sizeof priv.privateExponent, ints[3]) &&
                      PutRightAligned(priv.prime1, sizeof priv.prime1, ints[4]) &&
                      PutRightAligned(priv.prime2, sizeof priv.prime2, ints[5]) &&
                      PutRightAligned(priv.exponent1, sizeof priv.exponent1, ints[6]) &&
                      PutRightAligned(priv.exponent2, sizeof priv.exponent2, ints[7]) &&
                      PutRightAligned(priv.coefficient, sizeof priv.coefficient, ints[8]);
    // bits, modulus and publicExponent lead both records.
    std::memcpy(&pub, &priv, sizeof pub);
    return fits;
}

}  // namespace testsupport
