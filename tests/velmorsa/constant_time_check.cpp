// The private-key operations in constant time, as valgrind's memcheck sees it.
//
// memcheck follows, bit by bit, which memory holds values that were never written ("undefined"),
// and reports every conditional jump and every memory address that depends on one. This program
// marks the secret components of openssl's keys (p, q, dP, dQ, qInv, d) undefined with
// VALGRIND_MAKE_MEM_UNDEFINED and runs RSAPrivateEncrypt and RSAPrivateDecrypt on them, and the
// exponentiation key generation uses on its secrets: any branch or table index that depends on a
// secret, anywhere in the library, becomes a memcheck report, and any report fails the test
// (valgrind --error-exitcode=1). The library marks its blinding factors secret (undefined) too.
//
// Where the library lets a value go public it calls its markers, which this program installs as
// VALGRIND_MAKE_MEM_DEFINED (the places, and why each is sound, are commented there):
//   - the product r s of the two blinding factors, before its variable-time inversion
//     (rsa_pkcs1.cpp, privateOperation);
//   - the one bit that says a key is of the usual shape (primes of half the modulus' length);
//   - the status of the private operation, the outcome of the type 2 padding check (accepted or
//     not, the data length) and the released signature or data: what the caller gets anyway.
// This program itself marks the exponentiation results of the key-generation check defined before
// comparing them: it reads them only to check the arithmetic.
//
// Run by CTest as it is: the program starts itself again under valgrind. Without valgrind, or in a
// sanitizer build (valgrind cannot run AddressSanitizer programs), it reports skipped (77).
#include "bignum.h"
#include "constant_time.h"
#include "test_vectors.h"
#include "velmorsa/velmorsa.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define VELMO_CT_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define VELMO_CT_SANITIZED 1
#endif
#endif

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define VELMO_CT_HAVE_VALGRIND 1
#endif

