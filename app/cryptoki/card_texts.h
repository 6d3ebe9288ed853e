// Every text the card layer shows: its messages and the captions of its two windows. The code and its
// tests share these, so a wording is written once.
#pragma once

#include <cstdint>
#include <string>

namespace pelorin::cryptoki::card_text {

// Binding.
inline constexpr const char* kFunctionsMissing = "Nedostaju funkcije u DLL-u.";
inline std::string LibraryNotFound(const std::string& library) {
    return "Datoteka " + library + " nije pronađena ! (LoadLibrary error)";
}

// Token operations and file helpers.
inline std::string FunctionFailure(const std::string& function, std::uint64_t code) {
    return "Greška u izvođenju funkcije " + function + ", rezultat=" + std::to_string(code);
}
inline std::string CannotOpenFile(const std::string& fileName) {
    return "Datoteku " + fileName + " nije moguće otvoriti.";
}
inline constexpr const char* kBundleCertificateFailure = "Greška kod dohvata certifikata iz p7c datoteke.";

// The load report, TErrorLoadingDlg.
inline constexpr const char* kLoadReportCaption = "Učitane funkcije iz DLLa :";
inline constexpr const char* kLoadReportContinue = "Nastavi";
inline constexpr const char* kLoadReportAbort = "Prekini";

// The module chooser, TfmChoosePKSCdll.
inline constexpr const char* kChooserCaption = "Odabir kriptografskog uređaja";
inline constexpr const char* kChooserPrompt = "Odaberite tip kriptografskog uređaja koji želite korisiti.";
inline constexpr const char* kChooserSelect = "&Odaberi";
inline constexpr const char* kChooserSelectHint = "Odaberi označenu biblioteku";
inline constexpr const char* kChooserCancel = "Od&ustani";
inline constexpr const char* kChooserWithoutDevice = "&Rad bez uređaja";
inline constexpr const char* kChooserDeviceColumn = "Uređaj";
inline constexpr const char* kChooserVendorColumn = "Isporučitelj";

// Asked before each use of a key that needs the PIN for every use (CKA_ALWAYS_AUTHENTICATE).
inline std::string ContextPinPrompt(const std::string& tokenLabel) {
    return "Ključ na kartici \"" + tokenLabel + "\" traži PIN za svaku uporabu.\nUnesite PIN:";
}

}  // namespace pelorin::cryptoki::card_text
