// The 45 forwarding methods of hr.velmo.cryptoki.CryptokiJNIImpl.
//
// Each one turns its Java arrays into native pointers (JavaArgs), calls its jdirect_ operation, which
// logs the method's tag and calls the forwarding operation, then copies the results back and returns
// the module's code as a Java int. Structure images in byte[] are handed to the module as they are,
// once their length is known to cover the structures the call promises and the pointers inside them
// are known to lie in blocks the bridge lent.
#include "forwarding.h"
#include "java_args.h"

#include <jni.h>

namespace zentarikon {
namespace {

// The inner operations: the tag, then the forwarding operation with the arguments unchanged.
#define ZENTARIKON_JDIRECT(name, tag)                       \
    template <typename... Args>                             \
    CK_RV jdirect_##name(Args... args) noexcept {           \
        LogLine(tag);                                       \
        return ck::name(args...);                           \
    }
// Each line defines jdirect_<name> in the unnamed namespace, so only this file's JNI methods can
// call it. The variadic template takes the already converted arguments by value and passes them to
// ck::name unchanged. The types built at each call site (Widen results, Image<T> pointers, the
// typed null notify callback) are therefore the types ck::name is called with. The tag is logged
// before the module runs, so it appears even when the call fails.
ZENTARIKON_JDIRECT(C_Initialize, "jdirect_C_Initialize")
ZENTARIKON_JDIRECT(C_Finalize, "jdirect_C_Finalize")
ZENTARIKON_JDIRECT(C_GetInfo, "jdirect_C_GetInfo")
ZENTARIKON_JDIRECT(C_GetSlotList, "jdirect_C_GetSlotList 2")
ZENTARIKON_JDIRECT(C_GetSlotInfo, "jdirect_C_GetSlotInfo")
ZENTARIKON_JDIRECT(C_GetTokenInfo, "jdirect_C_GetTokenInfo")
ZENTARIKON_JDIRECT(C_GetMechanismList, "jdirect_C_GetMechanismList")
ZENTARIKON_JDIRECT(C_GetMechanismInfo, "jdirect_C_GetMechanismInfo")
ZENTARIKON_JDIRECT(C_InitToken, "jdirect_C_InitToken")
ZENTARIKON_JDIRECT(C_InitPIN, "jdirect_C_InitPIN")
ZENTARIKON_JDIRECT(C_SetPIN, "jdirect_C_SetPIN")
ZENTARIKON_JDIRECT(C_OpenSession, "jdirect_C_OpenSession")
ZENTARIKON_JDIRECT(C_CloseSession, "jdirect_C_CloseSession")
ZENTARIKON_JDIRECT(C_CloseAllSessions, "jdirect_C_CloseAllSessions")
ZENTARIKON_JDIRECT(C_GetSessionInfo, "jdirect_C_GetSessionInfo")
ZENTARIKON_JDIRECT(C_Login, "jdirect_C_Login")
ZENTARIKON_JDIRECT(C_Logout, "jdirect_C_Logout")
ZENTARIKON_JDIRECT(C_CreateObject, "jdirect_C_CreateObject")
ZENTARIKON_JDIRECT(C_CopyObject, "jdirect_C_CopyObject")
ZENTARIKON_JDIRECT(C_DestroyObject, "jdirect_C_DestroyObject")
ZENTARIKON_JDIRECT(C_GetObjectSize, "jdirect_C_GetObjectSize")
ZENTARIKON_JDIRECT(C_GetAttributeValue, "jdirect_C_GetAttributeValue")
ZENTARIKON_JDIRECT(C_SetAttributeValue, "jdirect_C_SetAttributeValue")
ZENTARIKON_JDIRECT(C_FindObjectsInit, "jdirect_C_FindObjectsInit")
ZENTARIKON_JDIRECT(C_FindObjects, "jdirect_C_FindObjects")
ZENTARIKON_JDIRECT(C_FindObjectsFinal, "jdirect_C_FindObjectsFinal")
ZENTARIKON_JDIRECT(C_DecryptInit, "jdirect_C_DecryptInit")
ZENTARIKON_JDIRECT(C_Decrypt, "jdirect_C_Decrypt")
ZENTARIKON_JDIRECT(C_DecryptUpdate, "jdirect_C_DecryptUpdate")
ZENTARIKON_JDIRECT(C_DecryptFinal, "jdirect_C_DecryptFinal")
ZENTARIKON_JDIRECT(C_DigestInit, "jdirect_C_DigestInit")
ZENTARIKON_JDIRECT(C_Digest, "jdirect_C_Digest")
ZENTARIKON_JDIRECT(C_DigestUpdate, "jdirect_C_DigestUpdate")
ZENTARIKON_JDIRECT(C_DigestFinal, "jdirect_C_DigestFinal")
ZENTARIKON_JDIRECT(C_SignInit, "jdirect_C_SignInit")
ZENTARIKON_JDIRECT(C_Sign, "jdirect_C_Sign")
ZENTARIKON_JDIRECT(C_SignUpdate, "jdirect_C_SignUpdate")
ZENTARIKON_JDIRECT(C_SignFinal, "jdirect_C_SignFinal")
ZENTARIKON_JDIRECT(C_VerifyInit, "jdirect_C_VerifyInit")
ZENTARIKON_JDIRECT(C_Verify, "jdirect_C_Verify")
ZENTARIKON_JDIRECT(C_GenerateKey, "jdirect_C_GenerateKey")
ZENTARIKON_JDIRECT(C_GenerateKeyPair, "jdirect_C_GenerateKeyPair")
ZENTARIKON_JDIRECT(C_UnwrapKey, "jdirect_C_UnwrapKey")
ZENTARIKON_JDIRECT(C_ResetToken, "jdirect_C_ResetToken")
ZENTARIKON_JDIRECT(C_UnlockPIN, "jdirect_C_UnlockPIN")
#undef ZENTARIKON_JDIRECT

// A structure image (CK_TOKEN_INFO, CK_MECHANISM, an attribute array, ...) seen as that structure.
template <typename T>
T* Image(CK_BYTE_PTR bytes) noexcept {
    // No copy is made: the module reads and writes the Java array's elements through this pointer.
    // Whatever it writes reaches Java when ReleaseAll releases the array with mode 0. A null array
    // gives a null bytes pointer, and so a null T*.
    return reinterpret_cast<T*>(bytes);
}

// When the virtual machine cannot hand out an array's elements the module is not called.
constexpr jint kNoArrayElements = static_cast<jint>(CKR_HOST_MEMORY);

// Nor when an array is shorter than what the call lets the module touch, or an image points where
// the module must not go.
constexpr jint kArrayTooShort = static_cast<jint>(CKR_ARGUMENTS_BAD);

// C_InitToken's label has no length argument: it is always 32 blank-padded bytes.
constexpr CK_ULONG kTokenLabelBytes = 32;

}  // namespace
}  // namespace zentarikon

