/*
 * Drives the main window's card work without widgets. Creation initialises Cryptoki and fills the
 * reader list. Activation opens a session on the chosen slot and reads the token and session
 * facts, and the PIN button logs in. Deactivation closes the session, then finalises and
 * initialises the module again. Each handler changes buttons_ and state_, then hands them to the
 * optional view through SetButtonsState and Show, so the logic works without a view as well.
 * Sessions opened here are handed to the event router for watching, and token events coming back
 * through TokenEvent reset the window to its idle buttons.
 */
#include "session/pelorin_form_logic.h"

#include <algorithm>
#include <array>

#include "bankfile/bank_file.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/pkcs_ret_codes.h"
#include "platform/path_names.h"
#include "platform/program_folder.h"
#include "platform/secure_memory.h"
#include "session/card_window_texts.h"
#include "base/services.h"
#include "base/version_info.h"

namespace pelorin::shell {
namespace {

namespace wt = window_text;
using namespace cryptoki;  // ButtonSet members

// The PIN status of a reading; a token that could not be read counts as Normal.
PinStatus PinStatusRead(const TokenFacts& facts) { return facts.present ? facts.pinStatus : PinStatus::Normal; }

// The folder a chosen file's content is written to: its own, "./" for a bare name.
std::string OutputFolderOf(const std::string& path) {
    const std::string folder = platform::FolderOf(path);
    // An empty folder becomes "./", so the processing gets the working folder rather than an empty
    // folder string.
    return folder.empty() ? std::string("./") : folder;
}

}  // namespace

std::string CaptionVersionSuffix(const std::string& version) {
    // The version whole, as "pelorin --version" shows it; two blanks without one.
    if (version.empty()) return "  ";
    return " " + version;
}

// The labels start in their neutral idle texts, and the PIN field starts at the 2000-byte limit
// until activation reads the token's own bound. Registering as main window makes the router hand
// token events here.
PelorinFormLogic::PelorinFormLogic(AppContext& context, PelorinFormView* view)
    : context_(context), events_(TokenEventRouter::Of(context)), view_(view) {
    state_.cardPresence = {wt::kTokenAbsent, LabelColour::Neutral};
    state_.readerConnection = {wt::kReaderInactive, LabelColour::Neutral};
    state_.logInOut = {wt::kLogInOut, LabelColour::Neutral};
    state_.pinMaxLength = kMaxPinLength;
    events_.SetMainWindow(this);
}

// Stops only a watch this window started; a watch owned by another target is left running.
PelorinFormLogic::~PelorinFormLogic() {
    events_.SetMainWindow(nullptr);
    events_.StopWatching(this);
}

void PelorinFormLogic::SetButtonsState() {
    // state_.buttons mirrors buttons_, so State() shows the same set the view received.
    state_.buttons = buttons_;
    if (view_ != nullptr) view_->ApplyButtons(buttons_);
}

void PelorinFormLogic::Show() {
    if (view_ != nullptr) view_->ShowState();
}

void PelorinFormLogic::SetLabel(StatusLabel& label, const char* text, LabelColour colour) {
    label = {text, colour};
    Show();
}

void PelorinFormLogic::FormCreate() {
    const std::string program = platform::programFilePath();
    state_.caption = std::string(wt::kApplicationTitle) + CaptionVersionSuffix(ProgramVersionText(program, true));
    // The program's entry has set it already; a window made on its own (a test's) takes the program's.
    if (context_.CardSession.programDir.empty()) context_.card.setProgramDir(platform::programFolder());
    // The idle set: only reader selection and exit until a reader is activated.
    buttons_ = bsReaderSelect | bsExit;
    SetButtonsState();
    pinLocked_ = false;
    state_.logOutChecked = false;
    // No session is open yet, so a PIN click before activation would open one first.
    sessionClosed_ = true;
    Show();
    // When initialisation leaves ready false, the view ends the program; without a view, creation
    // just stops before the list is filled.
    if (!context_.CardSession.cryptokiReady) InitializeCryptoki(context_);
    if (!context_.CardSession.cryptokiReady) {
        if (view_ != nullptr) view_->EndProgram();
        return;
    }
    RefreshReadersListBox();
}

void PelorinFormLogic::RefreshReadersListBox() {
    state_.readers.clear();
    state_.selectedReader = -1;
    // The revision rises on every call, even when the listing fails, so a view can tell a fresh
    // list from an unchanged one.
    ++state_.readersRevision;
    std::array<CK_SLOT_ID, shell::CardSession::kSlotCapacity> slots{};
    // count enters as the array's capacity, kSlotCapacity.
    CK_ULONG count = slots.size();
    std::vector<std::string> names, presence;
    if (ListSlotsWithPresence(context_, slots.data(), count, names, &presence)) {
        context_.card.setReaders(slots.data(), count, names);
        // Example: three slots give the box caption followed by "3 ".
        state_.readersCaption = std::string(wt::kAvailReadersBox) + std::to_string(count) + " ";
        state_.readers = names;
        if (count != 0) {
            // A slot whose token answered neither present nor absent has no mark; the marks then no
            // longer line up with the names, and only the first reader is a safe choice.
            state_.selectedReader = 0;
            if (presence.size() == names.size()) {
                // The first reader marked "1" is selected. With marks only at indexes 1 and 2,
                // index 1 is chosen; with no mark, index 0 stays.
                const auto marked = std::find(presence.begin(), presence.end(), "1");
                if (marked != presence.end()) state_.selectedReader = static_cast<int>(marked - presence.begin());
            }
        }
    } else {
        // A failed listing leaves one placeholder line, and the stored selection stays -1.
        state_.readers = {wt::kNoReaders};
    }
    Show();
}

CK_RV PelorinFormLogic::OpenCardSession() {
    const auto& card = context_.CardSession;
    // The router's application data and TokenEventHandler go to the module, so its notifications
    // come back through the router. Only a session that opened is watched, with this window as
    // owner.
    const CK_RV rv = context_.card.openSession(events_.ApplicationData(), CK_NOTIFY(&TokenEventHandler));
    if (rv == CKR_OK) events_.StartWatching(card.slotId, card.sessionHandle, this);
    return rv;
}

void PelorinFormLogic::ReaderActivated() {
    SetLabel(state_.readerConnection, wt::kReaderActivated);
    // sessionClosed_ false keeps the PIN button from opening a second session.
    sessionClosed_ = false;
    context_.card.markConnected();
    buttons_ |= bsReaderDisconnect;
    SetButtonsState();
}

bool PelorinFormLogic::SpojiSeNaReader() {
    BusyCursor busy(context_);
    pinLocked_ = false;
    SetLogInOut(wt::kLogInOut);
    const auto& card = context_.CardSession;
    // A reader already connected is selected again in the list, so the activation below works on
    // it rather than on whatever line was moved to.
    if (card.connected && card.readerIndex >= 0) {
        state_.selectedReader = card.readerIndex;
        if (view_ != nullptr) view_->SelectReader(card.readerIndex);
    }
    bool result = false;
    ActivateSteps(result);
    return result;
}

void PelorinFormLogic::ActivateSteps(bool& result) {
    const auto& card = context_.CardSession;
    // The view's current selection wins over the stored one. An index outside the slots leaves
    // result false and the buttons untouched.
    const int selected = view_ != nullptr ? view_->SelectedReader() : state_.selectedReader;
    if (selected < 0 || static_cast<CK_ULONG>(selected) >= card.slotCount) return;

    context_.card.chooseReader(selected);
    // Selection and PIN entry are off while activation runs; each way out below decides what comes
    // back.
    buttons_ &= ~(bsPinEntry | bsReaderSelect);
    SetButtonsState();

    const CK_SLOT_ID slot = card.slots[static_cast<std::size_t>(selected)];
    // An absent token turns the presence label red, and any other failure is reported with its
    // code text. Both cases bring reader selection back.
    CK_RV rv = context_.card.tokenFacts(slot).rv;
    if (rv == CKR_TOKEN_NOT_PRESENT) {
        SetLabel(state_.cardPresence, wt::kTokenAbsent, LabelColour::Red);
    } else if (rv != CKR_OK) {
        context_.showMessage(wt::TokenInfoFailure(rv, cryptoki::PKCSRetCodes(rv)), platform::MessageIcon::Error);
    } else {
        SetLabel(state_.cardPresence, wt::kTokenPresent);
    }
    if (rv != CKR_OK) {
        buttons_ |= bsReaderSelect;
        buttons_ &= ~bsPinEntry;
        SetButtonsState();
        return;
    }

    // The reader's name goes with the slot when the list has that line; otherwise the name is
    // empty.
    context_.card.selectSlot(slot, static_cast<std::size_t>(selected) < state_.readers.size() ? state_.readers[selected]
                                                                                          : std::string());
    // An existing connection is reused. A failed open closes any sessions left on the slot and
    // returns to reader selection.
    if (!card.connected) {
        rv = OpenCardSession();
        if (rv != CKR_OK) {
            SetLabel(state_.readerConnection, wt::kReaderNotActivated);
            buttons_ |= bsReaderSelect;
            buttons_ &= ~bsPinEntry;
            SetButtonsState();
            CloseSlotSessions(context_, card.slotId);
            return;
        }
    }
    ReaderActivated();
    result = true;
    // A session opened before the window (the start-up login's) is watched from here on as well.
    if (!events_.Watching() && card.sessionHandle != 0) events_.StartWatching(card.slotId, card.sessionHandle, this);

    const TokenFacts token = context_.card.tokenFacts();
    if (token.rv != CKR_OK) {
        context_.showMessage(wt::TokenInfoFailure(token.rv), platform::MessageIcon::Error);
        return;
    }
    state_.serialNumber = token.serial;
    // Example: ulMaxPinLen 8 gives a field of 8, 4096 is capped at 2000, and 0 falls back to 2000.
    state_.pinMaxLength = static_cast<int>(std::min<CK_ULONG>(token.maxPinLength, kMaxPinLength));
    if (state_.pinMaxLength == 0) state_.pinMaxLength = kMaxPinLength;  // a module that gives no bound
    state_.pinPad = token.pinPad;
    Show();

    const Card::SessionFacts session = context_.card.sessionFacts();
    if (session.rv != CKR_OK) {
        context_.showMessage(wt::SessionInfoFailure(session.rv), platform::MessageIcon::Error);
        return;
    }
    const bool alreadyLoggedIn = session.userLoggedIn;
    if (alreadyLoggedIn) {
        buttons_ &= ~bsPinEntry;
        buttons_ |= bsSignVerify;
        SetButtonsState();
        SetLogInOut(wt::kAlreadyLoggedIn, LabelColour::Green);
        context_.card.setLoggedIn(true);
    } else {
        buttons_ &= ~bsSignVerify;
        SetButtonsState();
        const TokenFacts again = context_.card.tokenFacts();
        // A present but uninitialised token returns here with neither PIN entry nor signing
        // enabled, because PIN entry was cleared when activation began.
        if (again.present && !again.initialised) return;
    }

    // An unreadable token counts as Normal, so only a read reporting Locked or FinalTry clears the
    // label. Locked also sets pinLocked_, which the button choice below obeys.
    const PinStatus pin = PinStatusRead(context_.card.tokenFacts());
    if (!alreadyLoggedIn && pin == PinStatus::Locked) {
        SetLogInOut("");
        pinLocked_ = true;
    } else if (!alreadyLoggedIn && pin == PinStatus::FinalTry) {
        SetLogInOut("");
    }

    if (pinLocked_) {
        buttons_ &= ~(bsPinEntry | bsSignVerify);
    } else if (alreadyLoggedIn) {
        buttons_ &= ~bsPinEntry;
        buttons_ |= bsLogOut | bsSignVerify;
    } else {
        buttons_ |= bsPinEntry;
        buttons_ &= ~(bsLogOut | bsSignVerify);
        // With a keypad on the reader the PIN field stays unused: say where the PIN goes.
        if (state_.pinPad) SetLogInOut(wt::kPinOnReader);
    }
    SetButtonsState();
}

void PelorinFormLogic::PINCodeBtnClick() {
    BusyCursor busy(context_);
    CardWork work(context_);
    // Once the PIN is known to be locked, the click does nothing and no PIN reaches the card.
    if (pinLocked_) return;

    const TokenFacts token = context_.card.tokenFacts();
    const PinStatus before = PinStatusRead(token);
    if (before == PinStatus::Locked) SetLogInOut(wt::kPinLocked);
    if (before == PinStatus::FinalTry) SetLogInOut(wt::kFinalTry);
    // The flag of this reading decides, not the one seen at activation: the token may have changed.
    const bool pinPad = token.present && token.pinPad;

    // Without a keypad, an empty field (or no view to read it from) ends the click before any card
    // call.
    if (!pinPad && (view_ == nullptr || view_->PinFieldEmpty())) return;
    // The PIN leaves the field before anything below empties it; this copy is overwritten on every way out.
    std::string pin;
    struct Wipe {
        std::string& text;
        ~Wipe() { platform::SecureWipe(text); }
    } wipe{pin};
    if (!pinPad) view_->TakePin(pin);
    // A typed PIN over 2000 bytes is refused after it has left the field, so the field ends empty
    // and nothing reaches C_Login. With multi-byte UTF-8 this can be fewer than 2000 characters.
    if (pin.size() > static_cast<std::size_t>(kMaxPinLength)) return;

    // A session closed by deactivation or by a token event is reopened first; a failed open
    // returns to reader selection.
    if (sessionClosed_) {
        if (OpenCardSession() != CKR_OK) {
            SetLabel(state_.readerConnection, wt::kReaderNotActivated);
            sessionClosed_ = true;
            buttons_ |= bsReaderSelect;
            SetButtonsState();
            return;
        }
        ReaderActivated();
    }

    pinLocked_ = false;
    // A session already in a user state skips C_Login and goes straight to the logged-in buttons.
    if (context_.card.sessionFacts().userLoggedIn) {
        context_.card.setLoggedIn(true);
        buttons_ &= ~bsPinEntry;
        buttons_ |= bsLogOut | bsSignVerify;
        SetButtonsState();
        return;
    }

    if (pinPad) {
        SetLogInOut(wt::kPinOnReader);
        // Lets the keypad label paint before the login call runs.
        LetWindowsRepaint(context_);
    }
    const CK_RV rv = context_.card.login(pinPad ? PinSource::PinPad : PinSource::Typed, pin);
    // With the keypad, pin stays empty. Otherwise the copy is wiped right after the call, and the
    // guard wipes it again on return.
    platform::SecureWipe(pin);

    auto statusAfter = [&]() { return PinStatusRead(context_.card.tokenFacts()); };
    if (rv == CKR_OK) {
        SetLogInOut(wt::kLoggedIn);
        const PinStatus after = statusAfter();
        if (after == PinStatus::Locked) SetLogInOut(wt::kPinLocked);
        if (after == PinStatus::FinalTry) SetLogInOut(wt::kFinalTry);
        buttons_ &= ~bsPinEntry;
        buttons_ |= bsLogOut | bsSignVerify;
        SetButtonsState();
    } else if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_INVALID) {
        SetLogInOut(wt::kWrongPin, LabelColour::Red);
        // A re-read that shows neither final try nor locked (or fails) keeps what was read before.
        PinStatus after = statusAfter();
        // Example: FinalTry was read before the attempt and the re-read fails, counting as Normal,
        // so kFinalTry still replaces kWrongPin.
        if (after == PinStatus::Normal) after = before;
        if (after == PinStatus::Locked) SetLogInOut(wt::kPinLocked);
        if (after == PinStatus::FinalTry) SetLogInOut(wt::kFinalTry);
        buttons_ |= bsPinEntry;
        buttons_ &= ~(bsLogOut | bsSignVerify);
        SetButtonsState();
    } else if (rv == CKR_PIN_LOCKED) {
        SetLogInOut(wt::kPinLocked);
        pinLocked_ = true;
    }
    if (pinLocked_) {
        buttons_ &= ~(bsPinEntry | bsSignVerify);
        SetButtonsState();
    }
}

