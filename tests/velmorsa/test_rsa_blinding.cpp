// The private operations, blinded and checked with the public exponent, against the plain
// definition: keys of many sizes with e = 65537 and e = 3 made by `openssl genpkey` (and two by
// R_GeneratePEMKeys that `openssl rsa -check` accepts), random inputs, and every expected value
// computed by python3's integers as block^d mod n with d itself (no CRT, no blinding). Then the
// check itself: a key whose components disagree gives ERR_PRIVATE_CHECK and releases nothing.
#include "openssl_pki.h"
#include "rsa_key_records.h"
#include "test_support.h"
#include "velmorsa/velmorsa.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using testsupport::Bytes;
using testsupport::runOrFail;
using testsupport::shellQuote;
using testsupport::TempDir;
using testsupport::toHex;

struct Key {
    std::string name;
    unsigned bits = 0;
    RSAPrivateKey priv{};
    RSAPublicKey pub{};
    uint32_t modulusLen() const { return (bits + 7) / 8; }
};

std::string hexOf(const uint8_t* field, size_t size) { return "0x0" + toHex(field, size); }
std::string hexOf(const Bytes& bytes) { return hexOf(bytes.data(), bytes.size()); }

// Python's answers are hex without leading zeros: right-aligned into `length` bytes.
Bytes fromPyHex(std::string hex, size_t length) {
    if (hex.size() % 2) hex.insert(hex.begin(), '0');
    Bytes value = testsupport::fromHex(hex);
    while (value.size() > length && value.front() == 0) value.erase(value.begin());
    Bytes out(length - std::min(length, value.size()), 0);
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

// One python3 run over lines "x y m", printing x^y mod m in hex for each.
std::vector<std::string> pythonPowers(const std::vector<std::string>& lines) {
    TempDir dir;
    std::string input;
    for (const auto& line : lines) input += line + "\n";
    testsupport::writeFile(dir / "in.txt", input);
    testsupport::writeFile(dir / "pow.py", std::string("import sys\n"
                                                       "for line in sys.stdin:\n"
                                                       "    x, y, m = (int(v, 16) for v in line.split())\n"
                                                       "    print(format(pow(x, y, m), 'x'))\n"));
    std::string out = runOrFail("python3 " + shellQuote((dir / "pow.py").string()) + " < " +
                                shellQuote((dir / "in.txt").string()));
    std::vector<std::string> answers;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) answers.push_back(line);
    return answers;
}

// Keys are made once and kept in the build tree beside the other RSA tests' keys; a file is written
// under a temporary name and linked into place, so parallel test processes never see half a key.
std::filesystem::path keyDir() {
    auto dir = std::filesystem::path(VELMO_LIBRARY_PATH).parent_path().parent_path() / "velmorsa-test-keys";
    std::filesystem::create_directories(dir);
    return dir;
}

Key opensslKey(unsigned bits, unsigned exponent) {
    Key key;
    key.name = std::to_string(bits) + "-e" + std::to_string(exponent);
    key.bits = bits;
    const auto file = keyDir() / ("blinding-" + key.name + ".pem");
    if (!std::filesystem::exists(file)) {
        auto temp = file;
        temp += ".tmp" + std::to_string(getpid());
        runOrFail("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" + std::to_string(bits) +
                  " -pkeyopt rsa_keygen_pubexp:" + std::to_string(exponent) + " -out " +
                  shellQuote(temp.string()) + " 2>/dev/null");
        std::error_code ignored;
        std::filesystem::create_hard_link(temp, file, ignored);
        std::filesystem::remove(temp, ignored);
    }
    const std::string listing = runOrFail("openssl rsa -in " + shellQuote(file.string()) +
                                          " -traditional -outform DER 2>/dev/null | openssl asn1parse -inform DER");
    EXPECT_TRUE(testsupport::RsaKeyFromAsn1Parse(listing, static_cast<uint16_t>(bits), key.priv, key.pub)) << listing;
    return key;
}

