// The PKCS #11 modules registered on this computer with p11-kit (OpenSC, SoftHSM2, a card maker's
// module installed by its package), offered when the settings name no modules of their own.
#pragma once

#include <string>
#include <vector>

namespace pelorin::cryptoki {

struct RegisteredModule {
    std::string name;  // p11-kit's name of the module (its configuration file's name)
    std::string file;  // the module file as p11-kit loads it
};

// The name p11-kit's "enable-in" and "disable-in" options know the program by.
inline constexpr const char* kP11KitProgramName = "pelorin";

// The modules p11-kit's configuration registers and enables for programName, in p11-kit's order,
// each file once. Left out: modules that p11-kit cannot load, modules for a trust store ("trust-policy")
// rather than for cards, and modules whose file name cannot be written in a module-list entry. The
// modules are loaded only to read their configuration, never initialised, and unloaded again.
std::vector<RegisteredModule> RegisteredModules(const char* programName = kP11KitProgramName);

// The module-list entries ("dll=FILE,type=sc,typeDesc=NAME,vendor=") of modules, joined by ";".
std::string RegisteredModuleEntries(const std::vector<RegisteredModule>& modules);

}  // namespace pelorin::cryptoki
