#include "container/container_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "container/byte_stream.h"
#include "container/container_grammar.h"
#include "container/container_paths.h"

namespace pelorin::container {

namespace {

// Row 7: the end of the signed part. It follows the file's last byte directly.
constexpr std::string_view kFileEnd = "\r\n]]>\r\n</File>";
static_assert(kFileEnd.size() == 14);
constexpr std::string_view kSignerStart = "\r\n<Signer>\r\n<Certificate>\r\n";
constexpr std::string_view kCertificateEnd = "\r\n</Certificate>\r\n<Sign>\r\n";
constexpr std::string_view kSignerEnd = "\r\n</Sign>\r\n</Signer>\r\n</FileUpload>";
constexpr std::string_view kClosingTag = "</FileUpload";

// Writes to the container and, when asked, feeds the same bytes to the digest.
class ContainerOutput {
public:
    ContainerOutput(WritableFile& file, Sha1* digest) : file_(file), digest_(digest) {}
    bool put(const std::uint8_t* data, std::size_t length, bool digested) {
        if (digested && digest_) digest_->update(data, length);
        return file_.write(data, length);
    }
    bool put(std::string_view text, bool digested) {
        return put(reinterpret_cast<const std::uint8_t*>(text.data()), text.size(), digested);
    }

private:
    WritableFile& file_;
    Sha1* digest_;
};

// A new container's file is copied through the digest pipeline's buffers: each block is read into one,
// posted to the digest and written out while the helper digests the blocks before it. Row 7 goes in the
// same buffer as the file's last bytes.
static_assert(DigestPipeline::kSlotSize >= DigestPipeline::kBlock + kFileEnd.size());

// Rows 8 to 12 of one signer and the closing tag, laid out in memory before any of it is written, so
// that it can go to the container in whatever order keeps a failure repairable.
class SignerBlock {
public:
    bool make(const std::vector<std::uint8_t>& certificate, const std::vector<std::uint8_t>& signature) {
        size_ = kSignerStart.size() + 2 * certificate.size() + kCertificateEnd.size() + 2 * signature.size() +
                kSignerEnd.size();
        bytes_.reset(new (std::nothrow) std::uint8_t[size_]);
        if (!bytes_) return false;
        std::uint8_t* at = bytes_.get();
        at = putText(at, kSignerStart);
        at = putHex(at, certificate);
        at = putText(at, kCertificateEnd);
        at = putHex(at, signature);
        putText(at, kSignerEnd);
        return true;
    }
    const std::uint8_t* data() const { return bytes_.get(); }
    std::size_t size() const { return size_; }

private:
    static std::uint8_t* putText(std::uint8_t* at, std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        return at + text.size();
    }
    static std::uint8_t* putHex(std::uint8_t* at, const std::vector<std::uint8_t>& bytes) {
        static constexpr char kDigits[] = "0123456789ABCDEF";
        for (std::uint8_t byte : bytes) {
            *at++ = static_cast<std::uint8_t>(kDigits[byte >> 4]);
            *at++ = static_cast<std::uint8_t>(kDigits[byte & 15]);
        }
        return at;
    }

    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t size_ = 0;
};

// Asks the token for its certificate and its signature over the digest: results 4 and 5 when it gives
// none, 3 when there is no memory for the block.
int SignOnToken(CK_SESSION_HANDLE session, const ContainerServices& services, const Sha1Digest& digest,
                SignerBlock& block) {
    std::vector<std::uint8_t> certificate;
    if (!services.readCertificate || !services.readCertificate(session, certificate) || certificate.empty())
        return kNoCertificate;
    std::uint8_t digestBytes[20];
    std::memcpy(digestBytes, digest.data(), sizeof digestBytes);
    std::vector<std::uint8_t> signature;
    if (!services.signDigest || !services.signDigest(session, digestBytes, signature) || signature.empty())
        return kNotSigned;
    return block.make(certificate, signature) ? kWritten : kWriteNoMemory;
}

bool SameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    return std::filesystem::exists(b, error) && std::filesystem::equivalent(a, b, error);
}

// Rows 1 to 7 of a new container, digesting rows 4 to 7, through the pipeline's memory
// (DigestPipeline::kMemorySize bytes). Row 7 goes out in the same piece as the last block.
int WriteNewContainerBody(FileStream& input, WritableFile& container, const ContainerServices& services,
                          Sha1& digest, std::uint8_t* pipelineMemory) {
    const std::string timeStamp = FormatTimeStamp(services.localTime ? services.localTime() : std::tm{});
    const std::string systemId = services.systemIdentifier ? services.systemIdentifier() : std::string();
    ContainerOutput out(container, &digest);
    const std::string header = "<?xml version=\"1.0\" ?>\r\n<!DOCTYPE FileUpload SYSTEM \"" + systemId +
                               "\">\r\n<FileUpload>\r\n";
    const std::string signedHead =
        "<TimeStamp>\r\n" + timeStamp + "\r\n</TimeStamp>\r\n<File>\r\n<![CDATA[\r\n";
    if (!out.put(header, false) || !out.put(signedHead, true)) return kContainerNotOpened;

    const std::int64_t total = input.size();
    container.reserve(container.position() + total + static_cast<std::int64_t>(kFileEnd.size()));
    if (!input.seek(0)) return kInputNotOpened;
    DigestPipeline pipeline(digest, pipelineMemory);
    for (std::int64_t done = 0;;) {
        std::uint8_t* block = pipeline.acquire();
        std::size_t got = 0;
        if (!input.read(block, DigestPipeline::kBlock, got)) return kInputNotOpened;
        const bool last = got < DigestPipeline::kBlock;
        std::size_t length = got;
        if (last) {
            std::memcpy(block + got, kFileEnd.data(), kFileEnd.size());
            length += kFileEnd.size();
        }
        pipeline.post(block, length);
        if (!container.write(block, length)) return kContainerNotOpened;
        done += static_cast<std::int64_t>(got);
        // After every block, the last one too: a signing can be stopped until the token is asked.
        if (services.progress && !services.progress(done, total)) return kCancelled;
        if (last) return kWritten;
    }
}

// Where the next signer block goes in an existing container: on the CRLF before its closing tag.
std::optional<std::int64_t> SignerInsertOffset(ByteStream& container, std::uint8_t* buffer) {
    std::optional<std::int64_t> closing = FindLastOffset(container, kClosingTag, buffer);
    if (!closing) return std::nullopt;
    std::int64_t offset = *closing;
    if (offset >= 2) {
        std::size_t got = 0;
        if (container.seek(offset - 2) && container.read(buffer, 2, got) && got == 2 && buffer[0] == '\r' &&
            buffer[1] == '\n')
            offset -= 2;
    }
    return offset;
}

// Puts the signer block at offset at of a container whose old end is at end, over the CRLF and the
// closing tag found there, so that a failure part way leaves the container as it was. The bytes that
// lie past the old end go first: cutting the file back to its old length undoes them. Only then are
// the old bytes from at on overwritten, in one write; a full disk still lets bytes the file already
// holds be overwritten. Should that write or the final cut fail, the old bytes are written back.
int PutSignerBlock(WritableFile& container, std::int64_t at, std::int64_t end, const SignerBlock& block) {
    const auto length = static_cast<std::int64_t>(block.size());
    // The old bytes that the block overwrites; those past at + length are cut off at the end.
    const std::size_t overwritten = static_cast<std::size_t>(std::min(end - at, length));
    std::unique_ptr<std::uint8_t[]> old(new (std::nothrow) std::uint8_t[overwritten + 1]);
    if (!old) return kWriteNoMemory;
    std::size_t got = 0;
    if (!container.seek(at) || !container.read(old.get(), overwritten, got) || got != overwritten)
        return kContainerNotOpened;

    if (!container.seek(end) || !container.write(block.data() + overwritten, block.size() - overwritten)) {
        if (container.seek(end)) container.truncateHere();
        return kContainerNotOpened;
    }
    if (!container.seek(at) || !container.write(block.data(), overwritten) || !container.seek(at + length) ||
        !container.truncateHere()) {
        if (container.seek(at) && container.write(old.get(), overwritten) && container.seek(end))
            container.truncateHere();
        return kContainerNotOpened;
    }
    return kWritten;
}

// Appends a signer to the existing container at containerPath.
int AppendSigner(CK_SESSION_HANDLE session, const std::string& containerPath, const ContainerServices& services,
                 std::uint8_t* buffer) {
    std::unique_ptr<WritableFile> container =
        OpenWritableFile(services.opener, containerPath, FileStream::Mode::ReadWrite);
    if (!container) return kContainerNotOpened;
    // The container of that name must itself be one, or its bytes would be overwritten blindly.
    if (!IsSignedContainer(*container)) return kContainerNotOpened;
    bool cancelled = false;
    ProgressFunction progress;
    if (services.progress)
        progress = [&](std::int64_t done, std::int64_t total) {
            cancelled = !services.progress(done, total);
            return !cancelled;
        };
    std::optional<Sha1Digest> digest = DigestSignedPart(*container, services.sha1, buffer, progress);
    if (cancelled) return kCancelled;
    std::optional<std::int64_t> offset = SignerInsertOffset(*container, buffer);
    const std::int64_t end = container->size();
    if (!digest || !offset || end < *offset) return kContainerNotOpened;

    // The token is asked before anything is written, so that its failure leaves the container as it was.
    SignerBlock block;
    const int result = SignOnToken(session, services, *digest, block);
    if (result != kWritten) return result;
    const int put = PutSignerBlock(*container, *offset, end, block);
    // A write the file system reports only at the end is a failed write like any other.
    if (put == kWritten && !container->finish()) return kContainerNotOpened;
    return put;
}

// Writes a new container at containerPath holding the file input and one signer, through the pipeline
// buffers.
int WriteNewContainer(CK_SESSION_HANDLE session, FileStream& input, const std::string& containerPath,
                      const ContainerServices& services, std::uint8_t* pipelineMemory) {
    // Written beside and renamed into place once whole: a container of that name from an earlier
    // signing stays as it was until then, and one cut short, or waiting for a signer that never came,
    // never shows under the name at all.
    std::string workPath;
    std::unique_ptr<WritableFile> container = CreateWorkFileBeside(services.opener, containerPath, workPath);
    if (!container) return kContainerNotOpened;
    auto discard = [&](int result) {
        container.reset();
        RemoveFile(workPath);
        return result;
    };

    Sha1 running(services.sha1);
    int result = WriteNewContainerBody(input, *container, services, running, pipelineMemory);
    if (result != kWritten) return discard(result);
    input.close();

    SignerBlock block;
    result = SignOnToken(session, services, running.finish(), block);
    if (result != kWritten) return discard(result);
    if (!container->write(block.data(), block.size())) return discard(kContainerNotOpened);
    // Only a container the disk has taken whole is put under the name.
    if (!container->finish()) return discard(kContainerNotOpened);
    container.reset();
    if (!RenameDurably(workPath, containerPath)) return discard(kContainerNotOpened);
    return kWritten;
}

}  // namespace

