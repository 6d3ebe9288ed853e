/*
 * Splits a container into tag and text tokens for the grammar walk, reading through a
 * BufferedReader that holds one kBlockSize window of the stream. A '<' starts a candidate that is
 * read up to '>', with quoted text dropped. The candidate becomes a Tag only when it is complete
 * and PassesTagSyntax accepts it; otherwise its bytes count as text. Text runs until a '>' or
 * until a valid tag begins, and in that case the reader is moved back so the next call returns the
 * tag. TagWords breaks an accepted tag into the words the grammar compares.
 */
#include "container/container_tokenizer.h"

#include <array>
#include <initializer_list>

namespace pelorin::container {

namespace {

bool AllowedBesideKeyword(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == ' ' || c == '\t' || c == '\r' ||
           c == '\n' || c == '/';
}

// Finds each needle after the previous one; true when all are found in that order.
bool InOrder(std::string_view text, std::size_t from, std::initializer_list<std::string_view> needles) {
    for (std::string_view needle : needles) {
        std::size_t at = text.find(needle, from);
        if (at == std::string_view::npos) return false;
        from = at + needle.size();
    }
    return true;
}

}  // namespace

bool PassesTagSyntax(std::string_view tag) {
    if (tag.size() < 2 || tag.front() != '<' || tag.back() != '>') return false;
    // Quotes are already stripped by readCandidate, so <?xml version="1.0" ?> arrives here as
    // <?xml version= ?>.
    if (std::size_t xml = tag.find("?xml"); xml != std::string_view::npos)
        return InOrder(tag, xml + 4, {"version", "=", "?"}) && tag.find('<', 1) == std::string_view::npos;
    if (std::size_t bang = tag.find('!'); bang != std::string_view::npos)
        return InOrder(tag, bang + 1, {"DOCTYPE", "FileUpload", "SYSTEM"});
    static constexpr std::array<std::string_view, 6> keywords{"FileUpload", "TimeStamp", "File",
                                                              "Signer",     "Certificate", "Sign"};
    // The first keyword found decides the outcome. Every byte between the brackets outside it must
    // be allowed, so "</File>" passes and "<File2>" fails on '2'.
    for (std::string_view keyword : keywords) {
        std::size_t at = tag.find(keyword);
        if (at == std::string_view::npos) continue;
        for (std::size_t i = 1; i + 1 < tag.size(); ++i) {
            if (i >= at && i < at + keyword.size()) continue;
            if (!AllowedBesideKeyword(static_cast<unsigned char>(tag[i]))) return false;
        }
        return true;
    }
    return false;
}

// The first word runs from after '<' to the first blank, or to '>' when there is none. Each later
// word is the text before an '='. A last piece with no '=' is cut at a quote, blank or '>'.
// Example: "<?xml version= ?>" gives "?xml" and "version"; the trailing " ?>" cuts to empty and
// stops the loop.
std::vector<std::string_view> TagWords(std::string_view tag) {
    std::vector<std::string_view> words;
    std::string_view body = tag.substr(tag.empty() ? 0 : 1);
    std::size_t blank = body.find(' ');
    if (blank == std::string_view::npos) {
        words.push_back(body.substr(0, body.find('>')));
        return words;
    }
    words.push_back(body.substr(0, blank));
    std::string_view rest = body.substr(blank + 1);
    for (;;) {
        std::size_t equals = rest.find('=');
        std::string_view piece = rest.substr(0, equals);
        if (equals == std::string_view::npos) piece = piece.substr(0, piece.find_first_of("\" >"));
        if (piece.empty()) break;
        words.push_back(piece);
        if (equals == std::string_view::npos) break;
        rest = rest.substr(equals + 1);
    }
    return words;
}

int BufferedReader::get() {
    // Returns the next byte of the window, refilling from start_ + length_ when the window runs
    // out. -1 means end or failure, and failed_ keeps a failure permanent.
    if (index_ < length_) return buffer_[index_++];
    if (failed_) return -1;
    start_ += static_cast<std::int64_t>(length_);
    length_ = index_ = 0;
    std::size_t got = 0;
    // Each refill seeks first, because the grammar walk also calls FindLastOffset on this same
    // stream, which can move its position.
    if (!stream_.seek(start_) || !stream_.read(buffer_, kBlockSize, got)) {
        failed_ = true;
        return -1;
    }
    length_ = got;
    // Zero bytes read means end, not failure.
    if (length_ == 0) return -1;
    return buffer_[index_++];
}

void BufferedReader::seek(std::int64_t offset) {
    // An offset inside the window, or exactly at its end, only moves the index. Any other offset
    // empties the window, so the next get() reads from there.
    if (offset >= start_ && offset <= start_ + static_cast<std::int64_t>(length_)) {
        index_ = static_cast<std::size_t>(offset - start_);
        return;
    }
    reset(offset);
}

void BufferedReader::reset(std::int64_t offset) {
    start_ = offset;
    length_ = index_ = 0;
}

// consumed counts the '<' and every byte read, quoted bytes included, so a candidate longer than
// kBlockSize bytes is given up as incomplete. Quote marks and what they enclose are left out of
// the text.
ContainerTokenizer::Candidate ContainerTokenizer::readCandidate() {
    Candidate candidate;
    candidate.text.push_back('<');
    std::size_t consumed = 1;
    bool quoted = false;
    for (;;) {
        int c = reader_.get();
        if (c < 0) return candidate;
        if (++consumed > kBlockSize) return candidate;
        if (quoted) {
            if (c == '"') quoted = false;
            continue;
        }
        if (c == '"') {
            quoted = true;
            continue;
        }
        candidate.text.push_back(static_cast<char>(c));
        if (c == '>') {
            candidate.complete = true;
            return candidate;
        }
    }
}

ContainerToken ContainerTokenizer::next() {
    int c;
    // Line ends before a token are skipped.
    do {
        c = reader_.get();
    } while (c == '\r' || c == '\n');
    ContainerToken token;
    if (c < 0) return token;

    token.kind = ContainerToken::Kind::Text;
    if (c == '<') {
        Candidate candidate = readCandidate();
        if (candidate.complete && PassesTagSyntax(candidate.text)) {
            token.kind = ContainerToken::Kind::Tag;
            token.tag = std::move(candidate.text);
        }
        return token;
    }
    // A stray '>' forms an empty text token by itself.
    if (c == '>') return token;
    for (;;) {
        c = reader_.get();
        if (c < 0 || c == '>') return token;
        if (c == '<') {
            // tell() is already past the '<' just read, so tagStart points at it. Seeking back
            // there lets the next call read the tag again from its '<'.
            std::int64_t tagStart = reader_.tell() - 1;
            Candidate candidate = readCandidate();
            if (candidate.complete && PassesTagSyntax(candidate.text)) {
                reader_.seek(tagStart);
                return token;
            }
            // A failed candidate is part of the text, its ">" included.
        }
    }
}

}  // namespace pelorin::container
