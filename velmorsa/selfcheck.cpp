// velmorsa-selfcheck: runs the library's published known answers through its exported functions and
// prints one line per check with OK or FAILED; the exit status is 1 when any check failed.
#include <velmorsa/velmorsa.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Counts failed checks across all sections; main reads it for the summary and the exit status.
int failures = 0;

// Left-aligns the name in 62 columns so the verdicts line up.
void report(const std::string& name, bool ok) {
    std::printf("%-62s %s\n", name.c_str(), ok ? "OK" : "FAILED");
    if (!ok) ++failures;
}

// Reads two hex digits at a time and stops when fewer than two characters remain, so an odd
// trailing digit is dropped. %x accepts both upper and lower case.
Bytes fromHex(const char* hex) {
    Bytes out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        unsigned value = 0;
        std::sscanf(hex + i, "%2x", &value);
        out.push_back(uint8_t(value));
    }
    return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Compares only as many bytes as expected holds, so got must point to at least that many.
bool same(const uint8_t* got, const Bytes& expected) { return std::memcmp(got, expected.data(), expected.size()) == 0; }

void checkDigests() {
    struct {
        const char* label;
        std::string message;
        const char* md5;
        const char* sha1;
    } vectors[] = {
        {"\"\"", "", "D41D8CD98F00B204E9800998ECF8427E", "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709"},
        {"\"abc\"", "abc", "900150983CD24FB0D6963F7D28E17F72", "A9993E364706816ABA3E25717850C26C9CD0D89D"},
        {"\"message digest\"", "message digest", "F96B697D7CB7938D525A2F31AAF161D0", nullptr},
        {"\"abcdbcdecdef...nopq\" (56 bytes)", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", nullptr,
         "84983E441C3BD26EBAAE4AA1F95129E5E54670F1"},
        {"one million \"a\"", std::string(1000000, 'a'), "7707D6AE4E027C70EEA2A935C2296F21",
         "34AA973CD4C4DAA4F61EEB2BDBAD27316534016F"},
    };
    // Not every vector has both digests; a nullptr skips that algorithm for the vector.
    for (const auto& v : vectors) {
        Bytes message = text(v.message);
        if (v.md5) {
            MD5Context context;
            MD5Init(&context);
            // The whole message, up to a million bytes, goes to MD5 in a single update, with its
            // length passed as 32 bits.
            MD5Update(&context, message.data(), uint32_t(message.size()));
            report(std::string("MD5 (RFC 1321) ") + v.label, same(MD5Final(&context), fromHex(v.md5)));
        }
        if (v.sha1) {
            SHAContext context;
            SHAInit(&context);
            // Fed in pieces of 65 bytes, so that block boundaries fall inside updates.
            for (size_t at = 0; at < message.size(); at += 65)
                SHAUpdate(&context, message.data() + at, uint32_t(std::min<size_t>(65, message.size() - at)));
            report(std::string("SHA-1 (FIPS 180-1) ") + v.label, same(SHAFinal(&context), fromHex(v.sha1)));
        }
    }
}

