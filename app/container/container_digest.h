// The digest that every signer of a container signs: SHA-1 over the signed part, from the first
// "<TimeStamp>" through the ">" of the last "</File>". Signer blocks are covered by no signature.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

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

// Feeds blocks to one SHA-1 computation on a helper thread, in the order they are posted, through a small
// ring of buffers: the caller fills a buffer (reads into it, writes it out), posts it and takes the next
// free one, while the helper digests the posted ones. The helper is woken only when it has run dry, not
// for every block. When every buffer is waiting and the helper is not digesting one (it has no
// processor), the caller digests the oldest itself, so the work is never slower than one thread doing it
// all. Without a thread every post is digested at once. Constant memory: kSlots buffers of kSlotSize.
class DigestPipeline {
public:
    static constexpr std::size_t kSlots = 4;
    static constexpr std::size_t kBlock = 1024 * 1024;   // what a caller puts in a buffer at most ...
    static constexpr std::size_t kSlotSize = kBlock + 32;  // ... and room for a short tail after it
    static constexpr std::size_t kMemorySize = kSlots * kSlotSize;

    // memory: kMemorySize bytes of the caller's, unchanged by anyone else until the pipeline is gone.
    DigestPipeline(Sha1& digest, std::uint8_t* memory);
    // Digests what is still posted, then ends the helper.
    ~DigestPipeline();
    DigestPipeline(const DigestPipeline&) = delete;
    DigestPipeline& operator=(const DigestPipeline&) = delete;

    // A free buffer of kSlotSize bytes; waits (or digests) while none is free.
    std::uint8_t* acquire();
    // Queues the first length bytes of a buffer from acquire() for the digest; the caller may go on
    // reading the buffer (writing it out, say) until its next acquire().
    void post(std::uint8_t* buffer, std::size_t length) { post(buffer, 0, length); }
    // The same for the length bytes from offset on of such a buffer (the signed part begins or ends in
    // it). A length of 0 hands the buffer back at once.
    void post(std::uint8_t* buffer, std::size_t offset, std::size_t length);
    // Returns once everything posted is digested.
    void drain();

private:
    struct Job {
        std::uint8_t* buffer = nullptr;  // what acquire() gave
        std::uint8_t* data = nullptr;
        std::size_t length = 0;
    };
    void run();
    // Digests the oldest posted buffer; called with the lock held when nobody digests.
    void digestOldest(std::unique_lock<std::mutex>& lock);

    Sha1& digest_;
    bool triedWorker_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Guarded by mutex_.
    std::array<Job, kSlots> posted_{};  // a ring: head_ is the oldest, count_ of them
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::vector<std::uint8_t*> free_;
    bool digesting_ = false;
    bool stopping_ = false;
    std::thread worker_;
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
