/*
 * Opens a PKCS #11 module with dlopen and reaches its functions either through the list
 * C_GetFunctionList returns or by looking each standard name up with dlsym. It also gives the
 * fixture paths, a SoftHSM2 token built by a shell script, and a slot lookup by token label.
 */
#include "pkcs11_module.h"

#include <dlfcn.h>

#include <vector>

#include "test_support.h"

namespace testsupport {

Pkcs11Module::Pkcs11Module(const std::string& path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) {
        // dlerror hands back the pending message once and clears it; on this path functions_ stays
        // null.
        const char* why = dlerror();
        error_ = why != nullptr ? why : "dlopen failed";
        return;
    }
    if (auto getList = fn<CK_C_GetFunctionList>("C_GetFunctionList"))
        if (getList(&functions_) != CKR_OK) functions_ = nullptr;
}

Pkcs11Module::~Pkcs11Module() {
    if (handle_ != nullptr) dlclose(handle_);
}

void* Pkcs11Module::symbol(const char* name) const { return handle_ != nullptr ? dlsym(handle_, name) : nullptr; }

CK_FUNCTION_LIST Pkcs11Module::boundByName() const {
    CK_FUNCTION_LIST list{};
    list.version = {2, 10};
// Each expansion binds one member under its own name, e.g. list.C_Login =
// fn<CK_C_Login>("C_Login").
#define BIND_BY_NAME(name, params) list.name = fn<CK_##name>(#name);
    PKCS11_STANDARD_FUNCTIONS(BIND_BY_NAME)
#undef BIND_BY_NAME
    return list;
}

std::filesystem::path testPkiDir() { return PELORIN_TEST_PKI_DIR; }
std::filesystem::path softHsmTokenDir() { return PELORIN_SOFTHSM_TOKEN_DIR; }
std::filesystem::path fixtureScript(const std::string& name) { return std::filesystem::path(PELORIN_FIXTURE_SCRIPTS) / name; }
std::filesystem::path testTokenModule() { return PELORIN_TEST_TOKEN_MODULE; }
const char* softHsmModule() { return "/usr/lib/softhsm/libsofthsm2.so"; }

std::filesystem::path makeSoftHsmToken(const std::filesystem::path& dir, const std::string& label,
                                       const std::string& userPin, const std::string& identity) {
    // Label, PIN and identity reach the script as variable assignments before it, each
    // shellQuote'd so a label with blanks stays one word.
    const std::string command = "TOKEN_LABEL=" + shellQuote(label) + " USER_PIN=" + shellQuote(userPin) +
                                " IDENTITY=" + shellQuote(identity) + " " +
                                shellQuote(fixtureScript("softhsm_token.sh").string()) + " " +
                                shellQuote(dir.string()) + " " + shellQuote(testPkiDir().string()) + " >/dev/null";
    if (runCommand(command).exitCode != 0) return {};
    return dir / "softhsm2.conf";
}

std::string fieldText(const CK_UTF8CHAR* field, size_t width) {
    std::string text(reinterpret_cast<const char*>(field), width);
    // An all-blank field gives npos, and npos + 1 wraps to 0, so the result is empty.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

bool findSlotByLabel(CK_FUNCTION_LIST_PTR f, const std::string& label, CK_SLOT_ID& slot) {
    CK_ULONG count = 0;
    // The first call, with a null list, only asks how many slots hold a token; the second fills
    // the vector and sets count to the number written.
    if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return false;
    std::vector<CK_SLOT_ID> slots(count);
    if (count == 0 || f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return false;
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info;
        if (f->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
        if (fieldText(info.label, sizeof info.label) == label) {
            slot = slots[i];
            return true;
        }
    }
    return false;
}

}  // namespace testsupport