void checkDes() {
    // Single DES through K1 = K2 = K3: NIST SP 800-17 appendix B and the FIPS 81 ECB example.
    struct {
        const char* label;
        const char* key;
        const char* plain;
        const char* cipher;
    } vectors[] = {
        {"DES variable plaintext (SP 800-17 B.1)", "0101010101010101", "8000000000000000", "95F8A5E5DD31D900"},
        {"DES variable key (SP 800-17 B.3)", "8001010101010101", "0000000000000000", "95A8D72813DAA94D"},
        {"DES permutation (SP 800-17 B.4)", "1046913489980131", "0000000000000000", "88D55E54F54C97B4"},
        {"DES substitution (SP 800-17 B.5)", "7CA110454A1A6E57", "01A1D6D039776742", "690F5B0D9A26939B"},
        {"DES ECB \"Now is the time for all \" (FIPS 81)", "0123456789ABCDEF",
         "4E6F77206973207468652074696D6520666F7220616C6C20", "3FA40E8A984D48156A271787AB8883F9893D51EC4B563B53"},
    };
    for (const auto& v : vectors) {
        Bytes single = fromHex(v.key), key;
        // Repeats the 8-byte key three times to make the 24-byte triple key.
        for (int i = 0; i < 3; ++i) key.insert(key.end(), single.begin(), single.end());
        Bytes plain = fromHex(v.plain), cipher = fromHex(v.cipher), out(plain.size()), back(plain.size());
        // Encryption must give the expected cipher and decryption must restore the plaintext.
        // Because && stops at the first failure, a failed encryption skips the decryption.
        bool ok = DES3Encrypt(key.data(), plain.data(), uint32_t(plain.size()), out.data()) == 0 && out == cipher &&
                  DES3Decrypt(key.data(), cipher.data(), uint32_t(cipher.size()), back.data()) == 0 && back == plain;
        report(v.label, ok);
    }
    // Three different keys, expected value from `openssl enc -des-ede3 -nopad`.
    Bytes key = fromHex("0123456789ABCDEFFEDCBA987654321089ABCDEF01234567");
    Bytes plain = fromHex("0011223344556677"), out(8), back(8);
    // Decrypts the computed output, which the comparison just before it has already shown equal to
    // the expected value.
    bool ok = DES3Encrypt(key.data(), plain.data(), 8, out.data()) == 0 && out == fromHex("41153ED6AC30654B") &&
              DES3Decrypt(key.data(), out.data(), 8, back.data()) == 0 && back == plain;
    report("Triple-DES three keys (openssl des-ede3), both ways", ok);
    // 12 bytes is not a whole number of 8-byte blocks, and the call must return ERR_DES_LENGTH.
    report("Triple-DES refuses a length of 12", DES3Encrypt(key.data(), plain.data(), 12, out.data()) == ERR_DES_LENGTH);
}

void checkRandom() {
    RandomPool pool;
    R_RandomInit(&pool);
    uint8_t out[32];
    // Before any seed is given, generation must be refused with ERR_SEED_NEEDED.
    bool refused = R_GenerateBytes(out, sizeof out, &pool) == ERR_SEED_NEEDED;
    uint8_t seed[256];
    for (int i = 0; i < 256; ++i) seed[i] = uint8_t(i);
    R_RandomUpdate(&pool, seed, sizeof seed);
    // Starts at 1, so a call that leaves it untouched cannot pass as zero bytes still needed.
    uint32_t needed = 1;
    R_GetRandomBytesNeeded(&needed, &pool);
    // Draws the 32 bytes in two calls, 5 and then 27, and compares them with one fixed 32-byte
    // value, so the two calls together must yield exactly that sequence.
    bool ok = refused && needed == 0 && R_GenerateBytes(out, 5, &pool) == 0 &&
              R_GenerateBytes(out + 5, sizeof out - 5, &pool) == 0 &&
              same(out, fromHex("E4AFDFD62981009BAAA67923A22B2180A0F3720797EFE28821D31BC60643513A"));
    report("Random generator, seed bytes 00..FF, first 32 bytes", ok);
    R_RandomFinal(&pool);
}

// Writes a big-endian value right-aligned into a zero-filled fixed field; for example, "010001"
// fills the last three bytes. The value must not be longer than the field.
void copyRight(uint8_t* field, size_t fieldSize, const char* hex) {
    Bytes value = fromHex(hex);
    std::memset(field, 0, fieldSize);
    std::memcpy(field + fieldSize - value.size(), value.data(), value.size());
}

