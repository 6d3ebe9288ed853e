// The logic of the PIN and card-wait dialog, without widgets: the card check that the dialog's 300 ms
// timer runs, the choice of the reader that holds the token and the watching session opened there,
// the token events that reach the dialog while the start-up login runs it, and the PIN it hands back.
// The dialog (TEnterPINDlg) maps the state onto its controls.
#pragma once

#include <pkcs11/cryptoki.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cryptoki/app_context.h"
#include "session/token_events.h"

namespace pelorin::shell {

struct EnterPinState {
    std::string info;            // lbInfo
    bool cardInserted = false;   // the last check found a token
    int readerIndex = -1;        // index into the slots of the reader in use; -1: no token found
    bool timerOn = false;        // tInsCard runs
    bool workWithoutCard = false;
    std::string status;          // the status bar's panel
};

class EnterPinView {
public:
    virtual ~EnterPinView() = default;
    virtual void ShowState() = 0;
};

class EnterPinLogic final : public TokenEventTarget {
public:
    // The PIN buffer: at most this many characters are handed back (as UTF-8, so up to four times as
    // many bytes; the token's own limit in bytes is checked where the PIN is used). Longer input is
    // refused, never cut: a cut PIN would only cost the card one of its tries.
    static constexpr std::size_t kMaxPinCharacters = 50;

    explicit EnterPinLogic(AppContext& context, EnterPinView* view = nullptr);
    ~EnterPinLogic() override;
    EnterPinLogic(const EnterPinLogic&) = delete;
    EnterPinLogic& operator=(const EnterPinLogic&) = delete;

    void SetView(EnterPinView* view) { view_ = view; }
    const EnterPinState& State() const { return state_; }

    // The slots to check (CardSession's slotCount and slots when the dialog is made).
    void SetSlots(CK_ULONG count, const CK_SLOT_ID* slots);
    // tInsCardTimer: the card check.
    void CardCheck();
    void StartCardTimer();
    void StopCardTimer();
    // A token event while the start-up login runs the dialog: 3 stops polling, any other restarts it.
    void DialogTokenEvent(CK_NOTIFICATION event);
    void TokenEvent(CK_SESSION_HANDLE, CK_NOTIFICATION event) override { DialogTokenEvent(event); }

    // actPotvrdiUpdate, for the PIN field's text.
    bool ConfirmEnabled(std::string_view pinField) const;
    // pinField is UTF-8: its characters are the bytes that do not continue a character.
    static bool PinTooLong(std::string_view pinField) {
        std::size_t characters = 0;
        for (const char byte : pinField) characters += (static_cast<unsigned char>(byte) & 0xC0) != 0x80;
        return characters > kMaxPinCharacters;
    }
    // actPotvrdiExecute: takes the PIN field's text (wiping the caller's copy); false when refused.
    bool Confirm(std::string& pinField);
    void SetWorkWithoutCard(bool ticked);
    // FormShow's status text.
    void FormShow();
    // The dialog closed: its timer and its watch stop. The watching session stays open for the
    // start-up login, which closes it (CardSession.sessionHandle).
    void Closed();

    // The PIN taken at confirmation, moved out (the dialog's copy is wiped).
    void TakePin(std::string& into);
    int ReaderIndex() const { return state_.readerIndex; }
    bool CardInserted() const { return state_.cardInserted; }
    CK_SESSION_HANDLE WatchingSession() const { return watchSession_; }

private:
    void Show();
    void OpenWatchingSession(CK_SLOT_ID slot);

    AppContext& context_;
    TokenEventRouter& events_;
    EnterPinView* view_;
    EnterPinState state_;
    std::vector<CK_SLOT_ID> slots_;
    std::string pin_;
    CK_SESSION_HANDLE watchSession_ = 0;
};

}  // namespace pelorin::shell
