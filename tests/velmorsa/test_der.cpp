// DERDecodeLength: the length forms DER allows (up to four length bytes) and the ones it refuses.
#include <gtest/gtest.h>

#include "test_support.h"
#include "velmorsa/velmorsa.h"

namespace {

using testsupport::fromHex;

struct LengthCase {
    const char* name;
    const char* hex;
    int32_t rc;
    uint32_t length;
    uint32_t header;
};

class DerLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(DerLength, DecodesHeader) {
    const LengthCase& c = GetParam();
    // Exactly the header bytes: a read past them shows up under AddressSanitizer.
    testsupport::Bytes element = fromHex(c.hex);
    uint32_t length = 0xDEADBEEF, header = 0xDEADBEEF;
    EXPECT_EQ(DERDecodeLength(element.data(), &length, &header), c.rc);
    if (c.rc == 0) {
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(header, c.header);
    } else {
        EXPECT_EQ(length, 0xDEADBEEFu) << "nothing is reported on failure";
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, DerLength,
                         ::testing::Values(LengthCase{"ShortZero", "04 00", 0, 0, 2},
                                           LengthCase{"ShortMax", "30 7F", 0, 127, 2},
                                           LengthCase{"LongOneByteWhereShortWouldDo", "30 81 05", 0, 5, 3},
                                           LengthCase{"LongOneByte", "30 81 80", 0, 128, 3},
                                           LengthCase{"LongTwoBytes", "30 82 01 0A", 0, 266, 4},
                                           LengthCase{"LongThreeBytes", "30 83 01 00 00", 0, 65536, 5},
                                           LengthCase{"LongFourBytes", "30 84 FF FF FF FF", 0, 0xFFFFFFFFu, 6},
                                           LengthCase{"Indefinite", "30 80", ERR_DER_LENGTH, 0, 0},
                                           LengthCase{"FiveLengthBytes", "30 85", ERR_DER_LENGTH, 0, 0},
                                           LengthCase{"Reserved", "30 FF", ERR_DER_LENGTH, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DerLengthArguments, NullPointers) {
    const uint8_t element[] = {0x30, 0x00};
    uint32_t length = 0, header = 0;
    EXPECT_EQ(DERDecodeLength(nullptr, &length, &header), ERR_NULL_INPUT);
    EXPECT_EQ(DERDecodeLength(element, nullptr, &header), ERR_NULL_OUTPUT);
    EXPECT_EQ(DERDecodeLength(element, &length, nullptr), ERR_NULL_OUTPUT);
}

}  // namespace
