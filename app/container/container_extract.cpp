/*
 * Copies the file carried in a container's CDATA section to a sink or to a named file.
 * FindCdataSection bounds the search by the signed part's markers. FindContent trims the opening
 * marker with its line end, and the line end before the closing marker. CopyRange then streams
 * that range block by block through the caller's buffer. The path variant writes to a work file
 * beside the target and renames it into place only on success, removing the work file on any
 * failure.
 */
#include "container/container_extract.h"

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

namespace pelorin::container {

namespace {

struct ContentRange {
    std::int64_t begin = 0;
    std::int64_t end = 0;
};

std::optional<ContentRange> FindContent(ByteStream& container, std::uint8_t* buffer) {
    std::optional<CdataSection> section = FindCdataSection(container, buffer);
    if (!section) return std::nullopt;
    // open + 11 skips "<![CDATA[" (9 bytes) and a 2-byte line end, and close - 2 drops the line
    // end before "]]>". Example: open 100 and close 150 give bytes 111 up to 148, which is 37
    // bytes.
    ContentRange range{section->open + 11, section->close - 2};
    // A section too short for both line ends gives end < begin: "<![CDATA[]]>" has close = open +
    // 9, so begin is open + 11 and end is open + 7. end == begin yields an empty output.
    if (range.end < range.begin) return std::nullopt;
    return range;
}

int CopyRange(ByteSink& output, ByteStream& container, const ContentRange& range, std::uint8_t* buffer) {
    // Seek and read failures, short reads included, map to kNoCdataSection; write failures map to
    // kOutputNotCreated.
    if (!container.seek(range.begin)) return kNoCdataSection;
    for (std::int64_t left = range.end - range.begin; left > 0;) {
        std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(left, kBlockSize));
        std::size_t got = 0;
        if (!container.read(buffer, want, got) || got != want) return kNoCdataSection;
        if (!output.write(buffer, got)) return kOutputNotCreated;
        left -= static_cast<std::int64_t>(got);
    }
    return kExtracted;
}

}  // namespace

std::optional<CdataSection> FindCdataSection(ByteStream& container, std::uint8_t* buffer) {
    constexpr std::string_view kOpen = "<![CDATA[";
    // The opening never counts at the very first byte, where a signed part cannot have begun.
    std::int64_t from = FindFirstOffset(container, "<TimeStamp>", 0, buffer).value_or(1);
    std::int64_t limit = FindLastOffset(container, "</File>", buffer).value_or(-1);
    std::optional<std::int64_t> open = FindFirstOffset(container, kOpen, from, buffer);
    if (!open) return std::nullopt;
    std::optional<std::int64_t> close = FindLastOffset(container, "]]>", buffer, limit);
    // The close may start right where the opening marker ends, so adjacent markers are accepted
    // here and rejected later by FindContent.
    if (!close || *close < *open + static_cast<std::int64_t>(kOpen.size())) return std::nullopt;
    return CdataSection{*open, *close};
}

int ExtractContainerContent(ByteSink& output, ByteStream& container, std::uint8_t* buffer) {
    std::optional<ContentRange> range = FindContent(container, buffer);
    if (!range) return kNoCdataSection;
    return CopyRange(output, container, *range, buffer);
}

int ExtractContainerContent(const std::string& outputPath, ByteStream& container, const FileOpener& opener,
                            std::optional<unsigned> permissions) {
    // The buffer and the range come first, so a failure at either step leaves any existing output
    // file untouched.
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kWorkBufferSize]);
    if (!buffer) return kExtractNoMemory;
    std::optional<ContentRange> range = FindContent(container, buffer.get());
    if (!range) return kNoCdataSection;
    std::string workPath;
    // With permissions of its own the file is made readable by its owner alone and widened only once
    // it is whole: nobody else could open it while it is written and keep reading.
    std::unique_ptr<WritableFile> output = CreateWorkFileBeside(
        opener, outputPath, workPath, permissions ? FileStream::Mode::CreatePrivate : FileStream::Mode::CreateNew);
    if (!output) return kOutputNotCreated;
    int result = CopyRange(*output, container, *range, buffer.get());
    if (result == kExtracted && permissions && !output->setPermissions(*permissions)) result = kOutputNotCreated;
    // finish() runs even after a failed copy so the work file is closed. Only a clean copy has its
    // result changed by it.
    if (!output->finish() && result == kExtracted) result = kOutputNotCreated;
    // The file object is released before the work file is renamed or removed.
    output.reset();
    if (result == kExtracted && !RenameDurably(workPath, outputPath)) result = kOutputNotCreated;
    // A carried file cut short would pass for the whole one.
    if (result != kExtracted) RemoveFile(workPath);
    return result;
}

}  // namespace pelorin::container
