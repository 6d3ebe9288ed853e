// Reading a ZN payment batch, from a plain file or from the CDATA section of a signed-file container.
//
// Lines end at CR, LF or CR LF; a line end after the last record makes no empty last line. Every line
// is one 250-byte record whose last byte is its type: line 1 the "0" header (format mark "701"), line 2
// a "9" unit record, then "9" records opening further units and "1" orders of the current unit. Each
// unit's count field must equal its number of orders and its total the sum of their amounts.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "container/byte_stream.h"
#include "platform/message_service.h"
#include "zn/zn_records.h"
#include "zn/zn_texts.h"

namespace pelorin::zn {

// Why a reading that did not give a valid batch ended, when it was not simply an invalid batch.
struct ZNReadError {
    // A unit's count field did not read as an integer: the reading was abandoned. message holds the
    // text to report, "'<field>' is not a valid integer value".
    bool conversionError = false;
    std::string message;
    std::string field;  // the count field, trimmed, in UTF-8
};

// A parsed batch; its owner releases the header and the units with it.
struct ZNBatch {
    std::unique_ptr<TTipSloga0> header;
    UnitList units;
};

// Parses the given lines, or, when none are given, the file at path. True for a valid batch. header
// (empty on entry) receives the "0" record and keeps it only when the batch is valid; units receives
// every unit made, in file order, and keeps them on failure too.
bool ParseZNFile(const std::string& path, std::optional<std::vector<std::string>> lines,
                 std::unique_ptr<TTipSloga0>& header, UnitList& units, ZNReadError* error = nullptr);

// The reading half of the batch viewer's open: a missing file, or a path that names no regular file (a
// folder, say), shows "Ne postoji datoteka '<path>'"; a
// signed-file container is read from its CDATA section (without the writer's line ends around it),
// any other file as it is. batch is emptied first.
bool LoadZNFile(platform::MessageService& messages, const std::string& path, ZNBatch& batch,
                ZNReadError* error = nullptr);

// LoadZNFile on an open stream, without the existence check.
bool LoadZNStream(container::ByteStream& stream, ZNBatch& batch, ZNReadError* error = nullptr);

// Splits text into lines as the reader does.
std::vector<std::string> SplitZNLines(std::string_view text);

}  // namespace pelorin::zn
