/* The declarations must compile as C too (the bridge and modules may be C), and give the layouts
 * that the x86_64 System V ABI fixes for the standard's structures: 8-byte CK_ULONG and pointers,
 * natural alignment, tail padding to the largest member's alignment. The figures are worked out by
 * hand from the field lists, not taken from the compiler. */
#include <stddef.h>

#define PKCS11_DECLARE_PROTOTYPES
#include <pkcs11/cryptoki.h>

_Static_assert(sizeof(CK_ULONG) == 8, "CK_ULONG is unsigned long");
_Static_assert(sizeof(CK_BBOOL) == 1, "CK_BBOOL is 8 bits");
_Static_assert(sizeof(CK_VERSION) == 2, "CK_VERSION");

/* 2 + 32 = 34, flags aligned to 40, +8 = 48, +32 = 80, +2 = 82, padded to 88 */
_Static_assert(sizeof(CK_INFO) == 88, "CK_INFO");
_Static_assert(offsetof(CK_INFO, manufacturerID) == 2, "CK_INFO.manufacturerID");
_Static_assert(offsetof(CK_INFO, flags) == 40, "CK_INFO.flags");
_Static_assert(offsetof(CK_INFO, libraryDescription) == 48, "CK_INFO.libraryDescription");
_Static_assert(offsetof(CK_INFO, libraryVersion) == 80, "CK_INFO.libraryVersion");

/* 64 + 32 = 96 (aligned), flags 96..104, versions 104 and 106, padded to 112 */
_Static_assert(sizeof(CK_SLOT_INFO) == 112, "CK_SLOT_INFO");
_Static_assert(offsetof(CK_SLOT_INFO, manufacturerID) == 64, "CK_SLOT_INFO.manufacturerID");
_Static_assert(offsetof(CK_SLOT_INFO, flags) == 96, "CK_SLOT_INFO.flags");
_Static_assert(offsetof(CK_SLOT_INFO, hardwareVersion) == 104, "CK_SLOT_INFO.hardwareVersion");
_Static_assert(offsetof(CK_SLOT_INFO, firmwareVersion) == 106, "CK_SLOT_INFO.firmwareVersion");

/* texts 32+32+16+16 = 96, eleven CK_ULONG 96..184, versions 184 and 186, utcTime 188..204, padded to 208 */
_Static_assert(sizeof(CK_TOKEN_INFO) == 208, "CK_TOKEN_INFO");
_Static_assert(offsetof(CK_TOKEN_INFO, manufacturerID) == 32, "CK_TOKEN_INFO.manufacturerID");
_Static_assert(offsetof(CK_TOKEN_INFO, model) == 64, "CK_TOKEN_INFO.model");
_Static_assert(offsetof(CK_TOKEN_INFO, serialNumber) == 80, "CK_TOKEN_INFO.serialNumber");
_Static_assert(offsetof(CK_TOKEN_INFO, flags) == 96, "CK_TOKEN_INFO.flags");
_Static_assert(offsetof(CK_TOKEN_INFO, ulMaxSessionCount) == 104, "CK_TOKEN_INFO.ulMaxSessionCount");
_Static_assert(offsetof(CK_TOKEN_INFO, ulMaxPinLen) == 136, "CK_TOKEN_INFO.ulMaxPinLen");
_Static_assert(offsetof(CK_TOKEN_INFO, ulMinPinLen) == 144, "CK_TOKEN_INFO.ulMinPinLen");
_Static_assert(offsetof(CK_TOKEN_INFO, ulFreePrivateMemory) == 176, "CK_TOKEN_INFO.ulFreePrivateMemory");
_Static_assert(offsetof(CK_TOKEN_INFO, hardwareVersion) == 184, "CK_TOKEN_INFO.hardwareVersion");
_Static_assert(offsetof(CK_TOKEN_INFO, firmwareVersion) == 186, "CK_TOKEN_INFO.firmwareVersion");
_Static_assert(offsetof(CK_TOKEN_INFO, utcTime) == 188, "CK_TOKEN_INFO.utcTime");

_Static_assert(sizeof(CK_SESSION_INFO) == 32, "CK_SESSION_INFO");
_Static_assert(offsetof(CK_SESSION_INFO, state) == 8, "CK_SESSION_INFO.state");
_Static_assert(offsetof(CK_SESSION_INFO, flags) == 16, "CK_SESSION_INFO.flags");
_Static_assert(offsetof(CK_SESSION_INFO, ulDeviceError) == 24, "CK_SESSION_INFO.ulDeviceError");

_Static_assert(sizeof(CK_ATTRIBUTE) == 24, "CK_ATTRIBUTE");
_Static_assert(offsetof(CK_ATTRIBUTE, pValue) == 8, "CK_ATTRIBUTE.pValue");
_Static_assert(offsetof(CK_ATTRIBUTE, ulValueLen) == 16, "CK_ATTRIBUTE.ulValueLen");

_Static_assert(sizeof(CK_DATE) == 8, "CK_DATE");

_Static_assert(sizeof(CK_MECHANISM) == 24, "CK_MECHANISM");
_Static_assert(offsetof(CK_MECHANISM, pParameter) == 8, "CK_MECHANISM.pParameter");
_Static_assert(offsetof(CK_MECHANISM, ulParameterLen) == 16, "CK_MECHANISM.ulParameterLen");

_Static_assert(sizeof(CK_MECHANISM_INFO) == 24, "CK_MECHANISM_INFO");
_Static_assert(offsetof(CK_MECHANISM_INFO, flags) == 16, "CK_MECHANISM_INFO.flags");

_Static_assert(sizeof(CK_C_INITIALIZE_ARGS) == 48, "CK_C_INITIALIZE_ARGS");
_Static_assert(offsetof(CK_C_INITIALIZE_ARGS, flags) == 32, "CK_C_INITIALIZE_ARGS.flags");
_Static_assert(offsetof(CK_C_INITIALIZE_ARGS, pReserved) == 40, "CK_C_INITIALIZE_ARGS.pReserved");

/* version padded to 8, then 68 pointers in the standard's order */
_Static_assert(sizeof(CK_FUNCTION_LIST) == 8 + 68 * 8, "CK_FUNCTION_LIST");
_Static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 8, "first function");
_Static_assert(offsetof(CK_FUNCTION_LIST, C_GetFunctionList) == 8 + 3 * 8, "C_GetFunctionList is 4th");
_Static_assert(offsetof(CK_FUNCTION_LIST, C_Login) == 8 + 18 * 8, "C_Login is 19th");
_Static_assert(offsetof(CK_FUNCTION_LIST, C_Sign) == 8 + 43 * 8, "C_Sign is 44th");
_Static_assert(offsetof(CK_FUNCTION_LIST, C_GenerateKey) == 8 + 58 * 8, "C_GenerateKey is 59th");
_Static_assert(offsetof(CK_FUNCTION_LIST, C_WaitForSlotEvent) == 8 + 67 * 8, "C_WaitForSlotEvent is last");

/* Exported so that the C++ test sees this unit was compiled and linked. */
int cryptoki_header_compiles_as_c(void) { return (int)sizeof(CK_TOKEN_INFO); }
