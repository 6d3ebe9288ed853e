// DER encoding of an RSA public key, shared by DEREncodeRSAPublicKey and the certificate request.
#pragma once

#include <cstdint>

#include "der_writer.h"
#include "velmorsa/velmorsa.h"

namespace velmo::der {

// The largest SubjectPublicKeyInfo: two 513-byte INTEGERs (4096-bit modulus and exponent with their
// sign pads) and the headers around them.
constexpr size_t kMaxPublicKeyInfoSize = 1100;

// Appends SubjectPublicKeyInfo { rsaEncryption NULL, BIT STRING { RSAPublicKey } } for the key.
// ERR_NULL_KEY for a key without bits or with an all-zero exponent, ERR_BAD_LENGTH for bits above
// 4096 or a writer out of room.
int32_t encodePublicKeyInfo(const RSAPublicKey& key, Writer& out);

}  // namespace velmo::der
