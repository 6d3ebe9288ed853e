/*
 * Computes the SHA-1 of a container's signed part, the range from the first "<TimeStamp>" to just
 * past the last "</File>". DigestSignedPart finds that range and feeds it to one Sha1 context. A
 * part of one block or less is read into the caller's buffer in a single call. A longer part goes
 * through a DigestPipeline: the reading thread acquires a slot, fills it and posts it, while a
 * helper thread, started on the first non-empty post, calls digestOldest. The posted ring, the
 * free list, digesting_ and stopping_ are all guarded by one mutex and one condition variable, and
 * digesting_ keeps Sha1::update to one caller at a time, in posted order.
 */
#include "container/container_digest.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>



namespace pelorin::container {

// Plain pointer copies: a later change to the table does not reach the returned functions, and
// bound() reports whether all three were set.
Sha1Functions Sha1Functions::FromVelmoTable(const cryptoki::VelmoFunctionTable& table) {
    Sha1Functions functions;
    functions.init = table.SHAInit;
    functions.update = table.SHAUpdate;
    functions.final = table.SHAFinal;
    return functions;
}

Sha1Digest Sha1::finish() {
    Sha1Digest digest{};
    // final returns a pointer to the result bytes; exactly the 20 bytes of a Sha1Digest are copied
    // from it.
    const std::uint8_t* result = functions_.final(&context_);
    std::memcpy(digest.data(), result, digest.size());
    return digest;
}

DigestPipeline::DigestPipeline(Sha1& digest, std::uint8_t* memory) : digest_(digest) {
    free_.reserve(kSlots);
    // Slots are pushed from last to first, so acquire(), which pops from the back, hands out
    // memory + 0 first. With kSlots 4 the free list starts as slots 3, 2, 1, 0.
    for (std::size_t i = kSlots; i-- > 0;) free_.push_back(memory + i * kSlotSize);
}

DigestPipeline::~DigestPipeline() {
    // drain() runs before the helper is stopped, so every posted block is digested even when the
    // helper is idle or was never started. stopping_ is set under the lock so that run()'s wait
    // predicate cannot miss it.
    drain();
    if (!worker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    worker_.join();
}

std::uint8_t* DigestPipeline::acquire() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!free_.empty()) {
            std::uint8_t* buffer = free_.back();
            free_.pop_back();
            return buffer;
        }
        // Every buffer waits: the helper is behind. When it is not at work on one, it has no processor,
        // and this thread does the oldest rather than wait for it.
        if (!digesting_ && count_ > 0) digestOldest(lock);
        else changed_.wait(lock);
    }
}

void DigestPipeline::post(std::uint8_t* buffer, std::size_t offset, std::size_t length) {
    // A zero-length post queues nothing: the buffer goes straight back to free_, and the helper is
    // neither started nor woken.
    if (length == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(buffer);
        return;
    }
    // triedWorker_ is read and set only by the posting thread, outside the lock, so the thread is
    // tried once per pipeline. After a failed try, worker_ stays unjoinable for good.
    if (!triedWorker_) {
        // The thread is started with the first block, so a small file never pays for it.
        triedWorker_ = true;
        try {
            worker_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
            // No thread to be had: every block is digested here.
        }
    }
    std::unique_lock<std::mutex> lock(mutex_);
    // count_ cannot exceed kSlots, because each posted buffer first came out of free_, which holds
    // kSlots buffers. Example: head_ 3 and count_ 2 write slot (3+2)%4 = 1.
    posted_[(head_ + count_) % kSlots] = Job{buffer, buffer + offset, length};
    ++count_;
    // Without a helper no other thread can be digesting, so digestOldest's precondition holds and
    // the post is digested at once.
    if (!worker_.joinable()) {
        digestOldest(lock);
        return;
    }
    lock.unlock();
    changed_.notify_all();
}

void DigestPipeline::drain() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Also waits while digesting_ is set, because a job already taken off the ring may still be
    // inside update. The caller takes the oldest job itself whenever nobody is digesting, so drain
    // ends even without a helper.
    while (count_ > 0 || digesting_) {
        if (!digesting_) digestOldest(lock);
        else changed_.wait(lock);
    }
}

