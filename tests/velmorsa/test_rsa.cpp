// RSA with PKCS #1 v1.5 blocks against the openssl command line: keys made by `openssl genrsa`,
// signatures compared byte for byte, encryption checked in both directions, and hand-made blocks
// (encrypted or signed raw by openssl) for the padding rules.
#include "rsa_key_records.h"
#include "test_support.h"
#include "velmorsa/velmorsa.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <unistd.h>

namespace {

using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::readFile;
using testsupport::runCommand;
using testsupport::runOrFail;
using testsupport::shellQuote;
using testsupport::TempDir;
using testsupport::toHex;
using testsupport::writeFile;

// SHA-1 DigestInfo prefix (PKCS #1): SEQUENCE { AlgorithmIdentifier sha1 NULL, OCTET STRING[20] }.
const char* kSha1DigestInfoPrefix = "3021300906052B0E03021A05000414";

// Overwrites the record's first two bytes with `bits`, low byte first, so 1024 (0x0400) becomes 00
// 04; RsaBadKeys uses it to give a copy of a valid key an out-of-range size.
void setBits(void* key, uint16_t bits) {
    auto* p = static_cast<uint8_t*>(key);
    p[0] = static_cast<uint8_t>(bits);
    p[1] = static_cast<uint8_t>(bits >> 8);
}

// An openssl key and our records made from it.
struct TestKey {
    unsigned bits = 0;
    std::filesystem::path pem;
    std::filesystem::path publicPem;
    RSAPrivateKey priv{};
    RSAPublicKey pub{};
    // Rounds up to whole bytes: 512 gives 64, while 1023 and 1024 both give 128.
    uint32_t modulusLen() const { return (bits + 7) / 8; }
};

// Reads the nine INTEGERs of the PKCS #1 RSAPrivateKey (version, n, e, d, p, q, dP, dQ, qInv)
// from `openssl asn1parse` and fills the records.
void loadKey(TestKey& key) {
    // `-traditional` makes openssl write the PKCS #1 RSAPrivateKey structure rather than a PKCS #8
    // wrapper, so asn1parse lists the nine INTEGERs directly; openssl's own messages are dropped.
    std::string dump = runOrFail("openssl rsa -in " + shellQuote(key.pem.string()) +
                                 " -traditional -outform DER 2>/dev/null | openssl asn1parse -inform DER");
    // A failed ASSERT here only returns from loadKey; callers see it through HasFatalFailure, and
    // the whole dump is printed to show what could not be parsed.
    ASSERT_TRUE(testsupport::RsaKeyFromAsn1Parse(dump, static_cast<uint16_t>(key.bits), key.priv, key.pub)) << dump;
}

// Keys are made by openssl once and kept in the build tree: CTest runs every test in a process of
// its own, and a 4096-bit key takes openssl seconds. A file is written under a temporary name and
// hard-linked into place, which fails when another process got there first: a key file, once
// there, never changes, and an interrupted run never leaves half a key behind.
class KeyStore {
public:
    // The store is a function-local static built on first use, so keys_ caches each size within
    // one process, while the files on disk are shared by every process.
    static TestKey* get(unsigned bits) {
        static KeyStore store;
        auto it = store.keys_.find(bits);
        if (it != store.keys_.end()) return it->second.get();
        auto key = std::make_unique<TestKey>();
        key->bits = bits;
        std::string name = std::to_string(bits);
        key->pem = store.dir_ / ("key" + name + ".pem");
        key->publicPem = store.dir_ / ("pub" + name + ".pem");
        // The "{}" in each command is where make puts its temporary file name; the public key file
        // is derived from the private one, so the private one must come first.
        store.make(key->pem, "openssl genrsa -out {} " + name);
        store.make(key->publicPem, "openssl rsa -in " + shellQuote(key->pem.string()) + " -pubout -out {}");
        loadKey(*key);
        // The map owns the key through unique_ptr, so the returned pointer stays valid for the
        // rest of the process even as more sizes are added.
        return (store.keys_[bits] = std::move(key)).get();
    }

private:
    // An existing file is trusted as complete, because it only ever appears through the hard link
    // below, after openssl has finished writing the temporary file.
    void make(const std::filesystem::path& file, std::string command) {
        if (std::filesystem::exists(file)) return;
        auto temp = file;
        // The process id in the temporary name keeps two test processes making the same key from
        // writing to one file.
        temp += ".tmp" + std::to_string(getpid());
        // The command must contain "{}": find would return npos and std::string::replace would
        // throw out_of_range.
        command.replace(command.find("{}"), 2, shellQuote(temp.string()));
        runOrFail(command + " 2>/dev/null");
        std::error_code ignored;
        // If another process linked its key first, the link fails, the error is ignored and that
        // process's file is kept; either way the temporary file is then removed.
        std::filesystem::create_hard_link(temp, file, ignored);
        std::filesystem::remove(temp, ignored);
    }

private:
    // Keys go two directories above the library file, in the build tree, so they outlive the test
    // processes that made them.
    KeyStore() : dir_(std::filesystem::path(VELMO_LIBRARY_PATH).parent_path().parent_path() / "velmorsa-test-keys") {
        std::filesystem::create_directories(dir_);
    }
    std::filesystem::path dir_;
    std::map<unsigned, std::unique_ptr<TestKey>> keys_;
};

// A pool seeded with a fixed sequence: enough for every encryption in a test.
RandomPool seededPool() {
    // The seed is fixed, so every call yields the same pool and encryptions in a test can be
    // repeated exactly.
    RandomPool pool{};
    R_RandomInit(&pool);
    uint8_t seed[64];
    uint32_t needed = 0;
    // Feeds 64-byte chunks until the pool reports no bytes needed or the query fails; for a
    // freshly initialised pool needing 256 bytes that is four rounds.
    for (uint8_t round = 0; R_GetRandomBytesNeeded(&needed, &pool) == 0 && needed != 0; ++round) {
        // Each round gets different bytes (round 1 starts at 31), wrapped into a byte; identical
        // chunks would still count, but they would differ less.
        for (size_t i = 0; i < sizeof seed; ++i) seed[i] = static_cast<uint8_t>(round * 31 + i);
        R_RandomUpdate(&pool, seed, sizeof seed);
    }
    return pool;
}

// A deterministic xorshift sequence, so each (n, salt) pair always gives the same bytes; salt + 1
// keeps salt 0 from starting at the zero state, which xorshift never leaves.
Bytes randomBytes(size_t n, unsigned salt) {
    Bytes out(n);
    uint32_t x = 0x9E3779B9u * (salt + 1);
    for (auto& b : out) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    return out;
}

class OpensslTest : public ::testing::Test {
protected:
    // Derived fixtures must check IsSkipped after calling this, since GTEST_SKIP only returns from
    // this SetUp.
    void SetUp() override {
        if (!testsupport::haveTool("openssl")) GTEST_SKIP() << "openssl not found";
    }
    // A fresh temporary directory per test holds the in.bin and out.bin files that every openssl
    // call reuses.
    TempDir dir;

