#include "container/container_digest.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>


namespace pelorin::container {

Sha1Functions Sha1Functions::FromVelmoTable(const cryptoki::VelmoFunctionTable& table) {
    Sha1Functions functions;
    functions.init = table.SHAInit;
    functions.update = table.SHAUpdate;
    functions.final = table.SHAFinal;
    return functions;
}

Sha1Digest Sha1::finish() {
    Sha1Digest digest{};
    const std::uint8_t* result = functions_.final(&context_);
    std::memcpy(digest.data(), result, digest.size());
    return digest;
}

std::optional<Sha1Digest> DigestSignedPart(ByteStream& stream, const Sha1Functions& sha1) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kWorkBufferSize]);
    if (!buffer) return std::nullopt;
    return DigestSignedPart(stream, sha1, buffer.get());
}

std::optional<Sha1Digest> DigestSignedPart(ByteStream& stream, const Sha1Functions& sha1, std::uint8_t* buffer,
                                           const ProgressFunction& progress) {
    if (!sha1.bound()) return std::nullopt;
    const std::int64_t total = stream.size();
    std::optional<std::int64_t> start = FindFirstOffset(stream, "<TimeStamp>", 0, buffer);
    if (!start) return std::nullopt;
    std::int64_t end;
    if (std::optional<std::int64_t> close = FindLastOffset(stream, "</File>", buffer))
        end = *close + 7;
    else
        end = std::min<std::int64_t>(total, (*start / static_cast<std::int64_t>(kBlockSize) + 1) *
                                                static_cast<std::int64_t>(kBlockSize));
    end = std::max(end, *start);

    Sha1 digest(sha1);
    if (!stream.seek(*start)) return std::nullopt;
    const std::int64_t length = end - *start;
    for (std::int64_t left = length; left > 0;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, kBlockSize));
        std::size_t got = 0;
        if (!stream.read(buffer, want, got) || got != want) return std::nullopt;
        digest.update(buffer, got);
        left -= static_cast<std::int64_t>(got);
        if (progress && !progress(length - left, length)) return std::nullopt;
    }
    return digest.finish();
}

}  // namespace pelorin::container