using namespace zentarikon;

// The function name follows JNI's mangling, in which "_1" stands for an underscore in the Java
// name. So JNI_FORWARD(Sign) declares Java_hr_velmo_cryptoki_CryptokiJNIImpl_jni_1C_1Sign, which
// binds to the Java method jni_C_Sign. extern "C" keeps the symbol unmangled so the virtual
// machine can find it by that name.
#define JNI_FORWARD(fn) extern "C" JNIEXPORT jint JNICALL Java_hr_velmo_cryptoki_CryptokiJNIImpl_jni_1C_1##fn

// Every method follows one shape: obtain the arrays, state what the call may touch of each (Need),
// then of the memory the images point to (NeedLent..., NeedNoCallbacks), then `CALL`, the jdirect_
// call with the converted arguments.
#define ZENTARIKON_CALL(call)                       \
    if (!a.Ok()) return kNoArrayElements;           \
    if (a.Refused()) return kArrayTooShort;         \
    const CK_RV rv = call;                          \
    a.ReleaseAll();                                 \
    return Narrow(rv)

// NeedNoCallbacks reads the locking functions and pReserved out of the image, so the image's
// length is stated first. A null pInitArgs fits and reaches the module as a null pointer.
JNI_FORWARD(Initialize)(JNIEnv* env, jobject, jbyteArray pInitArgs) {
    // JavaArgs lives on the stack for the whole method. On an early return from ZENTARIKON_CALL
    // its destructor releases the arrays with JNI_ABORT. The pins on lent blocks are dropped only
    // when it goes, after the module has returned.
    JavaArgs a(env, Bound::C_Initialize);
    CK_BYTE_PTR initArgs = a.Bytes(pInitArgs);
    a.NeedImage<CK_C_INITIALIZE_ARGS>(pInitArgs, "pInitArgs");
    a.NeedNoCallbacks(initArgs, "pInitArgs");
    // C_Initialize takes a void pointer, so the image is passed without being seen as a structure.
    // If Bytes failed, Ok is false and the method answers CKR_HOST_MEMORY before this call is
    // evaluated.
    ZENTARIKON_CALL(jdirect_C_Initialize(static_cast<CK_VOID_PTR>(initArgs)));
}

// pReserved is never read by the module (the standard has it null), so no length applies to it.
JNI_FORWARD(Finalize)(JNIEnv* env, jobject, jbyteArray pReserved) {
    JavaArgs a(env, Bound::C_Finalize);
    CK_BYTE_PTR reserved = a.Bytes(pReserved);
    // With a null pReserved the module gets a null pointer; a non-null one is passed as the
    // address of its elements.
    ZENTARIKON_CALL(jdirect_C_Finalize(static_cast<CK_VOID_PTR>(reserved)));
}

JNI_FORWARD(GetInfo)(JNIEnv* env, jobject, jbyteArray pInfo) {
    JavaArgs a(env, Bound::C_GetInfo);
    CK_BYTE_PTR info = a.Bytes(pInfo);
    // The module fills a whole CK_INFO into the byte[], so the array must hold at least
    // sizeof(CK_INFO) bytes.
    a.NeedImage<CK_INFO>(pInfo, "pInfo");
    ZENTARIKON_CALL(jdirect_C_GetInfo(Image<CK_INFO>(info)));
}

// A length query passes a null pSlotList with pulCount {0}. The module writes the slot count into
// the temporary CK_ULONG, and ReleaseAll narrows it back into pulCount[0]. jboolean and CK_BBOOL
// are both one byte, so tokenPresent passes by a plain cast.
JNI_FORWARD(GetSlotList)(JNIEnv* env, jobject, jboolean tokenPresent, jintArray pSlotList, jintArray pulCount) {
    JavaArgs a(env, Bound::C_GetSlotList);
    CK_ULONG_PTR slotList = a.Ulongs(pSlotList);
    CK_ULONG_PTR count = a.Ulongs(pulCount);
    a.Need(pulCount, 1, "pulCount");
    // Example: pulCount {4} widens to 4, so pSlotList needs at least 4 ints. With an int[3] the
    // call is answered CKR_ARGUMENTS_BAD and the module never runs.
    a.Need(pSlotList, Promised(count), "pSlotList");
    ZENTARIKON_CALL(jdirect_C_GetSlotList(static_cast<CK_BBOOL>(tokenPresent), slotList, count));
}

