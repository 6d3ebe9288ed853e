// The ZN reader on arbitrary bytes, plain or as a container. The streaming reader and the parser of a
// ready list of lines must agree on every input that is not a container.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "container/byte_stream.h"
#include "container/container_grammar.h"
#include "zn/cp1250.h"
#include "zn/zn_parser.h"

using namespace pelorin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    container::MemoryStream stream(input);
    zn::ZNBatch batch;
    zn::ZNReadError error;
    const bool streamed = zn::LoadZNStream(stream, batch, &error);
    if (streamed != (batch.header != nullptr)) std::abort();
    for (const auto& unit : batch.units)
        for (const auto& order : unit->orders()) zn::Cp1250ToUtf8(order->recipientName);

    container::MemoryStream check(input);
    if (container::IsSignedContainer(check)) return 0;
    std::unique_ptr<zn::TTipSloga0> header;
    zn::UnitList units;
    zn::ZNReadError listError;
    const bool listed = zn::ParseZNFile("", zn::SplitZNLines(input), header, units, &listError);
    if (listed != streamed || units.size() != batch.units.size() || listError.conversionError != error.conversionError)
        std::abort();
    return 0;
}
