// The texts of pelorin-cli: its help, the lines it prints and its errors (standard error, one line
// each), in the program's Croatian. Code and tests share them.
#pragma once

namespace pelorin::cli::text {

// Top-level help. Its exit statuses 0, 1 and 2 are the values of kAllDone, kSomeFailed and
// kStopped in cli.h, so the text and the enum must change together. The module search order it
// gives (--module, then settings, then the first p11-kit registration) is repeated in kNoModule.
inline constexpr const char* kUsage =
    "Uporaba: pelorin-cli NAREDBA [IZBORI] ...\n"
    "Potpisivanje datoteka ključem s pametne kartice i provjera datoteka banke, bez prozora.\n"
    "\n"
    "Naredbe:\n"
    "  list      čitači, kartice i parovi ključa i certifikata na njima\n"
    "  sign      potpisuje datoteke u spremnike \".sgn\"\n"
    "  signers   potpisnici spremnika i provjera njihovih potpisa\n"
    "  verify    provjera i otvaranje datoteka banke (\".SGN\", \".ENC\")\n"
    "\n"
    "Zajednički izbor: --module PUTANJA (PKCS #11 modul; inače onaj iz postavki, inače prvi\n"
    "registriran kroz p11-kit). PIN se čita iz opisnika datoteke PELORIN_PIN_FD (do prvog prijeloma\n"
    "retka), ili se upisuje na čitaču s vlastitom tipkovnicom; nikad iz argumenata.\n"
    "Izlazni status: 0 sve obavljeno, 1 neka datoteka nije uspjela, 2 zaustavljeno prije rada.\n"
    "Pomoć za naredbu: pelorin-cli NAREDBA --help\n";

// Help for list. Keys and certificates are paired by CKA_ID. Without a PIN from PELORIN_PIN_FD,
// private keys stay hidden and the key field shows kKeyNotSeen instead.
inline constexpr const char* kListHelp =
    "Uporaba: pelorin-cli list [--module PUTANJA]\n"
    "Ispisuje čitače i kartice (oznaka, serijski broj, stanje PIN-a) te, po kartici, parove privatnog\n"
    "ključa i certifikata (spojene po CKA_ID): oznaku, vlasnika, izdavatelja, serijski broj, valjanost s\n"
    "preostalim danima, namjenu ključa i traži li ključ PIN pri svakoj upotrebi. Prijava nije potrebna;\n"
    "s PIN-om iz PELORIN_PIN_FD vide se i privatni ključevi.\n";

// Help for sign. It promises that a file that fails leaves nothing half written, and that without
// --key the first pair whose certificate allows digitalSignature or nonRepudiation is chosen;
// kNoSigningPair and kKeyNotForSigning are the errors for those two rules.
inline constexpr const char* kSignHelp =
    "Uporaba: pelorin-cli sign [--module PUTANJA] [--token OZNAKA|SERIJSKI] [--key ID] [-o MAPA] DATOTEKA...\n"
    "Potpisuje svaku datoteku u njezin spremnik (ime.sgn, u mapi datoteke ili u MAPI): novi spremnik, ili\n"
    "još jedan potpisnik dodan spremniku koji već postoji. Bez --key potpisuje prvi par čiji certifikat\n"
    "dopušta potpisivanje (digitalSignature ili nonRepudiation); --key bira par po CKA_ID (heksadekadski).\n"
    "Datoteka koja ne uspije ne ostavlja ništa napola zapisano.\n";

// Help for signers. The trust folder must hold RootCA.crt and sgn.p7c and defaults to cacert/
// beside the program, which is the folder main passes to setProgramDir.
inline constexpr const char* kSignersHelp =
    "Uporaba: pelorin-cli signers [--module PUTANJA] [--trust MAPA] SPREMNIK...\n"
    "Za svakog potpisnika spremnika: vlasnik, izdavatelj, serijski broj, valjanost, vrijedi li potpis nad\n"
    "potpisanim dijelom i doseže li lanac certifikata korijen iz mape povjerenja (RootCA.crt i sgn.p7c;\n"
    "zadano mapa cacert/ uz program).\n";

inline constexpr const char* kVerifyHelp =
    "Uporaba: pelorin-cli verify [--module PUTANJA] [--json] [-o MAPA] DATOTEKA|MAPA...\n"
    "Provjerava datoteke banke kao način rada bez prozora i zapisuje njihov sadržaj u MAPU (zadano mapa\n"
    "datoteke). Jedan redak po datoteci: \"OK <datoteka> -> <izlaz>\" ili \"FAIL <datoteka>: <razlog>\";\n"
    "s --json po jedan JSON objekt u retku.\n";

// Errors: "pelorin-cli: " + text.
inline constexpr const char* kPrefix = "pelorin-cli: ";
// Texts ending in ": " expect a value appended, such as the unknown word, the missing option, the
// token label or the key ID.
inline constexpr const char* kNoCommand = "nije navedena naredba (pelorin-cli --help)";
inline constexpr const char* kUnknownCommand = "nepoznata naredba: ";
inline constexpr const char* kUnknownOption = "nepoznat izbor: ";
inline constexpr const char* kMissingValue = "izboru nedostaje vrijednost: ";
inline constexpr const char* kNoFiles = "nije navedena nijedna datoteka";
inline constexpr const char* kNoModule = "nije pronađen PKCS #11 modul (--module, postavke ili p11-kit)";
inline constexpr const char* kModuleNotLoaded = "greška pri učitavanju cryptoki biblioteke funkcija: ";
// Texts ending in "[ErrorCode = " are left open, so whatever the caller appends finishes the
// bracket.
inline constexpr const char* kInitializeFailed = "pogreška inicijalizacije cryptoki biblioteke funkcija! [ErrorCode = ";
inline constexpr const char* kNoReaders = "nema dostupnih čitača! [ErrorCode = ";
inline constexpr const char* kNoToken = "nema USB key-a/kartice u čitaču!";
inline constexpr const char* kTokenNotFound = "nema kartice s oznakom ili serijskim brojem: ";
inline constexpr const char* kOpenSessionFailed = "greška kod konekcije na čitač! [ErrorCode = ";
inline constexpr const char* kLocked = "USB key/kartica je zaključan(a)";
// Shown when no PIN descriptor is given and the reader has no keypad of its own, since the PIN is
// never taken from the arguments.
inline constexpr const char* kNoPin = "PIN nije zadan (PELORIN_PIN_FD) a čitač nema vlastitu tipkovnicu";
inline constexpr const char* kPinUnreadable = "PIN se ne može pročitati iz PELORIN_PIN_FD";
inline constexpr const char* kPinTooLong = "PIN iz PELORIN_PIN_FD je predugačak";
inline constexpr const char* kLoginFailed = "prijava na USB key/karticu nije uspjela! [ErrorCode = ";
inline constexpr const char* kNoSigningPair = "na kartici nema para ključa i certifikata za potpisivanje";
inline constexpr const char* kNoSuchKey = "na kartici nema para ključa i certifikata s ID-om: ";
inline constexpr const char* kKeyNotForSigning = "certifikat para ne dopušta potpisivanje, ID: ";
inline constexpr const char* kSearchFailed = "pretraživanje objekata na kartici nije uspjelo";
inline constexpr const char* kNotAFolder = "izlazna mapa ne postoji: ";

// Per file, on standard error (sign, signers) or as the FAIL line's reason (verify).
inline constexpr const char* kSignInputNotOpened = "datoteku nije moguće otvoriti ili pročitati";
// Per-file errors for sign, written to standard error while the run goes on to the next file,
// which leads to exit status kSomeFailed rather than kStopped.
inline constexpr const char* kSignContainerNotWritten = "spremnik nije moguće zapisati";
inline constexpr const char* kSignNoMemory = "nema dovoljno memorije";
inline constexpr const char* kSignNoCertificate = "kartica nije dala certifikat";
inline constexpr const char* kSignNotSigned = "kartica nije potpisala";
inline constexpr const char* kSigned = "potpisano";
inline constexpr const char* kNotAContainer = "nije potpisani spremnik (FileUpload)";
inline constexpr const char* kNoSigners = "spremnik nema potpisnika";
inline constexpr const char* kCannotOpen = "datoteku nije moguće otvoriti";
// Matches the check in ProcessBankFileByName, which upper-cases the path first. For example,
// "izvod.sgn" becomes "IZVOD.SGN", contains ".SGN" and is processed; "izvod.txt" gets
// NotABankFile.
inline constexpr const char* kNotABankFile = "ime ne sadrži \".ENC\" ni \".SGN\"";
// The folder path is appended, for a folder given to verify that holds no file passing the ".ENC"
// or ".SGN" name check.
inline constexpr const char* kNoBankFiles = "u mapi nema datoteka banke: ";

// list
inline constexpr const char* kReader = "Čitač";
// Stands in the token position when a reader reports no card.
inline constexpr const char* kNoTokenInReader = "(nema kartice)";
inline constexpr const char* kToken = "Kartica";
inline constexpr const char* kNotInitialised = "(kartica nije inicijalizirana)";
inline constexpr const char* kSerial = "serijski broj";
inline constexpr const char* kPinStatus = "PIN";
// One label each for the three PIN states list can show beside kPinStatus.
inline constexpr const char* kPinNormal = "ispravan";
inline constexpr const char* kPinFinalTry = "još jedan pokušaj";
inline constexpr const char* kPinLocked = "zaključan";
inline constexpr const char* kPair = "Par";
inline constexpr const char* kLabel = "oznaka";
inline constexpr const char* kKey = "ključ";
inline constexpr const char* kKeyPresent = "RSA privatni ključ";
// Shown in place of kKeyPresent when the key cannot be seen because there is no login.
inline constexpr const char* kKeyNotSeen = "nije vidljiv (bez prijave)";
inline constexpr const char* kNoCertificate = "(nema certifikata)";
inline constexpr const char* kSubject = "vlasnik";
inline constexpr const char* kIssuer = "izdavatelj";
inline constexpr const char* kValidity = "vrijedi";
// Follows the count of days remaining on a certificate; kExpired replaces it once the validity has
// ended.
inline constexpr const char* kDaysLeft = "dana";
inline constexpr const char* kExpired = "ISTEKAO";
inline constexpr const char* kKeyUsage = "namjena";
inline constexpr const char* kAlwaysAuthenticate = "PIN pri svakoj upotrebi";
inline constexpr const char* kYes = "da";
inline constexpr const char* kNo = "ne";
// Marks a pair whose certificate allows signing, that is, a pair sign could pick without --key.
inline constexpr const char* kSigningPairMark = "potpisuje";
inline constexpr const char* kUnreadableCertificate = "(certifikat nije moguće pročitati)";

// signers
inline constexpr const char* kSigner = "Potpisnik";
// Each signer gets a signature verdict (kSignatureGood or kSignatureBad) over the signed part,
// checked separately from the chain verdict.
inline constexpr const char* kSignature = "potpis";
inline constexpr const char* kSignatureGood = "ISPRAVAN";
inline constexpr const char* kSignatureBad = "NEISPRAVAN";
inline constexpr const char* kChain = "lanac";
inline constexpr const char* kChainTrusted = "doseže korijen";
inline constexpr const char* kChainNotTrusted = "NE doseže korijen";
// The third chain outcome, used when the trust folder cannot be used, as opposed to a chain that
// was checked and failed.
inline constexpr const char* kChainNoTrust = "nema mape povjerenja";

}  // namespace pelorin::cli::text
