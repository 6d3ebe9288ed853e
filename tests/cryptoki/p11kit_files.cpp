// p11-kit's switch to other configuration files, in a file of its own: p11-kit's PKCS #11
// declarations cannot meet ours in one file.
#define P11_KIT_FUTURE_UNSTABLE_API 1
#include <p11-kit/p11-kit.h>

#include "p11kit_files.h"

namespace cardtest {

void UseP11KitFiles(const P11KitFiles& given) {
    // p11-kit keeps the pointers, not the texts.
    static P11KitFiles files;
    files = given;
    p11_kit_override_system_files(files.systemConfig.c_str(), files.userConfig.c_str(), files.packageModules.c_str(),
                                  files.systemModules.c_str(), files.userModules.c_str());
}

}  // namespace cardtest
