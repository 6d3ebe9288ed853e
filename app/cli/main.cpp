// pelorin-cli: signs files with the key on a smart card and verifies the bank's files from a script;
// beside the program pelorin, with no window ever.
#include <string>
#include <vector>

#include "cli/cli.h"
#include "cryptoki/app_context.h"
#include "cryptoki/registered_modules.h"
#include "platform/program_folder.h"
#include "platform/stop_cleanup.h"

int main(int argc, char** argv) {
    // Before any thread starts: a verification stopped by SIGINT or SIGTERM still removes what it decrypted.
    pelorin::platform::StopCleanup stopCleanup;
    stopCleanup.start();

    // On the stack, never static: a module's own statics may be gone at exit before a static context
    // could finalise it.
    pelorin::AppContext context;
    context.card.setProgramDir(pelorin::platform::programFolder());
    context.registeredModules = [] {
        return pelorin::cryptoki::RegisteredModuleEntries(pelorin::cryptoki::RegisteredModules());
    };
    return pelorin::cli::Run(context, std::vector<std::string>(argv + 1, argv + argc));
}
