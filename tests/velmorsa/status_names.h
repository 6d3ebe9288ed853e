// The library's status codes by the names velmorsa.h gives them, for vector files that state an
// expected `result = ERR_DER_LENGTH`.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "test_vectors.h"
#include "velmorsa/velmorsa.h"

namespace velmotest {

// The code of a status name; throws testsupport::VectorError for a name velmorsa.h does not have.
inline int32_t statusByName(const std::string& name) {
#define VELMO_STATUS(code) {#code, code}
    static const std::pair<const char*, int32_t> kStatuses[] = {
        VELMO_STATUS(VELMO_OK),          VELMO_STATUS(ERR_DES_LENGTH),         VELMO_STATUS(ERR_DES_NULL),
        VELMO_STATUS(ERR_NULL_INPUT),    VELMO_STATUS(ERR_NULL_OUTPUT),        VELMO_STATUS(ERR_NULL_KEY),
        VELMO_STATUS(ERR_NO_COUNTRY),    VELMO_STATUS(ERR_NO_ORGANIZATION),    VELMO_STATUS(ERR_NO_COMMON_NAME),
        VELMO_STATUS(ERR_DER_STRUCTURE), VELMO_STATUS(ERR_DER_LENGTH),         VELMO_STATUS(ERR_ALGORITHM),
        VELMO_STATUS(ERR_DIGEST_INFO_LENGTH), VELMO_STATUS(ERR_SIGNATURE_MISMATCH), VELMO_STATUS(ERR_CHAIN_RANGE),
        VELMO_STATUS(ERR_INVALID_DATA),  VELMO_STATUS(ERR_BAD_LENGTH),         VELMO_STATUS(ERR_KEY_SIZE),
        VELMO_STATUS(ERR_SEED_NEEDED),   VELMO_STATUS(ERR_PRIVATE_CHECK),
    };
#undef VELMO_STATUS
    for (const auto& [text, code] : kStatuses)
        if (name == text) return code;
    throw testsupport::VectorError("no status is named " + name);
}

// The status a record's key names, with the record's place in the message when the name is unknown.
inline int32_t statusOf(const testsupport::VectorRecord& record, const std::string& key) {
    const std::string& name = record.text(key);
    try {
        return statusByName(name);
    } catch (const testsupport::VectorError& e) {
        throw testsupport::VectorError(record.origin() + ":" + std::to_string(record.line()) + ": `" + key +
                                       "`: " + e.what());
    }
}

}  // namespace velmotest
