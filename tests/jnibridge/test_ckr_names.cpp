// The return-code names of the log: exactly the listed codes of the PKCS #11 standard.
#include "bridge_log.h"
#include "ckr_names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace zentarikon;

namespace {

// Each listed code must give exactly that name.
TEST(CkrName, NamesListedCodesWithTheStandardsValues) {
    // Values as printed in PKCS #11 v2.01 / v2.11, section "Return values".
    const struct {
        unsigned long code;
        const char* name;
    } expected[] = {
        {0x001, "CKR_CANCEL"}, {0x002, "CKR_HOST_MEMORY"}, {0x003, "CKR_SLOT_ID_INVALID"},
        {0x005, "CKR_GENERAL_ERROR"}, {0x006, "CKR_FUNCTION_FAILED"}, {0x010, "CKR_ATTRIBUTE_READ_ONLY"},
        {0x013, "CKR_ATTRIBUTE_VALUE_INVALID"}, {0x021, "CKR_DATA_LEN_RANGE"}, {0x032, "CKR_DEVICE_REMOVED"},
        {0x041, "CKR_ENCRYPTED_DATA_LEN_RANGE"}, {0x052, "CKR_FUNCTION_PARALLEL"},
        {0x054, "CKR_FUNCTION_NOT_SUPPORTED"}, {0x063, "CKR_KEY_TYPE_INCONSISTENT"},
        {0x071, "CKR_MECHANISM_PARAM_INVALID"}, {0x082, "CKR_OBJECT_HANDLE_INVALID"},
        {0x091, "CKR_OPERATION_NOT_INITIALIZED"}, {0x0A0, "CKR_PIN_INCORRECT"}, {0x0A2, "CKR_PIN_LEN_RANGE"},
        {0x0B2, "CKR_SESSION_EXCLUSIVE_EXISTS"}, {0x0B5, "CKR_SESSION_READ_ONLY"}, {0x0C1, "CKR_SIGNATURE_LEN_RANGE"},
        {0x0D1, "CKR_TEMPLATE_INCONSISTENT"}, {0x0E1, "CKR_TOKEN_NOT_RECOGNIZED"},
        {0x0F2, "CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT"}, {0x100, "CKR_USER_ALREADY_LOGGED_IN"},
        {0x103, "CKR_USER_TYPE_INVALID"}, {0x112, "CKR_WRAPPED_KEY_LEN_RANGE"},
        {0x115, "CKR_WRAPPING_KEY_TYPE_INCONSISTENT"}, {0x80000000UL, "CKR_VENDOR_DEFINED"},
    };
    for (const auto& e : expected) {
        const char* name = CkrName(e.code);
        // ASSERT stops the test on a null name before EXPECT_STREQ compares it.
        ASSERT_NE(nullptr, name) << std::hex << e.code;
        EXPECT_STREQ(e.name, name);
    }
}

// 0 must give no name even though the table's last entry holds code 0 and "CKR_OK". That closing
// entry is never returned as a match. 0x180000000 must not be cut to 32 bits, where it would
// become CKR_VENDOR_DEFINED.
TEST(CkrName, LeavesUnlistedCodesWithoutName) {
    // CKR_OK closes the table; the others are standard codes the log has never named.
    for (unsigned long code : {0x0UL, 0x7UL, 0x8UL, 0xA4UL, 0xB6UL, 0x150UL, 0x190UL, 0x191UL, 0x80000001UL,
                               0xFFFFFFFFUL, 0x180000000UL}) {
        EXPECT_EQ(nullptr, CkrName(code)) << std::hex << code;
    }
}

// Only the 57 entries before the closing CKR_OK are checked. Each must have a nonzero code and a
// "CKR_" prefix. The set sizes of 57 show that codes and names are all distinct.
TEST(CkrName, TableHas58EntriesClosedByCkrOkWithDistinctCodesAndNames) {
    ASSERT_EQ(58u, kCkrNameTableSize);
    EXPECT_EQ(0u, kCkrNameTable[57].code);
    EXPECT_STREQ("CKR_OK", kCkrNameTable[57].name);
    std::set<unsigned long> codes;
    std::set<std::string> names;
    for (std::size_t i = 0; i + 1 < kCkrNameTableSize; ++i) {
        EXPECT_NE(0u, kCkrNameTable[i].code) << "entry " << i;
        codes.insert(kCkrNameTable[i].code);
        names.insert(kCkrNameTable[i].name);
        // rfind at position 0 tests only for a prefix.
        EXPECT_EQ(0u, std::string(kCkrNameTable[i].name).rfind("CKR_", 0));
    }
    EXPECT_EQ(57u, codes.size());
    EXPECT_EQ(57u, names.size());
}

}  // namespace
