/*
 * Splits the semicolon-separated module text into entries, keeps those whose module file loads
 * here, and reads single fields out of an entry for the chooser's rows and preselection. Every
 * field lookup goes through ValueStart, which tries the key as written and then in upper case, and
 * through Trimmed, which strips spaces, tabs and line ends from both sides.
 */
#include "cryptoki/module_list.h"

#include <algorithm>
#include <cctype>

#include "platform/library_loader.h"
#include "base/version_info.h"
#include "platform/path_names.h"

namespace pelorin::cryptoki {
namespace {

constexpr const char* kDllKey = "dll=";
constexpr const char* kGenericAcpkcs = "acpkcs.dll";

std::string Trimmed(const std::string& text) {
    const auto isBlank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    std::size_t first = 0;
    while (first < text.size() && isBlank(text[first])) ++first;
    std::size_t last = text.size();
    while (last > first && isBlank(text[last - 1])) --last;
    return text.substr(first, last - first);
}

using platform::Upper;

// Where the key's value begins in entry, or npos.
std::size_t ValueStart(const std::string& key, const std::string& entry) {
    std::size_t at = entry.find(key);
    // Example: key "dll=" in "DLL=x.so" is not found as written but is found upper-cased at 0, so
    // the value starts at 4; only the spelling as written and the all-upper spelling are tried.
    if (at == std::string::npos) at = entry.find(Upper(key));
    return at == std::string::npos ? at : at + key.size();
}

// A trial load with a temporary Library decides whether an entry is kept.
bool Loads(const std::string& module) { return platform::Library().load(module); }

}  // namespace

std::string EntryField(const std::string& key, const std::string& entry) {
    const std::size_t start = ValueStart(key, entry);
    if (start == std::string::npos) return {};
    const std::size_t end = entry.find(',', start);
    // Without a following comma the value runs to the end of the entry.
    return Trimmed(entry.substr(start, end == std::string::npos ? std::string::npos : end - start));
}

ModuleEntryList BuildModuleList(const std::string& entriesText) {
    ModuleEntryList list;
    if (Trimmed(entriesText).empty()) return list;

    std::size_t from = 0;
    // Looping while from <= size also visits the text after the last ';', so "dll=a.so;;dll=b.so"
    // yields "dll=a.so", an empty entry that is skipped, and "dll=b.so".
    while (from <= entriesText.size()) {
        std::size_t to = entriesText.find(';', from);
        if (to == std::string::npos) to = entriesText.size();
        const std::string entry = Trimmed(entriesText.substr(from, to - from));
        from = to + 1;

        const std::size_t nameStart = ValueStart(kDllKey, entry);
        if (entry.empty() || nameStart == std::string::npos) continue;
        const std::size_t comma = entry.find(',', nameStart);
        const std::string module =
            Trimmed(entry.substr(nameStart, comma == std::string::npos ? std::string::npos : comma - nameStart));

        if (Loads(module)) {
            list.push_back(entry);
            continue;
        }
        const std::string upper = Upper(module);
        // The upper != check keeps the generic name from being tried as its own replacement.
        if (upper.rfind("ACPKCS", 0) == 0 && upper != "ACPKCS.DLL" && Loads(kGenericAcpkcs)) {
            std::string replacement = std::string(kDllKey) + kGenericAcpkcs;
            // The fields after the module name are kept: "dll=acpkcs211.dll,type=sc" becomes
            // "dll=acpkcs.dll,type=sc".
            if (comma != std::string::npos) replacement += entry.substr(comma);
            list.push_back(replacement);
        }
    }
    return list;
}

ChooserRow ChooserRowOfEntry(const std::string& entry) {
    ChooserRow row;
    row.device = EntryField("typeDesc=", entry);
    if (row.device.empty()) row.device = EntryField(kDllKey, entry);
    row.vendor = EntryField("vendor=", entry);
    if (row.vendor.empty()) row.vendor = shell::ModuleCompanyName(EntryField(kDllKey, entry));
    return row;
}

std::string ChoiceText(ChooserResult result, const std::string& selectedModule) {
    switch (result) {
        case ChooserResult::Select: return selectedModule;
        case ChooserResult::GiveUp: return "-";
        case ChooserResult::WithoutDevice: return {};
    }
    // Reached only for a value outside the three named results.
    return {};
}

int PreselectedEntry(const ModuleEntryList& modules, const std::string& rememberedModule) {
    const std::string wanted = Upper(rememberedModule);
    for (std::size_t i = 0; i < modules.size(); ++i) {
        if (Upper(EntryField(kDllKey, modules[i])) == wanted) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace pelorin::cryptoki