void DigestPipeline::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // After stopping_ is set, the helper keeps digesting queued jobs and returns only once
        // count_ is zero.
        changed_.wait(lock, [this] { return stopping_ || (count_ > 0 && !digesting_); });
        if (count_ == 0) return;  // stopping, nothing left
        digestOldest(lock);
    }
}

void DigestPipeline::digestOldest(std::unique_lock<std::mutex>& lock) {
    // The job is copied and the ring advanced under the lock, which is dropped only around update
    // so the other thread can keep reading and posting. digesting_ is set before unlocking so that
    // no second thread starts the next job on the same context out of order.
    const Job job = posted_[head_];
    head_ = (head_ + 1) % kSlots;
    --count_;
    digesting_ = true;
    lock.unlock();
    digest_.update(job.data, job.length);
    lock.lock();
    digesting_ = false;
    // The buffer returns to free_ only after update has read it. notify_all wakes acquire(),
    // drain() and run(), since each waits on a different condition.
    free_.push_back(job.buffer);
    changed_.notify_all();
}

std::optional<Sha1Digest> DigestSignedPart(ByteStream& stream, const Sha1Functions& sha1) {
    // nothrow new yields null instead of throwing, so a failed allocation becomes the empty
    // result.
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kWorkBufferSize]);
    if (!buffer) return std::nullopt;
    return DigestSignedPart(stream, sha1, buffer.get());
}

std::optional<Sha1Digest> DigestSignedPart(ByteStream& stream, const Sha1Functions& sha1, std::uint8_t* buffer,
                                           const ProgressFunction& progress) {
    // Sha1's constructor calls init at once, so this check must come before any Sha1 is built.
    if (!sha1.bound()) return std::nullopt;
    const std::int64_t total = stream.size();
    std::optional<std::int64_t> start = FindFirstOffset(stream, "<TimeStamp>", 0, buffer);
    if (!start) return std::nullopt;
    std::int64_t end;
    // 7 is the length of "</File>", so end falls just past its ">". Without one, the part ends at
    // the end of the block holding the start: a start of 5000 with 4096-byte blocks gives
    // (1+1)*4096 = 8192, capped at total.
    if (std::optional<std::int64_t> close = FindLastOffset(stream, "</File>", buffer))
        end = *close + 7;
    else
        end = std::min<std::int64_t>(total, (*start / static_cast<std::int64_t>(kBlockSize) + 1) *
                                                static_cast<std::int64_t>(kBlockSize));
    // A "</File>" lying before "<TimeStamp>" would give a negative length; clamping makes the part
    // empty instead.
    end = std::max(end, *start);

    Sha1 digest(sha1);
    if (!stream.seek(*start)) return std::nullopt;
    const std::int64_t length = end - *start;
    // An empty part still yields the SHA-1 of no bytes, without reading.
    if (length <= static_cast<std::int64_t>(kBlockSize)) {
        const auto want = static_cast<std::size_t>(length);
        std::size_t got = 0;
        // A short read is a failure, since the digest must cover exactly the computed range.
        if (want > 0 && (!stream.read(buffer, want, got) || got != want)) return std::nullopt;
        digest.update(buffer, got);
        if (length > 0 && progress && !progress(length, length)) return std::nullopt;
        return digest.finish();
    }
    // A longer part goes through the pipeline's buffers: the helper digests while this thread reads.
    std::unique_ptr<std::uint8_t[]> memory(new (std::nothrow) std::uint8_t[DigestPipeline::kMemorySize]);
    if (!memory) return std::nullopt;
    std::int64_t left = length;
    {
        // The scope makes the destructor drain and join before finish() reads the context. An
        // early return inside also runs that destructor.
        DigestPipeline pipeline(digest, memory.get());
        while (left > 0) {
            const auto want = static_cast<std::size_t>(std::min<std::int64_t>(left, DigestPipeline::kBlock));
            std::uint8_t* block = pipeline.acquire();
            std::size_t got = 0;
            if (!stream.read(block, want, got) || got != want) return std::nullopt;
            pipeline.post(block, got);
            left -= static_cast<std::int64_t>(got);
            // progress counts bytes read and posted, which may run ahead of what the helper has
            // digested.
            if (progress && !progress(length - left, length)) return std::nullopt;
        }
    }
    return digest.finish();
}

}  // namespace pelorin::container
