// The list of PKCS #11 modules the program knows ("ALL_DLL"), reduced to those that load here, and the
// chooser that lets the user pick one when two or more remain.
//
// "ALL_DLL" holds entries separated by ";", each made of key=value fields separated by ",":
//   dll=acpkcs211.dll,type=sc,typeDesc=Smart card,vendor=
#pragma once

#include <string>
#include <vector>

namespace pelorin::cryptoki {

using ModuleEntryList = std::vector<std::string>;

// The value of key (e.g. "dll=") in entry: the key as written, else the key in upper case; the text
// after it up to the next "," or the end, trimmed of blanks. The empty text when the key is absent.
std::string EntryField(const std::string& key, const std::string& entry);

// The module list of an "ALL_DLL" text (shell::kDefaultAllModules when none is set), keeping only the
// entries whose module loads. A card maker's module named acpkcs* that does not load is replaced by
// "acpkcs.dll" when that one does (older middleware installs only the generic name).
ModuleEntryList BuildModuleList(const std::string& entriesText);

// The two columns the chooser shows for an entry: the description (the module name when the entry has
// none) and the vendor (the module file's company name when the entry has none).
struct ChooserRow {
    std::string device;
    std::string vendor;
};
ChooserRow ChooserRowOfEntry(const std::string& entry);

// The chooser as ResolveAndBindModule sees it. The Qt window implements it; tests may substitute.
class ModuleChooser {
public:
    virtual ~ModuleChooser() = default;

    // One row per entry, in list order; the chooser keeps its own copy of the entries.
    virtual void FillChooser(const ModuleEntryList& modules) = 0;
    // "-" when there are no rows or the user gave up; the empty text for "work without a device" or a
    // closed window; otherwise the "dll=" value of the chosen row. The remembered module is preselected
    // (letter case ignored).
    virtual std::string ChooseModule(const std::string& rememberedModule) = 0;
    // The "dll=" value of the entry at index, or the empty text when there is none.
    virtual std::string ModuleOfEntry(int index) const = 0;
    virtual void ShowWithoutDeviceButton(bool show) = 0;
};

// The window's results, mapped to what ChooseModule answers.
enum class ChooserResult { Select, GiveUp, WithoutDevice };
std::string ChoiceText(ChooserResult result, const std::string& selectedModule);

// The index of the first entry whose "dll=" value equals the remembered name, ignoring letter case;
// -1 when none does.
int PreselectedEntry(const ModuleEntryList& modules, const std::string& rememberedModule);

}  // namespace pelorin::cryptoki
