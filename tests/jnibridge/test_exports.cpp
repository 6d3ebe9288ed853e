// The dynamic symbol table of libzentarikon.so: the 55 native methods and nothing else.
#include "test_support.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace {

// The Java methods of hr.velmo.cryptoki.CryptokiJNIImpl; each "_" is "_1" in the exported name.
const char* const kMethods[] = {
    "jni_GetLibVersion", "jni_EnableZentarikon", "jni_InitLog", "jni_LoadPKCS", "jni_AllocMem", "jni_SetMem",
    "jni_GetMem", "jni_FreeMem", "jni_Lock", "jni_Unlock",
    "jni_C_Initialize", "jni_C_Finalize", "jni_C_GetInfo", "jni_C_GetSlotList", "jni_C_GetSlotInfo",
    "jni_C_GetTokenInfo", "jni_C_GetMechanismList", "jni_C_GetMechanismInfo", "jni_C_InitToken", "jni_C_InitPIN",
    "jni_C_SetPIN", "jni_C_OpenSession", "jni_C_CloseSession", "jni_C_CloseAllSessions", "jni_C_GetSessionInfo",
    "jni_C_Login", "jni_C_Logout", "jni_C_CreateObject", "jni_C_CopyObject", "jni_C_DestroyObject",
    "jni_C_GetObjectSize", "jni_C_GetAttributeValue", "jni_C_SetAttributeValue", "jni_C_FindObjectsInit",
    "jni_C_FindObjects", "jni_C_FindObjectsFinal", "jni_C_DecryptInit", "jni_C_Decrypt", "jni_C_DecryptUpdate",
    "jni_C_DecryptFinal", "jni_C_DigestInit", "jni_C_Digest", "jni_C_DigestUpdate", "jni_C_DigestFinal",
    "jni_C_SignInit", "jni_C_Sign", "jni_C_SignUpdate", "jni_C_SignFinal", "jni_C_VerifyInit", "jni_C_Verify",
    "jni_C_GenerateKey", "jni_C_GenerateKeyPair", "jni_C_UnwrapKey", "jni_C_ResetToken", "jni_C_UnlockPIN",
};

// Builds the exported symbol name of a Java native method: the class prefix plus the method name,
// with each underscore written as "_1". For example, "jni_C_Sign" becomes
// "Java_hr_velmo_cryptoki_CryptokiJNIImpl_jni_1C_1Sign", the name checked a few lines below.
std::string JniName(const std::string& method) {
    std::string out = "Java_hr_velmo_cryptoki_CryptokiJNIImpl_";
    for (char c : method) out += c == '_' ? std::string("_1") : std::string(1, c);
    return out;
}

// The expected and exported names are compared as whole sets, so a missing native method and an
// extra exported symbol both fail the test. The test is skipped where nm cannot be found.
TEST(Exports, AreExactlyTheFiftyFiveNativeMethods) {
    if (!testsupport::haveTool("nm")) GTEST_SKIP() << "nm is not installed";
    std::set<std::string> expected;
    for (const char* m : kMethods) expected.insert(JniName(m));
    // A duplicate in kMethods would collapse in the set and show up here as a count below 55,
    // rather than as a puzzling mismatch later.
    ASSERT_EQ(55u, expected.size());
    EXPECT_EQ(1u, expected.count("Java_hr_velmo_cryptoki_CryptokiJNIImpl_jni_1C_1Sign"));

    // -D reads the dynamic symbol table and --defined-only drops imported symbols. The POSIX
    // format puts the symbol name first on each line, followed by a space.
    const std::string table = testsupport::runOrFail(
        "nm -D --defined-only --format=posix " + testsupport::shellQuote(ZENTARIKON_LIBRARY_PATH));
    std::set<std::string> exported;
    std::istringstream lines(table);
    for (std::string line; std::getline(lines, line);) {
        // Keeps the text before the first space, which is the symbol name. If a line has no space,
        // find returns npos and substr keeps the whole line. Blank lines are skipped.
        if (!line.empty()) exported.insert(line.substr(0, line.find(' ')));
    }
    EXPECT_EQ(expected, exported);
    // JNI_OnLoad is already ruled out by the set comparison; it is checked on its own so that a
    // failure names it.
    EXPECT_EQ(0u, exported.count("JNI_OnLoad"));
}

}  // namespace
