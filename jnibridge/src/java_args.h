// Java arrays as native arguments for one forwarded call.
//
// Elements are obtained in parameter order (a null array gives a null pointer) and released in the
// same order with mode 0, so that what the module wrote is copied back into the Java arrays.
// Java's int is 32 bits while CK_ULONG is 64 bits here: an int[] travels through a temporary CK_ULONG
// array of the Java array's length, zero-extended going in and narrowed coming back. byte[] images
// pass through unread.
//
// A module trusts the lengths and counts it is given, and Java gives them apart from the arrays they
// describe: a count of 10 with a one-element array would have the module write past the array's
// end. So once the elements are obtained, each method states what the call lets the
// module touch of each array (Need), and a call that does not fit is answered CKR_ARGUMENTS_BAD by
// the bridge, with one log line, without calling the module.
//
// The same holds for the pointers inside structure images: an attribute's pValue or a mechanism's
// pParameter must lie with its whole length inside one block that the bridge lent (jni_AllocMem),
// and CK_C_INITIALIZE_ARGS may carry no function for the module to call. The blocks a call relies
// on stay pinned until it has returned, so a jni_FreeMem on another thread cannot hand them back
// to the heap under the module.
#pragma once

#include "lent_blocks.h"
#include "module_loader.h"

#include <jni.h>
#include <pkcs11/cryptoki.h>

#include <cstdint>
#include <limits>

namespace zentarikon {

// A Java int standing for a CK_ULONG: zero-extended, so that 0x9A123456 (negative in Java) reaches
// the module unchanged.
inline CK_ULONG Widen(jint value) noexcept { return static_cast<CK_ULONG>(static_cast<std::uint32_t>(value)); }

// A CK_ULONG handed back to Java: its low 32 bits.
inline jint Narrow(CK_ULONG value) noexcept { return static_cast<jint>(static_cast<std::uint32_t>(value)); }

// The count an in/out CK_ULONG (a buffer's room, a list's length) promises the module, read from the
// bridge's own copy so that another Java thread cannot change it between the check and the call.
// Without that array the module has no count to go by, so nothing is promised.
inline CK_ULONG Promised(const CK_ULONG* inOut) noexcept { return inOut != nullptr ? *inOut : 0; }

class JavaArgs {
public:
    // `function` names the call in the log line of a refusal.
    JavaArgs(JNIEnv* env, Bound function) noexcept : env_(env), function_(function) {}
    ~JavaArgs() { Release(JNI_ABORT); }
    JavaArgs(const JavaArgs&) = delete;
    JavaArgs& operator=(const JavaArgs&) = delete;

    CK_BYTE_PTR Bytes(jbyteArray array) noexcept;
    CK_ULONG_PTR Ulongs(jintArray array) noexcept;

    // What the module may touch of one array: bytes of a byte[], elements of an int[]. Made after
    // every array is obtained. A null array always fits: it reaches the module as a null pointer,
    // which is how length queries are made. The first array that does not fit logs the refusal and
    // the later checks are skipped. Where one array's need is an in/out count held in another
    // (pSignature and pulSignatureLen), the count's own array is checked first.
    void Need(jbyteArray array, CK_ULONG bytes, const char* name) noexcept;
    void Need(jintArray array, CK_ULONG elements, const char* name) noexcept;

    // `count` native structures of type T in one byte[] image: a template of CK_ATTRIBUTE, a list
    // of CK_MECHANISM_TYPE, or one CK_TOKEN_INFO.
    template <typename T>
    void NeedImages(jbyteArray array, CK_ULONG count, const char* name) noexcept {
        constexpr CK_ULONG kMost = std::numeric_limits<CK_ULONG>::max();
        Need(array, count > kMost / sizeof(T) ? kMost : count * sizeof(T), name);
    }
    template <typename T>
    void NeedImage(jbyteArray array, const char* name) noexcept {
        NeedImages<T>(array, 1, name);
    }

    // Every non-null pValue of a template of `count` CK_ATTRIBUTE images (already known to fit its
    // array) must lie, with its ulValueLen bytes, inside one lent block; a null pValue is a length
    // query and always fits. The entries of a nested template (an attribute whose type carries
    // CKF_ARRAY_ATTRIBUTE) are held to the same rule.
    void NeedLentValues(CK_BYTE_PTR image, CK_ULONG count, const char* name) noexcept;
    // A CK_MECHANISM image's non-null pParameter, with its ulParameterLen bytes, likewise.
    void NeedLentParameter(CK_BYTE_PTR image, const char* name) noexcept;
    // A CK_C_INITIALIZE_ARGS image from Java: the four locking functions and pReserved must be null.
    // Java has no native function to give, so any other value is an address the module would jump
    // to. The flags pass as they are.
    void NeedNoCallbacks(CK_BYTE_PTR image, const char* name) noexcept;

    // False when the virtual machine could not hand out an array's elements (or the temporary array
    // could not be allocated); the call must then not be made.
    bool Ok() const noexcept { return ok_; }

    // True when an array was too short for its call; the call must then not be made.
    bool Refused() const noexcept { return refused_; }

    // After the module was called: copies back and releases every array, in parameter order. Runs
    // once; a call that was never made (refused, or short of memory) releases in the destructor
    // without copying back, since nothing was written.
    void ReleaseAll() noexcept { Release(0); }

private:
    struct Slot {
        jarray array = nullptr;
        void* elements = nullptr;  // jbyte* or jint*
        CK_ULONG* wide = nullptr;  // int[] only
        jsize length = 0;
        bool isInt = false;
    };
    static constexpr int kMaxArrays = 6;

    bool Reserve() noexcept;
    void Release(jint mode) noexcept;
    void Check(jarray array, CK_ULONG needed, const char* unit, const char* name) noexcept;
    bool Checking() const noexcept { return ok_ && !refused_; }
    void RefusePointer(const char* field, const char* reason, CK_ULONG address, const CK_ULONG* length) noexcept;
    void CheckValues(const unsigned char* attributes, CK_ULONG count, const char* prefix, int depth) noexcept;
    bool PinValue(const char* field, CK_ULONG address, CK_ULONG length) noexcept;

    JNIEnv* env_;
    Bound function_;
    Slot slots_[kMaxArrays];
    int count_ = 0;
    bool ok_ = true;
    bool refused_ = false;
    // The lent blocks this call's pointers lie in; unpinned when the JavaArgs goes, after the module
    // has returned.
    lent::Pins pins_;
};

}  // namespace zentarikon