// A key of R_GeneratePEMKeys, used only once openssl has checked it.
Key libraryKey(unsigned bits, uint32_t largeExponent, uint8_t salt) {
    Key key;
    key.name = "library-" + std::to_string(bits);
    key.bits = bits;
    RandomPool pool;
    R_RandomInit(&pool);
    uint8_t seed[256];
    for (size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<uint8_t>(i * 131 + salt);
    R_RandomUpdate(&pool, seed, sizeof seed);
    RSAKeyRequest request{bits, largeExponent};
    EXPECT_EQ(R_GeneratePEMKeys(&key.pub, &key.priv, &request, &pool), 0);
    TempDir dir;
    testsupport::writeFile(dir / "key.der", pki::pkcs1PrivateKeyDer(key.priv));
    const auto check = testsupport::runCommand("openssl rsa -inform DER -in " +
                                               shellQuote((dir / "key.der").string()) + " -check -noout 2>&1");
    EXPECT_NE(check.output.find("RSA key ok"), std::string::npos) << check.output;
    return key;
}

const std::vector<Key>& manyKeys() {
    static const std::vector<Key> keys = [] {
        std::vector<Key> k;
        const struct { unsigned bits, e; } shapes[] = {
            {512, 65537}, {512, 3},    {544, 65537},  {640, 3},     {767, 65537}, {1000, 3},
            {1023, 65537}, {1024, 3},  {1056, 65537}, {1535, 65537}, {2048, 3},   {2049, 65537},
        };
        for (const auto& s : shapes) k.push_back(opensslKey(s.bits, s.e));
        k.push_back(libraryKey(1024, 0, 1));
        k.push_back(libraryKey(1280, 1, 2));
        return k;
    }();
    return keys;
}

Bytes field(const uint8_t* bytes, size_t size) { return Bytes(bytes, bytes + size); }

class RsaBlindedPrivate : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::haveTool("openssl")) GTEST_SKIP() << "openssl not found";
        if (!testsupport::haveTool("python3")) GTEST_SKIP() << "python3 not found";
    }
    std::mt19937 rng{20240611};

    Bytes randomBytes(size_t n, bool nonZero = false) {
        Bytes out(n);
        for (auto& b : out) {
            do b = static_cast<uint8_t>(rng());
            while (nonZero && b == 0);
        }
        return out;
    }
};

TEST_F(RsaBlindedPrivate, SignaturesEqualThePlainPowerOverManyKeys) {
    struct Case {
        const Key* key;
        Bytes data, block;
    };
    std::vector<Case> cases;
    std::vector<std::string> lines;
    for (const Key& key : manyKeys()) {
        const uint32_t len = key.modulusLen();
        for (uint32_t dataLen : {0u, 1u, 20u, 35u, len - 12, len - 11}) {
            Case c{&key, randomBytes(dataLen), {}};
            // PKCS #1 block type 1: 00 01 FF..FF 00 data.
            c.block = {0x00, 0x01};
            c.block.insert(c.block.end(), len - dataLen - 3, 0xFF);
            c.block.push_back(0x00);
            c.block.insert(c.block.end(), c.data.begin(), c.data.end());
            lines.push_back(hexOf(c.block) + " " + hexOf(key.priv.privateExponent, VELMO_MAX_RSA_LEN) + " " +
                            hexOf(key.priv.modulus, VELMO_MAX_RSA_LEN));
            cases.push_back(std::move(c));
        }
    }
    const auto expected = pythonPowers(lines);
    ASSERT_EQ(expected.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const uint32_t len = c.key->modulusLen();
        Bytes signature(len);
        uint32_t length = 0;
        ASSERT_EQ(RSAPrivateEncrypt(signature.data(), &length, c.data.data(), static_cast<uint32_t>(c.data.size()),
                                    &c.key->priv),
                  0)
            << c.key->name << " case " << i;
        EXPECT_EQ(length, len);
        EXPECT_EQ(toHex(signature), toHex(fromPyHex(expected[i], len))) << c.key->name << " case " << i;
    }
}

