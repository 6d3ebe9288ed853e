// The main window's logic, without widgets: the reader list, activation of a reader (a session on its
// slot), login and log-out, deactivation, the token events and the token timer, the signing and
// bank-file actions. Every state it changes lives in the context's card (through the card's
// operations), in the ButtonSet and in the window flags below; a view (TPelorinForm, or a test's) only
// maps that state onto controls.
//
//   state                     ButtonSet                                       entered by
//   Idle                      ReaderSelect, Exit                              creation; a token event;
//                                                                             deactivation that closed
//   Reader active, PIN wanted ReaderDisconnect, PinEntry, Exit                activation with a usable
//                                                                             token; wrong PIN; log-out
//   Logged in                 ReaderDisconnect, LogOut, SignVerify, Exit      login; a session already
//                                                                             in a user state
//   PIN locked                ReaderDisconnect, Exit                          a locked token; PIN_LOCKED
//   Activation failed         ReaderSelect, Exit                              C_OpenSession failed; no
//                                                                             token information
//   Deactivation failed       ReaderDisconnect, Exit                          sessions not closed
#pragma once

#include <pkcs11/cryptoki.h>

#include <string>
#include <vector>

#include "cryptoki/app_context.h"
#include "cryptoki/token_objects.h"
#include "session/token_events.h"

namespace pelorin::shell {

enum class LabelColour { Neutral, Red, Green };

struct StatusLabel {
    std::string text;
    LabelColour colour = LabelColour::Neutral;
    bool operator==(const StatusLabel&) const = default;
};

// What the main window shows besides its buttons.
struct PelorinFormState {
    std::string caption;
    std::string readersCaption;       // the reader group's caption, the count appended
    std::vector<std::string> readers; // the list box's lines
    int readersRevision = 0;          // counts refreshes of the list
    int selectedReader = -1;          // the line selected at the last refresh, or by activation
    cryptoki::ButtonSet buttons = 0;
    std::string serialNumber;
    StatusLabel cardPresence;
    StatusLabel readerConnection;
    StatusLabel logInOut;
    int pinMaxLength = 0;             // of the PIN field: the token's ulMaxPinLen, at most kMaxPinLength
    bool pinPad = false;              // the token takes its PIN on the reader's own keypad
    bool insCardTimer = false;        // tInsCard runs
    bool logOutChecked = false;       // "Odjavi se prije izlaska"
    bool exitEnabled = true;
};

// The controls the logic needs to read, and the moments it must tell the view.
class PelorinFormView {
public:
    virtual ~PelorinFormView() = default;
    // SetButtonsState: the buttons of the set enabled, the others disabled; the PIN field emptied
    // (and, with bsPinEntry, made editable and focused).
    virtual void ApplyButtons(cryptoki::ButtonSet buttons) = 0;
    // Anything of PelorinFormState other than the buttons changed.
    virtual void ShowState() = 0;
    // The reader list's selected line, -1 for none; SelectReader selects one.
    virtual int SelectedReader() const = 0;
    virtual void SelectReader(int index) = 0;
    virtual bool LogOutChecked() const = 0;
    virtual bool PinFieldEmpty() const = 0;
    // Moves the PIN field's text (UTF-8) into pin and empties the field, overwriting what the field held.
    virtual void TakePin(std::string& pin) = 0;
    // Cryptoki cannot be initialised again: the program cannot go on.
    virtual void EndProgram() = 0;
};

class PelorinFormLogic final : public TokenEventTarget {
public:
    // C_Login takes at most this many bytes of PIN.
    static constexpr int kMaxPinLength = 2000;

    explicit PelorinFormLogic(AppContext& context, PelorinFormView* view = nullptr);
    ~PelorinFormLogic() override;
    PelorinFormLogic(const PelorinFormLogic&) = delete;
    PelorinFormLogic& operator=(const PelorinFormLogic&) = delete;

    void SetView(PelorinFormView* view) { view_ = view; }
    const PelorinFormState& State() const { return state_; }

    // The window's handlers.
    void FormCreate();
    void FormClose();
    void RefreshReadersListBox();
    void SelectReaderBtnClick() { SpojiSeNaReader(); }
    // Activates the selected reader; true when a session is open on it.
    bool SpojiSeNaReader();
    void PINCodeBtnClick();
    void LogOutBtnClick();
    // bySender: started by the button (the list is refreshed after); FormClose runs it without one.
    void DisconnReaderBtnClick(bool bySender = true);
    void tInsCardTimer();
    // Runs the bank-file processing in mode 0 (message boxes) on a chosen file, beside it.
    void VerifyFile(const std::string& path);
    void SetLogOutChecked(bool checked) { state_.logOutChecked = checked; }

    // TokenEventTarget: the window's part of TokenEventHandler.
    void TokenEvent(CK_SESSION_HANDLE session, CK_NOTIFICATION event) override;

    bool PinLocked() const { return pinLocked_; }
    cryptoki::ButtonSet Buttons() const { return buttons_; }

private:
    void SetButtonsState();
    void Show();
    void SetLabel(StatusLabel& label, const char* text, LabelColour colour = LabelColour::Neutral);
    void SetLogInOut(const char* text, LabelColour colour = LabelColour::Neutral) { SetLabel(state_.logInOut, text, colour); }
    CK_RV OpenCardSession();
    // A session is open on the reader: label, flags and buttons say so.
    void ReaderActivated();
    void ActivateSteps(bool& result);
    CK_RV Finalize(bool atClose);

    AppContext& context_;
    TokenEventRouter& events_;
    PelorinFormView* view_;
    PelorinFormState state_;
    cryptoki::ButtonSet buttons_ = 0;
    bool sessionClosed_ = true;
    bool pinLocked_ = false;
};

// " " + the version up to and including its first ".", " " + the text between the first and the
// second "."; two blanks without version information ("2.1.0.7" gives " 2. 1").
std::string CaptionVersionSuffix(const std::string& version);

}  // namespace pelorin::shell
