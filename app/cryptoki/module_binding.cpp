/*
 * Loads a PKCS #11 module and the VelmoRSA library and fills the context's two function tables by
 * looking up each entry name and storing its address through a per-name setter.
 * ResolveAndBindModule drives it: it reads the remembered module and the module list from the user
 * settings and lets the chooser pick. It binds VelmoRSA first and the chosen module only after
 * that. A LoadReport lists each name and whether it was found; it is the windowed one when the
 * context supplies it and a silent one otherwise. Its continue flag becomes each binding's answer.
 */
#include "cryptoki/module_binding.h"

#include <filesystem>

#include "cryptoki/card_texts.h"
#include "cryptoki/function_tables.h"
#include "platform/library_loader.h"
#include "platform/message_service.h"
#include "platform/path_names.h"
#include "platform/program_folder.h"
#include "base/registry.h"

namespace pelorin::cryptoki {
namespace {

// Stands in for the dialog when the program runs without windows: never shown, always continues.
class SilentLoadReport final : public LoadReport {
public:
    void Reset() override {}
    void SetLibraryName(const std::string&) override {}
    void AddLine(const std::string&, bool) override {}
    void ShowNonModal() override {}
    bool IsShown() const override { return false; }
    void ShowModal() override {}
    bool Continue() const override { return true; }
};

// The context's factory is used when it exists and yields a report; Reset is called on either
// kind, so each binding starts from a reset report.
std::unique_ptr<LoadReport> CreateReport(const AppContext& context) {
    std::unique_ptr<LoadReport> report;
    if (context.windows.loadReport) report = context.windows.loadReport();
    if (!report) report = std::make_unique<SilentLoadReport>();
    report->Reset();
    return report;
}

void ShowNotFound(const AppContext& context, const std::string& library) {
    context.showMessage(card_text::LibraryNotFound(library), platform::MessageIcon::Error);
}

bool ReadSetting(const std::string& key, const std::string& name, std::string& value) {
    // A zero return from the registry read means the value was found.
    return shell::ReadRegStringUserFirst(key, name, value) == 0;
}

using platform::FileNamePart;

// Module entries, by index of kModuleFunctionNames.
using ModuleSetter = void (*)(ModuleFunctionTable&, void*);
using ModuleTester = bool (*)(const ModuleFunctionTable&);
// Each name in the X-macro list becomes a capture-less lambda, which converts to the function
// pointer type; the trailing comma in the macro separates the array elements.
#define PELORIN_SETTER(name) \
    [](ModuleFunctionTable& t, void* address) { t.name = reinterpret_cast<decltype(t.name)>(address); },
#define PELORIN_TESTER(name) [](const ModuleFunctionTable& t) { return t.name != nullptr; },
// Setters and testers share the order of kModuleFunctionNames, so index i in the loops below
// addresses the same entry in all three.
constexpr ModuleSetter kModuleSetters[] = {PELORIN_MODULE_FUNCTIONS(PELORIN_SETTER)};
constexpr ModuleTester kModuleTesters[] = {PELORIN_MODULE_FUNCTIONS(PELORIN_TESTER)};
#undef PELORIN_SETTER
#undef PELORIN_TESTER

using VelmoSetter = void (*)(VelmoFunctionTable&, void*);
using VelmoTester = bool (*)(const VelmoFunctionTable&);
#define PELORIN_SETTER(name) \
    [](VelmoFunctionTable& t, void* address) { t.name = reinterpret_cast<decltype(t.name)>(address); },
#define PELORIN_TESTER(name) [](const VelmoFunctionTable& t) { return t.name != nullptr; },
constexpr VelmoSetter kVelmoSetters[] = {PELORIN_VELMO_FUNCTIONS(PELORIN_SETTER)};
constexpr VelmoTester kVelmoTesters[] = {PELORIN_VELMO_FUNCTIONS(PELORIN_TESTER)};
#undef PELORIN_SETTER
#undef PELORIN_TESTER

// These keep the loops below, which run up to the counts, from indexing past the arrays.
static_assert(std::size(kModuleSetters) == kModuleFunctionCount);
static_assert(std::size(kVelmoSetters) == kVelmoFunctionCount);

// Our own copy in the program's folder wins over anything the loader's search would find.
platform::Library LoadVelmo() {
    platform::Library library;
    const std::string folder = platform::programFolder();
    if (!folder.empty()) {
        const std::string beside = folder + kVelmoLibraryName;
        std::error_code error;
        // The error_code overload of exists does not throw; a copy in the folder that exists but
        // fails to load falls through to the loader's search by bare name.
        if (std::filesystem::exists(beside, error) && library.load(beside)) return library;
    }
    // If this load fails as well, the returned library tests false, which BindVelmoFunctions
    // reports as not found.
    library.load(kVelmoLibraryName);
    return library;
}

}  // namespace

bool RequiredModuleFunctionsPresent(const ModuleFunctionTable& table) {
    for (std::size_t i = 0; i < kModuleFunctionCount; ++i) {
        // Only indices that IsRequiredModuleFunction marks are tested, so optional entries may
        // stay null.
        if (IsRequiredModuleFunction(i) && !kModuleTesters[i](table)) return false;
    }
    return true;
}

bool VelmoFunctionsPresent(const VelmoFunctionTable& table) {
    for (const VelmoTester present : kVelmoTesters) {
        if (!present(table)) return false;
    }
    return true;
}

bool BindModuleFunctions(AppContext& context, const std::string& moduleName, bool quiet, bool showReport) {
    std::unique_ptr<LoadReport> report = CreateReport(context);

    // A module bound before is ended before its table is overwritten and its code may go.
    context.UnloadModule();
    if (!context.card.loadModule(moduleName)) {
        if (!quiet) ShowNotFound(context, moduleName);
        return false;
    }

    report->SetLibraryName(moduleName);
    ModuleFunctionTable& table = context.ModuleFunctionTable;
    for (std::size_t i = 0; i < kModuleFunctionCount; ++i) {
        // Every slot is written, with nullptr for a missing name, so no address from an earlier
        // module survives in the table.
        void* address = context.card.moduleSymbol(kModuleFunctionNames[i]);
        kModuleSetters[i](table, address);
        report->AddLine(kModuleFunctionNames[i], address != nullptr);
        // The non-modal report opens once, at the first missing name, and only when showReport
        // asks for it.
        if (address == nullptr && showReport && !report->IsShown()) report->ShowNonModal();
    }

    report->ProcessPendingEvents();
    // The user is asked only when a required entry is missing and the report is already open;
    // otherwise the result is the continue flag as Reset left it.
    if (!RequiredModuleFunctionsPresent(table) && report->IsShown()) report->ShowModal();
    return report->Continue();
}

bool BindVelmoFunctions(AppContext& context) {
    std::unique_ptr<LoadReport> report = CreateReport(context);

    // Loaded once for the life of the context; the table points into it.
    if (!context.velmoLibrary) context.velmoLibrary = LoadVelmo();
    if (!context.velmoLibrary) {
        ShowNotFound(context, kVelmoLibraryName);
        return false;
    }

    report->SetLibraryName(kVelmoLibraryName);
    VelmoFunctionTable& table = context.VelmoFunctionTable;
    for (std::size_t i = 0; i < kVelmoFunctionCount; ++i) {
        void* address = context.velmoLibrary.symbol(kVelmoFunctionNames[i]);
        kVelmoSetters[i](table, address);
        report->AddLine(kVelmoFunctionNames[i], address != nullptr);
        // Unlike the module, any missing VelmoRSA name opens the report, and an open report is
        // then always shown modally.
        if (address == nullptr && !report->IsShown()) report->ShowNonModal();
    }

    report->ProcessPendingEvents();
    if (report->IsShown()) report->ShowModal();
    return report->Continue();
}

int ResolveAndBindModule(AppContext& context, const std::string& registryKey, const BindingOptions& options,
                         bool& moduleBound, ModuleChooser& chooser) {
    std::string remembered;
    // A failed read leaves no partial text behind, so no entry is preselected from it.
    if (!ReadSetting(registryKey, shell::kRegValueModule, remembered)) remembered.clear();

    std::string entries;
    if (!ReadSetting(registryKey, shell::kRegValueAllModules, entries)) {
        // The computer's own modules first; the described default stays the last entry.
        entries = context.registeredModules ? context.registeredModules() : std::string();
        // Example: registered modules "dll=a.so" give "dll=a.so;" followed by the default list;
        // with none registered the default list stands alone.
        entries += (entries.empty() ? "" : ";") + std::string(shell::kDefaultAllModules);
    }
    context.ModuleList = BuildModuleList(entries);
    const ModuleEntryList& modules = context.ModuleList;

    chooser.FillChooser(modules);
    const std::string moduleName =
        modules.size() >= 2 ? chooser.ChooseModule(remembered) : chooser.ModuleOfEntry(0);

    // VelmoRSA is bound before the module; with strict, a missing VelmoRSA entry fails even when
    // the user chose to continue.
    if (!BindVelmoFunctions(context) || (options.strict && !VelmoFunctionsPresent(context.VelmoFunctionTable))) {
        context.showMessage(card_text::kFunctionsMissing, platform::MessageIcon::Error);
        return 0;
    }

    // The file name part is set before the decision below, also for "-" or the empty text.
    context.card.setModuleFileName(FileNamePart(moduleName));

    // Names shorter than two characters are the chooser's special answers: "-" (give up) returns
    // 0, and the empty text (no device) returns 2.
    if (moduleName.size() >= 2) {
        moduleBound = BindModuleFunctions(context, moduleName, options.quiet, options.showReport);
        if (!moduleBound) return 0;
        // The choice is remembered only after the module is loaded and the report allowed
        // continuing.
        shell::WriteRegString(shell::RegRoot::CurrentUser, registryKey, shell::kRegValueModule, moduleName);
        return 1;
    }
    return moduleName.empty() ? 2 : 0;
}

}  // namespace pelorin::cryptoki