    // Runs openssl on `input` (written to a file) with the given arguments; returns its output file.
    // `inputLast`: the command takes its input file as the last argument instead of after -in.
    Bytes openssl(const std::string& args, const Bytes& input, bool inputLast = false) {
        writeFile(dir / "in.bin", input);
        // Removing the old output first means a run that writes nothing cannot return the previous
        // call's result.
        std::filesystem::remove(dir / "out.bin");
        std::string in = shellQuote((dir / "in.bin").string());
        // `dgst` takes the file to hash as its last argument rather than after -in, hence
        // `inputLast`.
        runOrFail("openssl " + args + " -out " + shellQuote((dir / "out.bin").string()) +
                  (inputLast ? " " : " -in ") + in + " 2>/dev/null");
        return readFile(dir / "out.bin");
    }
};

// ---- Against real keys of each size -----------------------------------------------------------

class RsaWithOpensslKey : public OpensslTest, public ::testing::WithParamInterface<unsigned> {
protected:
    void SetUp() override {
        OpensslTest::SetUp();
        // A skipped base SetUp leaves the test still running this method, so without this return
        // the key would be made with no openssl present.
        if (IsSkipped()) return;
        key = KeyStore::get(GetParam());
        // Catches an assertion failed inside loadKey, which only ended that function.
        ASSERT_FALSE(HasFatalFailure());
    }
    TestKey* key = nullptr;
    std::string pem() const { return shellQuote(key->pem.string()); }
};

// PKCS #1 v1.5 signing has no random part, so the library's signature of the same 35-byte
// DigestInfo (15-byte prefix plus 20-byte SHA-1) must equal openssl's exactly.
TEST_P(RsaWithOpensslKey, SignatureOfSha1DigestInfoIsOpensslsByteForByte) {
    Bytes data = randomBytes(1000, GetParam());
    Bytes digest = openssl("dgst -sha1 -binary", data, true);
    ASSERT_EQ(digest.size(), 20u);
    Bytes digestInfo = fromHex(kSha1DigestInfoPrefix);
    digestInfo.insert(digestInfo.end(), digest.begin(), digest.end());
    Bytes expected = openssl("dgst -sha1 -sign " + pem(), data, true);

    Bytes signature(key->modulusLen());
    uint32_t length = 0;
    // The library gets the DigestInfo itself, since it does no hashing; 35 is the prefix plus
    // digest length.
    ASSERT_EQ(RSAPrivateEncrypt(signature.data(), &length, digestInfo.data(), 35, &key->priv), 0);
    ASSERT_EQ(length, key->modulusLen());
    EXPECT_EQ(toHex(signature), toHex(expected));

    // The verifying direction recovers the DigestInfo from openssl's signature.
    Bytes recovered(key->modulusLen());
    // Recovering with the public key strips the type-1 padding and should leave exactly the 35
    // DigestInfo bytes.
    ASSERT_EQ(RSAPublicDecrypt(recovered.data(), &length, expected.data(), static_cast<uint32_t>(expected.size()),
                               &key->pub),
              0);
    ASSERT_EQ(length, 35u);
    recovered.resize(35);
    EXPECT_EQ(toHex(recovered), toHex(digestInfo));
}

// With the private exponent zeroed, the signature still has to match openssl's, so signing must
// work from the primes and CRT exponents alone.
TEST_P(RsaWithOpensslKey, SigningIgnoresTheFullPrivateExponent) {
    RSAPrivateKey noD = key->priv;
    std::memset(noD.privateExponent, 0, sizeof noD.privateExponent);
    Bytes message = randomBytes(20, 7);
    // Without a digest option, pkeyutl pads and signs the 20 input bytes as they are, with no
    // DigestInfo around them.
    Bytes expected = openssl("pkeyutl -sign -inkey " + pem() + " -pkeyopt rsa_padding_mode:pkcs1", message);
    Bytes signature(key->modulusLen());
    uint32_t length = 0;
    ASSERT_EQ(RSAPrivateEncrypt(signature.data(), &length, message.data(), 20, &noD), 0);
    EXPECT_EQ(toHex(signature), toHex(expected));
}

// Encryption padding is random, so the ciphertext is checked by having openssl decrypt it rather
// than by comparing bytes.
TEST_P(RsaWithOpensslKey, OpensslDecryptsOurEncryptionOfEveryLengthClass) {
    RandomPool pool = seededPool();
    // A block needs 11 bytes of overhead (00 02, at least eight padding bytes, 00), so a 1024-bit
    // key takes at most 128 - 11 = 117 message bytes.
    const uint32_t maxLen = key->modulusLen() - 11;
    // Zero bytes is a valid message: the block is then all header, padding and separator.
    for (uint32_t len : {0u, 1u, 24u, maxLen}) {
        Bytes message = randomBytes(len, len);
        Bytes cipher(key->modulusLen());
        uint32_t length = 0;
        ASSERT_EQ(RSAPublicEncrypt(cipher.data(), &length, message.data(), len, &key->pub, &pool), 0) << len;
        ASSERT_EQ(length, key->modulusLen());
        Bytes plain = openssl("pkeyutl -decrypt -inkey " + pem() + " -pkeyopt rsa_padding_mode:pkcs1", cipher);
        EXPECT_EQ(toHex(plain), toHex(message)) << "length " << len;
    }
    // One byte more than fits a block.
    Bytes tooLong(maxLen + 1);
    Bytes cipher(key->modulusLen());
    uint32_t length = 12345;
    EXPECT_EQ(RSAPublicEncrypt(cipher.data(), &length, tooLong.data(), maxLen + 1, &key->pub, &pool), ERR_BAD_LENGTH);
    EXPECT_EQ(RSAPrivateEncrypt(cipher.data(), &length, tooLong.data(), maxLen + 1, &key->priv), ERR_BAD_LENGTH);
    // Both refusals leave the output length untouched, the initial 12345 included.
    EXPECT_EQ(length, 12345u);
}

// openssl's padding is random too, so only the recovered plaintext can be compared.
TEST_P(RsaWithOpensslKey, WeDecryptOpensslsEncryption) {
    for (uint32_t len : {1u, 35u, key->modulusLen() - 11}) {
        Bytes message = randomBytes(len, 100 + len);
        Bytes cipher = openssl("pkeyutl -encrypt -pubin -inkey " + shellQuote(key->publicPem.string()) +
                                   " -pkeyopt rsa_padding_mode:pkcs1",
                               message);
        Bytes plain(key->modulusLen());
        uint32_t length = 0;
        ASSERT_EQ(RSAPrivateDecrypt(plain.data(), &length, cipher.data(), static_cast<uint32_t>(cipher.size()),
                                    &key->priv),
                  0);
        // `plain` is sized for the largest possible message; the reported length trims it to the
        // real one.
        plain.resize(length);
        EXPECT_EQ(toHex(plain), toHex(message)) << "length " << len;
    }
}

TEST_P(RsaWithOpensslKey, InputNotBelowTheModulusIsRefused) {
    const uint32_t len = key->modulusLen();
    // Takes the last modulusLen bytes of the modulus array, on the assumption that the value sits
    // right-aligned and big-endian there; decrypting n itself must be refused.
    Bytes modulus(key->priv.modulus + sizeof key->priv.modulus - len, key->priv.modulus + sizeof key->priv.modulus);
    // modulusLen bytes of 0xFF are always at least n, even for 1023 bits, where n's top byte is
    // below 0x80.
    Bytes allOnes(len, 0xFF);
    for (const Bytes* input : {&modulus, &allOnes}) {
        Bytes out(len, 0xAA);
        uint32_t length = 777;
        EXPECT_EQ(RSAPublicDecrypt(out.data(), &length, input->data(), len, &key->pub), ERR_INVALID_DATA);
        EXPECT_EQ(RSAPrivateDecrypt(out.data(), &length, input->data(), len, &key->priv), ERR_INVALID_DATA);
        EXPECT_EQ(length, 777u);
        // Refused input leaves both the length and every output byte unchanged.
        EXPECT_EQ(out, Bytes(len, 0xAA));
    }
    // Input one byte longer than the modulus is refused as a length error, before its value is
    // looked at.
    Bytes longer(len + 1, 0);
    uint32_t length = 0;
    Bytes out(len);
    EXPECT_EQ(RSAPublicDecrypt(out.data(), &length, longer.data(), len + 1, &key->pub), ERR_BAD_LENGTH);
    EXPECT_EQ(RSAPrivateDecrypt(out.data(), &length, longer.data(), len + 1, &key->priv), ERR_BAD_LENGTH);
}

// 1023 bits: a size that is not a multiple of 8 (modulusLen 128, top byte below 0x80).
INSTANTIATE_TEST_SUITE_P(KeySizes, RsaWithOpensslKey, ::testing::Values(512u, 1023u, 1024u, 2048u, 4096u),
                         [](const auto& info) { return "bits" + std::to_string(info.param); });

// ---- Hand-made blocks at 1024 bits -------------------------------------------------------------

class RsaBlocks : public OpensslTest {
protected:
    void SetUp() override {
        OpensslTest::SetUp();
        if (IsSkipped()) return;
        // All RsaBlocks tests use the 1024-bit key, so every hand-made block below is 128 bytes.
        key = KeyStore::get(1024);
        ASSERT_FALSE(HasFatalFailure());
    }
    TestKey* key = nullptr;