TEST_F(RsaBlindedPrivate, DecryptionEqualsThePlainPowerOverManyKeys) {
    // Blocks of every outcome of the type 2 check, encrypted by python (block^e mod n); what the
    // decryption must give is worked out from python's block^... the ciphertext^d mod n.
    struct Case {
        const Key* key;
        Bytes block;
    };
    std::vector<Case> cases;
    std::vector<std::string> encryptLines;
    for (const Key& key : manyKeys()) {
        const uint32_t len = key.modulusLen();
        auto type2 = [&](size_t separator) {  // 00 02, non-zero padding, 00 at `separator`, data
            Bytes b{0x00, 0x02};
            Bytes padding = randomBytes(separator - 2, true);
            b.insert(b.end(), padding.begin(), padding.end());
            b.push_back(0x00);
            Bytes data = randomBytes(len - separator - 1);
            b.insert(b.end(), data.begin(), data.end());
            return b;
        };
        std::vector<Bytes> blocks;
        for (size_t separator : {size_t{10}, size_t{11}, size_t{2 + rng() % (len - 13) + 10}, size_t{len - 2}})
            blocks.push_back(type2(separator));  // accepted
        for (size_t separator : {size_t{2}, size_t{5}, size_t{9}})
            blocks.push_back(type2(separator));  // too little padding: refused, length written
        Bytes noSeparator = type2(len - 1);      // the only zero is the last byte
        blocks.push_back(noSeparator);
        Bytes allNonZero{0x00, 0x02};
        Bytes rest = randomBytes(len - 2, true);
        allNonZero.insert(allNonZero.end(), rest.begin(), rest.end());
        blocks.push_back(allNonZero);
        Bytes wrongType = type2(20);
        wrongType[1] = 0x01;
        blocks.push_back(wrongType);
        Bytes wrongLead = type2(20);
        wrongLead[0] = 0x01;  // may exceed n: python's own decryption says what comes back
        blocks.push_back(wrongLead);
        // A random ciphertext below n (python reduces it).
        Bytes junk = randomBytes(len);
        blocks.push_back(junk);
        for (Bytes& b : blocks) {
            encryptLines.push_back(hexOf(b) + " " + hexOf(key.pub.publicExponent, VELMO_MAX_RSA_LEN) + " " +
                                   hexOf(key.pub.modulus, VELMO_MAX_RSA_LEN));
            cases.push_back({&key, std::move(b)});
        }
    }
    const auto ciphers = pythonPowers(encryptLines);
    ASSERT_EQ(ciphers.size(), cases.size());
    std::vector<std::string> decryptLines;
    for (size_t i = 0; i < cases.size(); ++i)
        decryptLines.push_back("0x" + ciphers[i] + " " + hexOf(cases[i].key->priv.privateExponent, VELMO_MAX_RSA_LEN) +
                               " " + hexOf(cases[i].key->priv.modulus, VELMO_MAX_RSA_LEN));
    const auto plains = pythonPowers(decryptLines);
    ASSERT_EQ(plains.size(), cases.size());

    unsigned accepted = 0, shortPadding = 0, otherwise = 0;
    for (size_t i = 0; i < cases.size(); ++i) {
        const Key& key = *cases[i].key;
        const uint32_t len = key.modulusLen();
        const Bytes cipher = fromPyHex(ciphers[i], len);
        const Bytes block = fromPyHex(plains[i], len);
        // The rules of the type 2 check, straight: header 00 02; the first zero from index 2 up to
        // len - 2 ends the padding; fewer than 8 padding bytes is refused after the length is given.
        int32_t status = ERR_INVALID_DATA;
        bool lengthWritten = false;
        uint32_t dataLen = 0;
        if (block[0] == 0x00 && block[1] == 0x02) {
            size_t at = 2;
            while (at < len - 1 && block[at] != 0x00) ++at;
            if (at < len - 1) {
                lengthWritten = true;
                dataLen = static_cast<uint32_t>(len - at - 1);
                if (at >= 10) status = 0;
            }
        }
        (status == 0 ? accepted : lengthWritten ? shortPadding : otherwise) += 1;

        Bytes out(len, 0xAA);
        uint32_t length = 0xFFFFFFFFu;
        ASSERT_EQ(RSAPrivateDecrypt(out.data(), &length, cipher.data(), len, &key.priv), status)
            << key.name << " case " << i << " block " << toHex(block);
        EXPECT_EQ(length, lengthWritten ? dataLen : 0xFFFFFFFFu) << key.name << " case " << i;
        if (status == 0) {
            EXPECT_EQ(toHex(out.data(), length), toHex(block.data() + len - length, length)) << key.name;
            EXPECT_EQ(Bytes(out.begin() + length, out.end()), Bytes(len - length, 0xAA)) << "beyond the data";
        } else {
            EXPECT_EQ(out, Bytes(len, 0xAA)) << "the output is written only on success";
        }
    }
    // Every outcome was reached with every key.
    EXPECT_EQ(accepted, 4 * manyKeys().size());
    EXPECT_GE(shortPadding, 3 * manyKeys().size());
    EXPECT_GE(otherwise, 4 * manyKeys().size());
}

