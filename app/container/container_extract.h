// Taking the carried file out of a container: the bytes of its CDATA section, without the line ends
// that the writer puts after "<![CDATA[" and before "]]>".
#pragma once

#include <optional>
#include <string>

#include "container/byte_stream.h"

namespace pelorin::container {

enum ExtractResult : int {
    kExtracted = 0,
    kOutputNotCreated = 2,   // the output file cannot be created or written
    kExtractNoMemory = 3,    // no memory for the work buffer
    kNoCdataSection = 4,     // no CDATA section inside the signed part, or the container cannot be read
};

// Offsets of the "<![CDATA[" that opens the carried file and of the "]]>" that closes it. Both are
// looked for inside the signed part only: the opening is the first one after the first
// "<TimeStamp>", the closing the last one before the last "</File>". So a carried file that itself
// holds "]]>" comes out whole, and bytes outside the signed part (a forged header, anything appended
// after the container) never reach the output.
struct CdataSection {
    std::int64_t open = 0;
    std::int64_t close = 0;
};
std::optional<CdataSection> FindCdataSection(ByteStream& container, std::uint8_t* buffer);

// Writes the content to outputPath: from 11 bytes after "<![CDATA[" (the marker and its CRLF) to 2
// bytes before the closing "]]>" (its CRLF). Once the section has been found, a new file is created
// beside the output (FileStream::Mode::CreateNew, through opener; the real file when empty), the
// content copied into it and the file renamed to outputPath, replacing whatever lay there: a link at
// that name is replaced, not followed. The file is on the disk (synced, closed without error) before
// the rename, and the folder after it. A copy that fails part way is removed, and an older output
// stays as it was. With permissions the output gets those bits (created readable by its owner alone,
// FileStream::Mode::CreatePrivate, and set once whole); without, the umask decides.
int ExtractContainerContent(const std::string& outputPath, ByteStream& container, const FileOpener& opener = {},
                            std::optional<unsigned> permissions = std::nullopt);

// The same into any sink, through the caller's work buffer of kWorkBufferSize bytes.
int ExtractContainerContent(ByteSink& output, ByteStream& container, std::uint8_t* buffer);

}  // namespace pelorin::container