JNI_FORWARD(GetSlotInfo)(JNIEnv* env, jobject, jint slotID, jbyteArray pInfo) {
    JavaArgs a(env, Bound::C_GetSlotInfo);
    CK_BYTE_PTR info = a.Bytes(pInfo);
    // The slot ID is zero-extended, so a Java -1 reaches the module as 4294967295, not as a
    // sign-extended value.
    a.NeedImage<CK_SLOT_INFO>(pInfo, "pInfo");
    ZENTARIKON_CALL(jdirect_C_GetSlotInfo(Widen(slotID), Image<CK_SLOT_INFO>(info)));
}

JNI_FORWARD(GetTokenInfo)(JNIEnv* env, jobject, jint slotID, jbyteArray pInfo) {
    JavaArgs a(env, Bound::C_GetTokenInfo);
    CK_BYTE_PTR info = a.Bytes(pInfo);
    // CK_TOKEN_INFO is written whole into the byte[]. An array even one byte shorter than
    // sizeof(CK_TOKEN_INFO) is refused.
    a.NeedImage<CK_TOKEN_INFO>(pInfo, "pInfo");
    ZENTARIKON_CALL(jdirect_C_GetTokenInfo(Widen(slotID), Image<CK_TOKEN_INFO>(info)));
}

JNI_FORWARD(GetMechanismList)(JNIEnv* env, jobject, jint slotID, jbyteArray pMechanismList, jintArray pulCount) {
    JavaArgs a(env, Bound::C_GetMechanismList);
    CK_BYTE_PTR list = a.Bytes(pMechanismList);
    CK_ULONG_PTR count = a.Ulongs(pulCount);
    a.Need(pulCount, 1, "pulCount");
    // Example: pulCount {4} promises four CK_MECHANISM_TYPE entries. With the 64-bit CK_ULONG used
    // here that is 32 bytes of pMechanismList, so a 24-byte array is refused. A null list fits,
    // which is how the count alone is asked for.
    a.NeedImages<CK_MECHANISM_TYPE>(pMechanismList, Promised(count), "pMechanismList");
    ZENTARIKON_CALL(jdirect_C_GetMechanismList(Widen(slotID), Image<CK_MECHANISM_TYPE>(list), count));
}

JNI_FORWARD(GetMechanismInfo)(JNIEnv* env, jobject, jint slotID, jint type, jbyteArray pInfo) {
    JavaArgs a(env, Bound::C_GetMechanismInfo);
    CK_BYTE_PTR info = a.Bytes(pInfo);
    // The mechanism type is widened like the slot ID; only the info image needs room,
    // sizeof(CK_MECHANISM_INFO) bytes.
    a.NeedImage<CK_MECHANISM_INFO>(pInfo, "pInfo");
    ZENTARIKON_CALL(jdirect_C_GetMechanismInfo(Widen(slotID), Widen(type), Image<CK_MECHANISM_INFO>(info)));
}

JNI_FORWARD(InitToken)(JNIEnv* env, jobject, jint slotID, jbyteArray pPin, jint ulPinLen, jbyteArray pLabel) {
    JavaArgs a(env, Bound::C_InitToken);
    CK_BYTE_PTR pin = a.Bytes(pPin);
    CK_BYTE_PTR label = a.Bytes(pLabel);
    // Example: ulPinLen 6 with a 4-byte pPin is refused. ulPinLen -1 widens to 4294967295 bytes,
    // which no Java array holds, so it is refused as well.
    a.Need(pPin, Widen(ulPinLen), "pPin");
    // The module takes 32 label bytes whatever the array's length, so a shorter label array is
    // refused even though no argument states its size.
    a.Need(pLabel, kTokenLabelBytes, "pLabel");
    ZENTARIKON_CALL(jdirect_C_InitToken(Widen(slotID), pin, Widen(ulPinLen), label));
}

JNI_FORWARD(InitPIN)(JNIEnv* env, jobject, jint hSession, jbyteArray pPin, jint ulPinLen) {
    JavaArgs a(env, Bound::C_InitPIN);
    CK_BYTE_PTR pin = a.Bytes(pPin);
    // Only the first ulPinLen bytes are promised, so an array longer than the PIN fits.
    a.Need(pPin, Widen(ulPinLen), "pPin");
    ZENTARIKON_CALL(jdirect_C_InitPIN(Widen(hSession), pin, Widen(ulPinLen)));
}

JNI_FORWARD(SetPIN)(JNIEnv* env, jobject, jint hSession, jbyteArray pOldPin, jint ulOldLen, jbyteArray pNewPin,
                    jint ulNewLen) {
    JavaArgs a(env, Bound::C_SetPIN);
    CK_BYTE_PTR oldPin = a.Bytes(pOldPin);
    CK_BYTE_PTR newPin = a.Bytes(pNewPin);
    // Each PIN is held to its own length argument. The first one too short is the one named in the
    // log line, and the second is then not checked.
    a.Need(pOldPin, Widen(ulOldLen), "pOldPin");
    a.Need(pNewPin, Widen(ulNewLen), "pNewPin");
    ZENTARIKON_CALL(jdirect_C_SetPIN(Widen(hSession), oldPin, Widen(ulOldLen), newPin, Widen(ulNewLen)));
}