    // The raw RSA private (signing) or public (encryption) operation of openssl on a full block.
    // pkeyutl refuses unpadded signing, so the older rsautl does that one.
    Bytes rawPrivate(const Bytes& block) {
        // The raw private operation turns a hand-made type-1 block into what a signature over it
        // would be, for the verifier.
        return openssl("rsautl -sign -raw -inkey " + shellQuote(key->pem.string()), block);
    }
    Bytes rawPublic(const Bytes& block) {
        // The raw public operation turns a hand-made type-2 block into a ciphertext for
        // RSAPrivateDecrypt.
        return openssl("pkeyutl -encrypt -pubin -inkey " + shellQuote(key->publicPem.string()) +
                           " -pkeyopt rsa_padding_mode:none",
                       block);
    }
    // Raw decryption shows the padded block the library built, so its layout can be checked
    // directly.
    Bytes rawPrivateDecryptOf(const Bytes& cipher) {
        return openssl("pkeyutl -decrypt -inkey " + shellQuote(key->pem.string()) + " -pkeyopt rsa_padding_mode:none",
                       cipher);
    }
    // Header, `pad` padding bytes, 0x00, then data up to 128 bytes.
    static Bytes block(uint8_t type, size_t pad, uint8_t padByte = 0xFF) {
        // Every block starts with 00, so its value is below 2^1016 and hence below any 1024-bit
        // modulus, as the raw operations require.
        Bytes b{0x00, type};
        // A zero padByte asks for type-2 padding: bytes cycle through 1..250, so i = 0 gives 1, i
        // = 249 gives 250 and i = 250 gives 1 again, never zero.
        for (size_t i = 0; i < pad; ++i) b.push_back(padByte ? padByte : static_cast<uint8_t>(1 + i % 250));
        b.push_back(0x00);
        // The data fills the block to 128 bytes: with eight padding bytes the header part is 11,
        // leaving 117.
        Bytes data = randomBytes(128 - b.size(), static_cast<unsigned>(pad));
        b.insert(b.end(), data.begin(), data.end());
        return b;
    }
};

// Type-1 padding fills all the room left: 128 - 2 - 1 - 35 = 90 bytes of FF.
TEST_F(RsaBlocks, SignatureBlockOf35BytesHas90BytesOfFF) {
    Bytes data = randomBytes(35, 1);
    Bytes signature(128);
    uint32_t length = 0;
    ASSERT_EQ(RSAPrivateEncrypt(signature.data(), &length, data.data(), 35, &key->priv), 0);
    ASSERT_EQ(length, 128u);
    Bytes recovered = openssl("pkeyutl -verifyrecover -pubin -inkey " + shellQuote(key->publicPem.string()) +
                                  " -pkeyopt rsa_padding_mode:none",
                              signature);
    Bytes expected{0x00, 0x01};
    expected.insert(expected.end(), 90, 0xFF);
    expected.push_back(0x00);
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(toHex(recovered), toHex(expected));
}

TEST_F(RsaBlocks, PublicEncryptTakesAtMost117BytesAt1024Bits) {
    RandomPool pool = seededPool();
    Bytes data(118, 0x5A), out(128);
    uint32_t length = 0;
    EXPECT_EQ(RSAPublicEncrypt(out.data(), &length, data.data(), 118, &key->pub, &pool), ERR_BAD_LENGTH);
    ASSERT_EQ(RSAPublicEncrypt(out.data(), &length, data.data(), 117, &key->pub, &pool), 0);
    EXPECT_EQ(length, 128u);
    // The block openssl recovers: 00 02, eight non-zero padding bytes, 00, the data.
    Bytes block = rawPrivateDecryptOf(out);
    ASSERT_EQ(block.size(), 128u);
    EXPECT_EQ(block[0], 0x00);
    EXPECT_EQ(block[1], 0x02);
    // With 117 data bytes the padding is at its minimum, indices 2 to 9, and the separator must
    // sit at index 10.
    for (int i = 2; i < 10; ++i) EXPECT_NE(block[i], 0x00) << i;
    EXPECT_EQ(block[10], 0x00);
    EXPECT_EQ(toHex(block.data() + 11, 117), toHex(data.data(), 117));
}

struct BlockCase {
    const char* name;
    bool signature;      // type-1 block checked by RSAPublicDecrypt, else type 2 by RSAPrivateDecrypt
    uint8_t type;
    // SIZE_MAX builds a block whose padding runs to the end, with no separator before the data.
    size_t padding;      // padding bytes before the separator; SIZE_MAX: no separator at all
    int32_t status;
    // kUnset for cases where the length reported on failure is not checked.
    uint32_t dataLen;    // written also when the padding check fails
};

class RsaBlockRules : public RsaBlocks, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(RsaBlockRules, DecryptChecksThePadding) {
    const BlockCase& c = GetParam();
    Bytes b;
    if (c.padding == SIZE_MAX) {
        b = Bytes{0x00, c.type};
        // Type 1 gets FF throughout, so the block has no zero after its header.
        b.resize(128, c.signature ? 0xFF : 0x77);
        // Type 2: the only zero is the last byte, which cannot be the separator.
        b[127] = c.signature ? 0xFF : 0x00;
    } else {
        b = block(c.type, c.padding, c.signature ? 0xFF : 0);
    }
    // Each block goes through the raw operation matching the function that must undo it: private
    // for the verifier, public for the decrypter.
    Bytes input = c.signature ? rawPrivate(b) : rawPublic(b);
    ASSERT_EQ(input.size(), 128u);
    Bytes out(128, 0xAA);
    // All ones is also kUnset, so a case that skips the length check cannot be confused with a
    // written length.
    uint32_t length = 0xFFFFFFFFu;
    int32_t status = c.signature ? RSAPublicDecrypt(out.data(), &length, input.data(), 128, &key->pub)
                                 : RSAPrivateDecrypt(out.data(), &length, input.data(), 128, &key->priv);
    EXPECT_EQ(status, c.status);
    if (c.dataLen != 0xFFFFFFFFu) {
        EXPECT_EQ(length, c.dataLen);
    }
    if (status == 0) {
        // On success the data is the tail of the block, after the separator.
        EXPECT_EQ(toHex(out.data(), length), toHex(b.data() + 128 - length, length));
    } else {
        EXPECT_EQ(out, Bytes(128, 0xAA)) << "the output is written only on success";
    }
}

const uint32_t kUnset = 0xFFFFFFFFu;
// Seven padding bytes are one short of the minimum eight, so those blocks are refused although 128
// - 3 - 7 = 118 is still reported; 124 padding bytes leave 128 - 127 = 1 data byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, RsaBlockRules,
    ::testing::Values(BlockCase{"Type1EightBytesOfFF", true, 1, 8, 0, 117},
                      BlockCase{"Type1SevenBytesOfFF", true, 1, 7, ERR_INVALID_DATA, 118},
                      BlockCase{"Type1NoSeparator", true, 1, SIZE_MAX, ERR_INVALID_DATA, kUnset},
                      BlockCase{"Type2GivenToTheVerifier", true, 2, 8, ERR_INVALID_DATA, kUnset},
                      BlockCase{"Type2ZeroAtIndex10", false, 2, 8, 0, 117},
                      BlockCase{"Type2ZeroAtIndex9", false, 2, 7, ERR_INVALID_DATA, 118},
                      BlockCase{"Type2ZeroOnlyAtTheLastByte", false, 2, SIZE_MAX, ERR_INVALID_DATA, kUnset},
                      BlockCase{"Type2OneDataByte", false, 2, 124, 0, 1},
                      BlockCase{"Type1GivenToTheDecrypter", false, 1, 8, ERR_INVALID_DATA, kUnset}),
    [](const auto& info) { return std::string(info.param.name); });

