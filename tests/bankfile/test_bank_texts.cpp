// The bank-file run's texts, word for word and in both forms, in one place: the other tests name them
// through the shared header, so a wording that drifts from what the users know is caught here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bankfile/bank_file_texts.h"

namespace bt = pelorin::container::bank_text;

namespace {

// actual is what the header produces; expected is the literal wording users know.
struct Wording {
    std::string actual;
    std::string expected;
};

TEST(BankTexts, WordForWord) {
    // Sample arguments only. The header copies them into the texts unchanged, so the expected
    // strings can be built around them.
    const std::string p = "/home/u/Izvod_txt.SGN";
    const std::string out = "/home/u/Izvod.txt";
    // The code text is passed through as given; no CK_RV is formatted here.
    const std::string code = "[Error Code=6, CKR_FUNCTION_FAILED]";
    // For box/log pairs the log has a lowercase first letter and drops a trailing " !" or "." but
    // keeps any code. For example, "Korisnik nije prijavljen !" becomes "korisnik nije
    // prijavljen". Several single texts break lines with "\r\n" around the path. The functions
    // taking an int print it as "[Error Code=N]", so CertificateCheckFailed(-3) gives "[Error
    // Code=-3]".
    const std::vector<Wording> table = {
        {bt::NotLoggedIn().box, "Korisnik nije prijavljen !"},
        {bt::NotLoggedIn().log, "korisnik nije prijavljen"},
        {bt::TrustFileMissing("/opt/p/cacert/sgn.p7c").box,
         "Datoteka /opt/p/cacert/sgn.p7c se ne može pronaći u zadanom direktoriju !"},
        {bt::TrustFileMissing("/opt/p/cacert/sgn.p7c").log,
         "datoteka /opt/p/cacert/sgn.p7c se ne može pronaći u zadanom direktoriju"},
        {bt::CannotOpenInput(p),
         "Nastala je pogreška prilikom provjere datoteke \r\n" + p + "\r\n >> Ulazna datoteka se ne može otvoriti !<<"},
        {bt::DecryptionFailed(p), "Nastala je pogreška prilikom dekripcije datoteke \r\n" + p},
        {bt::VerifiedAndWritten(p, out), "Datoteka: " + p + " je ISPRAVNO potpisana ! [Izlaz:" + out + "]"},
        {bt::VerifiedNotWritten(p),
         "Datoteka: " + p + " je ISPRAVNO potpisana, ali sadržaj nije zapisan jer nije odabrana izlazna datoteka !"},
        {bt::VerifiedWriteFailed(p, out),
         "Datoteka: " + p + " je ISPRAVNO potpisana, ali sadržaj nije moguće zapisati u datoteku " + out + " !"},
        {bt::WronglySigned(p), "Datoteka: " + p + " je NEISPRAVNO potpisana !"},
        {bt::NotSigned(p), "Datoteka " + p + " NIJE ispravno potpisana !"},
        {bt::NoWorkBuffer(p), "Nastala je pogreška prilikom provjere datoteke \r\n" + p +
                                  "\r\n >> Nema dovoljno slobodne memorije za memorijski buffer !<<"},
        {bt::kNoCertificateMemory, "Nema dovoljno memorije za učitavanje certifikata !"},
        {bt::kNoSignatureMemory, "Nema dovoljno memorije za učitavanje potpisa !"},
        {bt::kCertificateNotHex, "Certifikat nije ispravno zapisan u datoteku! Neki znakovi nisu HEX znamenke !"},
        {bt::kSignatureNotHex, "Potpis nije ispravno zapisan u datoteku! Neki znakovi nisu HEX znamenke !"},
        {bt::SignatureNotDecrypted(1), "Greška kod dekriptiranja potpisa s javnim ključem iz certifikata u datoteci! "
                                       "[Error Code=1]"},
        {bt::CertificateCheckFailed(-3), "Greška provjere certifikata! [Error Code=-3]"},
        {bt::kCertificatesDiffer, "Certifikati nisu usklađeni!"},
        {bt::PrivateKeyValueFailed(code).box, "Greška kod dohvata vrijednosti tajnog ključa. " + code},
        {bt::PrivateKeyValueFailed(code).log, "greška kod dohvata vrijednosti tajnog ključa. " + code},
        {bt::NoDesKey().box, "Nije moguće dohvatiti DES ključ"},
        {bt::NoDesKey().log, "nije moguće dohvatiti DES ključ"},
        {bt::DecryptInitFailed(code).box, "Greška pri inicijalizaciji dekripcije DES ključa. " + code},
        {bt::DecryptInitFailed(code).log, "greška pri inicijalizaciji dekripcije DES ključa. " + code},
        {bt::DesKeyLengthFailed(code).box, "Greška pri utvrđivanju dužine DES ključa. " + code},
        {bt::DesKeyLengthFailed(code).log, "greška pri utvrđivanju dužine DES ključa. " + code},
        {bt::WrongCard().box, "Pokušaj dekripcije neodgovarajućom karticom."},
        {bt::WrongCard().log, "pokušaj dekripcije neodgovarajućom karticom"},
        {bt::NoPlainTextMemory().box, "Nema dovoljno slobodne memorije za memorijski buffer"},
        {bt::NoPlainTextMemory().log, "nema dovoljno slobodne memorije za memorijski buffer"},
        {bt::DecryptFailed(-1).box, "Greška prilikom dekriptiranja. [Error Code=-1]"},
        {bt::DecryptFailed(-1).log, "greška prilikom dekriptiranja. [Error Code=-1]"},
    };
    // An index loop, so that each mismatch reports its row. EXPECT goes on after a mismatch, so
    // every drifted wording shows in one run.
    for (std::size_t i = 0; i < table.size(); ++i) EXPECT_EQ(table[i].actual, table[i].expected) << "row " << i;
}

}  // namespace
