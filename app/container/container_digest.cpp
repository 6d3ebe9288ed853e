#include "container/container_digest.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "platform/helper_thread.h"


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

namespace {

// The blocks in which a long signed part is read ahead of its digest.
constexpr std::size_t kReadAheadSize = 256 * 1024;

}  // namespace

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
    // A long part is read through two buffers of its own: the helper thread digests one block while
    // this thread reads the next into the other. Without memory for them the caller's buffer serves,
    // one block after the other.
    std::unique_ptr<std::uint8_t[]> pair;
    if (length > static_cast<std::int64_t>(kBlockSize)) pair.reset(new (std::nothrow) std::uint8_t[2 * kReadAheadSize]);
    const std::size_t blockSize = pair ? kReadAheadSize : kBlockSize;
    std::uint8_t* current = pair ? pair.get() : buffer;
    std::uint8_t* next = pair ? pair.get() + kReadAheadSize : buffer;
    std::int64_t left = length;
    auto readBlock = [&](std::uint8_t* into, std::size_t& got) {
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, blockSize));
        got = 0;
        return want == 0 || (stream.read(into, want, got) && got == want);
    };
    std::size_t got = 0;
    if (!readBlock(current, got)) return std::nullopt;
    platform::HelperThread helper;
    while (got > 0) {
        left -= static_cast<std::int64_t>(got);
        auto digestBlock = [&digest, current, got] { digest.update(current, got); };
        std::size_t nextGot = 0;
        bool read;
        if (pair) {
            helper.start(digestBlock);
            read = readBlock(next, nextGot);
            helper.finish();
        } else {
            digestBlock();
            read = readBlock(next, nextGot);
        }
        if (!read) return std::nullopt;
        if (progress && !progress(length - left, length)) return std::nullopt;
        std::swap(current, next);
        got = nextGot;
    }
    return digest.finish();
}

}  // namespace pelorin::container
