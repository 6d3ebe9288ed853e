// The ten service methods of hr.velmo.cryptoki.CryptokiJNIImpl.
#include "bridge_log.h"
#include "bridge_state.h"
#include "services.h"

#include <jni.h>

#include <cstring>
#include <string>

namespace {

// A path handed over as a byte array: the bytes up to the first zero, and never past the array's
// end when the zero is missing. False for a null array or when the virtual machine fails.
bool ReadPath(JNIEnv* env, jbyteArray array, std::string& path) noexcept {
    if (array == nullptr) return false;
    try {
        const jsize length = env->GetArrayLength(array);
        std::string bytes(static_cast<std::size_t>(length), '\0');
        env->GetByteArrayRegion(array, 0, length, reinterpret_cast<jbyte*>(bytes.data()));
        const std::size_t end = bytes.find('\0');
        path.assign(bytes, 0, end == std::string::npos ? bytes.size() : end);
        return true;
    } catch (...) {
        return false;
    }
}

// The elements of a byte array for jni_SetMem / jni_GetMem, released with copy-back (mode 0).
class ByteElements {
public:
    ByteElements(JNIEnv* env, jbyteArray array) noexcept : env_(env), array_(array) {
        if (array_ == nullptr) return;
        elements_ = env_->GetByteArrayElements(array_, nullptr);
        if (elements_ == nullptr) {
            env_->ExceptionClear();
            return;
        }
        size_ = static_cast<std::size_t>(env_->GetArrayLength(array_));
    }
    ~ByteElements() {
        if (elements_ != nullptr) env_->ReleaseByteArrayElements(array_, elements_, 0);
    }
    ByteElements(const ByteElements&) = delete;
    ByteElements& operator=(const ByteElements&) = delete;
    jbyte* data() const noexcept { return elements_; }
    std::size_t size() const noexcept { return size_; }

private:
    JNIEnv* env_;
    jbyteArray array_;
    jbyte* elements_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace

using namespace zentarikon;

#define JNI_SERVICE(type, name) extern "C" JNIEXPORT type JNICALL Java_hr_velmo_cryptoki_CryptokiJNIImpl_jni_1##name

JNI_SERVICE(jint, GetLibVersion)(JNIEnv*, jobject) { return jdirect_GetLibVersion(); }

JNI_SERVICE(jint, EnableZentarikon)(JNIEnv*, jobject, jint enable) { return jdirect_EnableZentarikon(enable); }

JNI_SERVICE(jint, InitLog)(JNIEnv* env, jobject, jbyteArray path) {
    std::string text;
    if (!ReadPath(env, path, text)) return 0;
    return StartLog(text.c_str());
}

JNI_SERVICE(jint, LoadPKCS)(JNIEnv* env, jobject, jbyteArray path) {
    std::string text;
    if (!ReadPath(env, path, text)) {
        // Logged like any other attempt, so the refusal is visible in the log.
        return jdirect_LoadPKCS(nullptr);
    }
    return jdirect_LoadPKCS(text.c_str());
}

JNI_SERVICE(jlong, AllocMem)(JNIEnv*, jobject, jint size) { return jdirect_AllocMem(size); }

JNI_SERVICE(void, SetMem)(JNIEnv* env, jobject, jlong address, jbyteArray source, jlong offset, jlong length) {
    ByteElements elements(env, source);
    jdirect_SetMem(address, elements.data(), elements.size(), offset, length);
}

JNI_SERVICE(void, GetMem)(JNIEnv* env, jobject, jlong address, jbyteArray destination, jlong offset, jlong length) {
    ByteElements elements(env, destination);
    jdirect_GetMem(address, elements.data(), elements.size(), offset, length);
}

JNI_SERVICE(void, FreeMem)(JNIEnv*, jobject, jlong address) { jdirect_FreeMem(address); }

JNI_SERVICE(jint, Lock)(JNIEnv*, jobject) { return state::TakeLock(); }

// Returns nothing: the release cannot fail and Java has nothing to learn from it.
JNI_SERVICE(void, Unlock)(JNIEnv*, jobject) { state::ReleaseLock(); }