// A freshly initialised pool still needs 256 seed bytes, so encryption must fail before drawing
// from it or writing anything.
TEST_F(RsaBlocks, UnseededPoolGivesSeedNeededAndDrawsNothing) {
    RandomPool pool{};
    R_RandomInit(&pool);
    RandomPool before = pool;
    Bytes data(16, 1), out(128, 0xAA);
    uint32_t length = 999;
    EXPECT_EQ(RSAPublicEncrypt(out.data(), &length, data.data(), 16, &key->pub, &pool), ERR_SEED_NEEDED);
    EXPECT_EQ(std::memcmp(&pool, &before, sizeof pool), 0);
    EXPECT_EQ(length, 999u);
    EXPECT_EQ(out, Bytes(128, 0xAA));
}

TEST_F(RsaBlocks, PrimesInEitherOrderGiveTheSameSignature) {
    // prime2 > prime1 with the coefficient recomputed (python3) as prime2^-1 mod prime1.
    if (!testsupport::haveTool("python3")) GTEST_SKIP() << "python3 not found";
    RSAPrivateKey swapped = key->priv;
    // Swaps the primes and their CRT exponents, so the old coefficient no longer fits and must be
    // recomputed for the new order.
    std::memcpy(swapped.prime1, key->priv.prime2, 256);
    std::memcpy(swapped.prime2, key->priv.prime1, 256);
    std::memcpy(swapped.exponent1, key->priv.exponent2, 256);
    std::memcpy(swapped.exponent2, key->priv.exponent1, 256);
    // Python prints the inverse of the new prime2 modulo the new prime1 as 512 hex digits, which
    // is exactly 256 bytes for the coefficient array.
    std::string inv = runOrFail("python3 -c 'import sys; p=int(sys.argv[1],16); q=int(sys.argv[2],16); "
                                "print(format(pow(q,-1,p),\"x\").zfill(512))' " +
                                toHex(swapped.prime1, 256) + " " + toHex(swapped.prime2, 256));
    Bytes coefficient = fromHex(inv);
    ASSERT_EQ(coefficient.size(), 256u);
    std::memcpy(swapped.coefficient, coefficient.data(), 256);

    Bytes message = randomBytes(35, 3);
    Bytes expected = openssl("pkeyutl -sign -inkey " + shellQuote(key->pem.string()) + " -pkeyopt rsa_padding_mode:pkcs1",
                       message);
    Bytes signature(128);
    uint32_t length = 0;
    ASSERT_EQ(RSAPrivateEncrypt(signature.data(), &length, message.data(), 35, &swapped), 0);
    // A signature is unique modulo n, so the swapped CRT form must give openssl's bytes exactly.
    EXPECT_EQ(toHex(signature), toHex(expected));
}