namespace {

constexpr int kSkipped = 77;

#if defined(VELMO_CT_HAVE_VALGRIND) && !defined(VELMO_CT_SANITIZED)

namespace bn = velmo::bn;
using testsupport::Bytes;

int failures = 0;

void check(bool ok, const std::string& what) {
    std::printf("%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

void markSecret(const void* data, size_t length) { VALGRIND_MAKE_MEM_UNDEFINED(data, length); }
void markPublic(const void* data, size_t length) { VALGRIND_MAKE_MEM_DEFINED(data, length); }

// True when every bit of the range is undefined for memcheck: the marking took effect, and the
// test is not vacuous.
bool allUndefined(const void* data, size_t length) {
    std::vector<uint8_t> bits(length);
    if (VALGRIND_GET_VBITS(data, bits.data(), length) != 1) return false;
    for (uint8_t b : bits)
        if (b != 0xFF) return false;
    return true;
}

void put(uint8_t* field, size_t width, const Bytes& value) {
    std::memset(field, 0, width);
    std::memcpy(field + width - value.size(), value.data(), value.size());
}

void markKeySecret(RSAPrivateKey& key) {
    VALGRIND_MAKE_MEM_UNDEFINED(key.privateExponent, sizeof key.privateExponent);
    VALGRIND_MAKE_MEM_UNDEFINED(key.prime1, sizeof key.prime1);
    VALGRIND_MAKE_MEM_UNDEFINED(key.prime2, sizeof key.prime2);
    VALGRIND_MAKE_MEM_UNDEFINED(key.exponent1, sizeof key.exponent1);
    VALGRIND_MAKE_MEM_UNDEFINED(key.exponent2, sizeof key.exponent2);
    VALGRIND_MAKE_MEM_UNDEFINED(key.coefficient, sizeof key.coefficient);
}

bool same(const uint8_t* data, uint32_t length, const Bytes& expected) {
    return length == expected.size() && std::memcmp(data, expected.data(), length) == 0;
}

void checkKey(const testsupport::VectorRecord& record) {
    const std::string name = record.name();
    RSAPrivateKey key{};
    const uint32_t bits = static_cast<uint32_t>(record.number("bits"));
    const uint32_t len = (bits + 7) / 8;
    key.bits = static_cast<uint16_t>(bits);
    put(key.modulus, sizeof key.modulus, record.hex("modulus"));
    put(key.publicExponent, sizeof key.publicExponent, record.hex("public_exponent"));
    put(key.privateExponent, sizeof key.privateExponent, record.hex("private_exponent"));
    put(key.prime1, sizeof key.prime1, record.hex("prime1"));
    put(key.prime2, sizeof key.prime2, record.hex("prime2"));
    put(key.exponent1, sizeof key.exponent1, record.hex("exponent1"));
    put(key.exponent2, sizeof key.exponent2, record.hex("exponent2"));
    put(key.coefficient, sizeof key.coefficient, record.hex("coefficient"));
    markKeySecret(key);
    check(allUndefined(key.prime1, sizeof key.prime1) && allUndefined(key.coefficient, sizeof key.coefficient),
          name + ": the secret components are undefined for memcheck");

    uint8_t out[VELMO_MAX_RSA_LEN];
    uint32_t length = 0;
    const Bytes digestInfo = record.hex("digest_info");
    int32_t status = RSAPrivateEncrypt(out, &length, digestInfo.data(), uint32_t(digestInfo.size()), &key);
    check(status == 0 && same(out, length, record.hex("signature")), name + ": signature equals openssl's");

    const Bytes cipher = record.hex("ciphertext");
    status = RSAPrivateDecrypt(out, &length, cipher.data(), uint32_t(cipher.size()), &key);
    check(status == 0 && same(out, length, record.hex("plaintext")), name + ": decrypts openssl's encryption");

    // Refused blocks: the status, and the length only where the padding was merely too short.
    struct Refused {
        const char* field;
        uint32_t length;
    };
    for (const Refused& refused : {Refused{"short_padding", len - 10}, Refused{"no_separator", 4242},
                                   Refused{"wrong_type", 4242}}) {
        const Bytes input = record.hex(refused.field);
        std::memset(out, 0xAA, sizeof out);
        length = 4242;
        status = RSAPrivateDecrypt(out, &length, input.data(), uint32_t(input.size()), &key);
        bool untouched = true;
        for (uint8_t b : out) untouched = untouched && b == 0xAA;
        check(status == ERR_INVALID_DATA && length == refused.length && untouched,
              name + ": " + refused.field + " is refused");
    }

    // A fault in one CRT half: caught by the check with the public exponent, nothing released.
    RSAPrivateKey broken = key;
    broken.exponent1[VELMO_MAX_RSA_PRIME_LEN - 3] ^= 0x40;
    markKeySecret(broken);
    std::memset(out, 0xAA, sizeof out);
    length = 4242;
    status = RSAPrivateEncrypt(out, &length, digestInfo.data(), uint32_t(digestInfo.size()), &broken);
    check(status == ERR_PRIVATE_CHECK && length == 4242 && out[0] == 0xAA, name + ": a faulty dP is caught");

    // What key generation does with its secrets: the Fermat test 2^p mod p = 2 with the candidate
    // as exponent and modulus, and the coefficient as q^(p - 2) mod p.
    constexpr unsigned kDigits = VELMO_MAX_RSA_PRIME_LEN / 4;
    bn::Digit p[bn::kMaxDigits], q[bn::kMaxDigits], pMinus2[bn::kMaxDigits], two[bn::kMaxDigits];
    bn::Digit fermat[bn::kMaxDigits], inverse[bn::kMaxDigits], expected[bn::kMaxDigits];
    bn::decode(p, kDigits, key.prime1, sizeof key.prime1);
    bn::decode(q, kDigits, key.prime2, sizeof key.prime2);
    bn::decode(expected, kDigits, key.coefficient, sizeof key.coefficient);
    const unsigned digits = (len / 2 + 7) / 8 * 2;  // the primes' length in whole limbs
    bn::setDigit(two, 2, digits);
    bn::modExpSecret(fermat, two, p, digits, p, digits);
    bn::subDigit(pMinus2, p, 2, digits);
    bn::modExpSecret(inverse, q, pMinus2, digits, p, digits);
    // Marked defined here, by the test: it reads them only to check the arithmetic.
    VALGRIND_MAKE_MEM_DEFINED(fermat, sizeof fermat);
    VALGRIND_MAKE_MEM_DEFINED(inverse, sizeof inverse);
    VALGRIND_MAKE_MEM_DEFINED(expected, sizeof expected);
    check(bn::compare(fermat, two, digits) == 0, name + ": Fermat test of the first prime");
    check(bn::compare(inverse, expected, digits) == 0, name + ": q^(p - 2) mod p is the coefficient");
}

int runChecks() {
    velmo::ct::setMarkers(markSecret, markPublic);
    const auto records = testsupport::loadVectors(
        "rsa_constant_time.txt", {"bits", "modulus", "public_exponent", "private_exponent", "prime1", "prime2",
                                  "exponent1", "exponent2", "coefficient", "digest_info", "signature", "plaintext",
                                  "ciphertext", "short_padding", "no_separator", "wrong_type"});
    try {
        for (const auto& record : records) checkKey(record);
    } catch (const testsupport::VectorError& e) {
        std::printf("FAIL %s\n", e.what());
        ++failures;
    }
    const unsigned reports = VALGRIND_COUNT_ERRORS;
    std::printf("%d failed checks, %u memcheck reports\n", failures, reports);
    return failures == 0 && reports == 0 ? 0 : 1;
}

bool onPath(const char* program) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    size_t from = 0;
    while (from <= dirs.size()) {
        size_t to = dirs.find(':', from);
        if (to == std::string::npos) to = dirs.size();
        std::string candidate = dirs.substr(from, to - from) + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return true;
        from = to + 1;
    }
    return false;
}

// Starts this program again under memcheck and gives its exit status: 1 when memcheck reported
// anything or a check failed.
int runUnderMemcheck(int argc, char** argv) {
    if (!onPath("valgrind")) {
        std::puts("skipped: valgrind not found (Debian package valgrind)");
        return kSkipped;
    }
    std::vector<std::string> args = {"valgrind",
                                      "--tool=memcheck",
                                      "--error-exitcode=1",
                                      "--errors-for-leak-kinds=none",
                                      "--track-origins=yes",
                                      "--num-callers=30",
                                      "/proc/self/exe"};
    char self[4096];
    ssize_t got = readlink("/proc/self/exe", self, sizeof self - 1);
    if (got > 0) {
        self[got] = '\0';
        args.back() = self;
    }
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    std::vector<char*> argvOut;
    for (auto& a : args) argvOut.push_back(a.data());
    argvOut.push_back(nullptr);
    std::fflush(stdout);
    pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 1;
    }
    if (child == 0) {
        execvp("valgrind", argvOut.data());
        std::perror("valgrind");
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return 1;
    if (!WIFEXITED(status)) return 1;
    return WEXITSTATUS(status) == 0 ? 0 : 1;
}

#endif

}  // namespace

int main(int argc, char** argv) {
#if defined(VELMO_CT_SANITIZED)
    (void)argc, (void)argv;
    std::puts("skipped: valgrind cannot run a program built with the sanitizers");
    return kSkipped;
#elif !defined(VELMO_CT_HAVE_VALGRIND)
    (void)argc, (void)argv;
    std::puts("skipped: valgrind's headers are not installed (Debian package valgrind)");
    return kSkipped;
#else
    if (!RUNNING_ON_VALGRIND) return runUnderMemcheck(argc, argv);
    return runChecks();
#endif
}