std::string FormatTimeStamp(const std::tm& time) {
    char text[64];
    std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", time.tm_year + 1900, time.tm_mon + 1,
                  time.tm_mday, time.tm_hour, time.tm_min, time.tm_sec);
    return text;
}

int WriteSignedContainer(CK_SESSION_HANDLE session, const std::string& path, const ContainerServices& services) {
    return WriteSignedContainer(session, path, ContainerPathFor(path), services);
}

int WriteSignedContainer(CK_SESSION_HANDLE session, const std::string& path, const std::string& containerPath,
                         const ContainerServices& services) {
    // Without VelmoRSA's digest nothing can be signed; touch no file.
    if (!services.sha1.bound()) return kWriteNoMemory;
    FileStream input;
    if (path.empty() || !input.open(path, FileStream::Mode::Read)) return kInputNotOpened;
    const bool appending = IsSignedContainer(input);
    if (appending) input.close();

    // The buffers come first: without them no container is touched.
    if (appending) {
        std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kWorkBufferSize]);
        if (!buffer) return kWriteNoMemory;
        return AppendSigner(session, containerPath, services, buffer.get());
    }
    std::unique_ptr<std::uint8_t[]> pipelineMemory(new (std::nothrow) std::uint8_t[DigestPipeline::kMemorySize]);
    if (!pipelineMemory) return kWriteNoMemory;
    // An input named like its container (a.sgn that is not a container) would be emptied before it is
    // read.
    if (SameFile(path, containerPath)) return kContainerNotOpened;
    return WriteNewContainer(session, input, containerPath, services, pipelineMemory.get());
}

}  // namespace pelorin::container
