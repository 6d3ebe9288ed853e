// The texts the batch reader and its viewer show. The code and its tests share these.
#pragma once

#include <string>

namespace pelorin::zn::zn_text {

inline std::string FileMissing(const std::string& path) { return "Ne postoji datoteka '" + path + "'"; }
inline std::string NotAnInteger(const std::string& field) { return "'" + field + "' is not a valid integer value"; }

// The viewer, TfmZNFileView.
inline constexpr const char* kViewerCaption = "Datoteka zbrojnog naloga";
inline constexpr const char* kFileLabel = "Datoteka:";
inline constexpr const char* kDateLabel = "Datum:";
inline constexpr const char* kPayerGroup = " Nalogodavatelj ";
inline constexpr const char* kAccountLabel = "Račun:";
inline constexpr const char* kNameLabel = "Naziv i sjedište:";
inline constexpr const char* kOrdersGroup = " Nalozi ";
inline constexpr const char* kValueDateLabel = "Datum valute:";
inline constexpr const char* kCountLabel = "Broj naloga:";
inline constexpr const char* kTotalLabel = "Ukupan iznos:";
inline constexpr const char* kGridHeaders[] = {"Br.", "Primatelj", "VBDI", "Br. rač. prim.", "Poz. na br. odobrenja",
                                               "Iznos"};
inline constexpr const char* kClose = "&Zatvori";
// The batch's currency: a ZN batch carries none, and its amounts are in the Croatian currency, the
// euro since 2023.
inline constexpr const char* kCurrency = "EUR";
// What a screen reader calls the grid of a unit's orders, and the groups without their framing blanks.
inline constexpr const char* kGridName = "Nalozi";
inline constexpr const char* kPayerGroupName = "Nalogodavatelj";
inline constexpr const char* kOrdersGroupName = "Nalozi";
inline constexpr const char* kFileName = "Naziv datoteke";
inline constexpr const char* kFileDateName = "Datum datoteke";
inline constexpr const char* kAddressName = "Sjedište";
// Printing the batch and writing it to a PDF document.
inline constexpr const char* kPrint = "&Ispis...";
inline constexpr const char* kPrintHint = "Ispis zbrojnog naloga";
inline constexpr const char* kSavePdf = "Spremi kao &PDF...";
inline constexpr const char* kSavePdfHint = "Spremanje zbrojnog naloga u PDF dokument";
inline constexpr const char* kPdfFilter = "PDF dokumenti (*.pdf)";
inline std::string CannotWritePdf(const std::string& path) { return "Nije moguće zapisati PDF dokument " + path + "."; }
inline constexpr const char* kPrintPage = "Stranica ";
// What a screen reader calls the detail form's values without a caption of their own.
inline constexpr const char* kCurrencyName = "Valuta";
inline constexpr const char* kModelSuffix = ", model";
inline constexpr const char* kNumberSuffix = ", broj";
inline constexpr const char* kDetail = "&Detalji";
inline constexpr const char* kDetailHint = "Prikaz svih detalja naloga";

// A number field of a batch that is no integer: the batch is not shown, and the user is told which
// file and which field.
inline std::string BadNumber(const std::string& path, const std::string& field) {
    return "Datoteku " + path + " nije moguće prikazati: vrijednost '" + field + "' nije cijeli broj.";
}

// Anything else that stops a batch from being shown (no memory for it, say).
inline std::string CannotShow(const std::string& path) { return "Datoteku " + path + " nije moguće prikazati."; }

// The order detail form, TfmNalDet: its captions, from the top of the left column to the bottom of
// the right one.
inline constexpr const char* kDetailCaption = "Detalji naloga";
inline constexpr const char* kDetailCaptions[] = {
    "Nalogodavatelj:", "Sjedište:", "Račun:", "Naziv primatelja:", "Broj računa:", "Broj banke:", "Sjedište:",
    "Svrha:", "Vezna oznaka:", "PNB zaduženja:", "Prioritet:", "Vrsta posla:", "Iznos:", "PNB odobrenja:",
    "Datum zadavanja:", "Datum valute:"};

}  // namespace pelorin::zn::zn_text
