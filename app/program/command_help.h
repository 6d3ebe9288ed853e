// What "pelorin --help" and "pelorin --version" print, and the name the desktop knows the program by.
// Only these exact single arguments are taken: any other one argument is still a bank file to open
// (a file really named "--help" is opened as "./--help").
#pragma once

#include <optional>
#include <string>

#include "platform/version_info.h"

namespace pelorin::program {

// The desktop entry's id (hr.zazudarer.Pelorin.desktop), told to Qt so that the windows are matched
// to the entry and its icon.
inline constexpr const char* kDesktopFileName = "hr.zazudarer.Pelorin";

inline std::string VersionText() {
    const platform::VersionResource resource = platform::programVersionResource();
    std::string version;
    for (const auto& [path, text] : resource.strings)
        if (path.size() >= 14 && path.compare(path.size() - 14, 14, "ProductVersion") == 0) version = text;
    return "pelorin (ORVIN Potpis datoteka) " + version + "\n";
}

inline std::string HelpText() {
    return "Uporaba: pelorin\n"
           "        pelorin DATOTEKA\n"
           "        pelorin -iULAZ [-oIZLAZNA_MAPA] [-l] ...   (barem tri argumenta)\n"
           "\n"
           "ORVIN Potpis datoteka: potpisivanje datoteka ključem s pametne kartice ili USB key-a te\n"
           "provjera, dešifriranje i otvaranje datoteka banke (.SGN, .ENC).\n"
           "\n"
           "  bez argumenata    glavni prozor\n"
           "  DATOTEKA          prijava PIN-om, provjera i otvaranje datoteke banke, zatim kraj\n"
           "  -iULAZ            rad bez prozora: datoteka banke ili mapa s datotekama banke\n"
           "  -oIZLAZNA_MAPA    mapa za sadržaj (bez nje: mapa ulazne datoteke)\n"
           "  -l                ishod svake datoteke upisuje se u zapisnik rada (pelorin.log)\n"
           "  --help            ova pomoć\n"
           "  --version         inačica programa\n"
           "\n"
           "Rad bez prozora čita PIN iz opisnika datoteke navedenog u PELORIN_PIN_FD.\n"
           "Izlazni kod rada bez prozora: 0 sve datoteke su ispravne, 1 neka datoteka nije ispravna,\n"
           "2 rad je prekinut (razlog je u zapisniku rada).\n"
           "\n"
           "Više: man pelorin\n";
}

// The text for a single argument, when it is one of the two switches.
inline std::optional<std::string> InformationFor(const std::string& argument) {
    if (argument == "--help") return HelpText();
    if (argument == "--version") return VersionText();
    return std::nullopt;
}

}  // namespace pelorin::program