// The fourth parameter takes the place of the notification callback. It is never read: a Java
// value cannot be a native function, so the module always gets none. pApplication is only handed
// back to that callback, never read by the module, so no length applies to it.
JNI_FORWARD(OpenSession)(JNIEnv* env, jobject, jint slotID, jint flags, jbyteArray pApplication, jlong /*unused*/,
                         jintArray phSession) {
    JavaArgs a(env, Bound::C_OpenSession);
    CK_BYTE_PTR application = a.Bytes(pApplication);
    CK_ULONG_PTR session = a.Ulongs(phSession);
    // The module writes the new session handle into the temporary CK_ULONG, and ReleaseAll narrows
    // it into phSession[0]. An empty phSession is refused before the module could write there.
    a.Need(phSession, 1, "phSession");
    // The cast gives the null a CK_NOTIFY type, so jdirect_C_OpenSession deduces a function
    // pointer parameter and the module receives a null callback.
    ZENTARIKON_CALL(jdirect_C_OpenSession(Widen(slotID), Widen(flags), static_cast<CK_VOID_PTR>(application),
                                          static_cast<CK_NOTIFY>(nullptr), session));
}

JNI_FORWARD(CloseSession)(JNIEnv* env, jobject, jint hSession) {
    JavaArgs a(env, Bound::C_CloseSession);
    // No arrays are taken, so Ok stays true and Refused false and the call is made. JavaArgs is
    // kept so the method has the same shape as the others.
    ZENTARIKON_CALL(jdirect_C_CloseSession(Widen(hSession)));
}

JNI_FORWARD(CloseAllSessions)(JNIEnv* env, jobject, jint slotID) {
    JavaArgs a(env, Bound::C_CloseAllSessions);
    // Only the widened slot ID goes to the module.
    ZENTARIKON_CALL(jdirect_C_CloseAllSessions(Widen(slotID)));
}

JNI_FORWARD(GetSessionInfo)(JNIEnv* env, jobject, jint hSession, jbyteArray pInfo) {
    JavaArgs a(env, Bound::C_GetSessionInfo);
    CK_BYTE_PTR info = a.Bytes(pInfo);
    // The same rule as the other info images: sizeof(CK_SESSION_INFO) bytes, or a null array.
    a.NeedImage<CK_SESSION_INFO>(pInfo, "pInfo");
    ZENTARIKON_CALL(jdirect_C_GetSessionInfo(Widen(hSession), Image<CK_SESSION_INFO>(info)));
}

JNI_FORWARD(Login)(JNIEnv* env, jobject, jint hSession, jint userType, jbyteArray pPin, jint ulPinLen) {
    JavaArgs a(env, Bound::C_Login);
    CK_BYTE_PTR pin = a.Bytes(pPin);
    // userType is widened like the handles; the PIN is checked against ulPinLen exactly as in
    // InitPIN.
    a.Need(pPin, Widen(ulPinLen), "pPin");
    ZENTARIKON_CALL(jdirect_C_Login(Widen(hSession), Widen(userType), pin, Widen(ulPinLen)));
}

JNI_FORWARD(Logout)(JNIEnv* env, jobject, jint hSession) {
    JavaArgs a(env, Bound::C_Logout);
    // As with CloseSession, nothing can be refused here, so the module is called.
    ZENTARIKON_CALL(jdirect_C_Logout(Widen(hSession)));
}

JNI_FORWARD(CreateObject)(JNIEnv* env, jobject, jint hSession, jbyteArray pTemplate, jint ulCount, jintArray phObject) {
    JavaArgs a(env, Bound::C_CreateObject);
    CK_BYTE_PTR templ = a.Bytes(pTemplate);
    CK_ULONG_PTR object = a.Ulongs(phObject);
    // The template must fit before NeedLentValues walks its entries. Example: ulCount 3 needs 3 *
    // sizeof(CK_ATTRIBUTE) bytes of pTemplate.
    a.NeedImages<CK_ATTRIBUTE>(pTemplate, Widen(ulCount), "pTemplate");
    // One element is enough for the new object's handle, which comes back narrowed to 32 bits.
    a.Need(phObject, 1, "phObject");
    // Each pValue read from the image is checked against the lent blocks. The blocks it lies in
    // stay pinned until this JavaArgs goes, after the module has returned.
    a.NeedLentValues(templ, Widen(ulCount), "pTemplate");
    ZENTARIKON_CALL(jdirect_C_CreateObject(Widen(hSession), Image<CK_ATTRIBUTE>(templ), Widen(ulCount), object));
}

JNI_FORWARD(CopyObject)(JNIEnv* env, jobject, jint hSession, jint hObject, jbyteArray pTemplate, jint ulCount,
                        jintArray phNewObject) {
    JavaArgs a(env, Bound::C_CopyObject);
    CK_BYTE_PTR templ = a.Bytes(pTemplate);
    CK_ULONG_PTR newObject = a.Ulongs(phNewObject);
    a.NeedImages<CK_ATTRIBUTE>(pTemplate, Widen(ulCount), "pTemplate");
    a.Need(phNewObject, 1, "phNewObject");
    // These are the same checks as CreateObject; the source handle is widened and the new handle
    // returns in phNewObject[0].
    a.NeedLentValues(templ, Widen(ulCount), "pTemplate");
    ZENTARIKON_CALL(jdirect_C_CopyObject(Widen(hSession), Widen(hObject), Image<CK_ATTRIBUTE>(templ), Widen(ulCount),
                                         newObject));
}

