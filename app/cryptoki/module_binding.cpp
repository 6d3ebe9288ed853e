#include "cryptoki/module_binding.h"

#include <cstdio>
#include <filesystem>

#include "cryptoki/function_tables.h"
#include "platform/library_loader.h"
#include "platform/message_service.h"
#include "platform/program_folder.h"
#include "shell/card_session.h"
#include "shell/registry.h"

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

LoadReportFactory& ReportFactory() {
    static LoadReportFactory factory;
    return factory;
}

std::unique_ptr<LoadReport> CreateReport() {
    std::unique_ptr<LoadReport> report;
    if (ReportFactory()) report = ReportFactory()();
    if (!report) report = std::make_unique<SilentLoadReport>();
    report->Reset();
    return report;
}

void ShowNotFound(const std::string& library) {
    char text[512];
    std::snprintf(text, sizeof text, "Datoteka %s nije pronađena ! (LoadLibrary error)", library.c_str());
    platform::showMessage(text, platform::MessageIcon::Error);
}

bool ReadSetting(const std::string& key, const std::string& name, std::string& value) {
    return shell::ReadRegStringUserFirst(key, name, value) == 0;
}

std::string FileNamePart(const std::string& moduleName) {
    const std::size_t slash = moduleName.find_last_of('/');
    return slash == std::string::npos ? moduleName : moduleName.substr(slash + 1);
}

// Module entries, by index of kModuleFunctionNames.
using ModuleSetter = void (*)(ModuleFunctionTable&, void*);
using ModuleTester = bool (*)(const ModuleFunctionTable&);
#define PELORIN_SETTER(name) \
    [](ModuleFunctionTable& t, void* address) { t.name = reinterpret_cast<decltype(t.name)>(address); },
#define PELORIN_TESTER(name) [](const ModuleFunctionTable& t) { return t.name != nullptr; },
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

static_assert(std::size(kModuleSetters) == kModuleFunctionCount);
static_assert(std::size(kVelmoSetters) == kVelmoFunctionCount);

// Our own copy in the program's folder wins over anything the loader's search would find.
platform::LibraryHandle LoadVelmo() {
    const std::string folder = platform::programFolder();
    if (!folder.empty()) {
        const std::string beside = folder + kVelmoLibraryName;
        std::error_code error;
        if (std::filesystem::exists(beside, error)) {
            if (platform::LibraryHandle handle = platform::loadLibrary(beside)) return handle;
        }
    }
    return platform::loadLibrary(kVelmoLibraryName);
}

}  // namespace

void SetLoadReportFactory(LoadReportFactory factory) { ReportFactory() = std::move(factory); }

bool RequiredModuleFunctionsPresent() {
    const ModuleFunctionTable& table = ModuleFunctions();
    for (std::size_t i = 0; i < kModuleFunctionCount; ++i) {
        if (IsRequiredModuleFunction(i) && !kModuleTesters[i](table)) return false;
    }
    return true;
}

bool VelmoFunctionsPresent() {
    const VelmoFunctionTable& table = VelmoFunctions();
    for (const VelmoTester present : kVelmoTesters) {
        if (!present(table)) return false;
    }
    return true;
}

bool BindModuleFunctions(const std::string& moduleName, bool quiet, bool showReport) {
    std::unique_ptr<LoadReport> report = CreateReport();

    shell::CardSession& session = shell::cardSession();
    session.moduleHandle = platform::loadLibrary(moduleName);
    if (session.moduleHandle == nullptr) {
        if (!quiet) ShowNotFound(moduleName);
        return false;
    }

    report->SetLibraryName(moduleName);
    ModuleFunctionTable& table = ModuleFunctions();
    for (std::size_t i = 0; i < kModuleFunctionCount; ++i) {
        void* address = platform::findSymbol(session.moduleHandle, kModuleFunctionNames[i]);
        kModuleSetters[i](table, address);
        report->AddLine(kModuleFunctionNames[i], address != nullptr);
        if (address == nullptr && showReport && !report->IsShown()) report->ShowNonModal();
    }

    report->ProcessPendingEvents();
    if (!RequiredModuleFunctionsPresent() && report->IsShown()) report->ShowModal();
    return report->Continue();
}

bool BindVelmoFunctions() {
    std::unique_ptr<LoadReport> report = CreateReport();

    // Loaded once for the life of the process; the table points into it.
    static platform::LibraryHandle velmo = nullptr;
    if (velmo == nullptr) velmo = LoadVelmo();
    if (velmo == nullptr) {
        ShowNotFound(kVelmoLibraryName);
        return false;
    }

    report->SetLibraryName(kVelmoLibraryName);
    VelmoFunctionTable& table = VelmoFunctions();
    for (std::size_t i = 0; i < kVelmoFunctionCount; ++i) {
        void* address = platform::findSymbol(velmo, kVelmoFunctionNames[i]);
        kVelmoSetters[i](table, address);
        report->AddLine(kVelmoFunctionNames[i], address != nullptr);
        if (address == nullptr && !report->IsShown()) report->ShowNonModal();
    }

    report->ProcessPendingEvents();
    if (report->IsShown()) report->ShowModal();
    return report->Continue();
}

int ResolveAndBindModule(const std::string& registryKey, bool strict, bool quiet, bool showReport,
                         bool& moduleBound, ModuleChooser& chooser) {
    std::string remembered;
    if (!ReadSetting(registryKey, "DLL", remembered)) remembered.clear();

    std::string entries;
    if (!ReadSetting(registryKey, "ALL_DLL", entries)) entries = kDefaultModuleList;
    const ModuleEntryList& modules = BuildModuleList(entries);

    chooser.FillChooser(modules);
    const std::string moduleName =
        modules.size() >= 2 ? chooser.ChooseModule(remembered) : chooser.ModuleOfEntry(0);

    if (!BindVelmoFunctions() || (strict && !VelmoFunctionsPresent())) {
        platform::showMessage("Nedostaju funkcije u DLL-u.", platform::MessageIcon::Error);
        return 0;
    }

    shell::cardSession().moduleFileName = FileNamePart(moduleName);

    if (moduleName.size() >= 2) {
        moduleBound = BindModuleFunctions(moduleName, quiet, showReport);
        if (!moduleBound) return 0;
        shell::WriteRegString(shell::RegRoot::CurrentUser, registryKey, "DLL", moduleName);
        return 1;
    }
    return moduleName.empty() ? 2 : 0;
}

}  // namespace pelorin::cryptoki