void PelorinFormLogic::LogOutBtnClick() {
    BusyCursor busy(context_);
    pinLocked_ = false;
    state_.logOutChecked = false;
    Show();
    // The buttons move to the PIN-wanted set before C_Logout runs, whatever it returns.
    // CKR_USER_NOT_LOGGED_IN leaves the label unchanged.
    buttons_ &= ~bsReaderSelect;
    buttons_ |= bsReaderDisconnect | bsPinEntry;
    buttons_ &= ~(bsLogOut | bsSignVerify);
    SetButtonsState();
    const CK_RV rv = context_.card.logout();
    if (rv == CKR_OK) {
        SetLogInOut(wt::kLoggedOut);
    } else if (rv != CKR_USER_NOT_LOGGED_IN) {
        SetLogInOut(wt::kLogOutFailed);
    }
}

CK_RV PelorinFormLogic::Finalize(bool atClose) {
    // Nothing may call the module from another thread across C_Finalize.
    events_.StopWatching();
    const CK_RV rv = context_.card.finalize();
    // At close a fixed message is shown; otherwise the message carries the return code.
    if (rv != CKR_OK)
        context_.showMessage(atClose ? std::string(wt::kFinalizeFailureAtClose) : wt::FinalizeFailure(rv),
                             platform::MessageIcon::Error);
    return rv;
}

