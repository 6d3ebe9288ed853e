// The byte-level tokenizer of the container's structure check.
//
// Tokens are tags and texts. CR and LF between tokens are skipped. A "<" starts a tag candidate that
// ends at the next ">"; a stretch between double quotes (quotes included) is left out of the
// candidate's text, so a ">" inside quotes does not end it and the XML declaration is seen without its
// version number. A candidate that passes PassesTagSyntax is a tag; one that fails, runs past
// kBlockSize bytes or meets the end of the stream is a text. Any other byte starts a text, which runs
// up to the next "<" that begins a passing candidate (left for the next token), up to and including a
// ">" met outside any candidate, or to the end. The texts' bytes are never kept: the grammar only
// needs to know that a text was there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "container/byte_stream.h"

namespace pelorin::container {

// The tag syntax check, on a candidate's text from "<" to ">" (quoted stretches already removed).
bool PassesTagSyntax(std::string_view tag);

// The words a tag is matched by: the text after "<" up to the first blank (or ">"), then the pieces of
// the rest split at "=", the last piece cut at its first double quote, blank or ">", up to the first
// empty piece. "<?xml version= ?>" gives "?xml" and "version"; "</Signer>" gives "/Signer".
std::vector<std::string_view> TagWords(std::string_view tag);

// Reads a stream through a caller's buffer of kWorkBufferSize bytes, one byte at a time.
class BufferedReader {
public:
    BufferedReader(ByteStream& stream, std::uint8_t* buffer) : stream_(stream), buffer_(buffer) {}
    // The next byte, or -1 at the end of the stream or after a read error.
    int get();
    std::int64_t tell() const { return start_ + static_cast<std::int64_t>(index_); }
    // Moves to an offset; a position inside the bytes at hand needs no read.
    void seek(std::int64_t offset);
    // Forgets the bytes at hand (someone else used the buffer) and moves to an offset.
    void reset(std::int64_t offset);
    bool failed() const { return failed_; }

private:
    ByteStream& stream_;
    std::uint8_t* buffer_;
    std::int64_t start_ = 0;
    std::size_t length_ = 0;
    std::size_t index_ = 0;
    bool failed_ = false;
};

struct ContainerToken {
    enum class Kind { Tag, Text, End } kind = Kind::End;
    std::string tag;  // for a tag: its text from "<" to ">", quoted stretches removed
};

class ContainerTokenizer {
public:
    explicit ContainerTokenizer(BufferedReader& reader) : reader_(reader) {}
    ContainerToken next();

private:
    struct Candidate {
        bool complete = false;  // ended at a ">" within the size limit
        std::string text;
    };
    // Reads a candidate whose "<" has just been consumed.
    Candidate readCandidate();

    BufferedReader& reader_;
};

}  // namespace pelorin::container