// A key record one of whose CRT components is wrong: the two halves disagree, and a result made
// from them (m' with m'^e - input divisible by one prime only) would give that prime away.
TEST_F(RsaBlindedPrivate, FaultyComponentIsCaughtAndNothingReleased) {
    const Key& key = manyKeys()[6];  // 1023 bits
    const uint32_t len = key.modulusLen();
    struct Fault {
        const char* name;
        uint8_t* (*field)(RSAPrivateKey&);
        uint8_t flip;
    };
    const Fault faults[] = {
        {"exponent1", [](RSAPrivateKey& k) { return k.exponent1 + 200; }, 0x10},
        {"exponent2", [](RSAPrivateKey& k) { return k.exponent2 + 255; }, 0x02},
        {"coefficient", [](RSAPrivateKey& k) { return k.coefficient + 190; }, 0x80},
        {"prime2", [](RSAPrivateKey& k) { return k.prime2 + 254; }, 0x01},
        {"modulus", [](RSAPrivateKey& k) { return k.modulus + 500; }, 0x04},
    };
    // A valid signature input and a valid ciphertext (by openssl) for the unchanged key.
    Bytes data = randomBytes(35);
    TempDir dir;
    const auto der = dir / "key.der";
    testsupport::writeFile(der, pki::pkcs1PrivateKeyDer(key.priv));
    Bytes message = randomBytes(40);
    testsupport::writeFile(dir / "msg.bin", message);
    runOrFail("openssl pkeyutl -encrypt -inkey " + shellQuote(der.string()) +
              " -keyform DER -pkeyopt rsa_padding_mode:pkcs1 -in " + shellQuote((dir / "msg.bin").string()) +
              " -out " + shellQuote((dir / "cipher.bin").string()) + " 2>/dev/null");
    const Bytes cipher = testsupport::readFile(dir / "cipher.bin");
    ASSERT_EQ(cipher.size(), len);

    Bytes out(len);
    uint32_t length = 0;
    ASSERT_EQ(RSAPrivateEncrypt(out.data(), &length, data.data(), 35, &key.priv), 0);
    ASSERT_EQ(RSAPrivateDecrypt(out.data(), &length, cipher.data(), len, &key.priv), 0);
    ASSERT_EQ(Bytes(out.begin(), out.begin() + length), message);

    for (const Fault& fault : faults) {
        RSAPrivateKey broken = key.priv;
        *fault.field(broken) ^= fault.flip;
        Bytes untouched(len, 0xAA);
        Bytes result = untouched;
        length = 4242;
        EXPECT_EQ(RSAPrivateEncrypt(result.data(), &length, data.data(), 35, &broken), ERR_PRIVATE_CHECK) << fault.name;
        EXPECT_EQ(RSAPrivateDecrypt(result.data(), &length, cipher.data(), len, &broken), ERR_PRIVATE_CHECK)
            << fault.name;
        EXPECT_EQ(length, 4242u) << fault.name;
        EXPECT_EQ(result, untouched) << fault.name;
    }
}

TEST_F(RsaBlindedPrivate, KeyWithoutPublicExponentOrWithEvenModulusIsRefused) {
    const Key& key = manyKeys()[2];
    const uint32_t len = key.modulusLen();
    Bytes data = randomBytes(20), cipher(len, 0x01), out(len, 0xAA);
    cipher[0] = 0x00;
    uint32_t length = 77;
    RSAPrivateKey noExponent = key.priv;
    std::memset(noExponent.publicExponent, 0, sizeof noExponent.publicExponent);
    EXPECT_EQ(RSAPrivateEncrypt(out.data(), &length, data.data(), 20, &noExponent), ERR_NULL_KEY);
    EXPECT_EQ(RSAPrivateDecrypt(out.data(), &length, cipher.data(), len, &noExponent), ERR_NULL_KEY);
    RSAPrivateKey evenModulus = key.priv;
    evenModulus.modulus[VELMO_MAX_RSA_LEN - 1] &= 0xFE;
    EXPECT_EQ(RSAPrivateEncrypt(out.data(), &length, data.data(), 20, &evenModulus), ERR_PRIVATE_CHECK);
    EXPECT_EQ(RSAPrivateDecrypt(out.data(), &length, cipher.data(), len, &evenModulus), ERR_PRIVATE_CHECK);
    EXPECT_EQ(length, 77u);
    EXPECT_EQ(out, Bytes(len, 0xAA));
}

