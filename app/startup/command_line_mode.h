// The windowless mode: the switches "-i", "-o" and "-l", a session on the first usable reader, the bank
// files handed to the bank-file processing, and the mode's own failures as run-log records.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cryptoki/app_context.h"
#include "cryptoki/module_list.h"

namespace pelorin::startup {

struct CommandLineSwitches {
    std::string input;   // "-i": a bank file, or a folder of them
    std::string output;  // "-o": the output folder
    int mode = 1;        // 2 with "-l": the bank-file processing writes its messages to the run log
    // A switch was longer than the 2000 characters the mode takes: cut, it would name another file or
    // folder, so the mode stops instead.
    bool tooLong = false;
};

// Reads every argument from the first to the last (each cut at 2000 characters): "-i", "-o" and "-l"
// in either letter case, the value directly after the letter; anything else is ignored and a later
// switch overrides an earlier one. A switch longer than that sets tooLong.
CommandLineSwitches ParseSwitches(const std::vector<std::string>& arguments);

// Exit status of the mode, for scripts.
enum CommandLineExit : int {
    kAllVerified = 0,  // every file handed over was verified and its content written
    kSomeFailed = 1,   // at least one was not
    kModeStopped = 2,  // the mode itself stopped before any file (its own record says why)
};

// What the mode takes from its caller besides the context, whose programDir names the run log's folder.
struct CommandLineEnvironment {
    // Shows the module chooser when two or more modules can be loaded; the caller decides what that
    // means without a display.
    cryptoki::ModuleChooser* chooser = nullptr;
    // The descriptor to read the PIN from (PELORIN_PIN_FD), when the caller has one; -1: named but not
    // open.
    std::optional<int> pinDescriptor;
    // Called once the module resolution is over, whatever its result: from then on the mode shows
    // nothing, so the caller can send the context's messages to the run log.
    std::function<void()> resolutionOver;
};

// The whole mode for the arguments (the program's name not among them). "-i" naming a folder processes
// every entry in it whose upper-case name holds ".ENC" or ".SGN", in name order, on one session. Inboxes
// may be written by others: each entry is opened below the listed folder without following a link, and
// one that is not a regular file (a link, a pipe, a folder) fails with its record; so does a single
// "-i" file that is a link. A folder that cannot be listed stops the mode. One run never replaces an
// output it wrote itself: a second bank file with the same output fails with its record.
int CommandLineMode(AppContext& context, const std::vector<std::string>& arguments,
                    const CommandLineEnvironment& environment);

}  // namespace pelorin::startup