JNI_FORWARD(DestroyObject)(JNIEnv* env, jobject, jint hSession, jint hObject) {
    JavaArgs a(env, Bound::C_DestroyObject);
    // Both handles are zero-extended; no array is involved.
    ZENTARIKON_CALL(jdirect_C_DestroyObject(Widen(hSession), Widen(hObject)));
}

JNI_FORWARD(GetObjectSize)(JNIEnv* env, jobject, jint hSession, jint hObject, jintArray pulSize) {
    JavaArgs a(env, Bound::C_GetObjectSize);
    CK_ULONG_PTR size = a.Ulongs(pulSize);
    // The module writes the size into the temporary CK_ULONG; pulSize[0] receives its low 32 bits.
    a.Need(pulSize, 1, "pulSize");
    ZENTARIKON_CALL(jdirect_C_GetObjectSize(Widen(hSession), Widen(hObject), size));
}

JNI_FORWARD(GetAttributeValue)(JNIEnv* env, jobject, jint hSession, jint hObject, jbyteArray pTemplate, jint ulCount) {
    JavaArgs a(env, Bound::C_GetAttributeValue);
    CK_BYTE_PTR templ = a.Bytes(pTemplate);
    a.NeedImages<CK_ATTRIBUTE>(pTemplate, Widen(ulCount), "pTemplate");
    // The module writes in two places. The ulValueLen fields inside the image reach Java with the
    // byte[] on release. The attribute values go into the lent blocks the pValue fields point to,
    // which stay pinned until it returns. An entry with a null pValue asks only for its length.
    a.NeedLentValues(templ, Widen(ulCount), "pTemplate");
    ZENTARIKON_CALL(
        jdirect_C_GetAttributeValue(Widen(hSession), Widen(hObject), Image<CK_ATTRIBUTE>(templ), Widen(ulCount)));
}

JNI_FORWARD(SetAttributeValue)(JNIEnv* env, jobject, jint hSession, jint hObject, jbyteArray pTemplate, jint ulCount) {
    JavaArgs a(env, Bound::C_SetAttributeValue);
    CK_BYTE_PTR templ = a.Bytes(pTemplate);
    a.NeedImages<CK_ATTRIBUTE>(pTemplate, Widen(ulCount), "pTemplate");
    // Here the module only reads the values, but it would still read ulValueLen bytes at each
    // pValue, so the same lent-block rule applies.
    a.NeedLentValues(templ, Widen(ulCount), "pTemplate");
    ZENTARIKON_CALL(
        jdirect_C_SetAttributeValue(Widen(hSession), Widen(hObject), Image<CK_ATTRIBUTE>(templ), Widen(ulCount)));
}

JNI_FORWARD(FindObjectsInit)(JNIEnv* env, jobject, jint hSession, jbyteArray pTemplate, jint ulCount) {
    JavaArgs a(env, Bound::C_FindObjectsInit);
    CK_BYTE_PTR templ = a.Bytes(pTemplate);
    a.NeedImages<CK_ATTRIBUTE>(pTemplate, Widen(ulCount), "pTemplate");
    // ulCount 0 needs 0 bytes, so an empty or null template fits and reaches the module with a
    // count of 0.
    a.NeedLentValues(templ, Widen(ulCount), "pTemplate");
    ZENTARIKON_CALL(jdirect_C_FindObjectsInit(Widen(hSession), Image<CK_ATTRIBUTE>(templ), Widen(ulCount)));
}

JNI_FORWARD(FindObjects)(JNIEnv* env, jobject, jint hSession, jintArray phObject, jint ulMaxObjectCount,
                         jintArray pulObjectCount) {
    JavaArgs a(env, Bound::C_FindObjects);
    CK_ULONG_PTR objects = a.Ulongs(phObject);
    CK_ULONG_PTR count = a.Ulongs(pulObjectCount);
    // Example: ulMaxObjectCount 16 needs 16 ints in phObject, so an int[8] is refused. Found
    // handles go into the temporary array and their number into pulObjectCount[0]; both are
    // narrowed back on release.
    a.Need(phObject, Widen(ulMaxObjectCount), "phObject");
    a.Need(pulObjectCount, 1, "pulObjectCount");
    ZENTARIKON_CALL(jdirect_C_FindObjects(Widen(hSession), objects, Widen(ulMaxObjectCount), count));
}

JNI_FORWARD(FindObjectsFinal)(JNIEnv* env, jobject, jint hSession) {
    JavaArgs a(env, Bound::C_FindObjectsFinal);
    // Only the session handle is passed.
    ZENTARIKON_CALL(jdirect_C_FindObjectsFinal(Widen(hSession)));
}

JNI_FORWARD(DecryptInit)(JNIEnv* env, jobject, jint hSession, jbyteArray pMechanism, jint hKey) {
    JavaArgs a(env, Bound::C_DecryptInit);
    CK_BYTE_PTR mechanism = a.Bytes(pMechanism);
    a.NeedImage<CK_MECHANISM>(pMechanism, "pMechanism");
    // pParameter is read from an image already known to hold a whole CK_MECHANISM. Example: an IV
    // of 16 bytes at the start of a 16-byte lent block fits, while ulParameterLen 17 on that same
    // block is refused. A null pParameter fits.
    a.NeedLentParameter(mechanism, "pMechanism");
    ZENTARIKON_CALL(jdirect_C_DecryptInit(Widen(hSession), Image<CK_MECHANISM>(mechanism), Widen(hKey)));
}