// ---- Keys outside the record's range ------------------------------------------------------------

struct BadKeyCase {
    const char* name;
    uint16_t bits;
    int32_t status;
};

class RsaBadKeys : public RsaBlocks, public ::testing::WithParamInterface<BadKeyCase> {};

// The 1024-byte output buffer would show a write of any size; the same refusal code is expected
// from all four operations.
TEST_P(RsaBadKeys, AllFourOperationsRefuseWithoutTouchingTheOutput) {
    const BadKeyCase& c = GetParam();
    RSAPrivateKey priv = key->priv;
    RSAPublicKey pub = key->pub;
    setBits(&priv, c.bits);
    setBits(&pub, c.bits);
    RandomPool pool = seededPool();
    Bytes in(16, 0x01), out(1024, 0xAA);
    uint32_t length = 4242;
    EXPECT_EQ(RSAPublicEncrypt(out.data(), &length, in.data(), 16, &pub, &pool), c.status);
    EXPECT_EQ(RSAPrivateEncrypt(out.data(), &length, in.data(), 16, &priv), c.status);
    EXPECT_EQ(RSAPublicDecrypt(out.data(), &length, in.data(), 16, &pub), c.status);
    EXPECT_EQ(RSAPrivateDecrypt(out.data(), &length, in.data(), 16, &priv), c.status);
    EXPECT_EQ(length, 4242u);
    EXPECT_EQ(out, Bytes(1024, 0xAA));
}

