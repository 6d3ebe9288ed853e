// The texts the signing dialog shows: its captions and every message of its sequence. The code and its
// tests share these, so a wording is written once.
#pragma once

#include <cstdint>
#include <string>

namespace pelorin::container::sign_text {

// TfmSignFile.
inline constexpr const char* kCaption = "Potpisivanje datoteke";
inline constexpr const char* kFileLabel = "Datoteka:";
inline constexpr const char* kBrowse = "Traži...";
inline constexpr const char* kOpen = "&Otvori";
inline constexpr const char* kOpenHint = "Otvori odabranu datoteku";
inline constexpr const char* kSign = "&Potpiši";
inline constexpr const char* kSignHint = "Potpiši odabranu datoteku";
inline constexpr const char* kClose = "O&dustani";
// The picker's filter as the program has always written it: pairs of a name and a pattern.
inline constexpr const char* kFileFilter = "Sve datoteke|*.*|Potpisane datoteke|*.sgn";

// The signing sequence.
inline constexpr const char* kNotLoggedIn = "Korisnik nije prijavljen !";
inline constexpr const char* kNoObjects = "USB key/kartica nema PKI objekata !";
inline constexpr const char* kNoPrivateKey = "Tajni ključ nedostaje !";
inline constexpr const char* kNoCertificate = "Nedostaje certifikat !";
inline constexpr const char* kCertificateUnreadable = "Certifikat se ne može dohvatiti s kartice !";
inline std::string FileEmpty(const std::string& path) { return "Datoteka " + path + " je prazna !"; }
inline std::string Signed(const std::string& path) { return "Datoteka " + path + " je USPJEŠNO potpisana!"; }

// The reason of a writer result 1 to 5; the empty text for any other.
inline std::string FailureReason(int result) {
    switch (result) {
    case 1: return " >> Ulazna datoteka se ne može otvoriti !<<";
    case 2: return " >> Izlazana datoteka se ne može kreirati !<<";
    case 3: return " >> Nema dovoljno slobodne memorije za memorijski buffer !<<";
    case 4: return " >> Certifikat se ne može pročitati s kartice !<<";
    case 5: return " >> Digitialni potpis se ne može generirati !<<";
    default: return {};
    }
}
// The message names the file that was signed, not the container; its lines end as lines of a message
// box end on this system.
inline std::string SignFailed(const std::string& path, int result) {
    return "Nastala je pogreška prilikom potpisivanja datoteke \n" + path + "\n" + FailureReason(result);
}

// Opening a file that is no payment batch with the desktop's program failed: the opener's status and
// its documented meaning.
inline std::string SystemError(int code, const std::string& systemText) {
    return "System error ! [Code=" + std::to_string(code) + "-" + systemText + "]";
}
// The system's text is cut to this many bytes.
inline constexpr std::size_t kSystemTextLimit = 1500;

// The progress window of a long signing.
inline constexpr const char* kProgressCancel = "&Prekini";
// "Potpisivanje datoteke <name>" over "Obrađeno <done> od <total> bajtova"; the numbers come formatted.
inline std::string ProgressLabel(const std::string& fileName, const std::string& done, const std::string& total) {
    return "Potpisivanje datoteke " + fileName + "\nObrađeno " + done + " od " + total + " bajtova";
}

}  // namespace pelorin::container::sign_text