// Records that are valid RSA keys but not of the usual shape: primes of very different lengths, CRT
// exponents not reduced mod p - 1, a coefficient not reduced mod p. The private operation works them
// at the fields' full width and must still give the plain result.
TEST_F(RsaBlindedPrivate, KeysOfUnusualShapeStillGiveThePlainResult) {
    TempDir dir;
    auto prime = [&](unsigned bits) {
        std::string text = runOrFail("openssl prime -generate -bits " + std::to_string(bits) + " -hex 2>/dev/null");
        return text.substr(0, text.find_first_of("\r\n"));
    };
    // python3 builds the records' components from the primes and prints them, one per line:
    // n, e, d, p, q, dP, dQ, qInv, each in hex.
    const char* build = R"(import sys, math
p, q, shape = int(sys.argv[1], 16), int(sys.argv[2], 16), sys.argv[3]
e = 65537
if math.gcd(e, (p - 1) * (q - 1)) != 1:
    print('retry'); sys.exit()
n = p * q
d = pow(e, -1, (p - 1) * (q - 1))
dP, dQ, qInv = d % (p - 1), d % (q - 1), pow(q, -1, p)
if shape == 'unreduced':
    dP, dQ, qInv = dP + (p - 1), dQ + 3 * (q - 1), qInv + p
for v in (n, e, d, p, q, dP, dQ, qInv):
    print(format(v, 'x'))
)";
    testsupport::writeFile(dir / "build.py", std::string(build));
    struct Shape {
        const char* name;
        unsigned pBits, qBits;
        const char* kind;
    };
    for (const Shape& shape : {Shape{"Unbalanced700And324", 700, 324, "plain"},
                               Shape{"QLongerThanP", 300, 740, "plain"},
                               Shape{"UnreducedComponents", 512, 512, "unreduced"}}) {
        std::vector<std::string> parts;
        for (int attempt = 0; attempt < 8 && parts.size() != 8; ++attempt) {
            std::string out = runOrFail("python3 " + shellQuote((dir / "build.py").string()) + " " +
                                        prime(shape.pBits) + " " + prime(shape.qBits) + " " + shape.kind);
            parts.clear();
            std::istringstream lines(out);
            for (std::string line; std::getline(lines, line);) parts.push_back(line);
        }
        ASSERT_EQ(parts.size(), 8u) << shape.name;
        RSAPrivateKey key{};
        auto put = [](uint8_t* field, size_t width, const std::string& hex) {
            pki::putRight(field, width, fromPyHex(hex, (hex.size() + 1) / 2));
        };
        put(key.modulus, sizeof key.modulus, parts[0]);
        put(key.publicExponent, sizeof key.publicExponent, parts[1]);
        put(key.privateExponent, sizeof key.privateExponent, parts[2]);
        put(key.prime1, sizeof key.prime1, parts[3]);
        put(key.prime2, sizeof key.prime2, parts[4]);
        put(key.exponent1, sizeof key.exponent1, parts[5]);
        put(key.exponent2, sizeof key.exponent2, parts[6]);
        put(key.coefficient, sizeof key.coefficient, parts[7]);
        const unsigned bits = pki::bitLength(field(key.modulus, sizeof key.modulus));
        key.bits = static_cast<uint16_t>(bits);
        const uint32_t len = (bits + 7) / 8;

        std::vector<Bytes> inputs;
        std::vector<std::string> lines;
        for (int i = 0; i < 4; ++i) {
            inputs.push_back(randomBytes(1 + rng() % (len - 11)));
            Bytes block{0x00, 0x01};
            block.insert(block.end(), len - inputs.back().size() - 3, 0xFF);
            block.push_back(0x00);
            block.insert(block.end(), inputs.back().begin(), inputs.back().end());
            lines.push_back(hexOf(block) + " 0x" + parts[2] + " 0x" + parts[0]);
        }
        const auto expected = pythonPowers(lines);
        ASSERT_EQ(expected.size(), inputs.size());
        for (size_t i = 0; i < inputs.size(); ++i) {
            Bytes signature(len);
            uint32_t length = 0;
            ASSERT_EQ(RSAPrivateEncrypt(signature.data(), &length, inputs[i].data(),
                                        static_cast<uint32_t>(inputs[i].size()), &key),
                      0)
                << shape.name;
            EXPECT_EQ(toHex(signature), toHex(fromPyHex(expected[i], len))) << shape.name << " input " << i;
        }
    }
}

}  // namespace
