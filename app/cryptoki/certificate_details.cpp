/*
 * Reads the fields of an X.509 certificate that a person is shown, straight from its DER bytes,
 * and lists the certificates of a PKCS #7 bundle. A Der is a window on the bytes, and Next is the
 * one reader: it takes one element and moves the window past it, so repeated calls walk sibling
 * elements in order. ReadCertificateDetails walks the TBSCertificate field by field in the
 * standard's order. It hands Names to NameText, the two times to ReadTime and the [3] extensions
 * to ReadKeyUsage. The remaining functions format those results for display.
 */
#include "cryptoki/certificate_details.h"

#include <cstdio>
#include <cstring>

namespace pelorin::cryptoki {

namespace {

// A window on DER bytes; every read stays inside it.
struct Der {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool empty() const { return size == 0; }
};

// The next element of in: its tag, its content and (when asked) the whole element; in moves past it.
// Definite lengths of up to four length bytes only.
bool Next(Der& in, std::uint8_t& tag, Der& content, Der* whole = nullptr) {
    // Only one-byte tags are read, so a tag is always data[0] and the length starts at data[1].
    if (in.size < 2) return false;
    tag = in.data[0];
    std::size_t header = 2;
    std::size_t length = in.data[1];
    // Long form: the low seven bits count the length bytes that follow. For example, 0x82 0x01
    // 0x2C gives count 2, length 0x012C = 300 and a header of 4.
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || in.size < 2 + count) return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | in.data[2 + i];
        header += count;
    }
    // The earlier checks keep header at or below in.size, so this subtraction cannot wrap.
    if (length > in.size - header) return false;
    content = {in.data + header, length};
    if (whole) *whole = {in.data, header + length};
    in.data += header + length;
    in.size -= header + length;
    return true;
}

// On a tag mismatch in has already moved past the element, so callers give up rather than retry.
bool Expect(Der& in, std::uint8_t wanted, Der& content, Der* whole = nullptr) {
    std::uint8_t tag = 0;
    return Next(in, tag, content, whole) && tag == wanted;
}

// Two upper-case digits per byte: {0x0A, 0xFF} gives "0AFF", and an empty window gives "".
std::string Hex(const Der& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size; ++i) {
        text += digits[bytes.data[i] >> 4];
        text += digits[bytes.data[i] & 15];
    }
    return text;
}

// Compares the OID's content bytes only, without its tag or length.
bool SameOid(const Der& oid, std::initializer_list<std::uint8_t> bytes) {
    return oid.size == bytes.size() && std::memcmp(oid.data, bytes.begin(), oid.size) == 0;
}

std::string AttributeName(const Der& oid) {
    struct Known {
        std::uint8_t last;
        const char* name;
    };
    // 2.5.4.x
    static const Known names[] = {{3, "CN"}, {4, "SN"}, {5, "serialNumber"}, {6, "C"}, {7, "L"}, {8, "ST"},
                                  {9, "street"}, {10, "O"}, {11, "OU"}, {12, "title"}, {42, "GN"}};
    // A third byte above 0x7F would mean a longer encoding, so only three-byte OIDs under 2.5.4
    // are looked up here.
    if (oid.size == 3 && oid.data[0] == 0x55 && oid.data[1] == 0x04) {
        for (const Known& known : names)
            if (known.last == oid.data[2]) return known.name;
    }
    if (SameOid(oid, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01})) return "emailAddress";
    // Unknown attributes keep their raw content bytes in hexadecimal after "OID:".
    return "OID:" + Hex(oid);
}

// The attributes of a Name in the certificate's order: "C=HR, O=..., CN=...".
bool NameText(Der name, std::string& text) {
    // A SET may hold several attributes; each is appended in turn with ", " between them.
    text.clear();
    while (!name.empty()) {
        Der set;
        if (!Expect(name, 0x31, set)) return false;
        while (!set.empty()) {
            Der attribute, oid, value;
            std::uint8_t valueTag = 0;
            if (!Expect(set, 0x30, attribute) || !Expect(attribute, 0x06, oid) || !Next(attribute, valueTag, value))
                return false;
            if (!text.empty()) text += ", ";
            text += AttributeName(oid) + "=";
            if (valueTag == 0x1E) {  // BMPString: UTF-16BE, kept to the characters of one byte in UTF-8
                // Each two-byte unit becomes one to three UTF-8 bytes. For example, 0x0107 gives
                // 0xC4 0x87. An odd last byte is dropped by the loop bound.
                for (std::size_t i = 0; i + 1 < value.size; i += 2) {
                    const unsigned code = (unsigned(value.data[i]) << 8) | value.data[i + 1];
                    if (code < 0x80) {
                        text += char(code);
                    } else if (code < 0x800) {
                        text += char(0xC0 | (code >> 6));
                        text += char(0x80 | (code & 0x3F));
                    } else {
                        text += char(0xE0 | (code >> 12));
                        text += char(0x80 | ((code >> 6) & 0x3F));
                        text += char(0x80 | (code & 0x3F));
                    }
                }
            } else {
                // Other string types are copied byte for byte as the certificate stores them.
                text.append(reinterpret_cast<const char*>(value.data), value.size);
            }
        }
    }
    return true;
}