JNI_FORWARD(Decrypt)(JNIEnv* env, jobject, jint hSession, jbyteArray pEncryptedData, jint ulEncryptedDataLen,
                     jbyteArray pData, jintArray pulDataLen) {
    JavaArgs a(env, Bound::C_Decrypt);
    CK_BYTE_PTR encrypted = a.Bytes(pEncryptedData);
    CK_BYTE_PTR data = a.Bytes(pData);
    CK_ULONG_PTR dataLen = a.Ulongs(pulDataLen);
    a.Need(pEncryptedData, Widen(ulEncryptedDataLen), "pEncryptedData");
    a.Need(pulDataLen, 1, "pulDataLen");
    // Example: pulDataLen {256} lets the module write 256 bytes, so pData must hold that many.
    // pData null with pulDataLen {0} is a length query: the module writes the needed size, which
    // comes back in pulDataLen[0].
    a.Need(pData, Promised(dataLen), "pData");
    ZENTARIKON_CALL(jdirect_C_Decrypt(Widen(hSession), encrypted, Widen(ulEncryptedDataLen), data, dataLen));
}

JNI_FORWARD(DecryptUpdate)(JNIEnv* env, jobject, jint hSession, jbyteArray pEncryptedPart, jint ulEncryptedPartLen,
                           jbyteArray pPart, jintArray pulPartLen) {
    JavaArgs a(env, Bound::C_DecryptUpdate);
    CK_BYTE_PTR encrypted = a.Bytes(pEncryptedPart);
    CK_BYTE_PTR part = a.Bytes(pPart);
    CK_ULONG_PTR partLen = a.Ulongs(pulPartLen);
    // The encrypted part is only read, so ulEncryptedPartLen is checked as a plain length; the
    // output follows the in/out pattern of Decrypt.
    a.Need(pEncryptedPart, Widen(ulEncryptedPartLen), "pEncryptedPart");
    a.Need(pulPartLen, 1, "pulPartLen");
    a.Need(pPart, Promised(partLen), "pPart");
    ZENTARIKON_CALL(jdirect_C_DecryptUpdate(Widen(hSession), encrypted, Widen(ulEncryptedPartLen), part, partLen));
}

JNI_FORWARD(DecryptFinal)(JNIEnv* env, jobject, jint hSession, jbyteArray pLastPart, jintArray pulLastPartLen) {
    JavaArgs a(env, Bound::C_DecryptFinal);
    CK_BYTE_PTR lastPart = a.Bytes(pLastPart);
    CK_ULONG_PTR lastPartLen = a.Ulongs(pulLastPartLen);
    a.Need(pulLastPartLen, 1, "pulLastPartLen");
    // With no input, only the in/out length and the buffer it promises are checked.
    a.Need(pLastPart, Promised(lastPartLen), "pLastPart");
    ZENTARIKON_CALL(jdirect_C_DecryptFinal(Widen(hSession), lastPart, lastPartLen));
}

JNI_FORWARD(DigestInit)(JNIEnv* env, jobject, jint hSession, jbyteArray pMechanism) {
    JavaArgs a(env, Bound::C_DigestInit);
    CK_BYTE_PTR mechanism = a.Bytes(pMechanism);
    a.NeedImage<CK_MECHANISM>(pMechanism, "pMechanism");
    a.NeedLentParameter(mechanism, "pMechanism");
    // DigestInit takes no key; the mechanism and its parameter are checked as in DecryptInit.
    ZENTARIKON_CALL(jdirect_C_DigestInit(Widen(hSession), Image<CK_MECHANISM>(mechanism)));
}

JNI_FORWARD(Digest)(JNIEnv* env, jobject, jint hSession, jbyteArray pData, jint ulDataLen, jbyteArray pDigest,
                    jintArray pulDigestLen) {
    JavaArgs a(env, Bound::C_Digest);
    CK_BYTE_PTR data = a.Bytes(pData);
    CK_BYTE_PTR digest = a.Bytes(pDigest);
    CK_ULONG_PTR digestLen = a.Ulongs(pulDigestLen);
    a.Need(pData, Widen(ulDataLen), "pData");
    a.Need(pulDigestLen, 1, "pulDigestLen");
    // Example: hashing into a 32-byte pDigest with pulDigestLen {64} is refused, since the module
    // was told it had room for 64 bytes.
    a.Need(pDigest, Promised(digestLen), "pDigest");
    ZENTARIKON_CALL(jdirect_C_Digest(Widen(hSession), data, Widen(ulDataLen), digest, digestLen));
}

JNI_FORWARD(DigestUpdate)(JNIEnv* env, jobject, jint hSession, jbyteArray pPart, jint ulPartLen) {
    JavaArgs a(env, Bound::C_DigestUpdate);
    CK_BYTE_PTR part = a.Bytes(pPart);
    // ulPartLen bytes of pPart are read; a null pPart fits and is passed as null.
    a.Need(pPart, Widen(ulPartLen), "pPart");
    ZENTARIKON_CALL(jdirect_C_DigestUpdate(Widen(hSession), part, Widen(ulPartLen)));
}

JNI_FORWARD(DigestFinal)(JNIEnv* env, jobject, jint hSession, jbyteArray pDigest, jintArray pulDigestLen) {
    JavaArgs a(env, Bound::C_DigestFinal);
    CK_BYTE_PTR digest = a.Bytes(pDigest);
    CK_ULONG_PTR digestLen = a.Ulongs(pulDigestLen);
    a.Need(pulDigestLen, 1, "pulDigestLen");
    // Same in/out order as Digest: the length array first, then the buffer it promises.
    a.Need(pDigest, Promised(digestLen), "pDigest");
    ZENTARIKON_CALL(jdirect_C_DigestFinal(Widen(hSession), digest, digestLen));
}

