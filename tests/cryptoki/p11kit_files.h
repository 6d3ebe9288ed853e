// Points p11-kit at a test's own configuration files and module folders instead of the computer's.
#pragma once

#include <string>

namespace cardtest {

struct P11KitFiles {
    std::string systemConfig;    // in place of /etc/pkcs11/pkcs11.conf
    std::string userConfig;      // in place of ~/.config/pkcs11/pkcs11.conf
    std::string packageModules;  // in place of /usr/share/p11-kit/modules
    std::string systemModules;   // in place of /etc/pkcs11/modules
    std::string userModules;     // in place of ~/.config/pkcs11/modules
};

// Before p11-kit's first loading in the process.
void UseP11KitFiles(const P11KitFiles& files);

}  // namespace cardtest
