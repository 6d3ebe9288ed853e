// The seeded random generator. The caller's RandomPool (40 bytes) holds everything: the seed bytes
// still missing, a 128-bit big-endian counter (the state), and the current output block, MD5 of
// the state, of which the last `outputLeft` bytes are still unread.
#include <velmorsa/velmorsa.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "bytes.h"
#include "symmetric.h"

namespace velmo {
namespace {

constexpr uint32_t kSeedBytesInit = 256;
constexpr uint32_t kSeedBytesCreate = 512;

// The word the seed hash carries between calls; 0 when the library is loaded.
std::atomic<uint32_t> seedWord{0};

const std::chrono::steady_clock::time_point loadTime = std::chrono::steady_clock::now();

// Milliseconds since the library was loaded: the clock the seeding and mixing take their low bits from.
uint32_t millisecondsSinceLoad() {
    auto elapsed = std::chrono::steady_clock::now() - loadTime;
    return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

uint32_t secondsSinceEpoch() { return uint32_t(std::time(nullptr)); }

// A pool whose outputLeft lies beyond the block (never written by us) would make the copy below read
// outside the record; such a block counts as used up.
uint32_t unreadBytes(const RandomPool* pool) { return pool->outputLeft <= 16 ? pool->outputLeft : 0; }

void refillOutput(RandomPool* pool) {
    md5Digest(pool->state, sizeof pool->state, pool->output);
    randomStepState(pool->state);
    pool->outputLeft = 16;
}

}  // namespace

// Add 1 to the last byte and carry on to the byte before only when the byte just incremented was 0
// before: the carry follows a byte that held zero, not one that wrapped from 0xFF. Streams seeded by
// earlier releases depend on this exact rule.
void randomStepState(uint8_t state[16]) {
    for (int i = 15; i >= 0; --i) {
        uint8_t before = state[i]++;
        if (before != 0) break;
    }
}

uint32_t randomSeedHash(uint32_t t) {
    static constexpr uint32_t c1[4] = {0xBAA96887, 0x1E17D32C, 0x03DCBC3C, 0xF033D1B2};
    static constexpr uint32_t c2[4] = {0x4BF03B58, 0xE8740FC3, 0x69AAC5A6, 0x55A7CA46};
    uint32_t lword, irword;
    if (t & 0x80000000u) {
        lword = 0u - t;
        seedWord.store(lword, std::memory_order_relaxed);
        irword = 1;
    } else {
        lword = seedWord.load(std::memory_order_relaxed);
        irword = t;
    }
    for (int i = 0; i < 4; ++i) {
        uint32_t a = irword ^ c1[i];
        uint32_t lo = a & 0xFFFF;
        uint32_t hi = a >> 16;
        uint32_t b = lo * lo + ~(hi * hi);
        uint32_t n = (rotl32(b, 16) ^ c2[i]) + lo * hi;
        n ^= lword;
        lword = irword;
        irword = n;
    }
    return irword;
}

bool systemRandomBytes(uint8_t* output, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t got = getrandom(output + done, length - done, 0);
        if (got > 0) {
            done += size_t(got);
        } else if (got == 0 || errno != EINTR) {
            break;  // a kernel without getrandom (ENOSYS): the device below
        }
    }
    if (done == length) return true;
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    while (done < length) {
        ssize_t got = read(fd, output + done, length - done);
        if (got > 0) {
            done += size_t(got);
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    return done == length;
}

}  // namespace velmo

using namespace velmo;

extern "C" {

int32_t R_RandomInit(RandomPool* pool) {
    std::memset(pool, 0, sizeof *pool);
    pool->seedBytesMissing = kSeedBytesInit;
    return VELMO_OK;
}

int32_t R_RandomUpdate(RandomPool* pool, const uint8_t* seed, uint32_t length) {
    uint8_t digest[16];
    md5Digest(seed, length, digest);
    unsigned carry = 0;
    for (int i = 15; i >= 0; --i) {
        carry += unsigned(pool->state[i]) + digest[i];
        pool->state[i] = uint8_t(carry);
        carry >>= 8;
    }
    pool->seedBytesMissing = pool->seedBytesMissing > length ? pool->seedBytesMissing - length : 0;
    secureZero(digest, sizeof digest);
    return VELMO_OK;
}

int32_t R_GetRandomBytesNeeded(uint32_t* bytesNeeded, RandomPool* pool) {
    *bytesNeeded = pool->seedBytesMissing;
    return VELMO_OK;
}

int32_t R_GenerateBytes(uint8_t* output, uint32_t length, RandomPool* pool) {
    if (pool->seedBytesMissing != 0) return ERR_SEED_NEEDED;
    uint32_t left = unreadBytes(pool);
    while (length > left) {
        if (left != 0) std::memcpy(output, pool->output + (16 - left), left);
        output += left;
        length -= left;
        refillOutput(pool);
        left = 16;
    }
    if (length != 0) std::memcpy(output, pool->output + (16 - left), length);
    pool->outputLeft = left - length;
    return VELMO_OK;
}

int32_t R_RandomFinal(RandomPool* pool) {
    secureZero(pool, sizeof *pool);
    return VELMO_OK;
}

void R_RandomMix(RandomPool* pool) {
    for (int i = 0; i < 16; ++i) {
        pool->state[i] ^= uint8_t(millisecondsSinceLoad());
        pool->state[15 - i] ^= uint8_t(secondsSinceEpoch());
    }
    // The new block is taken from the state and the state then stepped, as in R_GenerateBytes, so the
    // next refill hashes a different state and the stream does not repeat this block.
    refillOutput(pool);
}

int32_t R_RandomCreate(RandomPool* pool) {
    std::memset(pool, 0, sizeof *pool);
    pool->seedBytesMissing = kSeedBytesCreate;
    uint8_t brokenDown[36];
    while (pool->seedBytesMissing != 0) {
        uint32_t t = secondsSinceEpoch();
        time_t asTime = time_t(t);
        struct tm utc;
        std::memset(&utc, 0, sizeof utc);
        gmtime_r(&asTime, &utc);
        // The nine fields of struct tm in their C order; the daylight flag is 0 for UTC.
        const int fields[9] = {utc.tm_sec,  utc.tm_min,  utc.tm_hour, utc.tm_mday, utc.tm_mon,
                               utc.tm_year, utc.tm_wday, utc.tm_yday, 0};
        for (int i = 0; i < 9; ++i) storeLE32(brokenDown + 4 * i, uint32_t(fields[i]));
        uint32_t c = millisecondsSinceLoad();
        uint8_t hashBytes[4], clockBytes[4];
        storeLE32(hashBytes, randomSeedHash(t));
        storeLE32(clockBytes, c);
        R_RandomUpdate(pool, hashBytes, 4);
        R_RandomUpdate(pool, brokenDown, sizeof brokenDown);
        R_RandomUpdate(pool, clockBytes, 4);
        secureZero(&utc, sizeof utc);
    }
    secureZero(brokenDown, sizeof brokenDown);
    return VELMO_OK;
}

}  // extern "C"
