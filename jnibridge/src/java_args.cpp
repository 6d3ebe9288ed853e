#include "java_args.h"

#include "bridge_log.h"

#include <new>

namespace zentarikon {

bool JavaArgs::Reserve() noexcept {
    if (!ok_ || count_ == kMaxArrays) {
        ok_ = false;
        return false;
    }
    return true;
}

CK_BYTE_PTR JavaArgs::Bytes(jbyteArray array) noexcept {
    if (array == nullptr || !Reserve()) return nullptr;
    jbyte* elements = env_->GetByteArrayElements(array, nullptr);
    if (elements == nullptr) {
        // Out of memory in the virtual machine: report it through the return code, not an exception.
        env_->ExceptionClear();
        ok_ = false;
        return nullptr;
    }
    Slot& slot = slots_[count_++];
    slot.array = array;
    slot.elements = elements;
    return reinterpret_cast<CK_BYTE_PTR>(elements);
}

CK_ULONG_PTR JavaArgs::Ulongs(jintArray array) noexcept {
    if (array == nullptr || !Reserve()) return nullptr;
    const jsize length = env_->GetArrayLength(array);
    jint* elements = env_->GetIntArrayElements(array, nullptr);
    if (elements == nullptr) {
        env_->ExceptionClear();
        ok_ = false;
        return nullptr;
    }
    // At least one element, so that an empty Java array still gives a valid, non-null pointer.
    CK_ULONG* wide = new (std::nothrow) CK_ULONG[length > 0 ? static_cast<std::size_t>(length) : 1]();
    if (wide == nullptr) {
        env_->ReleaseIntArrayElements(array, elements, JNI_ABORT);
        ok_ = false;
        return nullptr;
    }
    for (jsize i = 0; i < length; ++i) wide[i] = Widen(elements[i]);
    Slot& slot = slots_[count_++];
    slot.array = array;
    slot.elements = elements;
    slot.wide = wide;
    slot.length = length;
    slot.isInt = true;
    return wide;
}

void JavaArgs::Check(jarray array, CK_ULONG needed, const char* unit, const char* name) noexcept {
    if (array == nullptr || !ok_ || refused_) return;
    const CK_ULONG holds = static_cast<CK_ULONG>(env_->GetArrayLength(array));
    if (needed <= holds) return;
    refused_ = true;
    LogRefusedCall(kBoundFunctionNames[static_cast<std::size_t>(function_)], name, holds, needed, unit);
}

void JavaArgs::Need(jbyteArray array, CK_ULONG bytes, const char* name) noexcept { Check(array, bytes, "bytes", name); }

void JavaArgs::Need(jintArray array, CK_ULONG elements, const char* name) noexcept {
    Check(array, elements, "elements", name);
}

void JavaArgs::Release(jint mode) noexcept {
    for (int i = 0; i < count_; ++i) {
        Slot& slot = slots_[i];
        if (slot.isInt) {
            jint* elements = static_cast<jint*>(slot.elements);
            if (mode != JNI_ABORT) {
                for (jsize k = 0; k < slot.length; ++k) elements[k] = Narrow(slot.wide[k]);
            }
            env_->ReleaseIntArrayElements(static_cast<jintArray>(slot.array), elements, mode);
            delete[] slot.wide;
        } else {
            env_->ReleaseByteArrayElements(static_cast<jbyteArray>(slot.array), static_cast<jbyte*>(slot.elements),
                                           mode);
        }
    }
    count_ = 0;
}

}  // namespace zentarikon
