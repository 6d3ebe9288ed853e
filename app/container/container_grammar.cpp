/*
 * Decides whether a stream is a complete container by walking a fixed table of grammar items with
 * tokens from ContainerTokenizer. A quick text test of the first block rejects most other files
 * before any tokenizing. A tag must match one successor of the current item, meaning all its words
 * occur in that item's text. A text token moves the walk to a "NON TAG" successor when there is
 * one and is otherwise ignored. On reaching the <File> item, the reader jumps to the last
 * "</File>" so the carried bytes are never tokenized.
 */
#include "container/container_grammar.h"

#include <cstring>
#include <memory>
#include <new>

#include "container/container_tokenizer.h"

namespace pelorin::container {

namespace {

constexpr std::string_view kNonTag = "NON TAG";
// Indices into kGrammar: 7 is "File", 8 the non-tag that stands for its bytes, 18 "/FileUpload".
constexpr std::size_t kFileItem = 7;
constexpr std::size_t kFileBytesItem = 8;
constexpr std::size_t kFinalItem = 18;

// Rows of the grammar: text, may end, successors.
constexpr std::array<GrammarItem, kGrammarItemCount> kGrammar{{
    {kNonTag, false, 1, {1, 0}},
    {"?xml version=\"\" ?", false, 1, {2, 0}},
    {"!DOCTYPE FileUpload SYSTEM \"\"", false, 1, {3, 0}},
    {"FileUpload", false, 1, {4, 0}},
    {"TimeStamp", false, 1, {5, 0}},
    {kNonTag, false, 1, {6, 0}},
    {"/TimeStamp", false, 1, {7, 0}},
    {"File", false, 1, {8, 0}},
    {kNonTag, false, 1, {9, 0}},
    {"/File", false, 1, {10, 0}},
    {"Signer", false, 1, {11, 0}},
    {"Certificate", false, 1, {12, 0}},
    {kNonTag, false, 1, {13, 0}},
    {"/Certificate", false, 1, {14, 0}},
    {"Sign", false, 1, {15, 0}},
    {kNonTag, false, 1, {16, 0}},
    {"/Sign", false, 1, {17, 0}},
    {"/Signer", false, 2, {18, 10}},
    {"/FileUpload", true, 0, {0, 0}},
}};
// Row 17 ("/Signer") leads either to 18 or back to 10 ("Signer"), which allows repeated signers.
// The assert keeps row 18, the only row with mayEnd, a terminal.
static_assert(kGrammar[kFinalItem].mayEnd && kGrammar[kFinalItem].successorCount == 0);

// A word only has to occur as a substring of the item text, so the word "Sign" is also found in
// the text "Signer".
bool TagMatches(std::string_view tag, std::string_view itemText) {
    for (std::string_view word : TagWords(tag))
        if (itemText.find(word) == std::string_view::npos) return false;
    return true;
}

// The first block, read as text up to its first zero byte, must name the container's main parts.
bool PassesQuickTest(ByteStream& stream, std::uint8_t* buffer) {
    std::size_t got = 0;
    // Only the first kBlockSize bytes are read; a shorter stream is tested on what it holds.
    if (!stream.seek(0) || !stream.read(buffer, kBlockSize, got)) return false;
    // The zero makes strlen stop at the end of the data read; an earlier zero byte in the data
    // cuts the tested text there.
    buffer[got] = 0;
    std::string_view head(reinterpret_cast<const char*>(buffer), std::strlen(reinterpret_cast<char*>(buffer)));
    for (std::string_view needed : {"?xml", "!DOCTYPE", "FileUpload", "TimeStamp"})
        if (head.find(needed) == std::string_view::npos) return false;
    return true;
}

}  // namespace

const std::array<GrammarItem, kGrammarItemCount>& ContainerGrammar() { return kGrammar; }

bool IsSignedContainer(ByteStream& stream) {
    std::unique_ptr<std::uint8_t[]> buffer(new (std::nothrow) std::uint8_t[kWorkBufferSize]);
    if (!buffer || !PassesQuickTest(stream, buffer.get())) return false;

    BufferedReader reader(stream, buffer.get());
    ContainerTokenizer tokenizer(reader);
    std::size_t item = 0;
    for (;;) {
        ContainerToken token = tokenizer.next();
        // End comes at the stream's end or on a read failure; reader.failed() below tells the two
        // apart.
        if (token.kind == ContainerToken::Kind::End) break;
        const GrammarItem& current = kGrammar[item];
        // When no successor is "NON TAG", the item stays as it is, so stray text between tags is
        // skipped rather than rejected.
        if (token.kind == ContainerToken::Kind::Text) {
            for (std::size_t i = 0; i < current.successorCount; ++i) {
                if (kGrammar[current.successors[i]].text == kNonTag) {
                    item = current.successors[i];
                    break;
                }
            }
            continue;
        }
        std::size_t i = 0;
        while (i < current.successorCount && !TagMatches(token.tag, kGrammar[current.successors[i]].text)) ++i;
        if (i == current.successorCount) return false;
        item = current.successors[i];
        if (item == kFileItem) {
            // Skip the carried file: go on from the byte before the last "</File>". A stream without
            // one after this point cannot be a container, and its file bytes are not to be tokenized.
            item = kFileBytesItem;
            const std::int64_t here = reader.tell();
            std::optional<std::int64_t> end = FindLastOffset(stream, "</File>", buffer.get());
            if (!end || *end < here) return false;
            reader.reset(*end - 1);
        }
    }
    // A read failure ends tokenizing early, so failed() keeps a cut-short read from passing even
    // when the walk stopped on an item that may end.
    return !reader.failed() && kGrammar[item].mayEnd;
}

}  // namespace pelorin::container
