// DER SubjectPublicKeyInfo of an RSA public key.
#include "der_encode.h"

#include <cstring>

#include "der.h"

namespace velmo::der {

namespace {
// AlgorithmIdentifier { rsaEncryption, NULL }
constexpr uint8_t kRsaAlgorithm[] = {0x30, 0x0D, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86,
                                     0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
}  // namespace

int32_t encodePublicKeyInfo(const RSAPublicKey& key, Writer& out) {
    // bits beyond 4096 would take the modulus from outside its 512-byte array.
    if (key.bits == 0) return ERR_NULL_KEY;
    if (key.bits > VELMO_MAX_RSA_BITS) return ERR_BAD_LENGTH;
    const size_t modulusLen = (key.bits + 7u) / 8u;
    const uint8_t* modulus = key.modulus + (VELMO_MAX_RSA_LEN - modulusLen);

    size_t skip = 0;
    while (skip < VELMO_MAX_RSA_LEN && key.publicExponent[skip] == 0) ++skip;
    if (skip == VELMO_MAX_RSA_LEN) return ERR_NULL_KEY;
    const uint8_t* exponent = key.publicExponent + skip;
    const size_t exponentLen = VELMO_MAX_RSA_LEN - skip;

    uint8_t sequenceBuffer[2 * VELMO_MAX_RSA_LEN + 16];
    Writer sequence(sequenceBuffer, sizeof sequenceBuffer);
    sequence.unsignedInteger(modulus, modulusLen);
    sequence.unsignedInteger(exponent, exponentLen);
    if (!sequence.ok()) return ERR_BAD_LENGTH;

    const size_t keySize = elementSize(sequence.size());
    const size_t bitStringContent = 1 + keySize;
    out.header(kTagSequence, sizeof kRsaAlgorithm + elementSize(bitStringContent));
    out.bytes(kRsaAlgorithm, sizeof kRsaAlgorithm);
    out.header(kTagBitString, bitStringContent);
    out.byte(0x00);
    out.wrap(kTagSequence, sequence);
    return out.ok() ? 0 : ERR_BAD_LENGTH;
}

}  // namespace velmo::der

int32_t DEREncodeRSAPublicKey(const RSAPublicKey* publicKey, uint8_t* output, uint32_t* length) {
    if (!publicKey) return ERR_NULL_KEY;
    if (!output || !length) return ERR_NULL_OUTPUT;
    uint8_t buffer[velmo::der::kMaxPublicKeyInfoSize];
    velmo::der::Writer writer(buffer, sizeof buffer);
    if (int32_t rc = velmo::der::encodePublicKeyInfo(*publicKey, writer)) return rc;
    std::memcpy(output, writer.data(), writer.size());
    *length = static_cast<uint32_t>(writer.size());
    return 0;
}
