// A logged-in session on a labelled token, through the program's own binding of the PKCS #11
// module and libvelmorsa.so, for the benchmarks that sign or decrypt on a card.
#pragma once

#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "cryptoki/app_context.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "cryptoki/token_objects.h"

namespace benchtoken {

// The size of the file, or -1 when there is none.
inline long long FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// The environment variable's value, or fallback when it is unset or empty.
inline std::string Env(const char* name, const char* fallback) {
    const char* value = std::getenv(name);
    return value && *value ? value : fallback;
}

// Binds libvelmorsa.so and the module into the context, initialises it, finds the token by label and
// logs in with the PIN. Empty on success (session set, and the context's card session holds it),
// otherwise the reason. The context finalises and unloads the module when it goes.
inline std::string OpenLoggedInSession(pelorin::AppContext& context, const std::string& module,
                                       const std::string& label, std::string pin, CK_SESSION_HANDLE& session) {
    namespace pc = pelorin::cryptoki;
    using MF = pc::ModuleFunctionTable;
    const pc::ModuleFunctionTable& table = context.ModuleFunctionTable;
    if (!pc::BindVelmoFunctions(context)) return "libvelmorsa.so could not be bound";
    if (!pc::BindModuleFunctions(context, module, true, false)) return "module not bound: " + module;
    if (!pc::InitializeCryptoki(context)) return "C_Initialize failed";
    CK_SLOT_ID slots[16];
    CK_ULONG count = 16;
    if (pc::CallModule(table, &MF::C_GetSlotList, CK_BBOOL(CK_TRUE), slots, &count) != CKR_OK) return "no slots";
    for (CK_ULONG i = 0; i < count; ++i) {
        CK_TOKEN_INFO info{};
        if (pc::CallModule(table, &MF::C_GetTokenInfo, slots[i], &info) != CKR_OK) continue;
        std::string text(reinterpret_cast<const char*>(info.label), sizeof info.label);
        text.erase(text.find_last_not_of(' ') + 1);
        if (text != label) continue;
        if (pc::CallModule(table, &MF::C_OpenSession, slots[i], CK_FLAGS(CKF_RW_SESSION | CKF_SERIAL_SESSION),
                           nullptr, CK_NOTIFY(nullptr), &session) != CKR_OK)
            return "C_OpenSession failed";
        if (pc::CallModule(table, &MF::C_Login, session, CK_USER_TYPE(CKU_USER),
                           reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), CK_ULONG(pin.size())) != CKR_OK)
            return "C_Login failed";
        context.card.useSession(slots[i], session);
        return {};
    }
    return "no token labelled " + label;
}

}  // namespace benchtoken
