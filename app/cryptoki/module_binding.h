// Deciding which PKCS #11 module to use, loading it and libvelmorsa.so at run time, and binding their
// entry points by name into the context's ModuleFunctionTable and VelmoFunctionTable. Runs once at
// start-up on the user-interface thread, before any card call.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cryptoki/app_context.h"
#include "cryptoki/module_list.h"

namespace pelorin::cryptoki {
// The crypto library's file, looked up in the program's folder first.
inline constexpr const char* kVelmoLibraryName = "libvelmorsa.so";

// The load report: one line per name looked up, checked when found. The Qt dialog TErrorLoadingDlg
// implements it; without windows a silent report stands in that is never shown and always continues.
class LoadReport {
public:
    virtual ~LoadReport() = default;

    // Empties the list, enables both buttons and sets continue to true; the report is not shown.
    virtual void Reset() = 0;
    virtual void SetLibraryName(const std::string& name) = 0;
    virtual void AddLine(const std::string& name, bool found) = 0;
    // Shows the report without waiting.
    virtual void ShowNonModal() = 0;
    virtual bool IsShown() const = 0;
    // Hides the report and shows it again modally; the user's button decides continue.
    virtual void ShowModal() = 0;
    virtual bool Continue() const = 0;
    // Lets pending window messages run (the non-modal report paints).
    virtual void ProcessPendingEvents() {}
};

// How a binding reports and how much it demands. The defaults are what the program passes everywhere;
// tests and other callers pass their own.
struct BindingOptions {
    bool strict = true;       // every VelmoRSA entry must be bound
    bool quiet = false;       // a module that does not load is not announced
    bool showReport = false;  // the load report opens at the first missing module name
};

// 1: the module and libvelmorsa.so are loaded and both tables bound. 2: no module is available or the
// user chose to work without a device. 0: anything else (loading failed, a VelmoRSA function is
// missing, the user gave up). "DLL" is written to the user settings only after a successful binding.
// The module list is rebuilt into context.ModuleList.
int ResolveAndBindModule(AppContext& context, const std::string& registryKey, const BindingOptions& options,
                         bool& moduleBound, ModuleChooser& chooser);

// Loads the module into the context's card (a module loaded before is unloaded first, finalised when
// it was initialised) and binds its 62 names. With showReport the report appears at the first missing
// name and, when a required one is missing, the user decides. The result is the report's continue flag,
// false when the module does not load.
bool BindModuleFunctions(AppContext& context, const std::string& moduleName, bool quiet, bool showReport);

// Loads libvelmorsa.so (program folder first) into the context, unless it is loaded already, and binds
// its 33 names; a missing one always shows the report modally. The library stays loaded as long as the
// context.
bool BindVelmoFunctions(AppContext& context);

// All 60 required module entries are bound (C_UnlockPIN and C_ResetToken may be missing).
bool RequiredModuleFunctionsPresent(const ModuleFunctionTable& table);
// All 33 VelmoRSA entries are bound.
bool VelmoFunctionsPresent(const VelmoFunctionTable& table);

}  // namespace pelorin::cryptoki
