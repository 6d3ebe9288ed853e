#include "java_args.h"

#include "bridge_log.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>

namespace zentarikon {
namespace {

// PKCS #11: an attribute type with this bit holds a template (an array of CK_ATTRIBUTE) as its
// value: CKA_WRAP_TEMPLATE, CKA_UNWRAP_TEMPLATE, CKA_DERIVE_TEMPLATE.
constexpr CK_ULONG kArrayAttribute = 0x40000000UL;

// Templates nested in templates: the standard has one level; a little more room costs nothing.
constexpr int kMostNestedTemplates = 2;

// A structure member read from an image in Java's bytes or in a lent block, neither of which
// promises the structure's alignment.
template <typename T>
T Read(const unsigned char* at) noexcept {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}
#define ZENTARIKON_FIELD(image, Struct, member) Read<decltype(Struct::member)>((image) + offsetof(Struct, member))
// A pointer member, function pointers included, as the address it holds.
#define ZENTARIKON_ADDRESS(image, Struct, member) Read<std::uintptr_t>((image) + offsetof(Struct, member))
static_assert(sizeof(CK_CREATEMUTEX) == sizeof(std::uintptr_t) && sizeof(CK_VOID_PTR) == sizeof(std::uintptr_t));

}  // namespace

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

void JavaArgs::RefusePointer(const char* field, const char* reason, CK_ULONG address,
                             const CK_ULONG* length) noexcept {
    refused_ = true;
    const std::uint64_t wide = length != nullptr ? *length : 0;
    LogRefusedPointer(kBoundFunctionNames[static_cast<std::size_t>(function_)], field, reason, address,
                      length != nullptr ? &wide : nullptr);
}

bool JavaArgs::PinValue(const char* field, CK_ULONG address, CK_ULONG length) noexcept {
    if (address == 0) return false;  // a length query: nothing to pin, nothing to refuse
    if (pins_.Add(address, length)) return true;
    if (pins_.OutOfMemory()) {
        ok_ = false;
    } else {
        RefusePointer(field, "outside the lent blocks", address, &length);
    }
    return false;
}

void JavaArgs::CheckValues(const unsigned char* attributes, CK_ULONG count, const char* prefix, int depth) noexcept {
    for (CK_ULONG i = 0; i < count && Checking(); ++i) {
        const unsigned char* entry = attributes + i * sizeof(CK_ATTRIBUTE);
        const CK_ULONG type = ZENTARIKON_FIELD(entry, CK_ATTRIBUTE, type);
        const std::uintptr_t value = ZENTARIKON_ADDRESS(entry, CK_ATTRIBUTE, pValue);
        const CK_ULONG length = ZENTARIKON_FIELD(entry, CK_ATTRIBUTE, ulValueLen);
        char field[192];
        std::snprintf(field, sizeof field, "%s[%lu].pValue", prefix, static_cast<unsigned long>(i));
        if (!PinValue(field, value, length)) continue;
        if ((type & kArrayAttribute) == 0) continue;
        // A nested template: its own values are written or read by the module as well. It lies in a
        // lent block pinned just now, so it stays there while it is walked and while the call runs.
        if (depth == kMostNestedTemplates) {
            RefusePointer(field, "holds templates nested too deep", value, &length);
            return;
        }
        CheckValues(reinterpret_cast<const unsigned char*>(value), length / sizeof(CK_ATTRIBUTE), field, depth + 1);
    }
}

void JavaArgs::NeedLentValues(CK_BYTE_PTR image, CK_ULONG count, const char* name) noexcept {
    if (image == nullptr || !Checking()) return;
    CheckValues(image, count, name, 0);
}

void JavaArgs::NeedLentParameter(CK_BYTE_PTR image, const char* name) noexcept {
    if (image == nullptr || !Checking()) return;
    char field[96];
    std::snprintf(field, sizeof field, "%s.pParameter", name);
    PinValue(field, ZENTARIKON_ADDRESS(image, CK_MECHANISM, pParameter), ZENTARIKON_FIELD(image, CK_MECHANISM, ulParameterLen));
}

void JavaArgs::NeedNoCallbacks(CK_BYTE_PTR image, const char* name) noexcept {
    if (image == nullptr || !Checking()) return;
    const struct {
        const char* member;
        CK_ULONG value;
    } pointers[] = {
        {"CreateMutex", ZENTARIKON_ADDRESS(image, CK_C_INITIALIZE_ARGS, CreateMutex)},
        {"DestroyMutex", ZENTARIKON_ADDRESS(image, CK_C_INITIALIZE_ARGS, DestroyMutex)},
        {"LockMutex", ZENTARIKON_ADDRESS(image, CK_C_INITIALIZE_ARGS, LockMutex)},
        {"UnlockMutex", ZENTARIKON_ADDRESS(image, CK_C_INITIALIZE_ARGS, UnlockMutex)},
        {"pReserved", ZENTARIKON_ADDRESS(image, CK_C_INITIALIZE_ARGS, pReserved)},
    };
    for (const auto& pointer : pointers) {
        if (pointer.value == 0) continue;
        char field[96];
        std::snprintf(field, sizeof field, "%s.%s", name, pointer.member);
        RefusePointer(field, "is not null", pointer.value, nullptr);
        return;
    }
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
