// The card windows' texts, word for word, once; every other test names them through the header.
#include <gtest/gtest.h>

#include "session/card_window_texts.h"
#include "session/pelorin_form_logic.h"

namespace wt = pelorin::shell::window_text;

// EXPECT_STREQ compares every byte, so any change fails here: a letter, a space, or the leading
// and trailing spaces of kAvailReadersBox. kReaderDeactivated and kReaderNotDeactivated have no
// space before "!", unlike the others.
TEST(CardWindowTexts, WordForWord) {
    EXPECT_STREQ(wt::kApplicationTitle, "ORVIN Potpis datoteka");
    EXPECT_STREQ(wt::kAvailReadersBox, " Raspoloživi čitači : ");
    EXPECT_STREQ(wt::kNoReaders, "Nema dostupnih čitača");
    EXPECT_STREQ(wt::kTokenAbsent, "USB key/kartica nisu prisutni !");
    EXPECT_STREQ(wt::kTokenPresent, "USB key/kartica prisutan !");
    EXPECT_STREQ(wt::kReaderInactive, "Čitač nije aktivan !");
    EXPECT_STREQ(wt::kReaderNotActivated, "Čitač nije aktiviran !");
    EXPECT_STREQ(wt::kReaderActivated, "Čitač je aktiviran !");
    EXPECT_STREQ(wt::kReaderDeactivated, "Čitač je deaktiviran!");
    EXPECT_STREQ(wt::kReaderNotDeactivated, "Čitač nije deaktiviran!");
    EXPECT_STREQ(wt::kAlreadyLoggedIn, "korisnik je već prijavljen ...");
    EXPECT_STREQ(wt::kWrongPin, "Unesen je pogrešan PIN -> Korisnik je odjavljen ...");
    EXPECT_STREQ(wt::kPinLocked, "!!! USB key/kartica zaključan(a) !!!");
    EXPECT_STREQ(wt::kFinalTry, "!!! Ovo je posljednji pokušaj !!!");
    EXPECT_STREQ(wt::kLogOutCheck, "Odjavi se prije izlaska");
    EXPECT_STREQ(wt::kVerifyHint, "Provjera potpisa datoteke dobivene od banke");
    EXPECT_STREQ(wt::kRefreshReadersHint, "Provjera spojenih uređaja");
    // The return code appears as a decimal number. TokenInfoFailure puts the name after a comma,
    // and FinalizeFailure writes "rc =" with a space before ")".
    EXPECT_EQ(wt::TokenInfoFailure(224, "CKR_TOKEN_NOT_PRESENT"),
              "Greška kod dohvata informacija o USB key-u/kartici ! [ErrorCode = 224, CKR_TOKEN_NOT_PRESENT]");
    EXPECT_EQ(wt::SessionInfoFailure(179), "Greška kod dohvata informacija o vezi s čitačem ! [ErrorCode = 179]");
    EXPECT_EQ(wt::FinalizeFailure(6), "Pogreška finalizacije Cryptoki biblioteke funkcija ! (rc = 6 )");
    EXPECT_STREQ(wt::kPinDialogCaption, "Unos inicijalnog PINa ...");
    EXPECT_STREQ(wt::kChoseWithCard, "Odabrali ste: Rad s karticom");
    EXPECT_STREQ(wt::kChoseWithoutCard, "Odabrali ste: Rad bez kartice");
}

TEST(CardWindowTexts, CaptionVersion) {
    EXPECT_EQ(pelorin::shell::CaptionVersionSuffix("2.1.0.7"), " 2.1.0.7");
    EXPECT_EQ(pelorin::shell::CaptionVersionSuffix("10.20.3.4"), " 10.20.3.4");
    // The suffix is the version after one space. An empty version gives two spaces, not an empty
    // string.
    EXPECT_EQ(pelorin::shell::CaptionVersionSuffix(""), "  ");
}
