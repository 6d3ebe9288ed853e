// What a screen reader calls the windows' controls that show no caption of their own (or only one
// that changes, or one padded with blanks). The code and its tests share these.
#pragma once

namespace pelorin::windows::access_text {

// TPelorinForm.
inline constexpr const char* kReadersList = "Raspoloživi čitači";
inline constexpr const char* kPinField = "PIN";
inline constexpr const char* kSerialNumber = "Serijski broj";
// TEnterPINDlg.
inline constexpr const char* kPinDialogReaders = "Čitači";
inline constexpr const char* kInitialPin = "Inicijalni PIN";
// TfmSignFile.
inline constexpr const char* kBrowse = "Odabir datoteke";
// TfmChoosePKCSdll and TErrorLoadingDlg.
inline constexpr const char* kModules = "Kriptografski uređaji";
inline constexpr const char* kLibrary = "Biblioteka";
inline constexpr const char* kFunctions = "Funkcije biblioteke";

}  // namespace pelorin::windows::access_text
