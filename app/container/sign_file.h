// The signing dialog's logic, without windows: the checks of the token, the signing of the chosen file
// into its container with every message of the sequence, the last used folder, and the open action.
// TfmSignFile (container/sign_file_form.h) maps it onto its controls; tests drive it directly.
//
// The sequence runs on the caller's (the user-interface) thread, as every card call does; pending
// window messages run between its steps and, for a long file, between the blocks of the file, so the
// window repaints and the progress window's cancel button answers. Because of that the user can
// reach the dialog while a signing runs: a second signing asked for then is refused (Busy).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "container/container_writer.h"
#include "cryptoki/app_context.h"
#include "platform/shell_open.h"

namespace pelorin::container {

// A file at least this long shows the progress window while it is signed.
inline constexpr std::int64_t kSignProgressFromBytes = std::int64_t{4} << 20;

// How a signing sequence ended, which decides whether the dialog closes.
enum class SignOutcome {
    Refused,    // a check before any file was touched stopped it (its message shown, if any): stay open
    Finished,   // the file was handled (signed, empty, or failed with its message): close with OK
    Cancelled,  // the user stopped it part way; nothing of it is left: stay open
    Busy,       // a signing was already under way; nothing was done
};

// What the window lends a long signing: a progress display with a cancel button.
class SignProgress {
public:
    virtual ~SignProgress() = default;
    // Before the first byte, with the length of the pass.
    virtual void begin(const std::string& path, std::int64_t total) = 0;
    // After each block; false when the user asked to stop.
    virtual bool advance(std::int64_t done, std::int64_t total) = 0;
    // Once the pass is over, whichever way.
    virtual void end() = 0;
};

// How the open action shows a file: as a payment batch (true when it was one), else with the
// desktop's program.
struct OpenFileServices {
    std::function<bool(const std::string& path)> showBatch;
    std::function<platform::ShellOpenResult(const std::string& path)> openWithDesktop;
};

class SignFileLogic {
public:
    explicit SignFileLogic(AppContext& context);
    SignFileLogic(const SignFileLogic&) = delete;
    SignFileLogic& operator=(const SignFileLogic&) = delete;

    // The last used folder: read once, from the user settings, else the machine settings ("Last Used
    // Path O" of the program's key), normalised; the empty text when neither holds it.
    const std::string& lastUsedFolder();
    // Where the file picker opens: the last used folder, else the program's folder.
    std::string pickerFolder();

    // The edit's text without leading and trailing blanks and control characters.
    static std::string TrimmedPath(const std::string& text);
    // actOpenUpdate: both actions need a trimmed path that names an existing file (a regular one:
    // a folder, a pipe or a device is nothing to sign or open).
    static bool CanActOn(const std::string& fileNameText);

    // actSignExecute on the edit's text. progress (may be null) is used for a file of at least
    // kSignProgressFromBytes bytes.
    SignOutcome Sign(const std::string& fileNameText, SignProgress* progress);
    bool signing() const { return signing_; }

    // actOpenExecute on the edit's text.
    void Open(const std::string& fileNameText, const OpenFileServices& services);

private:
    SignOutcome RunChecks(CK_SESSION_HANDLE session);
    void RememberFolderOf(const std::string& path);

    AppContext& context_;
    std::string lastUsedFolder_;
    bool folderRead_ = false;
    bool signing_ = false;
};

}  // namespace pelorin::container