JNI_FORWARD(SignInit)(JNIEnv* env, jobject, jint hSession, jbyteArray pMechanism, jint hKey) {
    JavaArgs a(env, Bound::C_SignInit);
    CK_BYTE_PTR mechanism = a.Bytes(pMechanism);
    a.NeedImage<CK_MECHANISM>(pMechanism, "pMechanism");
    // The mechanism image and its pParameter are checked before the signing key handle is widened
    // and passed.
    a.NeedLentParameter(mechanism, "pMechanism");
    ZENTARIKON_CALL(jdirect_C_SignInit(Widen(hSession), Image<CK_MECHANISM>(mechanism), Widen(hKey)));
}

JNI_FORWARD(Sign)(JNIEnv* env, jobject, jint hSession, jbyteArray pData, jint ulDataLen, jbyteArray pSignature,
                  jintArray pulSignatureLen) {
    JavaArgs a(env, Bound::C_Sign);
    CK_BYTE_PTR data = a.Bytes(pData);
    CK_BYTE_PTR signature = a.Bytes(pSignature);
    CK_ULONG_PTR signatureLen = a.Ulongs(pulSignatureLen);
    a.Need(pData, Widen(ulDataLen), "pData");
    a.Need(pulSignatureLen, 1, "pulSignatureLen");
    // Example: pulSignatureLen {256} with a 256-byte pSignature fits, and the module may shrink
    // the length it writes back. A 128-byte array with the same count is refused.
    a.Need(pSignature, Promised(signatureLen), "pSignature");
    ZENTARIKON_CALL(jdirect_C_Sign(Widen(hSession), data, Widen(ulDataLen), signature, signatureLen));
}

JNI_FORWARD(SignUpdate)(JNIEnv* env, jobject, jint hSession, jbyteArray pPart, jint ulPartLen) {
    JavaArgs a(env, Bound::C_SignUpdate);
    CK_BYTE_PTR part = a.Bytes(pPart);
    // As in DigestUpdate, the part is only read, for ulPartLen bytes.
    a.Need(pPart, Widen(ulPartLen), "pPart");
    ZENTARIKON_CALL(jdirect_C_SignUpdate(Widen(hSession), part, Widen(ulPartLen)));
}

JNI_FORWARD(SignFinal)(JNIEnv* env, jobject, jint hSession, jbyteArray pSignature, jintArray pulSignatureLen) {
    JavaArgs a(env, Bound::C_SignFinal);
    CK_BYTE_PTR signature = a.Bytes(pSignature);
    CK_ULONG_PTR signatureLen = a.Ulongs(pulSignatureLen);
    a.Need(pulSignatureLen, 1, "pulSignatureLen");
    // The module writes the signature and its length; both reach Java on release, narrowed where
    // CK_ULONG.
    a.Need(pSignature, Promised(signatureLen), "pSignature");
    ZENTARIKON_CALL(jdirect_C_SignFinal(Widen(hSession), signature, signatureLen));
}

JNI_FORWARD(VerifyInit)(JNIEnv* env, jobject, jint hSession, jbyteArray pMechanism, jint hKey) {
    JavaArgs a(env, Bound::C_VerifyInit);
    CK_BYTE_PTR mechanism = a.Bytes(pMechanism);
    a.NeedImage<CK_MECHANISM>(pMechanism, "pMechanism");
    // The mechanism image and its pParameter are checked before the verification key handle is
    // passed.
    a.NeedLentParameter(mechanism, "pMechanism");
    ZENTARIKON_CALL(jdirect_C_VerifyInit(Widen(hSession), Image<CK_MECHANISM>(mechanism), Widen(hKey)));
}

JNI_FORWARD(Verify)(JNIEnv* env, jobject, jint hSession, jbyteArray pData, jint ulDataLen, jbyteArray pSignature,
                    jint ulSignatureLen) {
    JavaArgs a(env, Bound::C_Verify);
    CK_BYTE_PTR data = a.Bytes(pData);
    CK_BYTE_PTR signature = a.Bytes(pSignature);
    a.Need(pData, Widen(ulDataLen), "pData");
    // The signature is input here with a fixed length, not an in/out buffer, so it is checked like
    // pData.
    a.Need(pSignature, Widen(ulSignatureLen), "pSignature");
    ZENTARIKON_CALL(jdirect_C_Verify(Widen(hSession), data, Widen(ulDataLen), signature, Widen(ulSignatureLen)));
}

JNI_FORWARD(GenerateKey)(JNIEnv* env, jobject, jint hSession, jbyteArray pMechanism, jbyteArray pTemplate,
                         jint ulCount, jintArray phKey) {
    JavaArgs a(env, Bound::C_GenerateKey);
    CK_BYTE_PTR mechanism = a.Bytes(pMechanism);
    CK_BYTE_PTR templ = a.Bytes(pTemplate);
    CK_ULONG_PTR key = a.Ulongs(phKey);
    a.NeedImage<CK_MECHANISM>(pMechanism, "pMechanism");
    a.NeedImages<CK_ATTRIBUTE>(pTemplate, Widen(ulCount), "pTemplate");
    a.Need(phKey, 1, "phKey");
    a.NeedLentParameter(mechanism, "pMechanism");
    // All array lengths are stated before any pointer inside an image is read. A refusal among the
    // length checks therefore means the mechanism and template fields are never looked at.
    a.NeedLentValues(templ, Widen(ulCount), "pTemplate");
    ZENTARIKON_CALL(jdirect_C_GenerateKey(Widen(hSession), Image<CK_MECHANISM>(mechanism), Image<CK_ATTRIBUTE>(templ),
                                          Widen(ulCount), key));
}

