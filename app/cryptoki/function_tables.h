// The two tables of bound entry points: the PKCS #11 module's 62 C_ functions and VelmoRSA's 33
// exports. The application context holds the program's pair; the binders (module_binding.h) fill them
// once at start-up and everything else reads them on the user-interface thread without locks.
//
// An entry the library does not export stays empty (nullptr). Never call an entry directly: go
// through CallModule() or CallVelmo(), which turn an empty entry into CKR_FUNCTION_NOT_SUPPORTED so
// that a library lacking a function fails like any other failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <utility>

#include <pkcs11/cryptoki.h>
#include <velmorsa/velmorsa.h>

namespace pelorin::cryptoki {

// The binding order, which is also the order of the lines in the load report.
#define PELORIN_MODULE_FUNCTIONS(X)                                                                      \
    X(C_Initialize) X(C_Finalize) X(C_GetInfo) X(C_GetSlotList) X(C_GetSlotInfo) X(C_GetTokenInfo)        \
    X(C_GetMechanismList) X(C_GetMechanismInfo) X(C_InitToken) X(C_InitPIN) X(C_SetPIN) X(C_UnlockPIN)    \
    X(C_ResetToken) X(C_OpenSession) X(C_CloseSession) X(C_CloseAllSessions) X(C_GetSessionInfo)          \
    X(C_GetOperationState) X(C_SetOperationState) X(C_Login) X(C_Logout) X(C_CreateObject)                \
    X(C_CopyObject) X(C_DestroyObject) X(C_GetObjectSize) X(C_GetAttributeValue) X(C_SetAttributeValue)   \
    X(C_FindObjectsInit) X(C_FindObjects) X(C_FindObjectsFinal) X(C_EncryptInit) X(C_Encrypt)             \
    X(C_EncryptUpdate) X(C_EncryptFinal) X(C_DecryptInit) X(C_Decrypt) X(C_DecryptUpdate)                 \
    X(C_DecryptFinal) X(C_GenerateKey) X(C_GenerateKeyPair) X(C_WrapKey) X(C_UnwrapKey) X(C_DeriveKey)    \
    X(C_SeedRandom) X(C_GenerateRandom) X(C_DigestInit) X(C_Digest) X(C_DigestUpdate) X(C_DigestKey)      \
    X(C_DigestFinal) X(C_SignInit) X(C_Sign) X(C_SignUpdate) X(C_SignFinal) X(C_SignRecoverInit)          \
    X(C_SignRecover) X(C_VerifyInit) X(C_Verify) X(C_VerifyUpdate) X(C_VerifyFinal)                       \
    X(C_VerifyRecoverInit) X(C_VerifyRecover)

#define PELORIN_VELMO_FUNCTIONS(X)                                                                       \
    X(DES3Decrypt) X(DES3Encrypt) X(MD5Final) X(MD5Init) X(MD5Update) X(RSAPrivateDecrypt)                \
    X(RSAPrivateEncrypt) X(RSAPublicDecrypt) X(RSAPublicEncrypt) X(R_GenerateBytes) X(R_GeneratePEMKeys)  \
    X(R_GetRandomBytesNeeded) X(R_RandomCreate) X(R_RandomFinal) X(R_RandomInit) X(R_RandomMix)           \
    X(R_RandomUpdate) X(SHAFinal) X(SHAInit) X(SHAUpdate) X(X509CertRequest) X(DERDecodeLength)           \
    X(DEREncodeRSAPublicKey) X(X509ExtractRSAPublicKey) X(X509ExtractSerial) X(X509ExtractIssuer)         \
    X(X509ExtractSubject) X(X509ExtractExtensions) X(X509ExtractFromExtension) X(X509ExtractValidity)     \
    X(X509CheckCert) X(X509ExtractFromPKCS7) X(X509ExtractComponent)

inline constexpr std::size_t kModuleFunctionCount = 62;
inline constexpr std::size_t kVelmoFunctionCount = 33;

// Typed with the pointer types of our PKCS #11 header, so each entry has the standard's signature
// under the platform's ABI (CK_ULONG is unsigned long on Linux).
struct ModuleFunctionTable {
    CK_C_Initialize C_Initialize = nullptr;
    CK_C_Finalize C_Finalize = nullptr;
    CK_C_GetInfo C_GetInfo = nullptr;
    CK_C_GetSlotList C_GetSlotList = nullptr;
    CK_C_GetSlotInfo C_GetSlotInfo = nullptr;
    CK_C_GetTokenInfo C_GetTokenInfo = nullptr;
    CK_C_GetMechanismList C_GetMechanismList = nullptr;
    CK_C_GetMechanismInfo C_GetMechanismInfo = nullptr;
    CK_C_InitToken C_InitToken = nullptr;
    CK_C_InitPIN C_InitPIN = nullptr;
    CK_C_SetPIN C_SetPIN = nullptr;
    // Card-maker extensions outside the standard: bound when present, never required.
    CK_C_UnlockPIN C_UnlockPIN = nullptr;
    CK_C_ResetToken C_ResetToken = nullptr;
    CK_C_OpenSession C_OpenSession = nullptr;
    CK_C_CloseSession C_CloseSession = nullptr;
    CK_C_CloseAllSessions C_CloseAllSessions = nullptr;
    CK_C_GetSessionInfo C_GetSessionInfo = nullptr;
    CK_C_GetOperationState C_GetOperationState = nullptr;
    CK_C_SetOperationState C_SetOperationState = nullptr;
    CK_C_Login C_Login = nullptr;
    CK_C_Logout C_Logout = nullptr;
    CK_C_CreateObject C_CreateObject = nullptr;
    CK_C_CopyObject C_CopyObject = nullptr;
    CK_C_DestroyObject C_DestroyObject = nullptr;
    CK_C_GetObjectSize C_GetObjectSize = nullptr;
    CK_C_GetAttributeValue C_GetAttributeValue = nullptr;
    CK_C_SetAttributeValue C_SetAttributeValue = nullptr;
    CK_C_FindObjectsInit C_FindObjectsInit = nullptr;
    CK_C_FindObjects C_FindObjects = nullptr;
    CK_C_FindObjectsFinal C_FindObjectsFinal = nullptr;
    CK_C_EncryptInit C_EncryptInit = nullptr;
    CK_C_Encrypt C_Encrypt = nullptr;
    CK_C_EncryptUpdate C_EncryptUpdate = nullptr;
    CK_C_EncryptFinal C_EncryptFinal = nullptr;
    CK_C_DecryptInit C_DecryptInit = nullptr;
    CK_C_Decrypt C_Decrypt = nullptr;
    CK_C_DecryptUpdate C_DecryptUpdate = nullptr;
    CK_C_DecryptFinal C_DecryptFinal = nullptr;
    CK_C_GenerateKey C_GenerateKey = nullptr;
    CK_C_GenerateKeyPair C_GenerateKeyPair = nullptr;
    CK_C_WrapKey C_WrapKey = nullptr;
    CK_C_UnwrapKey C_UnwrapKey = nullptr;
    CK_C_DeriveKey C_DeriveKey = nullptr;
    CK_C_SeedRandom C_SeedRandom = nullptr;
    CK_C_GenerateRandom C_GenerateRandom = nullptr;
    CK_C_DigestInit C_DigestInit = nullptr;
    CK_C_Digest C_Digest = nullptr;
    CK_C_DigestUpdate C_DigestUpdate = nullptr;
    CK_C_DigestKey C_DigestKey = nullptr;
    CK_C_DigestFinal C_DigestFinal = nullptr;
    CK_C_SignInit C_SignInit = nullptr;
    CK_C_Sign C_Sign = nullptr;
    CK_C_SignUpdate C_SignUpdate = nullptr;
    CK_C_SignFinal C_SignFinal = nullptr;
    CK_C_SignRecoverInit C_SignRecoverInit = nullptr;
    CK_C_SignRecover C_SignRecover = nullptr;
    CK_C_VerifyInit C_VerifyInit = nullptr;
    CK_C_Verify C_Verify = nullptr;
    CK_C_VerifyUpdate C_VerifyUpdate = nullptr;
    CK_C_VerifyFinal C_VerifyFinal = nullptr;
    CK_C_VerifyRecoverInit C_VerifyRecoverInit = nullptr;
    CK_C_VerifyRecover C_VerifyRecover = nullptr;
};

// The 33 exports in their binding order, with the signatures of velmorsa.h.
struct VelmoFunctionTable {
    int32_t (*DES3Decrypt)(const uint8_t *key, const uint8_t *input, uint32_t length, uint8_t *output) = nullptr;
    int32_t (*DES3Encrypt)(const uint8_t *key, const uint8_t *input, uint32_t length, uint8_t *output) = nullptr;
    uint8_t *(*MD5Final)(MD5Context *context) = nullptr;
    MD5Context *(*MD5Init)(MD5Context *context) = nullptr;
    void (*MD5Update)(MD5Context *context, const uint8_t *data, uint32_t length) = nullptr;
    int32_t (*RSAPrivateDecrypt)(uint8_t *output, uint32_t *outputLen, const uint8_t *input, uint32_t inputLen,
                                 const RSAPrivateKey *privateKey) = nullptr;
    int32_t (*RSAPrivateEncrypt)(uint8_t *output, uint32_t *outputLen, const uint8_t *input, uint32_t inputLen,
                                 const RSAPrivateKey *privateKey) = nullptr;
    int32_t (*RSAPublicDecrypt)(uint8_t *output, uint32_t *outputLen, const uint8_t *input, uint32_t inputLen,
                                const RSAPublicKey *publicKey) = nullptr;
    int32_t (*RSAPublicEncrypt)(uint8_t *output, uint32_t *outputLen, const uint8_t *input, uint32_t inputLen,
                                const RSAPublicKey *publicKey, RandomPool *randomPool) = nullptr;
    int32_t (*R_GenerateBytes)(uint8_t *output, uint32_t length, RandomPool *pool) = nullptr;
    int32_t (*R_GeneratePEMKeys)(RSAPublicKey *publicKey, RSAPrivateKey *privateKey, const RSAKeyRequest *request,
                                 RandomPool *pool) = nullptr;
    int32_t (*R_GetRandomBytesNeeded)(uint32_t *bytesNeeded, RandomPool *pool) = nullptr;
    int32_t (*R_RandomCreate)(RandomPool *pool) = nullptr;
    int32_t (*R_RandomFinal)(RandomPool *pool) = nullptr;
    int32_t (*R_RandomInit)(RandomPool *pool) = nullptr;
    void (*R_RandomMix)(RandomPool *pool) = nullptr;
    int32_t (*R_RandomUpdate)(RandomPool *pool, const uint8_t *seed, uint32_t length) = nullptr;
    uint8_t *(*SHAFinal)(SHAContext *context) = nullptr;
    SHAContext *(*SHAInit)(SHAContext *context) = nullptr;
    void (*SHAUpdate)(SHAContext *context, const uint8_t *data, uint32_t length) = nullptr;
    int32_t (*X509CertRequest)(const CertRequestName *name, const RSAPublicKey *publicKey, SignCallback sign,
                               uint8_t *output, uint32_t *outputLen) = nullptr;
    int32_t (*DERDecodeLength)(const uint8_t *element, uint32_t *length, uint32_t *headerLength) = nullptr;
    int32_t (*DEREncodeRSAPublicKey)(const RSAPublicKey *publicKey, uint8_t *output, uint32_t *outputLen) = nullptr;
    int32_t (*X509ExtractRSAPublicKey)(const uint8_t *certificate, RSAPublicKey *publicKey) = nullptr;
    int32_t (*X509ExtractSerial)(const uint8_t *certificate, uint8_t *buffer, uint32_t *length) = nullptr;
    int32_t (*X509ExtractIssuer)(const uint8_t *certificate, uint8_t *buffer, uint32_t *length) = nullptr;
    int32_t (*X509ExtractSubject)(const uint8_t *certificate, uint8_t *buffer, uint32_t *length) = nullptr;
    int32_t (*X509ExtractExtensions)(const uint8_t *certificate, uint8_t *buffer, uint32_t *length) = nullptr;
    int32_t (*X509ExtractFromExtension)(const uint8_t *extensions, int32_t attribute, uint8_t *buffer,
                                        uint32_t *length) = nullptr;
    int32_t (*X509ExtractValidity)(const uint8_t *certificate, uint8_t *buffer, uint32_t *length) = nullptr;
    int32_t (*X509CheckCert)(const uint8_t *certificate, uint32_t certificateLen,
                             const RSAPublicKey *issuerKey) = nullptr;
    int32_t (*X509ExtractFromPKCS7)(const uint8_t *bundle, uint32_t bundleLen, RSAPublicKey *key, int32_t verifyTop,
                                    int32_t topIndex, int32_t targetIndex, uint8_t *buffer, uint32_t *length,
                                    uint32_t *count) = nullptr;
    int32_t (*X509ExtractComponent)(const uint8_t *name, int32_t attribute, uint8_t *buffer,
                                    uint32_t *length) = nullptr;
};

// Names in binding order; index i names the i-th entry of the table.
extern const char *const kModuleFunctionNames[kModuleFunctionCount];
extern const char *const kVelmoFunctionNames[kVelmoFunctionCount];

// The card makers' C_UnlockPIN and C_ResetToken are bound when present but never required; every other
// module name is.
bool IsRequiredModuleFunction(std::size_t index);

// Calls one module entry, or answers CKR_FUNCTION_NOT_SUPPORTED when the module did not export it:
//   CK_RV rv = CallModule(context.ModuleFunctionTable, &ModuleFunctionTable::C_GetSessionInfo, session, &info);
template <typename Fn, typename... Args>
CK_RV CallModule(const ModuleFunctionTable &table, Fn *ModuleFunctionTable::*entry, Args &&...args) {
    Fn *fn = table.*entry;
    if (fn == nullptr) return CKR_FUNCTION_NOT_SUPPORTED;
    return fn(std::forward<Args>(args)...);
}

// The name of a module entry ("C_Login"), for the card's trace. The table holds nothing but entries
// of one size, in the order of kModuleFunctionNames, so an entry's place names it.
template <typename Fn>
const char *ModuleFunctionName(Fn *ModuleFunctionTable::*entry) {
    static const ModuleFunctionTable probe{};
    const auto offset = reinterpret_cast<const char *>(&(probe.*entry)) - reinterpret_cast<const char *>(&probe);
    return kModuleFunctionNames[static_cast<std::size_t>(offset) / sizeof(void (*)())];
}

// What a VelmoRSA entry that was not bound answers: the module's code for a missing function, so that
// messages name it the same way.
inline constexpr std::int32_t kVelmoFunctionMissing = static_cast<std::int32_t>(CKR_FUNCTION_NOT_SUPPORTED);

// Calls one of VelmoRSA's status-returning entries, or answers kVelmoFunctionMissing when it is empty:
//   std::int32_t code = CallVelmo(context.VelmoFunctionTable, &VelmoFunctionTable::X509CheckCert, ...);
template <typename Fn, typename... Args>
std::int32_t CallVelmo(const VelmoFunctionTable &table, Fn *VelmoFunctionTable::*entry, Args &&...args) {
    static_assert(std::is_same_v<std::invoke_result_t<Fn *, Args...>, std::int32_t>,
                  "only VelmoRSA's status-returning functions go through CallVelmo");
    Fn *fn = table.*entry;
    if (fn == nullptr) return kVelmoFunctionMissing;
    return fn(std::forward<Args>(args)...);
}

}  // namespace pelorin::cryptoki
