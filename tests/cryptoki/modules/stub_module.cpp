// A PKCS #11 module that exports every C_ name and does nothing: enough to be loaded and bound.
// Version scripts built from it hide single names, giving modules that lack exactly those.
#include <pkcs11/cryptoki.h>

#define STUB_FUNCTION(name, params) \
    extern "C" __attribute__((visibility("default"))) CK_RV name params { return CKR_OK; }
PKCS11_STANDARD_FUNCTIONS(STUB_FUNCTION)
PKCS11_VENDOR_FUNCTIONS(STUB_FUNCTION)
#undef STUB_FUNCTION
