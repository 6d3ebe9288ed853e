// Our PKCS #11 declarations: the return-code list, the function signatures and the function list
// checked against a real third-party module (SoftHSM2), which was built from another author's
// declarations of the same standard.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include <pkcs11/cryptoki.h>

#include "test_support.h"

extern "C" int cryptoki_header_compiles_as_c(void);

namespace {

struct NamedCode {
    CK_RV code;
    const char* name;
};

#define NAMED_CODE(n) NamedCode{n, #n},
const std::vector<NamedCode> kV210Codes = {PKCS11_V210_RETURN_CODES(NAMED_CODE)};
#undef NAMED_CODE

TEST(CryptokiHeader, CompilesAsCWithTheSameLayout) {
    EXPECT_EQ(cryptoki_header_compiles_as_c(), static_cast<int>(sizeof(CK_TOKEN_INFO)));
    static_assert(sizeof(CK_ULONG) == sizeof(unsigned long));
    static_assert(sizeof(CK_BBOOL) == 1);
    static_assert(std::is_unsigned_v<CK_ULONG>);
}

TEST(CryptokiHeader, ReturnCodeListHoldsThe83CodesOfV210InAscendingOrder) {
    ASSERT_EQ(kV210Codes.size(), 83u);
    EXPECT_STREQ(kV210Codes.front().name, "CKR_OK");
    EXPECT_STREQ(kV210Codes.back().name, "CKR_MUTEX_NOT_LOCKED");
    EXPECT_EQ(kV210Codes.back().code, 0x1A1u);
    for (size_t i = 1; i < kV210Codes.size(); ++i)
        EXPECT_LT(kV210Codes[i - 1].code, kV210Codes[i].code) << kV210Codes[i].name;
}

TEST(CryptokiHeader, CodesWithdrawnOrAddedOutside210AreNotInTheList) {
    // 0x52 and 0xB2 were withdrawn by 2.10; 0x130 only came with 2.11.
    for (CK_RV absent : {CK_RV{0x52}, CK_RV{0xB2}, CK_RV{0x130}, CKR_VENDOR_DEFINED}) {
        for (const auto& c : kV210Codes) EXPECT_NE(c.code, absent) << c.name;
    }
    EXPECT_EQ(CKR_FUNCTION_PARALLEL, 0x52u);
    EXPECT_EQ(CKR_SESSION_EXCLUSIVE_EXISTS, 0xB2u);
}

class SoftHsmModule : public ::testing::Test {
protected:
    void SetUp() override {
        handle_ = dlopen(kSoftHsm, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) GTEST_SKIP() << "SoftHSM2 is not installed: " << kSoftHsm;
    }
    void TearDown() override {
        if (handle_ != nullptr) dlclose(handle_);
    }
    static constexpr const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";
    void* handle_ = nullptr;
};

// Every member of CK_FUNCTION_LIST must sit where the module put the function of that name: a
// member out of order or of the wrong width would point at another function.
TEST_F(SoftHsmModule, FunctionListMembersMatchTheExportedNames) {
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
    ASSERT_NE(getList, nullptr);
    CK_FUNCTION_LIST_PTR list = nullptr;
    ASSERT_EQ(getList(&list), CKR_OK);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->version.major, 2);

    int compared = 0;
#define COMPARE_MEMBER(name, params)                                                      \
    if (void* exported = dlsym(handle_, #name)) {                                           \
        EXPECT_EQ(reinterpret_cast<void*>(list->name), exported) << #name;                 \
        ++compared;                                                                        \
    }
    PKCS11_STANDARD_FUNCTIONS(COMPARE_MEMBER)
#undef COMPARE_MEMBER
    EXPECT_EQ(compared, 68);
}

TEST_F(SoftHsmModule, InfoStructureReadsBackBlankPaddedTexts) {
    auto getList = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
    ASSERT_NE(getList, nullptr);
    CK_FUNCTION_LIST_PTR f = nullptr;
    ASSERT_EQ(getList(&f), CKR_OK);
    testsupport::TempDir dir;
    // A configuration of its own, so that no token of the machine is touched.
    testsupport::writeFile(dir / "softhsm2.conf", "directories.tokendir = " + (dir.path() / "").string() +
                                                      "\nobjectstore.backend = file\nlog.level = ERROR\n");
    setenv("SOFTHSM2_CONF", (dir / "softhsm2.conf").c_str(), 1);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_INFO info;
    std::memset(&info, 0xEE, sizeof info);
    ASSERT_EQ(f->C_GetInfo(&info), CKR_OK);
    EXPECT_EQ(info.cryptokiVersion.major, 2);
    EXPECT_EQ(info.flags, 0u);  // a misplaced field would show the 0xEE filler or text bytes here
    const std::string manufacturer(reinterpret_cast<const char*>(info.manufacturerID), 32);
    EXPECT_EQ(manufacturer.find_first_not_of(" "), 0u);
    EXPECT_EQ(manufacturer.back(), ' ');
    EXPECT_NE(info.libraryVersion.major, 0xEE);
    EXPECT_EQ(f->C_Finalize(nullptr), CKR_OK);
    unsetenv("SOFTHSM2_CONF");
}

}  // namespace
