// Thin wrappers over VelmoRSA's certificate functions: each calls one entry of the context's table and
// shows the described failure message through the service it is given.
#pragma once

#include <cstdint>

#include <velmorsa/velmorsa.h>

#include "cryptoki/function_tables.h"
#include "platform/message_service.h"

namespace pelorin::cryptoki {

// X509ExtractRSAPublicKey; a non-zero code shows the named failure message.
bool ExtractPublicKey(const VelmoFunctionTable& velmo, platform::MessageService& messages,
                      const std::uint8_t* certificate, RSAPublicKey& key);

// X509ExtractFromPKCS7 with a null certificate buffer (the buffer argument is ignored): learns count and
// length. On failure shows "Greška kod dohvata certifikata iz p7c datoteke. [Error Code=..., CKR_...]".
bool QueryBundleCertificate(const VelmoFunctionTable& velmo, platform::MessageService& messages,
                            const std::uint8_t* bundle, std::uint32_t bundleLength, RSAPublicKey* key,
                            std::int32_t verifyTop, std::int32_t topIndex, std::int32_t targetIndex,
                            std::uint8_t* buffer, std::uint32_t* length, std::uint32_t* count);

// X509ExtractFromPKCS7 passed through; a non-zero code shows the named failure message.
bool CopyBundleCertificate(const VelmoFunctionTable& velmo, platform::MessageService& messages,
                           const std::uint8_t* bundle, std::uint32_t bundleLength, RSAPublicKey* key,
                           std::int32_t verifyTop, std::int32_t topIndex, std::int32_t targetIndex,
                           std::uint8_t* buffer, std::uint32_t* length, std::uint32_t* count);

}  // namespace pelorin::cryptoki
