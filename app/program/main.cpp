// pelorin: signs files with the key on a smart card and verifies the bank's files. The number of
// arguments chooses the mode: none, the main window; one or two, the bank file named first is opened;
// three or more, the windowless mode with its switches.
#include <QApplication>

#include <cstdio>
#include <sys/prctl.h>
#include <string>
#include <vector>

#include "cryptoki/app_context.h"
#include "cryptoki/registered_modules.h"
#include "platform/program_folder.h"
#include "platform/stop_cleanup.h"
#include "program/command_help.h"
#include "program/program.h"
#include "windows/qt_translations.h"

int main(int argc, char** argv) {
    // Before anything else: help and version load no module and need no display.
    if (argc == 2) {
        if (const auto text = pelorin::program::InformationFor(argv[1])) {
            std::fputs(text->c_str(), stdout);
            return std::fflush(stdout) == 0 ? 0 : 1;
        }
    }
    QGuiApplication::setDesktopFileName(QString::fromUtf8(pelorin::program::kDesktopFileName));

    // Before any thread starts: a run stopped by SIGINT or SIGTERM still removes what it decrypted.
    pelorin::platform::StopCleanup stopCleanup;
    stopCleanup.start();

    // On the stack, never static: a module's own statics may be gone at exit before a static context
    // could finalise it.
    pelorin::AppContext context;
    context.card.setProgramDir(pelorin::platform::programFolder());
    context.registeredModules = [] {
        return pelorin::cryptoki::RegisteredModuleEntries(pelorin::cryptoki::RegisteredModules());
    };

    // The windowless and the one-file modes hold a PIN and plain text with nobody watching: a core dump
    // (or another process of the user reading this one's memory) must not carry them away.
    if (argc > 1) ::prctl(PR_SET_DUMPABLE, 0);
    if (argc - 1 > 2) return pelorin::program::RunWithoutWindows(context, argc, argv);

    QApplication application(argc, argv);
    pelorin::windows::InstallQtTranslations(application);
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
    return pelorin::program::RunWithWindows(context, arguments);
}