void checkRsa() {
    // A 512-bit key made by `openssl genrsa 512`; the expected signature is `openssl dgst -sha1 -sign`
    // of "abc" with it.
    static RSAPrivateKey privateKey;
    static RSAPublicKey publicKey;
    const char* modulus = "B83A3CC9F09C7FD44F65FD9326512AF430B93F8E735BB738A59F69E7B817DBF109A84CA44054FF4569FA766FF5D7101A"
                          "C9B9B204A4C464AE7F0DE2BD83CBE2ED";
    // Both keys declare 512 bits and share the same modulus and the public exponent 010001.
    privateKey.bits = 512;
    copyRight(privateKey.modulus, sizeof privateKey.modulus, modulus);
    copyRight(privateKey.publicExponent, sizeof privateKey.publicExponent, "010001");
    copyRight(privateKey.prime1, sizeof privateKey.prime1, "E91638152FE4C908313E3F58C01C80C87A6CA922AF2B07B81D76F80F3ECAA89E");
    copyRight(privateKey.prime2, sizeof privateKey.prime2, "CA514147A1095FD49E0FA1739F27D1F44CD625656ED6A36F27DC1A02FE19C64D");
    copyRight(privateKey.exponent1, sizeof privateKey.exponent1, "7D3D0246EB032B6B1E2D17AB2B9A894D069E59F561DD73C40E3FEBD2EFF399E2");
    copyRight(privateKey.exponent2, sizeof privateKey.exponent2, "A7115C4BD8C67FF64D7FADB1B0FBDB22E9D6F358949DEA10186F167A8843367B");
    copyRight(privateKey.coefficient, sizeof privateKey.coefficient, "D48367BEF2EBD03888D19ED505711D49B4007D76FCD4253B8CF49730447FBA5B");
    publicKey.bits = 512;
    copyRight(publicKey.modulus, sizeof publicKey.modulus, modulus);
    copyRight(publicKey.publicExponent, sizeof publicKey.publicExponent, "010001");

    // The DigestInfo ends with the same 20 bytes as the SHA-1 of "abc" expected in checkDigests,
    // and the signature is the private-key operation applied to it.
    Bytes digestInfo = fromHex("3021300906052B0E03021A05000414A9993E364706816ABA3E25717850C26C9CD0D89D");
    Bytes expected = fromHex("17BA2CD94D7FA48695213E947B80F03694D72722905017B75772E811EF38E7D12623DFCC176DBEF35FC304BB0649BF75"
                             "9B3EC050C4D9B88973EC9815D2AA5753");
    uint8_t signature[VELMO_MAX_RSA_LEN], recovered[VELMO_MAX_RSA_LEN];
    uint32_t signatureLen = 0, recoveredLen = 0;
    // The signature must be 64 bytes, the length of a 512-bit modulus, and must match openssl's
    // byte for byte.
    bool ok = RSAPrivateEncrypt(signature, &signatureLen, digestInfo.data(), uint32_t(digestInfo.size()), &privateKey) == 0 &&
              signatureLen == expected.size() && same(signature, expected);
    report("RSA-512 SHA-1 signature of \"abc\" equals openssl's", ok);
    // Runs whatever the signing check gave, decrypting the signature just produced back to the
    // DigestInfo.
    ok = RSAPublicDecrypt(recovered, &recoveredLen, signature, signatureLen, &publicKey) == 0 &&
         recoveredLen == digestInfo.size() && same(recovered, digestInfo);
    report("RSA-512 public decrypt recovers the DigestInfo", ok);

    RandomPool pool;
    R_RandomInit(&pool);
    // Only the first seed byte is 7; the other 255 bytes are zero.
    uint8_t seed[256] = {7};
    R_RandomUpdate(&pool, seed, sizeof seed);
    Bytes message = text("VelmoRSA self-check");
    uint8_t cipher[VELMO_MAX_RSA_LEN];
    uint32_t cipherLen = 0;
    // There is no fixed expected cipher, so it is checked by its length of 64 bytes and by
    // decrypting it back to the message.
    ok = RSAPublicEncrypt(cipher, &cipherLen, message.data(), uint32_t(message.size()), &publicKey, &pool) == 0 &&
         cipherLen == 64 && RSAPrivateDecrypt(recovered, &recoveredLen, cipher, cipherLen, &privateKey) == 0 &&
         recoveredLen == message.size() && same(recovered, message);
    report("RSA-512 public encrypt, private decrypt round trip", ok);
    R_RandomFinal(&pool);
}

}  // namespace

// Runs the sections in this order, each adding to failures; the exit status is 0 only when none
// failed.
int main() {
    checkDigests();
    checkDes();
    checkRandom();
    checkRsa();
    std::printf("%s\n", failures == 0 ? "All checks passed." : "Some checks FAILED.");
    return failures == 0 ? 0 : 1;
}
