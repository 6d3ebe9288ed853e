// Calling the copy functions the way a caller does: ask for the size, then copy into exactly that.
#pragma once

#include <gtest/gtest.h>

#include "test_support.h"
#include "velmorsa/velmorsa.h"

namespace x509test {

using testsupport::Bytes;

using CertCopy = int32_t (*)(const uint8_t*, uint8_t*, uint32_t*);

// The status and, when it is 0, the bytes copied.
struct Copied {
    int32_t rc;
    Bytes bytes;
};

inline Copied copyOut(CertCopy f, const Bytes& certificate) {
    // Seeded with all ones, so a query that returns 0 without setting the size does not pass as a
    // small plausible one.
    uint32_t size = 0xFFFFFFFF;
    int32_t rc = f(certificate.data(), nullptr, &size);
    if (rc != 0) return {rc, {}};
    Bytes out(size);
    // Starts at 0, so the copy call must report its own length for the comparison to hold.
    uint32_t again = 0;
    rc = f(certificate.data(), out.data(), &again);
    EXPECT_EQ(again, size) << "size query and copy disagree";
    return {rc, out};
}

template <typename F>
Copied copyOutWith(F f) {
    uint32_t size = 0xFFFFFFFF;
    int32_t rc = f(static_cast<uint8_t*>(nullptr), &size);
    if (rc != 0) return {rc, {}};
    Bytes out(size);
    uint32_t again = 0;
    rc = f(out.data(), &again);
    EXPECT_EQ(again, size) << "size query and copy disagree";
    return {rc, out};
}

inline std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

}  // namespace x509test
