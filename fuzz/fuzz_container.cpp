// The structure check, the signed-part digest and extraction on arbitrary bytes. Extraction and the
// backward and forward searches are compared with a few lines of plain string searching, also with the
// input pushed across the 65536-byte block boundary.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <velmorsa/velmorsa.h>

#include "container/byte_stream.h"
#include "container/container_digest.h"
#include "container/container_extract.h"
#include "container/container_grammar.h"

using namespace pelorin::container;

namespace {

// The carried file as plain string searches find it, or npos as begin when there is none.
std::pair<std::size_t, std::size_t> ReferenceContent(const std::string& d) {
    constexpr auto npos = std::string::npos;
    std::size_t stamp = d.find("<TimeStamp>");
    std::size_t from = stamp == npos ? 1 : stamp;
    std::size_t fileEnd = d.rfind("</File>");
    std::size_t limit = fileEnd == npos ? d.size() : fileEnd + 7;
    std::size_t open = from < d.size() ? d.find("<![CDATA[", from) : npos;
    std::size_t close = limit >= 3 ? d.rfind("]]>", limit - 3) : npos;
    if (open == npos || close == npos || close < open + 9 || close - 2 < open + 11) return {npos, 0};
    return {open + 11, close - 2};
}

void CheckStructure(const std::string& data, std::uint8_t* buffer) {
    MemoryStream stream(data);
    IsSignedContainer(stream);
    Sha1Functions sha1{&SHAInit, &SHAUpdate, &SHAFinal};
    MemoryStream again(data);
    DigestSignedPart(again, sha1, buffer);
}

void CheckSearches(const std::string& data, std::uint8_t* buffer) {
    MemoryStream source(data);
    MemorySink sink;
    int result = ExtractContainerContent(sink, source, buffer);
    auto [begin, end] = ReferenceContent(data);
    if ((result == kExtracted) != (begin != std::string::npos)) std::abort();
    if (result == kExtracted && std::string(sink.bytes().begin(), sink.bytes().end()) != data.substr(begin, end - begin))
        std::abort();

    MemoryStream search(data);
    for (const char* needle : {"</File>", "]]>"}) {
        std::size_t expected = data.rfind(needle);
        std::optional<std::int64_t> found = FindLastOffset(search, needle, buffer);
        if (found.has_value() != (expected != std::string::npos)) std::abort();
        if (found && static_cast<std::size_t>(*found) != expected) std::abort();
        std::size_t first = data.find(needle);
        std::optional<std::int64_t> foundFirst = FindFirstOffset(search, needle, 0, buffer);
        if (foundFirst.has_value() != (first != std::string::npos)) std::abort();
        if (foundFirst && static_cast<std::size_t>(*foundFirst) != first) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[kWorkBufferSize]);
    const std::string input(reinterpret_cast<const char*>(data), size);
    CheckStructure(input, buffer.get());
    CheckSearches(input, buffer.get());
    // The same bytes straddling the first block boundary and the last backward window's start; for
    // one input in eight, as scanning a whole block is slow under the sanitizers.
    if (size % 8 == 1) CheckSearches(std::string(kBlockSize - size / 2, ' ') + input, buffer.get());
    return 0;
}
