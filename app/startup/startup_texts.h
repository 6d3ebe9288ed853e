// The start-up's and the windowless mode's own texts: captions, messages and run-log records, shared by
// the code and its tests.
#pragma once

#include <string>

#include <pkcs11/cryptoki.h>

namespace pelorin::startup::text {

inline constexpr const char* kApplicationTitle = "ORVIN Potpis datoteka";
inline constexpr const char* kNoCryptoSupport = "Podrška za kriptografske uređaje nije instalirana.";
inline constexpr const char* kPinPrompt = "Unesite PIN";

// The one-file mode's start-up login (ConnectChosenReader): error messages with an OK button, the code
// in decimal.
inline std::string ConnectTokenInfoFailure(CK_RV rv) {
    return "Greška kod dohvata informacija o kartici ! [ErrorCode = " + std::to_string(rv) + "]";
}
inline std::string ConnectSessionInfoFailure(CK_RV rv) {
    return "Greška kod dohvata informacija o vezi s čitačem ! [ErrorCode = " + std::to_string(rv) + "]";
}

// Records of the windowless mode, each written after "- " and the time stamp. Those ending in
// "[ErrorCode = " are completed by WithCode.
inline constexpr const char* kModuleNotLoaded = " greška pri učitavanju cryptoki biblioteke funkcija";
inline constexpr const char* kInitializeFailed = "pogreška inicijalizacije cryptoki biblioteke funkcija ! [ErrorCode = ";
inline constexpr const char* kNoReaders = "nema dostupnih čitača! [ErrorCode = ";
inline constexpr const char* kNoToken = "nema USB key-a/kartice u čitaču!";
inline constexpr const char* kTokenInfoFailed = "greška kod dohvata podataka o USB key-u/kartici! [ErrorCode = ";
inline constexpr const char* kOpenSessionFailed = "greška kod konekcije na čitač! [ErrorCode = ";
inline constexpr const char* kSessionInfoFailed = "greška kod dohvata informacija o vezi s čitačem! [ErrorCode = ";
inline constexpr const char* kNotInitialized = "USB key/kartica nije inicijaliziran(a)";
inline constexpr const char* kLocked = "USB key/kartica je zaključan(a)";
inline constexpr const char* kNotLoggedIn = "korisnik nije logiran";

// Records of the log-in that the windowless mode does on Linux, where a login lasts one process. Unlike
// the records above they begin with a blank, so that the time stamp stands apart.
inline constexpr const char* kPinUnreadable = " PIN se ne može pročitati iz PELORIN_PIN_FD!";
inline constexpr const char* kPinTooLong = " PIN je duži nego što USB key/kartica dopušta!";
inline constexpr const char* kLoginFailed = " prijava na USB key/karticu nije uspjela! [ErrorCode = ";
// The module chooser would have to be shown, but there is no display to show it on.
inline constexpr const char* kChooserWithoutDisplay =
    " odabir cryptoki biblioteke nije moguć bez grafičkog zaslona (DISPLAY / WAYLAND_DISPLAY)!";

// The input folder exists but cannot be listed: nothing in it can be processed.
inline std::string FolderUnreadable(const std::string& folder) {
    return " ulazna mapa " + folder + " se ne može pročitati!";
}
// A switch longer than the mode takes: cut, it would name another file or folder.
inline constexpr const char* kSwitchTooLong = " argument je duži od 2000 znakova!";
// A file given with "-i" whose name holds neither ".ENC" nor ".SGN": it is not processed.
inline std::string NotABankFile(const std::string& path) {
    return " datoteka " + path + " nije datoteka banke (ime ne sadrži \".ENC\" ni \".SGN\") i nije obrađena!";
}

// text, the code in decimal, ", ", its CKR_ name and " ]".
std::string WithCode(const char* text, CK_RV rv);

}  // namespace pelorin::startup::text