void PelorinFormLogic::DisconnReaderBtnClick(bool bySender) {
    const auto& card = context_.CardSession;
    state_.logInOut = {"", LabelColour::Neutral};
    SetLabel(state_.cardPresence, wt::kTokenPresent);
    const bool logOutWanted = view_ != nullptr ? view_->LogOutChecked() : state_.logOutChecked;
    bool loggedOut = false;
    events_.StopWatching();
    // DisconnectToken updates buttons_ and loggedOut through its references. closed says whether
    // the slot's sessions closed, which sets sessionClosed_ and the connection label.
    const bool closed = DisconnectToken(context_, card.sessionHandle, card.slotId, buttons_, loggedOut, logOutWanted);
    sessionClosed_ = closed;
    context_.card.disconnected(closed);
    SetButtonsState();
    if (logOutWanted) SetLogInOut(loggedOut ? wt::kLoggedOut : wt::kLogOutFailed);
    SetLabel(state_.readerConnection, closed ? wt::kReaderDeactivated : wt::kReaderNotDeactivated);

    const CK_RV finalized = Finalize(false);
    // A module that refused C_Finalize is still initialised: C_Initialize would only answer
    // CKR_CRYPTOKI_ALREADY_INITIALIZED and end the program. The program goes on with it as it is.
    if (finalized == CKR_OK || finalized == CKR_CRYPTOKI_NOT_INITIALIZED)
        InitializeCryptoki(context_);
    else
        context_.card.keepInitialized();
    if (!card.cryptokiReady) {
        if (view_ != nullptr) view_->EndProgram();
        return;
    }
    // Only a click refreshes the list; FormClose passes false because it finalises right after.
    if (bySender) RefreshReadersListBox();
}

