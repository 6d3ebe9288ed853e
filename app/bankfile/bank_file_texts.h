// Every text a bank-file run reports, in its two forms: the message box's, and the run log's (which
// mostly starts in lower case and drops the closing " !"). The code and its tests share these.
#pragma once

#include <string>

namespace pelorin::container::bank_text {

struct Text {
    std::string box;
    std::string log;
};
inline Text Same(std::string text) { return {text, std::move(text)}; }

inline const std::string kCrLf = "\r\n";

// The run.
inline Text NotLoggedIn() { return {"Korisnik nije prijavljen !", "korisnik nije prijavljen"}; }
inline Text TrustFileMissing(const std::string& path) {
    return {"Datoteka " + path + " se ne može pronaći u zadanom direktoriju !",
            "datoteka " + path + " se ne može pronaći u zadanom direktoriju"};
}
inline std::string CannotOpenInput(const std::string& path) {
    return "Nastala je pogreška prilikom provjere datoteke " + kCrLf + path + kCrLf +
           " >> Ulazna datoteka se ne može otvoriti !<<";
}
inline std::string DecryptionFailed(const std::string& path) {
    return "Nastala je pogreška prilikom dekripcije datoteke " + kCrLf + path;
}

// The results.
inline std::string VerifiedAndWritten(const std::string& path, const std::string& outputPath) {
    return "Datoteka: " + path + " je ISPRAVNO potpisana ! [Izlaz:" + outputPath + "]";
}
inline std::string VerifiedNotWritten(const std::string& path) {
    return "Datoteka: " + path + " je ISPRAVNO potpisana, ali sadržaj nije zapisan jer nije odabrana izlazna datoteka !";
}
inline std::string VerifiedWriteFailed(const std::string& path, const std::string& outputPath) {
    return "Datoteka: " + path + " je ISPRAVNO potpisana, ali sadržaj nije moguće zapisati u datoteku " + outputPath +
           " !";
}
// A text of ours after the described one: this run wrote that output already, from another bank file,
// and one file's content never replaces another's.
inline std::string OutputTakenInThisRun(const std::string& path, const std::string& outputPath) {
    return VerifiedWriteFailed(path, outputPath) + " (tu je izlaznu datoteku već zapisala ista obrada)";
}
// Texts of ours after the described one: the input is not a plain file (a symbolic link, a pipe, a
// folder, a device), or it grew while it was read.
inline std::string InputNotARegularFile(const std::string& path) {
    return CannotOpenInput(path) + " (nije obična datoteka)";
}
inline std::string InputChanged(const std::string& path) {
    return CannotOpenInput(path) + " (datoteka se mijenjala dok se čitala)";
}
inline std::string WronglySigned(const std::string& path) { return "Datoteka: " + path + " je NEISPRAVNO potpisana !"; }
inline std::string NotSigned(const std::string& path) { return "Datoteka " + path + " NIJE ispravno potpisana !"; }
inline std::string NoWorkBuffer(const std::string& path) {
    return "Nastala je pogreška prilikom provjere datoteke " + kCrLf + path + kCrLf +
           " >> Nema dovoljno slobodne memorije za memorijski buffer !<<";
}
inline constexpr const char* kNoCertificateMemory = "Nema dovoljno memorije za učitavanje certifikata !";
inline constexpr const char* kNoSignatureMemory = "Nema dovoljno memorije za učitavanje potpisa !";
inline constexpr const char* kCertificateNotHex =
    "Certifikat nije ispravno zapisan u datoteku! Neki znakovi nisu HEX znamenke !";
inline constexpr const char* kSignatureNotHex = "Potpis nije ispravno zapisan u datoteku! Neki znakovi nisu HEX znamenke !";

// The verification.
inline std::string SignatureNotDecrypted(int code) {
    return "Greška kod dekriptiranja potpisa s javnim ključem iz certifikata u datoteci! [Error Code=" +
           std::to_string(code) + "]";
}
inline std::string CertificateCheckFailed(int code) {
    return "Greška provjere certifikata! [Error Code=" + std::to_string(code) + "]";
}
inline constexpr const char* kCertificatesDiffer = "Certifikati nisu usklađeni!";
// Texts of ours: a certificate above the bank's in its chain that may not issue certificates, and a
// bank certificate whose key is not one that signs.
inline constexpr const char* kIssuerNotACa = "Certifikat u lancu banke nije certifikat izdavatelja (CA)!";
inline constexpr const char* kBankKeyMayNotSign = "Ključ iz certifikata banke nije namijenjen potpisivanju!";
// A text of ours after the described message of a verified file whose bank certificate has expired.
inline std::string CertificateExpired(const std::string& date) {
    return " (certifikat banke istekao je " + date + ".)";
}

// The decryption. code holds "[Error Code=<rv>, <CKR name>]".
inline Text PrivateKeyValueFailed(const std::string& code) {
    return {"Greška kod dohvata vrijednosti tajnog ključa. " + code, "greška kod dohvata vrijednosti tajnog ključa. " + code};
}
inline Text NoDesKey() { return {"Nije moguće dohvatiti DES ključ", "nije moguće dohvatiti DES ključ"}; }
inline Text DecryptInitFailed(const std::string& code) {
    return {"Greška pri inicijalizaciji dekripcije DES ključa. " + code,
            "greška pri inicijalizaciji dekripcije DES ključa. " + code};
}
inline Text DesKeyLengthFailed(const std::string& code) {
    return {"Greška pri utvrđivanju dužine DES ključa. " + code, "greška pri utvrđivanju dužine DES ključa. " + code};
}
inline Text WrongCard() {
    return {"Pokušaj dekripcije neodgovarajućom karticom.", "pokušaj dekripcije neodgovarajućom karticom"};
}
inline Text NoPlainTextMemory() {
    return {"Nema dovoljno slobodne memorije za memorijski buffer", "nema dovoljno slobodne memorije za memorijski buffer"};
}
inline Text DecryptFailed(int code) {
    return {"Greška prilikom dekriptiranja. [Error Code=" + std::to_string(code) + "]",
            "greška prilikom dekriptiranja. [Error Code=" + std::to_string(code) + "]"};
}

}  // namespace pelorin::container::bank_text
