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