// 80 bits gives a 10-byte modulus, below the 11 bytes of overhead every block needs.
INSTANTIATE_TEST_SUITE_P(Cases, RsaBadKeys,
                         ::testing::Values(BadKeyCase{"Bits4097", 4097, ERR_BAD_LENGTH},
                                           BadKeyCase{"Bits65535", 65535, ERR_BAD_LENGTH},
                                           BadKeyCase{"BitsZero", 0, ERR_BAD_LENGTH},
                                           BadKeyCase{"Bits80TooShortForAnyBlock", 80, ERR_BAD_LENGTH},
                                           // The 1024-bit modulus does not fit 125 bytes.
                                           BadKeyCase{"ModulusLongerThanBits", 1000, ERR_BAD_LENGTH}),
                         [](const auto& info) { return std::string(info.param.name); });

// A zeroed prime or public exponent is refused as ERR_NULL_KEY, and neither refusal writes the
// length or the output.
TEST_F(RsaBlocks, MissingComponentsAreRefusedAsMissingKeyParts) {
    Bytes in(35, 0x01), out(128, 0xAA);
    uint32_t length = 5;
    RSAPrivateKey noPrime = key->priv;
    std::memset(noPrime.prime2, 0, sizeof noPrime.prime2);
    EXPECT_EQ(RSAPrivateEncrypt(out.data(), &length, in.data(), 35, &noPrime), ERR_NULL_KEY);
    RSAPublicKey noExponent = key->pub;
    std::memset(noExponent.publicExponent, 0, sizeof noExponent.publicExponent);
    RandomPool pool = seededPool();
    EXPECT_EQ(RSAPublicEncrypt(out.data(), &length, in.data(), 35, &noExponent, &pool), ERR_NULL_KEY);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(out, Bytes(128, 0xAA));
}