JNI_FORWARD(GenerateKeyPair)(JNIEnv* env, jobject, jint hSession, jbyteArray pMechanism, jbyteArray pPublicKeyTemplate,
                             jint ulPublicKeyAttributeCount, jbyteArray pPrivateKeyTemplate,
                             jint ulPrivateKeyAttributeCount, jintArray phPublicKey, jintArray phPrivateKey) {
    JavaArgs a(env, Bound::C_GenerateKeyPair);
    CK_BYTE_PTR mechanism = a.Bytes(pMechanism);
    CK_BYTE_PTR publicTemplate = a.Bytes(pPublicKeyTemplate);
    CK_BYTE_PTR privateTemplate = a.Bytes(pPrivateKeyTemplate);
    CK_ULONG_PTR publicKey = a.Ulongs(phPublicKey);
    CK_ULONG_PTR privateKey = a.Ulongs(phPrivateKey);
    a.NeedImage<CK_MECHANISM>(pMechanism, "pMechanism");
    a.NeedImages<CK_ATTRIBUTE>(pPublicKeyTemplate, Widen(ulPublicKeyAttributeCount), "pPublicKeyTemplate");
    a.NeedImages<CK_ATTRIBUTE>(pPrivateKeyTemplate, Widen(ulPrivateKeyAttributeCount), "pPrivateKeyTemplate");
    a.Need(phPublicKey, 1, "phPublicKey");
    a.Need(phPrivateKey, 1, "phPrivateKey");
    a.NeedLentParameter(mechanism, "pMechanism");
    a.NeedLentValues(publicTemplate, Widen(ulPublicKeyAttributeCount), "pPublicKeyTemplate");
    // Each template is held to its own count and its own lent blocks; the two key handles come
    // back in phPublicKey[0] and phPrivateKey[0].
    a.NeedLentValues(privateTemplate, Widen(ulPrivateKeyAttributeCount), "pPrivateKeyTemplate");
    ZENTARIKON_CALL(jdirect_C_GenerateKeyPair(Widen(hSession), Image<CK_MECHANISM>(mechanism),
                                              Image<CK_ATTRIBUTE>(publicTemplate), Widen(ulPublicKeyAttributeCount),
                                              Image<CK_ATTRIBUTE>(privateTemplate), Widen(ulPrivateKeyAttributeCount),
                                              publicKey, privateKey));
}

JNI_FORWARD(UnwrapKey)(JNIEnv* env, jobject, jint hSession, jbyteArray pMechanism, jint hUnwrappingKey,
                       jbyteArray pWrappedKey, jint ulWrappedKeyLen, jbyteArray pTemplate, jint ulAttributeCount,
                       jintArray phKey) {
    JavaArgs a(env, Bound::C_UnwrapKey);
    CK_BYTE_PTR mechanism = a.Bytes(pMechanism);
    CK_BYTE_PTR wrappedKey = a.Bytes(pWrappedKey);
    CK_BYTE_PTR templ = a.Bytes(pTemplate);
    CK_ULONG_PTR key = a.Ulongs(phKey);
    a.NeedImage<CK_MECHANISM>(pMechanism, "pMechanism");
    a.Need(pWrappedKey, Widen(ulWrappedKeyLen), "pWrappedKey");
    a.NeedImages<CK_ATTRIBUTE>(pTemplate, Widen(ulAttributeCount), "pTemplate");
    a.Need(phKey, 1, "phKey");
    a.NeedLentParameter(mechanism, "pMechanism");
    // The wrapped key is only read, for ulWrappedKeyLen bytes. The template's values are checked
    // against the lent blocks like any other template.
    a.NeedLentValues(templ, Widen(ulAttributeCount), "pTemplate");
    ZENTARIKON_CALL(jdirect_C_UnwrapKey(Widen(hSession), Image<CK_MECHANISM>(mechanism), Widen(hUnwrappingKey),
                                        wrappedKey, Widen(ulWrappedKeyLen), Image<CK_ATTRIBUTE>(templ),
                                        Widen(ulAttributeCount), key));
}

JNI_FORWARD(ResetToken)(JNIEnv* env, jobject, jint slotID) {
    JavaArgs a(env, Bound::C_ResetToken);
    // The widened slot ID is the only argument.
    ZENTARIKON_CALL(jdirect_C_ResetToken(Widen(slotID)));
}

JNI_FORWARD(UnlockPIN)(JNIEnv* env, jobject, jint hSession, jbyteArray pPin, jint ulPinLen, jbyteArray pNewPin,
                       jint ulNewPinLen) {
    JavaArgs a(env, Bound::C_UnlockPIN);
    CK_BYTE_PTR pin = a.Bytes(pPin);
    CK_BYTE_PTR newPin = a.Bytes(pNewPin);
    a.Need(pPin, Widen(ulPinLen), "pPin");
    // Both PINs are checked separately against their own lengths, as in SetPIN, before the module
    // is called.
    a.Need(pNewPin, Widen(ulNewPinLen), "pNewPin");
    ZENTARIKON_CALL(jdirect_C_UnlockPIN(Widen(hSession), pin, Widen(ulPinLen), newPin, Widen(ulNewPinLen)));
}
