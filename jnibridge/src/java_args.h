// Java arrays as native arguments for one forwarded call.
//
// Elements are obtained in parameter order (a null array gives a null pointer) and released in the
// same order with mode 0, so that what the module wrote is copied back into the Java arrays.
// Java's int is 32 bits while CK_ULONG is 64 bits here: an int[] travels through a temporary CK_ULONG
// array of the Java array's length, zero-extended going in and narrowed coming back. byte[] images
// pass through unread.
#pragma once

#include <jni.h>
#include <pkcs11/cryptoki.h>

#include <cstdint>

namespace zentarikon {

// A Java int standing for a CK_ULONG: zero-extended, so that 0x9A123456 (negative in Java) reaches
// the module unchanged.
inline CK_ULONG Widen(jint value) noexcept { return static_cast<CK_ULONG>(static_cast<std::uint32_t>(value)); }

// A CK_ULONG handed back to Java: its low 32 bits.
inline jint Narrow(CK_ULONG value) noexcept { return static_cast<jint>(static_cast<std::uint32_t>(value)); }

class JavaArgs {
public:
    explicit JavaArgs(JNIEnv* env) noexcept : env_(env) {}
    ~JavaArgs() { ReleaseAll(); }
    JavaArgs(const JavaArgs&) = delete;
    JavaArgs& operator=(const JavaArgs&) = delete;

    CK_BYTE_PTR Bytes(jbyteArray array) noexcept;
    CK_ULONG_PTR Ulongs(jintArray array) noexcept;

    // False when the virtual machine could not hand out an array's elements (or the temporary array
    // could not be allocated); the call must then not be made.
    bool Ok() const noexcept { return ok_; }

    // Copies back and releases every array, in parameter order. Runs once; the destructor calls it
    // for paths that return early.
    void ReleaseAll() noexcept;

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

    JNIEnv* env_;
    Slot slots_[kMaxArrays];
    int count_ = 0;
    bool ok_ = true;
};

}  // namespace zentarikon
