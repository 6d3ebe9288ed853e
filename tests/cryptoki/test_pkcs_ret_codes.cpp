/*
 * Checks that PKCSRetCodes gives a return code's name, and an empty string for codes in gaps or
 * past the table, including the largest 64-bit value. A second test walks every code below
 * kPKCSRetCodeCount and counts the names found.
 */
#include <gtest/gtest.h>

#include "cryptoki/pkcs_ret_codes.h"

using pelorin::cryptoki::PKCSRetCodes;

namespace {

struct CodeCase {
    std::uint64_t code;
    const char* name;
};

class PKCSRetCodesTest : public testing::TestWithParam<CodeCase> {};

TEST_P(PKCSRetCodesTest, NameOfCode) { EXPECT_EQ(PKCSRetCodes(GetParam().code), GetParam().name); }

// Values from PKCS #11 v2.10, section 11.1; gaps and codes beyond the table have no name.
INSTANTIATE_TEST_SUITE_P(Table, PKCSRetCodesTest,
                         testing::Values(CodeCase{0x000, "CKR_OK"}, CodeCase{0x003, "CKR_SLOT_ID_INVALID"},
                                         CodeCase{0x004, ""}, CodeCase{0x054, "CKR_FUNCTION_NOT_SUPPORTED"},
                                         CodeCase{0x0A0, "CKR_PIN_INCORRECT"}, CodeCase{0x0E0, "CKR_TOKEN_NOT_PRESENT"},
                                         CodeCase{0x101, "CKR_USER_NOT_LOGGED_IN"},
                                         CodeCase{0x111, ""}, CodeCase{0x130, ""},
                                         CodeCase{0x150, "CKR_BUFFER_TOO_SMALL"},
                                         CodeCase{0x191, "CKR_CRYPTOKI_ALREADY_INITIALIZED"},
                                         CodeCase{0x1A1, "CKR_MUTEX_NOT_LOCKED"}, CodeCase{0x1A2, ""},
                                         CodeCase{0x200, ""}, CodeCase{0x80000000, "CKR_VENDOR_DEFINED"},
                                         CodeCase{0x80000001, ""}, CodeCase{0xFFFFFFFFFFFFFFFFull, ""}));

TEST(PKCSRetCodesCount, EightyThreeNamesInTheTable) {
    int named = 0;
    // Covers only codes below kPKCSRetCodeCount; vendor-defined values are checked in the cases
    // above.
    for (std::uint64_t code = 0; code < pelorin::cryptoki::kPKCSRetCodeCount; ++code) {
        const std::string name = PKCSRetCodes(code);
        if (!name.empty()) {
            ++named;
            // rfind with start 0 is a prefix test, so every name must begin with "CKR_".
            EXPECT_EQ(name.rfind("CKR_", 0), 0u) << code;
        }
    }
    EXPECT_EQ(named, 83);
}

}  // namespace
