// The program's start: the mode chosen by the number of arguments, the application message hook with
// its two messages, the start-up login of the one-file mode, and one running program per user.
#pragma once

#include <string>
#include <vector>

#include "cryptoki/app_context.h"

namespace pelorin::program {

// The application's private messages, posted to the application object as events of these types.
inline constexpr int kMsgOpenPendingFile = 3124;  // process the file in the hand-over file, then end
inline constexpr int kMsgBringToFront = 3125;     // bring the main window to the front

// The modes with windows (no argument: interactive; one or two: the first is a bank file to open). The
// QApplication must exist. Returns the exit status: 0, or 1 when the start failed or the one file was
// not verified.
int RunWithWindows(AppContext& context, const std::vector<std::string>& arguments);

// The windowless mode (three or more arguments). Makes a QApplication, from argc and argv, only when a
// window must really be shown (the module chooser, a message of the module's loading) and a display is
// there. Returns the windowless mode's exit status.
int RunWithoutWindows(AppContext& context, int& argc, char** argv);

// Where the running interactive program listens for a second start: "pelorin.instance" in the user's
// private temporary folder (shell::TempFolder), by absolute path; the empty text (no listening, no
// hand-over) when there is none.
std::string InstanceSocketPath();

}  // namespace pelorin::program
