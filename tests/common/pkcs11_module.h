// For tests that talk to a PKCS #11 module: opening one with dlopen, where the fixtures lie, and a
// fresh SoftHSM2 token of one's own.
#pragma once

#include <filesystem>
#include <string>

#include <pkcs11/cryptoki.h>

namespace testsupport {

// A module opened with dlopen(RTLD_NOW | RTLD_LOCAL); its function list comes from C_GetFunctionList.
// Closing it does not reset the module's state: dlclose may keep it loaded.
class Pkcs11Module {
public:
    explicit Pkcs11Module(const std::string& path);
    ~Pkcs11Module();
    Pkcs11Module(const Pkcs11Module&) = delete;
    Pkcs11Module& operator=(const Pkcs11Module&) = delete;

    bool loaded() const { return handle_ != nullptr; }
    const std::string& error() const { return error_; }  // why it did not load
    CK_FUNCTION_LIST_PTR functions() const { return functions_; }  // null without C_GetFunctionList
    void* symbol(const char* name) const;  // null when not exported

    // A function list filled by looking every standard name up with dlsym, as the program binds a
    // module; a name the module does not export stays null.
    CK_FUNCTION_LIST boundByName() const;

    // An exported function by name, as the pointer type of our declarations: fn<CK_C_Login>("C_Login").
    template <typename Function>
    Function fn(const char* name) const {
        return reinterpret_cast<Function>(symbol(name));
    }

private:
    void* handle_ = nullptr;
    CK_FUNCTION_LIST_PTR functions_ = nullptr;
    std::string error_;
};

// Where the CTest fixtures write (FIXTURES_REQUIRED test_pki / softhsm_token) and what they run.
std::filesystem::path testPkiDir();          // make_test_pki.sh's output
std::filesystem::path softHsmTokenDir();     // softhsm_token.sh's output; softhsm2.conf inside
std::filesystem::path fixtureScript(const std::string& name);  // tests/fixtures/<name>
std::filesystem::path testTokenModule();     // our test token module, libpelorin_testtoken.so
const char* softHsmModule();                 // /usr/lib/softhsm/libsofthsm2.so

// Makes a fresh SoftHSM2 token holding the given identity of the test PKI in dir and returns the
// path for SOFTHSM2_CONF, or "" when it could not (missing tools or PKI: the caller skips).
std::filesystem::path makeSoftHsmToken(const std::filesystem::path& dir, const std::string& label = "Pelorin Test Card",
                                       const std::string& userPin = "1234", const std::string& identity = "user");

// The text of a blank-padded PKCS #11 field without its trailing blanks.
std::string fieldText(const CK_UTF8CHAR* field, size_t width);

// The slot whose token carries this label; false when there is none.
bool findSlotByLabel(CK_FUNCTION_LIST_PTR f, const std::string& label, CK_SLOT_ID& slot);

}  // namespace testsupport