bool Digits(const std::uint8_t* text, int count, int& value) {
    value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// UTCTime "YYMMDDHHMMSSZ" or GeneralizedTime "YYYYMMDDHHMMSSZ".
bool ReadTime(Der& in, std::time_t& time) {
    std::uint8_t tag = 0;
    Der value;
    if (!Next(in, tag, value)) return false;
    int year = 0;
    const std::uint8_t* rest = nullptr;
    // UTCTime's two-digit year: "49" gives 2049, and "50" gives 1950.
    if (tag == 0x17 && value.size == 13) {
        if (!Digits(value.data, 2, year)) return false;
        year += year < 50 ? 2000 : 1900;
        rest = value.data + 2;
    } else if (tag == 0x18 && value.size == 15) {
        if (!Digits(value.data, 4, year)) return false;
        rest = value.data + 4;
    } else {
        return false;
    }
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // rest points at MMDDHHMMSS, so rest[10] is the last byte for both lengths checked above.
    if (!Digits(rest, 2, month) || !Digits(rest + 2, 2, day) || !Digits(rest + 4, 2, hour) ||
        !Digits(rest + 6, 2, minute) || !Digits(rest + 8, 2, second) || rest[10] != 'Z')
        return false;
    std::tm parts{};
    parts.tm_year = year - 1900;
    parts.tm_mon = month - 1;
    parts.tm_mday = day;
    parts.tm_hour = hour;
    parts.tm_min = minute;
    parts.tm_sec = second;
    // timegm reads the fields as UTC, where mktime would use local time.
    time = timegm(&parts);
    return true;
}

// The keyUsage BIT STRING's bits, numbered as RFC 5280 numbers them.
bool ReadKeyUsage(Der extensions, std::optional<unsigned>& usage) {
    Der list;
    if (!Expect(extensions, 0x30, list)) return false;
    while (!list.empty()) {
        Der extension, oid, value;
        if (!Expect(list, 0x30, extension) || !Expect(extension, 0x06, oid)) return false;
        // The extension was already consumed from list, so continue moves on to the next one.
        if (!SameOid(oid, {0x55, 0x1D, 0x0F})) continue;
        std::uint8_t tag = 0;
        if (!Next(extension, tag, value)) return false;
        // An optional BOOLEAN (critical) may come before the OCTET STRING that wraps the value.
        if (tag == 0x01 && !Next(extension, tag, value)) return false;  // critical
        if (tag != 0x04) return false;
        Der bits;
        if (!Expect(value, 0x03, bits) || bits.size < 1) return false;
        unsigned result = 0;
        // Byte 0 holds the unused-bit count and is skipped. At most two bytes are read, most
        // significant bit first. For example, {0x05, 0xA0} sets bits 0 and 2, giving
        // digitalSignature | keyEncipherment = 0x5.
        for (std::size_t i = 1; i < bits.size && i < 3; ++i) {
            for (int bit = 0; bit < 8; ++bit)
                if (bits.data[i] & (0x80 >> bit)) result |= 1u << ((i - 1) * 8 + bit);
        }
        usage = result;
        return true;
    }
    // No keyUsage extension leaves usage unset.
    return true;
}

}  // namespace

