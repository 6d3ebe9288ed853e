// Deciding which PKCS #11 module to use, loading it and libvelmorsa.so at run time, and binding their
// entry points by name into ModuleFunctions() and VelmoFunctions(). Runs once at start-up on the
// user-interface thread, before any card call.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "cryptoki/module_list.h"

namespace pelorin::cryptoki {

// Where the module list and the remembered choice live; every caller passes it.
inline constexpr const char* kModuleSettingsKey = "SOFTWARE\\ZazudArer\\Pelorin\\PKCS #11 DLL";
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

using LoadReportFactory = std::function<std::unique_ptr<LoadReport>()>;
// Installs the factory the binders create their reports with; an empty one puts the silent report
// back.
void SetLoadReportFactory(LoadReportFactory factory);

// 1: the module and libvelmorsa.so are loaded and both tables bound. 2: no module is available or the
// user chose to work without a device. 0: anything else (loading failed, a VelmoRSA function is
// missing, the user gave up). "DLL" is written to the user settings only after a successful binding.
int ResolveAndBindModule(const std::string& registryKey, bool strict, bool quiet, bool showReport,
                         bool& moduleBound, ModuleChooser& chooser);

// Loads the module into CardSession and binds its 62 names. With showReport the report appears at the
// first missing name and, when a required one is missing, the user decides. The result is the report's
// continue flag, false when the module does not load.
bool BindModuleFunctions(const std::string& moduleName, bool quiet, bool showReport);

// Loads libvelmorsa.so (program folder first) and binds its 33 names; a missing one always shows the
// report modally. The library stays loaded until the process ends.
bool BindVelmoFunctions();

// All 60 required module entries are bound (C_UnlockPIN and C_ResetToken may be missing).
bool RequiredModuleFunctionsPresent();
// All 33 VelmoRSA entries are bound.
bool VelmoFunctionsPresent();

}  // namespace pelorin::cryptoki
