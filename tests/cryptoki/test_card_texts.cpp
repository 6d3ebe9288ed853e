// The card layer's texts, word for word, in one place: every other test names them through the shared
// header, so a wording that drifts from what the users know is caught here.
#include <gtest/gtest.h>

#include "cryptoki/card_texts.h"

namespace ct = pelorin::cryptoki::card_text;

namespace {

TEST(CardTexts, WordForWord) {
    EXPECT_STREQ(ct::kFunctionsMissing, "Nedostaju funkcije u DLL-u.");
    EXPECT_EQ(ct::LibraryNotFound("libvelmorsa.so"), "Datoteka libvelmorsa.so nije pronađena ! (LoadLibrary error)");
    // The code in decimal, however large.
    EXPECT_EQ(ct::FunctionFailure("C_Sign", 0x80000001u), "Greška u izvođenju funkcije C_Sign, rezultat=2147483649");
    EXPECT_EQ(ct::CannotOpenFile("/tmp/a b.crt"), "Datoteku /tmp/a b.crt nije moguće otvoriti.");
    EXPECT_STREQ(ct::kBundleCertificateFailure, "Greška kod dohvata certifikata iz p7c datoteke.");
    EXPECT_STREQ(ct::kLoadReportCaption, "Učitane funkcije iz DLLa :");
    EXPECT_STREQ(ct::kLoadReportContinue, "Nastavi");
    EXPECT_STREQ(ct::kLoadReportAbort, "Prekini");
    EXPECT_STREQ(ct::kChooserCaption, "Odabir kriptografskog uređaja");
    EXPECT_STREQ(ct::kChooserPrompt, "Odaberite tip kriptografskog uređaja koji želite korisiti.");
    EXPECT_STREQ(ct::kChooserSelect, "&Odaberi");
    EXPECT_STREQ(ct::kChooserSelectHint, "Odaberi označenu biblioteku");
    EXPECT_STREQ(ct::kChooserCancel, "Od&ustani");
    EXPECT_STREQ(ct::kChooserWithoutDevice, "&Rad bez uređaja");
    EXPECT_STREQ(ct::kChooserDeviceColumn, "Uređaj");
    EXPECT_STREQ(ct::kChooserVendorColumn, "Isporučitelj");
}

}  // namespace