TEST_F(RsaBlocks, InputLengthsNearTwoToThe32AreRefused) {
    // inputLen + 11 would wrap to a small number; nothing may be read from the input.
    Bytes in(1), out(128, 0xAA);
    uint32_t length = 5;
    RandomPool pool = seededPool();
    // 0xFFFFFFF5 + 11 wraps to exactly 0 and 0xFFFFFFF6 + 11 to 1, while the input holds just one
    // byte, so any read past it would overrun.
    for (uint32_t len : {0xFFFFFFFFu, 0xFFFFFFF6u, 0xFFFFFFF5u, 0x80000000u}) {
        EXPECT_EQ(RSAPublicEncrypt(out.data(), &length, in.data(), len, &key->pub, &pool), ERR_BAD_LENGTH) << len;
        EXPECT_EQ(RSAPrivateEncrypt(out.data(), &length, in.data(), len, &key->priv), ERR_BAD_LENGTH) << len;
        EXPECT_EQ(RSAPublicDecrypt(out.data(), &length, in.data(), len, &key->pub), ERR_BAD_LENGTH) << len;
        EXPECT_EQ(RSAPrivateDecrypt(out.data(), &length, in.data(), len, &key->priv), ERR_BAD_LENGTH) << len;
    }
    EXPECT_EQ(length, 5u);
}

}  // namespace
