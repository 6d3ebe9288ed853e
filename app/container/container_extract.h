// Taking the carried file out of a container: the bytes of its CDATA section, without the line ends
// that the writer puts after "<![CDATA[" and before "]]>".
#pragma once

#include <string>

#include "container/byte_stream.h"

namespace pelorin::container {

enum ExtractResult : int {
    kExtracted = 0,
    kOutputNotCreated = 2,   // the output file cannot be created or written
    kExtractNoMemory = 3,    // no memory for the work buffer
    kNoCdataSection = 4,     // no "<![CDATA[" followed by a closing "]]>": nothing to extract
};

// Writes the content to a new (or emptied) file. The content starts 11 bytes after the first
// "<![CDATA[" (the marker and its CRLF) and ends 2 bytes before the last "]]>" of the stream (before
// its CRLF), so a carried file that itself holds "]]>" comes out whole. The output is created only
// once the section has been found.
int ExtractContainerContent(const std::string& outputPath, ByteStream& container);

// The same into any sink, through the caller's work buffer of kWorkBufferSize bytes.
int ExtractContainerContent(ByteSink& output, ByteStream& container, std::uint8_t* buffer);

}  // namespace pelorin::container