void PelorinFormLogic::FormClose() {
    state_.exitEnabled = false;
    Show();
    // Without a ready module, closing only disables exit; nothing is disconnected or unloaded.
    if (!context_.CardSession.cryptokiReady) return;
    DisconnReaderBtnClick(false);
    // Deactivation has already finalised and initialised the module again, so it is finalised here
    // a second time, with the close message on failure, before the module is unloaded.
    if (context_.CardSession.cryptokiReady) Finalize(true);
    context_.UnloadModule();
}

void PelorinFormLogic::tInsCardTimer() {
    CK_ULONG count = 0;
    // A positive count goes through the router as a token-present event for the current session
    // handle, and the router holds it while card work runs.
    if (context_.card.presentTokens(count) == CKR_OK && count > 0)
        events_.Deliver(context_.CardSession.sessionHandle, CKN_TOKEN_PRESENT);
}

void PelorinFormLogic::TokenEvent(CK_SESSION_HANDLE session, CK_NOTIFICATION event) {
    const auto& card = context_.CardSession;
    context_.card.tokenEvent();
    state_.logInOut = {wt::kLogInOut, LabelColour::Neutral};
    // Every event returns the window to the idle buttons and the neutral login label, whatever
    // state it was in.
    buttons_ = bsReaderSelect | bsExit;
    SetButtonsState();
    if (event != CKN_TOKEN_PRESENT) {
        state_.serialNumber.clear();
        if (!sessionClosed_) {
            bool ignored = false;
            // A removal closes an open session once; sessionClosed_ records whether it closed.
            sessionClosed_ = DisconnectToken(context_, session, card.slotId, buttons_, ignored, false);
            // A session that would not close leaves the reader to be deactivated by hand.
            SetButtonsState();
        }
        // Removal starts the insert-card timer and a present event stops it, so it runs only while
        // waiting for a token.
        state_.insCardTimer = true;
        state_.cardPresence = {wt::kTokenAbsent, LabelColour::Red};
        state_.readerConnection = {wt::kReaderDeactivated, LabelColour::Neutral};
    } else {
        state_.insCardTimer = false;
        state_.cardPresence = {wt::kTokenPresent, LabelColour::Neutral};
    }
    Show();
}

void PelorinFormLogic::VerifyFile(const std::string& path) {
    // An empty path does nothing. Results are reported through message boxes, and output is
    // written in the file's own folder.
    if (path.empty()) return;
    container::MessageBoxReporter reporter(context_);
    container::ProcessBankFile(context_, path, OutputFolderOf(path), reporter);
}

}  // namespace pelorin::shell
