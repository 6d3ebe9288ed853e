// Test PKI made by the openssl command line (the independent producer of every certificate, bundle
// and key the certificate tests read), plus small DER helpers for building malformed inputs and for
// handing our keys back to openssl.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"
#include "velmorsa/velmorsa.h"

namespace pki {

using testsupport::Bytes;
using testsupport::runOrFail;
using testsupport::shellQuote;

// ---- DER building (test side, independent of the library's own writer) ------------------------

inline Bytes derLength(size_t n) {
    if (n < 0x80) return {static_cast<uint8_t>(n)};
    size_t count = 0;
    for (size_t v = n; v; v >>= 8) ++count;
    Bytes out{static_cast<uint8_t>(0x80 | count)};
    for (size_t i = count; i-- > 0;) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    return out;
}

inline Bytes tlv(uint8_t tag, const Bytes& content) {
    Bytes out{tag};
    Bytes len = derLength(content.size());
    out.insert(out.end(), len.begin(), len.end());
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A non-negative INTEGER from big-endian magnitude bytes (leading zeros stripped, sign pad added).
inline Bytes derUnsigned(const uint8_t* bytes, size_t size) {
    size_t skip = 0;
    while (skip + 1 < size && bytes[skip] == 0) ++skip;
    Bytes value;
    if (skip == size || (bytes[skip] & 0x80)) value.push_back(0);
    value.insert(value.end(), bytes + skip, bytes + size);
    return tlv(0x02, value);
}

// The direct children of a DER element (header skipped), as full elements. Short-form and long-form
// lengths only; enough for well-formed openssl output.
struct Child {
    size_t offset;  // from the start of the parent's content
    Bytes bytes;    // the full element
};

inline size_t headerSize(const Bytes& d, size_t at, size_t& content) {
    uint8_t first = d.at(at + 1);
    if (first < 0x80) {
        content = first;
        return 2;
    }
    size_t count = first & 0x7F;
    content = 0;
    for (size_t i = 0; i < count; ++i) content = content << 8 | d.at(at + 2 + i);
    return 2 + count;
}

inline std::vector<Bytes> children(const Bytes& element) {
    size_t content = 0;
    size_t at = headerSize(element, 0, content);
    const size_t end = at + content;
    std::vector<Bytes> out;
    while (at < end) {
        size_t inner = 0;
        size_t h = headerSize(element, at, inner);
        out.emplace_back(element.begin() + at, element.begin() + at + h + inner);
        at += h + inner;
    }
    return out;
}

// Rebuilds a constructed element with the same tag around new children.
inline Bytes rebuild(uint8_t tag, const std::vector<Bytes>& parts) {
    Bytes content;
    for (const auto& p : parts) content.insert(content.end(), p.begin(), p.end());
    return tlv(tag, content);
}

// ---- openssl output parsing -------------------------------------------------------------------

struct Asn1Item {
    size_t offset;
    int depth;
    size_t header;
    size_t length;
    bool constructed;
    std::string type;
};

inline std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Lines such as "  334:d=2  hl=2 l=  83 cons: cont [ 3 ]".
inline std::vector<Asn1Item> parseAsn1(const std::string& text) {
    std::vector<Asn1Item> items;
    std::istringstream in(text);
    std::string l;
    while (std::getline(in, l)) {
        Asn1Item item{};
        if (std::sscanf(l.c_str(), " %zu:d=%d hl=%zu l=%zu", &item.offset, &item.depth, &item.header,
                        &item.length) != 4)
            continue;
        size_t kind = l.find("cons:");
        item.constructed = kind != std::string::npos;
        if (!item.constructed) kind = l.find("prim:");
        if (kind == std::string::npos) continue;
        std::string type = l.substr(kind + 5);
        type = trimmed(type.substr(0, type.find(':')));
        item.type = type;
        items.push_back(item);
    }
    return items;
}

// The hexadecimal key components printed by `openssl rsa -text`: a "name:" line followed by
// indented hex lines, or "name: 65537 (0x10001)" on one line.
inline std::map<std::string, Bytes> parseRsaText(const std::string& text) {
    std::map<std::string, Bytes> parts;
    std::istringstream in(text);
    std::string l, current;
    while (std::getline(in, l)) {
        const size_t colon = l.find(':');
        if (!l.empty() && l[0] != ' ' && colon != std::string::npos) {
            current = l.substr(0, colon);
            const size_t hex = l.find("(0x", colon);
            if (hex != std::string::npos) {
                std::string digits = l.substr(hex + 3, l.find(')', hex) - hex - 3);
                if (digits.size() % 2) digits = "0" + digits;
                parts[current] = testsupport::fromHex(digits);
                current.clear();
            }
            continue;
        }
        if (!current.empty()) {
            Bytes b = testsupport::fromHex(l);
            parts[current].insert(parts[current].end(), b.begin(), b.end());
        }
    }
    return parts;
}

inline void putRight(uint8_t* field, size_t room, const Bytes& value) {
    size_t skip = 0;
    while (skip < value.size() && value[skip] == 0) ++skip;
    size_t n = value.size() - skip;
    ASSERT_LE(n, room);
    std::memset(field, 0, room);
    std::memcpy(field + room - n, value.data() + skip, n);
}

inline Bytes trim(const Bytes& v) {
    size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    return Bytes(v.begin() + i, v.end());
}

// Significant bits of a big-endian magnitude.
inline unsigned bitLength(const Bytes& v) {
    size_t i = 0;
    while (i < v.size() && v[i] == 0) ++i;
    if (i == v.size()) return 0;
    unsigned bits = static_cast<unsigned>((v.size() - i - 1) * 8);
    for (uint8_t b = v[i]; b; b >>= 1) ++bits;
    return bits;
}

// PKCS #1 RSAPrivateKey DER of one of our key records, for `openssl rsa -check`.
inline Bytes pkcs1PrivateKeyDer(const RSAPrivateKey& k) {
    return tlv(0x30, concat({tlv(0x02, {0x00}), derUnsigned(k.modulus, sizeof k.modulus),
                             derUnsigned(k.publicExponent, sizeof k.publicExponent),
                             derUnsigned(k.privateExponent, sizeof k.privateExponent),
                             derUnsigned(k.prime1, sizeof k.prime1), derUnsigned(k.prime2, sizeof k.prime2),
                             derUnsigned(k.exponent1, sizeof k.exponent1),
                             derUnsigned(k.exponent2, sizeof k.exponent2),
                             derUnsigned(k.coefficient, sizeof k.coefficient)}));
}

// ---- The PKI --------------------------------------------------------------------------------

// Keys, certificates and bundles in a throwaway folder. Names are file stems: "<name>.key" (PEM),
// "<name>.pem" / "<name>.der" for certificates.
class Pki {
public:
    const std::filesystem::path& dir() const { return dir_.path(); }
    std::string path(const std::string& file) const { return shellQuote((dir_ / file).string()); }

    void makeKey(const std::string& name, unsigned bits, unsigned exponent = 65537) {
        runOrFail("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
                  " -pkeyopt rsa_keygen_pubexp:" + std::to_string(exponent) + " -out " + path(name + ".key") +
                  " 2>/dev/null");
    }

    // Self-signed, version 3 (openssl's default CA extensions).
    Bytes selfSigned(const std::string& name, const std::string& subject, const std::string& digest = "sha1") {
        runOrFail("openssl req -x509 -new -key " + path(name + ".key") + " -subj " + shellQuote(subject) +
                  " -" + digest + " -days 30 -out " + path(name + ".pem") + " 2>/dev/null");
        return toDer(name);
    }

    // Issued by `issuer` through a request; version 1 when `extensions` is empty, else version 3 with
    // these extension lines.
    Bytes issue(const std::string& name, const std::string& subject, const std::string& issuer,
                const std::string& extensions = "", const std::string& digest = "sha1",
                const std::string& serial = "") {
        runOrFail("openssl req -new -key " + path(name + ".key") + " -subj " + shellQuote(subject) + " -out " +
                  path(name + ".csr") + " 2>/dev/null");
        std::string command = "openssl x509 -req -in " + path(name + ".csr") + " -CA " + path(issuer + ".pem") +
                              " -CAkey " + path(issuer + ".key") + " -" + digest + " -days 30 -out " +
                              path(name + ".pem");
        command += serial.empty() ? " -CAcreateserial -CAserial " + path(issuer + ".srl") : " -set_serial " + serial;
        if (!extensions.empty()) {
            testsupport::writeFile(dir_ / (name + ".ext"), "[v3]\n" + extensions + "\n");
            command += " -extfile " + path(name + ".ext") + " -extensions v3";
        }
        runOrFail(command + " 2>/dev/null");
        return toDer(name);
    }

    Bytes toDer(const std::string& name) {
        runOrFail("openssl x509 -in " + path(name + ".pem") + " -outform DER -out " + path(name + ".der"));
        return testsupport::readFile(dir_ / (name + ".der"));
    }

    Bytes der(const std::string& name) const { return testsupport::readFile(dir_ / (name + ".der")); }

    // A PKCS #7 bundle of the certificates in the order given.
    Bytes bundle(const std::vector<std::string>& names) {
        std::string command = "openssl crl2pkcs7 -nocrl -outform DER -out " + path("bundle.p7c");
        for (const auto& n : names) command += " -certfile " + path(n + ".pem");
        runOrFail(command);
        return testsupport::readFile(dir_ / "bundle.p7c");
    }

    std::vector<Asn1Item> asn1(const std::string& name) {
        return parseAsn1(runOrFail("openssl asn1parse -inform DER -in " + path(name + ".der")));
    }

    // The value openssl takes out at an offset: the content of a primitive element, the full
    // encoding of a constructed one.
    Bytes strparse(const std::string& name, size_t offset) {
        const std::string out = name + "." + std::to_string(offset) + ".bin";
        runOrFail("openssl asn1parse -inform DER -in " + path(name + ".der") + " -strparse " +
                  std::to_string(offset) + " -noout -out " + path(out));
        return testsupport::readFile(dir_ / out);
    }

    // Modulus as printed by `openssl x509 -modulus` (upper-case hex, no leading zero byte).
    std::string certificateModulus(const std::string& name) {
        std::string out = runOrFail("openssl x509 -in " + path(name + ".pem") + " -noout -modulus");
        auto eq = out.find('=');
        out = out.substr(eq + 1);
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return out;
    }

    std::map<std::string, Bytes> keyParts(const std::string& name) {
        return parseRsaText(runOrFail("openssl rsa -in " + path(name + ".key") + " -noout -text 2>/dev/null"));
    }

    RSAPublicKey publicKey(const std::string& name) {
        auto parts = keyParts(name);
        RSAPublicKey key{};
        key.bits = static_cast<uint16_t>(bitLength(parts["modulus"]));
        putRight(key.modulus, sizeof key.modulus, parts["modulus"]);
        putRight(key.publicExponent, sizeof key.publicExponent, parts["publicExponent"]);
        return key;
    }

    RSAPrivateKey privateKey(const std::string& name) {
        auto parts = keyParts(name);
        RSAPrivateKey key{};
        key.bits = static_cast<uint16_t>(bitLength(parts["modulus"]));
        putRight(key.modulus, sizeof key.modulus, parts["modulus"]);
        putRight(key.publicExponent, sizeof key.publicExponent, parts["publicExponent"]);
        putRight(key.privateExponent, sizeof key.privateExponent, parts["privateExponent"]);
        // Our records keep the larger prime first; openssl does not promise that order.
        Bytes p = parts["prime1"], q = parts["prime2"], dP = parts["exponent1"], dQ = parts["exponent2"];
        Bytes qInv = parts["coefficient"];
        if (bitLength(p) < bitLength(q) || (bitLength(p) == bitLength(q) && testsupport::toHex(trim(p)) <
                                                                                  testsupport::toHex(trim(q)))) {
            std::swap(p, q);
            std::swap(dP, dQ);
            qInv = testsupport::fromHex(runOrFail("python3 -c " +
                                                  shellQuote("h = '%x' % pow(0x" + testsupport::toHex(q) + ", -1, 0x" +
                                                             testsupport::toHex(p) + "); print('0' * (len(h) % 2) + h)")));
            if (qInv.empty()) qInv = {0};
        }
        putRight(key.prime1, sizeof key.prime1, p);
        putRight(key.prime2, sizeof key.prime2, q);
        putRight(key.exponent1, sizeof key.exponent1, dP);
        putRight(key.exponent2, sizeof key.exponent2, dQ);
        putRight(key.coefficient, sizeof key.coefficient, qInv);
        return key;
    }

private:
    testsupport::TempDir dir_;
};

#define SKIP_WITHOUT_OPENSSL()                                                   \
    do {                                                                         \
        if (!testsupport::haveTool("openssl")) GTEST_SKIP() << "openssl missing"; \
    } while (0)

}  // namespace pki
