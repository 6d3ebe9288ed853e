#include "function_tables.h"

#include <cstddef>
#include <string_view>
#include <type_traits>

namespace pelorin::cryptoki {

#define PELORIN_NAME_TEXT(name) #name,
const char *const kModuleFunctionNames[kModuleFunctionCount] = {PELORIN_MODULE_FUNCTIONS(PELORIN_NAME_TEXT)};
const char *const kVelmoFunctionNames[kVelmoFunctionCount] = {PELORIN_VELMO_FUNCTIONS(PELORIN_NAME_TEXT)};
#undef PELORIN_NAME_TEXT

#define PELORIN_COUNT_ONE(name) +1
static_assert(0 PELORIN_MODULE_FUNCTIONS(PELORIN_COUNT_ONE) == kModuleFunctionCount);
static_assert(0 PELORIN_VELMO_FUNCTIONS(PELORIN_COUNT_ONE) == kVelmoFunctionCount);
#undef PELORIN_COUNT_ONE

// Each entry has exactly the signature velmorsa.h declares.
#define PELORIN_SAME_AS_HEADER(name) \
    static_assert(std::is_same_v<decltype(VelmoFunctionTable::name), decltype(&::name)>, #name);
PELORIN_VELMO_FUNCTIONS(PELORIN_SAME_AS_HEADER)
#undef PELORIN_SAME_AS_HEADER

// And each module entry the pointer type of the same name.
#define PELORIN_SAME_AS_HEADER(name) \
    static_assert(std::is_same_v<decltype(ModuleFunctionTable::name), CK_##name>, #name);
PELORIN_MODULE_FUNCTIONS(PELORIN_SAME_AS_HEADER)
#undef PELORIN_SAME_AS_HEADER

// ModuleFunctionName finds a name by the entry's place: each entry stands where its name does.
#define PELORIN_OFFSET_OF(name) offsetof(ModuleFunctionTable, name),
constexpr std::size_t kModuleEntryOffsets[] = {PELORIN_MODULE_FUNCTIONS(PELORIN_OFFSET_OF)};
#undef PELORIN_OFFSET_OF
static_assert([] {
    for (std::size_t i = 0; i < kModuleFunctionCount; ++i)
        if (kModuleEntryOffsets[i] != i * sizeof(void (*)())) return false;
    return true;
}());
static_assert(sizeof(ModuleFunctionTable) == sizeof(void (*)()) * kModuleFunctionCount);

bool IsRequiredModuleFunction(std::size_t index) {
    if (index >= kModuleFunctionCount) return false;
    const std::string_view name = kModuleFunctionNames[index];
    return name != "C_UnlockPIN" && name != "C_ResetToken";
}

}  // namespace pelorin::cryptoki
