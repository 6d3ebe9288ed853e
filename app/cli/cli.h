// pelorin-cli: the windowless companion of the program, for scripts: list, sign, signers, verify.
#pragma once

#include <string>
#include <vector>

#include "cryptoki/app_context.h"

namespace pelorin::cli {

// Exit status, as the windowless mode's.
enum Exit : int {
    kAllDone = 0,     // every file was handled
    kSomeFailed = 1,  // at least one file failed
    kStopped = 2,     // stopped before any work: arguments, module, reader, token, PIN
};

// Runs one command line (the program's name not among the arguments); writes results on standard
// output and errors on standard error, one line each. programDir is the program's folder (cacert/).
int Run(AppContext& context, const std::vector<std::string>& arguments);

}  // namespace pelorin::cli
