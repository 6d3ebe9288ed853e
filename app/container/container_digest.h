// The digest that every signer of a container signs: SHA-1 over the signed part, from the first
// "<TimeStamp>" through the ">" of the last "</File>". Signer blocks are covered by no signature.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include <velmorsa/velmorsa.h>

#include "container/byte_stream.h"
#include "cryptoki/function_tables.h"

namespace pelorin::container {

using Sha1Digest = std::array<std::uint8_t, 20>;

// Told the bytes done of a long pass over a file and its whole length, after each block; false stops
// the pass. Empty: nobody asks.
using ProgressFunction = std::function<bool(std::int64_t done, std::int64_t total)>;

// SHA-1 of VelmoRSA, called through the entry points bound at start-up.
struct Sha1Functions {
    SHAContext* (*init)(SHAContext*) = nullptr;
    void (*update)(SHAContext*, const std::uint8_t*, std::uint32_t) = nullptr;
    std::uint8_t* (*final)(SHAContext*) = nullptr;

    bool bound() const { return init && update && final; }
    // The entries of a bound VelmoRSA table as they are now.
    static Sha1Functions FromVelmoTable(const cryptoki::VelmoFunctionTable& table);
};

// One SHA-1 computation: one context, updated block by block, the 20 bytes copied out at the end.
class Sha1 {
public:
    explicit Sha1(const Sha1Functions& functions) : functions_(functions) { functions_.init(&context_); }
    void update(const std::uint8_t* data, std::size_t length) {
        functions_.update(&context_, data, static_cast<std::uint32_t>(length));
    }
    Sha1Digest finish();

private:
    Sha1Functions functions_;
    SHAContext context_{};
};

// The digest of the signed part. When the stream has no "</File>", the part ends with the block of
// kBlockSize bytes that holds "<TimeStamp>". Empty when the stream has no "<TimeStamp>", cannot be read,
// the SHA-1 functions are not bound or there is no memory for the work buffer.
std::optional<Sha1Digest> DigestSignedPart(ByteStream& stream, const Sha1Functions& sha1);

// The same through the caller's work buffer of kWorkBufferSize bytes; progress (when set) is told the
// bytes of the signed part digested so far, and empty is returned when it stops the pass.
std::optional<Sha1Digest> DigestSignedPart(ByteStream& stream, const Sha1Functions& sha1, std::uint8_t* buffer,
                                           const ProgressFunction& progress = {});

}  // namespace pelorin::container
