// p11-kit brings its own PKCS #11 declarations: this file includes none of ours, and hands out only
// names and file names.
#define P11_KIT_FUTURE_UNSTABLE_API 1
#include <p11-kit/p11-kit.h>

#include "cryptoki/registered_modules.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace pelorin::cryptoki {
namespace {

// A text that p11-kit allocated, freed with free().
std::string Taken(char* text) {
    std::unique_ptr<char, decltype(&std::free)> owned(text, &std::free);
    return text != nullptr ? std::string(text) : std::string();
}

bool IsYes(const std::string& value) { return value == "yes" || value == "true"; }

}  // namespace

std::vector<RegisteredModule> RegisteredModules(const char* programName) {
    std::vector<RegisteredModule> result;
    // A module that does not load is only left out; p11-kit would say so on standard error.
    p11_kit_be_quiet();
    p11_kit_set_progname(programName);
    // Unmanaged: nothing of p11-kit's stays between the program and a module it later loads itself.
    CK_FUNCTION_LIST** modules = p11_kit_modules_load(nullptr, P11_KIT_MODULE_UNMANAGED);
    if (modules == nullptr) return result;
    for (CK_FUNCTION_LIST** module = modules; *module != nullptr; ++module) {
        if (IsYes(Taken(p11_kit_config_option(*module, "trust-policy")))) continue;
        RegisteredModule entry{Taken(p11_kit_module_get_name(*module)), Taken(p11_kit_module_get_filename(*module))};
        // The entry syntax separates fields with "," and entries with ";".
        if (entry.file.empty() || entry.file.find_first_of(",;") != std::string::npos) continue;
        std::replace_if(entry.name.begin(), entry.name.end(), [](char c) { return c == ',' || c == ';'; }, ' ');
        if (entry.name.find_first_not_of(' ') == std::string::npos) entry.name = entry.file;
        const bool seen = std::any_of(result.begin(), result.end(),
                                      [&](const RegisteredModule& other) { return other.file == entry.file; });
        if (!seen) result.push_back(std::move(entry));
    }
    p11_kit_modules_release(modules);
    p11_kit_set_progname(nullptr);
    return result;
}

std::string RegisteredModuleEntries(const std::vector<RegisteredModule>& modules) {
    std::string text;
    for (const RegisteredModule& module : modules) {
        if (!text.empty()) text += ';';
        text += "dll=" + module.file + ",type=sc,typeDesc=" + module.name + ",vendor=";
    }
    return text;
}

}  // namespace pelorin::cryptoki