std::optional<CertificateDetails> ReadCertificateDetails(const std::vector<std::uint8_t>& der) {
    Der all{der.data(), der.size()}, certificate, tbs;
    // Only the TBSCertificate is read; the signature algorithm and value that follow it are never
    // looked at.
    if (!Expect(all, 0x30, certificate) || !Expect(certificate, 0x30, tbs)) return std::nullopt;
    CertificateDetails details;
    std::uint8_t tag = 0;
    Der element, whole;
    // The explicit [0] version is optional and is skipped when present.
    if (tbs.size > 0 && tbs.data[0] == 0xA0 && !Next(tbs, tag, element)) return std::nullopt;  // version
    if (!Expect(tbs, 0x02, element)) return std::nullopt;
    // Shown as people and other tools show it: without the zero byte that keeps a DER INTEGER positive.
    while (element.size > 1 && element.data[0] == 0) {
        ++element.data;
        --element.size;
    }
    details.serial = Hex(element);
    if (!Expect(tbs, 0x30, element)) return std::nullopt;  // signature algorithm
    if (!Expect(tbs, 0x30, element, &whole) || !NameText(element, details.issuer)) return std::nullopt;
    // whole keeps the tag and length too, so issuerName and subjectName compare byte for byte.
    details.issuerName.assign(whole.data, whole.data + whole.size);
    Der validity;
    if (!Expect(tbs, 0x30, validity) || !ReadTime(validity, details.notBefore) || !ReadTime(validity, details.notAfter))
        return std::nullopt;
    if (!Expect(tbs, 0x30, element, &whole) || !NameText(element, details.subject)) return std::nullopt;
    details.subjectName.assign(whole.data, whole.data + whole.size);
    if (!Expect(tbs, 0x30, element)) return std::nullopt;  // subject public key
    // The optional fields that follow are skipped, apart from [3]; any malformed element still
    // rejects the whole certificate.
    while (!tbs.empty()) {
        if (!Next(tbs, tag, element)) return std::nullopt;
        if (tag == 0xA3 && !ReadKeyUsage(element, details.keyUsage)) return std::nullopt;
    }
    return details;
}

bool AllowsSigning(const CertificateDetails& details) {
    // An absent extension counts as allowing signing.
    return !details.keyUsage || (*details.keyUsage & (kDigitalSignature | kNonRepudiation)) != 0;
}

std::string KeyUsageText(const CertificateDetails& details) {
    if (!details.keyUsage) return "(bez ograničenja)";
    static const char* const names[] = {"digitalSignature", "nonRepudiation", "keyEncipherment", "dataEncipherment",
                                        "keyAgreement",     "keyCertSign",    "cRLSign",         "encipherOnly",
                                        "decipherOnly"};
    std::string text;
    // The array index equals the bit number. For example, 0x3 gives "digitalSignature,
    // nonRepudiation". An extension with no bits set gives "-".
    for (unsigned bit = 0; bit < 9; ++bit) {
        if (!(*details.keyUsage & (1u << bit))) continue;
        if (!text.empty()) text += ", ";
        text += names[bit];
    }
    return text.empty() ? "-" : text;
}

std::string FormatUtc(std::time_t time) {
    std::tm parts{};
    gmtime_r(&time, &parts);
    char text[80];
    std::snprintf(text, sizeof text, "%02d.%02d.%04d %02d:%02d:%02d", parts.tm_mday, parts.tm_mon + 1,
                  parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

long DaysLeft(std::time_t time, std::time_t now) {
    const double seconds = std::difftime(time, now);
    const long days = static_cast<long>(seconds / 86400.0);
    // The cast truncates toward zero, so past times are floored here. For example, -1.5 days
    // becomes -1 and then -2, while exactly -86400 seconds stays -1 and 1.9 days gives 1.
    return seconds < 0 && days * 86400.0 != seconds ? days - 1 : days;
}

std::vector<std::vector<std::uint8_t>> BundleCertificates(const std::vector<std::uint8_t>& bundle) {
    std::vector<std::vector<std::uint8_t>> certificates;
    Der all{bundle.data(), bundle.size()}, contentInfo, oid, explicitContent, signedData, element;
    // ContentInfo { signedData OID, [0] SignedData { version, digestAlgorithms, contentInfo, [0] certificates } }
    if (!Expect(all, 0x30, contentInfo) || !Expect(contentInfo, 0x06, oid) ||
        !SameOid(oid, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}) ||
        !Expect(contentInfo, 0xA0, explicitContent) || !Expect(explicitContent, 0x30, signedData) ||
        !Expect(signedData, 0x02, element) || !Expect(signedData, 0x31, element) || !Expect(signedData, 0x30, element))
        return certificates;
    Der list;
    if (!Expect(signedData, 0xA0, list)) return certificates;
    while (!list.empty()) {
        Der content, whole;
        std::uint8_t tag = 0;
        // A malformed element discards every certificate gathered so far. Elements whose tag is
        // not SEQUENCE are skipped.
        if (!Next(list, tag, content, &whole)) return {};
        if (tag == 0x30) certificates.emplace_back(whole.data, whole.data + whole.size);
    }
    return certificates;
}

}  // namespace pelorin::cryptoki
