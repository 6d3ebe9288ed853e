// The structure check of a FileUpload container.
//
// The container is checked against a fixed grammar of 19 items: the XML declaration, the document
// type, <FileUpload>, <TimeStamp> text </TimeStamp>, <File> (file bytes) </File>, one or more
// <Signer><Certificate> text </Certificate><Sign> text </Sign></Signer>, and </FileUpload>, which alone
// may end the file. The carried file's bytes are never tokenized: after <File> the walk jumps to the
// last "</File>" of the stream. The check shows no message.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "container/byte_stream.h"

namespace pelorin::container {

inline constexpr std::size_t kGrammarItemCount = 19;
inline constexpr std::size_t kMaxSuccessors = 21;

struct GrammarItem {
    std::string_view text;           // a tag's words must all occur in it; "NON TAG" takes texts
    bool mayEnd;                     // the stream may end on this item
    std::size_t successorCount;
    std::array<std::size_t, 2> successors;  // tried in order; the first match wins
};

// The items in grammar order; the walk starts at item 0 and succeeds at item 18.
const std::array<GrammarItem, kGrammarItemCount>& ContainerGrammar();

// True when the stream, read from its start, is a complete container by the grammar. A read error, a
// stream without "</File>" after its <File>, or no memory for the work buffer gives false. The stream's
// position afterwards is undefined.
bool IsSignedContainer(ByteStream& stream);

}  // namespace pelorin::container
