// Every text of the main window and of the PIN and card-wait dialog: captions, hints, status labels
// and messages. The windows, their logic and the tests share these, so a wording is written once.
#pragma once

#include <cstdint>
#include <string>

namespace pelorin::shell::window_text {

// The main window's own title constant, kept apart from startup::text::kApplicationTitle, which
// the windowed start sets as the application name for message-box captions.
inline constexpr const char* kApplicationTitle = "ORVIN Potpis datoteka";

// TPelorinForm: group boxes, buttons and their hints.
inline constexpr const char* kAvailReadersBox = " Raspoloživi čitači : ";
inline constexpr const char* kNoReaders = "Nema dostupnih čitača";
// Each button text has a twin named with Hint added: kSelectReader with kSelectReaderHint,
// kDisconnReader with kDisconnReaderHint, and likewise for logging in and out, signing, verifying,
// exit and refresh.
inline constexpr const char* kSelectReader = "Aktiviraj čitač";
inline constexpr const char* kSelectReaderHint = "Otvaranje konekcije s čitačem";
inline constexpr const char* kDisconnReader = "Deaktiviraj čitač";
inline constexpr const char* kDisconnReaderHint = "Zatvaranje konekcije s čitačem";
inline constexpr const char* kPinCodeBox = " Unos PIN-a ";
inline constexpr const char* kPinCodeBtn = "Prijavi";
inline constexpr const char* kPinCodeBtnHint = "Prijava na karticu";
inline constexpr const char* kLogOut = "Odjavi";
inline constexpr const char* kLogOutHint = "Odjava s kartice";
inline constexpr const char* kLogOutCheck = "Odjavi se prije izlaska";
inline constexpr const char* kStatusBox = " Statusi i informacije ";
inline constexpr const char* kSerialNumText = "Serijski broj :";
inline constexpr const char* kCardStatusText = "Status USB key-a/kartice :";
inline constexpr const char* kReaderStatusText = "Status čitača :";
inline constexpr const char* kSignBox = " Digitalni potpis ";
inline constexpr const char* kSignFile = "Potpisivanje datoteke";
inline constexpr const char* kSignFileHint = "Potpisivanje izvorne datoteke";
inline constexpr const char* kVerify = "Provjera potpisa banke";
inline constexpr const char* kVerifyHint = "Provjera potpisa datoteke dobivene od banke";
inline constexpr const char* kExit = "Izlaz";
inline constexpr const char* kExitHint = "Izlaz iz programa";
inline constexpr const char* kRefreshReaders = "Osvježi prikaz";
inline constexpr const char* kRefreshReadersHint = "Provjera spojenih uređaja";
// kAllFilesFilter and kSignedFilesFilter are file-picker filter names, beside kBankFilesFilter
// below.
inline constexpr const char* kAllFilesFilter = "Sve datoteke";
inline constexpr const char* kSignedFilesFilter = "Potpisane datoteke";
// The bank's signed and encrypted files, as the verification's file picker offers them.
inline constexpr const char* kBankFilesFilter = "Datoteke banke";

// TPelorinForm: status labels.
inline constexpr const char* kTokenAbsent = "USB key/kartica nisu prisutni !";
// Token presence and reader state are separate label sets: this pair is for the token, and the
// five that follow are reader wordings.
inline constexpr const char* kTokenPresent = "USB key/kartica prisutan !";
inline constexpr const char* kReaderInactive = "Čitač nije aktivan !";
inline constexpr const char* kReaderNotActivated = "Čitač nije aktiviran !";
inline constexpr const char* kReaderActivated = "Čitač je aktiviran !";
inline constexpr const char* kReaderDeactivated = "Čitač je deaktiviran!";
inline constexpr const char* kReaderNotDeactivated = "Čitač nije deaktiviran!";
inline constexpr const char* kLogInOut = "Prijavljen / Odjavljen ...";
inline constexpr const char* kAlreadyLoggedIn = "korisnik je već prijavljen ...";
inline constexpr const char* kLoggedIn = "Korisnik je prijavljen ...";
inline constexpr const char* kLoggedOut = "Korisnik je odjavljen ...";
inline constexpr const char* kLogOutFailed = "Greška kod odjavljivanja ...";
// kWrongPin reports the wrong PIN and also that the user is left logged out.
inline constexpr const char* kWrongPin = "Unesen je pogrešan PIN -> Korisnik je odjavljen ...";
inline constexpr const char* kPinLocked = "!!! USB key/kartica zaključan(a) !!!";
inline constexpr const char* kFinalTry = "!!! Ovo je posljednji pokušaj !!!";
// A reader with its own keypad (CKF_PROTECTED_AUTHENTICATION_PATH): the PIN is typed there.
inline constexpr const char* kPinOnReader = "Unesite PIN na tipkovnici čitača ...";

// TPelorinForm: messages.
inline std::string TokenInfoFailure(std::uint64_t code, const std::string& name) {
    // std::to_string writes the code in decimal, so code 224 with name N gives "... [ErrorCode =
    // 224, N]".
    return "Greška kod dohvata informacija o USB key-u/kartici ! [ErrorCode = " + std::to_string(code) + ", " + name + "]";
}
// The same message without the name: code 7 gives "... [ErrorCode = 7]".
inline std::string TokenInfoFailure(std::uint64_t code) {
    return "Greška kod dohvata informacija o USB key-u/kartici ! [ErrorCode = " + std::to_string(code) + "]";
}
// For a failed query about the connection with the reader rather than the token, with the same
// decimal code format.
inline std::string SessionInfoFailure(std::uint64_t code) {
    return "Greška kod dohvata informacija o vezi s čitačem ! [ErrorCode = " + std::to_string(code) + "]";
}
// Finalisation messages use "rc = " and a space before the closing parenthesis: code 5 yields "(rc
// = 5 )".
inline std::string FinalizeFailure(std::uint64_t code) {
    return "Pogreška finalizacije Cryptoki biblioteke funkcija ! (rc = " + std::to_string(code) + " )";
}
// The variant with no code, for finalisation at close.
inline constexpr const char* kFinalizeFailureAtClose = "Pogreška finalizacije Cryptoki biblioteke funkcija !";

// TEnterPINDlg.
inline constexpr const char* kPinDialogCaption = "Unos inicijalnog PINa ...";
// EnterPinLogic shows kCardInserted once presentTokens reports a token, and kInsertCard when the
// query fails or finds none; kInsertCard is also a new dialog's first info line.
inline constexpr const char* kCardInserted = "Kartica umetnuta";
inline constexpr const char* kInsertCard = "Umetnite karticu, molim";
// This prompt is separate from startup::text::kPinPrompt, which the windowed start puts on the
// dialog.
inline constexpr const char* kPinPrompt = "Unesite inicijalni PIN :";
inline constexpr const char* kConfirm = "Potvrdi";
inline constexpr const char* kCancel = "Odustani";
inline constexpr const char* kWorkWithoutCard = "Rad bez kartice";
// EnterPinLogic starts with kChoseWithCard and switches between these two whenever
// SetWorkWithoutCard changes the choice or FormShow redraws it.
inline constexpr const char* kChoseWithCard = "Odabrali ste: Rad s karticom";
inline constexpr const char* kChoseWithoutCard = "Odabrali ste: Rad bez kartice";
// The dialog's PIN buffer holds 50 characters; longer input is refused (never cut), with this in the
// status bar.
inline constexpr const char* kPinTooLong = "PIN može imati najviše 50 znakova";

}  // namespace pelorin::shell::window_text
