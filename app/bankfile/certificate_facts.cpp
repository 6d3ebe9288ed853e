/*
 * Extracts the validity times, basicConstraints and keyUsage from a DER X.509 certificate without
 * a full ASN.1 decoder. Next splits off one tag-length-value element and advances a cursor, so
 * each level is walked by calling Next again over a parent's content range. ReadCertificateFacts
 * descends from the certificate into tbsCertificate in fixed field order. It passes the validity
 * pair to ReadTime and each extension to ReadExtension, and these fill the shared
 * CertificateFacts. Any element that does not fit ends the walk early, with parsed still false.
 */
#include "bankfile/certificate_facts.h"

#include <cstdio>
#include <cstring>

namespace pelorin::container::bankfile {
namespace {

// One DER element: its tag, and where its content lies.
struct Element {
    std::uint8_t tag = 0;
    const std::uint8_t* content = nullptr;
    std::size_t length = 0;
};

// Reads the element at *at (before end) and moves *at past it; false when it does not fit.
bool Next(const std::uint8_t*& at, const std::uint8_t* end, Element& element) {
    // An element needs at least a tag byte and a length byte; the tag is always taken as a single
    // byte.
    if (end - at < 2) return false;
    element.tag = at[0];
    std::size_t length = at[1];
    const std::uint8_t* content = at + 2;
    // In the long form, the low seven bits count the big-endian length bytes that follow: 0x82
    // 0x01 0x2C gives count 2 and length 300. At most four length bytes are accepted, and they
    // must themselves fit before end.
    if (length & 0x80) {
        const std::size_t count = length & 0x7F;
        if (count == 0 || count > 4 || static_cast<std::size_t>(end - content) < count) return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | content[i];
        content += count;
    }
    // The content must end at or before end, so a cursor never passes its parent's range.
    if (static_cast<std::size_t>(end - content) < length) return false;
    element.content = content;
    element.length = length;
    at = content + length;
    return true;
}

// Returns the value of count ASCII digits, so "07" gives 7, or -1 at the first non-digit.
int Digits(const std::uint8_t* text, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// Days from 1970-01-01 to the date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so that the leap day falls at the end of a year. For example,
    // 2000-03-01 gives y 2000, era 5, yoe 0, doy 0 and doe 0, and 5*146097-719468 = 11017.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// UTCTime (YYMMDDHHMMSSZ, years 1950 to 2049) or GeneralizedTime (YYYYMMDDHHMMSSZ).
bool ReadTime(const Element& element, std::int64_t& seconds, std::string& date) {
    const std::uint8_t* text = element.content;
    int year = 0;
    // 0x17 and 0x18 are the DER tags of UTCTime and GeneralizedTime; only these exact lengths,
    // without fractions or offsets, are read.
    if (element.tag == 0x17 && element.length == 13) {
        year = Digits(text, 2);
        if (year < 0) return false;
        // Two-digit years below 50 fall in the 2000s: "49" gives 2049 and "50" gives 1950.
        year += year < 50 ? 2000 : 1900;
        text += 2;
    } else if (element.tag == 0x18 && element.length == 15) {
        year = Digits(text, 4);
        if (year < 0) return false;
        text += 4;
    } else {
        return false;
    }
    const int month = Digits(text, 2), day = Digits(text + 2, 2), hour = Digits(text + 4, 2),
              minute = Digits(text + 6, 2), second = Digits(text + 8, 2);
    // Each field is range-checked, with second 60 allowed, and the character after the seconds
    // must be 'Z', so only UTC times pass.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 60 || text[10] != 'Z')
        return false;
    seconds = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 + hour * 3600 +
              minute * 60 + second;
    char text_date[32];
    // Day 5, month 3 and year 2031 give "05.03.2031".
    std::snprintf(text_date, sizeof text_date, "%02d.%02d.%04d", day, month, year);
    date = text_date;
    return true;
}

bool IsOid(const Element& element, const std::uint8_t* oid, std::size_t length) {
    // Matches an OBJECT IDENTIFIER (tag 0x06) whose content equals oid byte for byte.
    return element.tag == 0x06 && element.length == length && std::memcmp(element.content, oid, length) == 0;
}

void ReadExtension(const Element& extension, CertificateFacts& facts) {
    static constexpr std::uint8_t kBasicConstraints[] = {0x55, 0x1D, 0x13};
    static constexpr std::uint8_t kKeyUsage[] = {0x55, 0x1D, 0x0F};
    const std::uint8_t* at = extension.content;
    const std::uint8_t* end = at + extension.length;
    Element oid, value;
    // An extension is a SEQUENCE holding its OID, an optional BOOLEAN critical flag and an OCTET
    // STRING (0x04) that wraps the value's own DER.
    if (!Next(at, end, oid) || !Next(at, end, value)) return;
    if (value.tag == 0x01 && !Next(at, end, value)) return;  // critical
    if (value.tag != 0x04) return;
    const std::uint8_t* inner = value.content;
    const std::uint8_t* innerEnd = inner + value.length;
    Element body;
    if (!Next(inner, innerEnd, body)) return;
    // cA is the first element of the SEQUENCE and is optional; when it is absent or another
    // element comes first, isCa keeps its false default.
    if (IsOid(oid, kBasicConstraints, sizeof kBasicConstraints) && body.tag == 0x30) {
        facts.hasBasicConstraints = true;
        const std::uint8_t* field = body.content;
        Element ca;
        if (Next(field, body.content + body.length, ca) && ca.tag == 0x01 && ca.length == 1)
            facts.isCa = ca.content[0] != 0;
    } else if (IsOid(oid, kKeyUsage, sizeof kKeyUsage) && body.tag == 0x03) {
        facts.hasKeyUsage = true;
        // The first content byte counts the unused bits; bit 0 (digitalSignature) is the first byte's
        // highest, bit 1 (nonRepudiation) the next.
        if (body.length >= 2) {
            // Content 07 80 has seven unused bits and the top bit set, so only digitalSignature
            // becomes true.
            facts.digitalSignature = (body.content[1] & 0x80) != 0;
            facts.nonRepudiation = (body.content[1] & 0x40) != 0;
        }
    }
}

}  // namespace

CertificateFacts ReadCertificateFacts(const std::uint8_t* der, std::size_t size) {
    CertificateFacts facts;
    if (der == nullptr) return facts;
    const std::uint8_t* at = der;
    Element certificate, tbs;
    // The certificate and its first field, tbsCertificate, must both be SEQUENCEs (0x30).
    if (!Next(at, der + size, certificate) || certificate.tag != 0x30) return facts;
    at = certificate.content;
    if (!Next(at, certificate.content + certificate.length, tbs) || tbs.tag != 0x30) return facts;
    at = tbs.content;
    const std::uint8_t* end = tbs.content + tbs.length;
    Element field;
    if (!Next(at, end, field)) return facts;
    // The version is the optional [0] element (0xA0); when it is present, the serial number is the
    // next element, which must be an INTEGER (0x02).
    if (field.tag == 0xA0 && !Next(at, end, field)) return facts;  // version; then the serial number
    Element algorithm, issuer, validity, subject, key;
    if (field.tag != 0x02 || !Next(at, end, algorithm) || !Next(at, end, issuer) || !Next(at, end, validity) ||
        validity.tag != 0x30 || !Next(at, end, subject) || !Next(at, end, key))
        return facts;
    const std::uint8_t* times = validity.content;
    Element notBefore, notAfter;
    std::string ignored;
    // The text date of notBefore is discarded; the text date of notAfter goes to notAfterDate.
    if (!Next(times, validity.content + validity.length, notBefore) ||
        !Next(times, validity.content + validity.length, notAfter) ||
        !ReadTime(notBefore, facts.notBefore, ignored) || !ReadTime(notAfter, facts.notAfter, facts.notAfterDate))
        return facts;
    // Walks the rest of tbsCertificate; only [3] (0xA3) holds extensions, as a SEQUENCE of
    // extension SEQUENCEs.
    while (at < end) {
        Element optional;
        if (!Next(at, end, optional)) return facts;
        if (optional.tag != 0xA3) continue;  // issuer and subject unique identifiers
        const std::uint8_t* list = optional.content;
        Element extensions;
        if (!Next(list, optional.content + optional.length, extensions) || extensions.tag != 0x30) return facts;
        const std::uint8_t* item = extensions.content;
        while (item < extensions.content + extensions.length) {
            Element extension;
            if (!Next(item, extensions.content + extensions.length, extension) || extension.tag != 0x30) return facts;
            ReadExtension(extension, facts);
        }
    }
    // parsed is set only after every element up to the end of tbsCertificate was read; fields
    // filled before an earlier return keep their values.
    facts.parsed = true;
    return facts;
}

}  // namespace pelorin::container::bankfile
