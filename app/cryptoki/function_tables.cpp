#include "function_tables.h"

namespace pelorin::cryptoki {

#define PELORIN_NAME_TEXT(name) #name,
const char *const kModuleFunctionNames[kModuleFunctionCount] = {PELORIN_MODULE_FUNCTIONS(PELORIN_NAME_TEXT)};
const char *const kVelmoFunctionNames[kVelmoFunctionCount] = {PELORIN_VELMO_FUNCTIONS(PELORIN_NAME_TEXT)};
#undef PELORIN_NAME_TEXT

#define PELORIN_COUNT_ONE(name) +1
static_assert(0 PELORIN_MODULE_FUNCTIONS(PELORIN_COUNT_ONE) == kModuleFunctionCount);
static_assert(0 PELORIN_VELMO_FUNCTIONS(PELORIN_COUNT_ONE) == kVelmoFunctionCount);
#undef PELORIN_COUNT_ONE

ModuleFunctionTable &ModuleFunctions() {
    static ModuleFunctionTable table;
    return table;
}

VelmoFunctionTable &VelmoFunctions() {
    static VelmoFunctionTable table;
    return table;
}

bool IsRequiredModuleFunction(std::size_t index) {
    // Indices 11 and 12: C_UnlockPIN and C_ResetToken.
    return index < kModuleFunctionCount && index != 11 && index != 12;
}

}  // namespace pelorin::cryptoki
