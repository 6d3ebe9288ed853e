/*
 * EnterPinLogic keeps the PIN dialog's state apart from its view: whether a token is present,
 * which reader holds it, whether the user chose to work without a card, and the confirmed PIN.
 * Every change of state ends in Show, which asks the view, when there is one, to redraw. The
 * object registers itself with the context's TokenEventRouter as the PIN dialog, so token
 * notifications reach DialogTokenEvent. The PIN enters pin_ only through Confirm and leaves it
 * once through TakePin, and each buffer it passes through is wiped.
 */
#include "session/enter_pin_logic.h"

#include <algorithm>

#include "cryptoki/function_tables.h"
#include "platform/secure_memory.h"
#include "session/card_window_texts.h"

namespace pelorin::shell {
namespace {

namespace wt = window_text;

}  // namespace

// The slot list comes from the card session once, at construction; the dialog starts by asking for
// a card until CardCheck or a token event says otherwise.
EnterPinLogic::EnterPinLogic(AppContext& context, EnterPinView* view)
    : context_(context), events_(TokenEventRouter::Of(context)), view_(view) {
    const auto& card = context.CardSession;
    SetSlots(card.slotCount, card.slots.data());
    state_.info = wt::kInsertCard;
    state_.status = wt::kChoseWithCard;
    events_.SetPinDialog(this);
}

// Unregistering first means the router holds no pointer to this object once it is gone.
EnterPinLogic::~EnterPinLogic() {
    events_.SetPinDialog(nullptr);
    events_.StopWatching(this);
    platform::SecureWipe(pin_);
}

void EnterPinLogic::Show() {
    if (view_ != nullptr) view_->ShowState();
}

void EnterPinLogic::SetSlots(CK_ULONG count, const CK_SLOT_ID* slots) {
    // A count above kSlotCapacity is cut, so only the first kSlotCapacity IDs are copied.
    count = std::min<CK_ULONG>(count, shell::CardSession::kSlotCapacity);
    slots_.assign(slots, slots + count);
}

void EnterPinLogic::StartCardTimer() {
    state_.timerOn = true;
    Show();
}

void EnterPinLogic::StopCardTimer() {
    state_.timerOn = false;
    Show();
}

// A failed query or zero tokens means no card and readerIndex -1. Otherwise reader 0 is assumed.
// With several slots the timer is switched off, and the first slot whose tokenFacts succeeds
// becomes readerIndex and gets a watching session. For example, with slots A, B, C where A fails
// and B succeeds, readerIndex is 1 and C is never asked.
void EnterPinLogic::CardCheck() {
    CK_ULONG count = 0;
    const CK_RV rv = context_.card.presentTokens(count);
    if (rv != CKR_OK || count == 0) {
        state_.readerIndex = -1;
        state_.info = wt::kInsertCard;
        state_.cardInserted = false;
        Show();
        return;
    }
    state_.readerIndex = 0;
    if (slots_.size() > 1) {
        state_.timerOn = false;
        BusyCursor busy(context_);
        for (std::size_t i = 0; i < slots_.size(); ++i) {
            if (context_.card.tokenFacts(slots_[i]).rv != CKR_OK) continue;
            state_.readerIndex = static_cast<int>(i);
            OpenWatchingSession(slots_[i]);
            break;
        }
    }
    state_.info = wt::kCardInserted;
    state_.cardInserted = true;
    Show();
}

void EnterPinLogic::OpenWatchingSession(CK_SLOT_ID slot) {
    // Each card found opens a session to watch; the one opened for an earlier card is closed first, so a
    // token pulled and pushed back several times leaves no sessions behind.
    events_.StopWatching(this);
    if (watchSession_ != 0) {
        context_.card.closeSession(watchSession_);
        watchSession_ = 0;
    }
    CK_SESSION_HANDLE session = 0;
    if (context_.card.openWatchingSession(slot, events_.ApplicationData(), CK_NOTIFY(&TokenEventHandler), session) !=
        CKR_OK)
        return;
    watchSession_ = session;
    events_.StartWatching(slot, session, this);
}

// Any notification other than CKN_TOKEN_PRESENT counts as removal and turns the card timer back
// on.
void EnterPinLogic::DialogTokenEvent(CK_NOTIFICATION event) {
    if (event == CKN_TOKEN_PRESENT) {
        state_.timerOn = false;
        state_.cardInserted = true;
    } else {
        state_.timerOn = true;
        state_.cardInserted = false;
    }
    Show();
}

bool EnterPinLogic::ConfirmEnabled(std::string_view pinField) const {
    if (state_.workWithoutCard) return true;
    // Only blanks and tabs count as empty: "  \t" is refused, while " 1234 " is accepted, spaces
    // kept.
    const bool hasNonBlank = std::any_of(pinField.begin(), pinField.end(), [](char c) { return c != ' ' && c != '\t'; });
    return state_.cardInserted && hasNonBlank && !PinTooLong(pinField);
}

bool EnterPinLogic::Confirm(std::string& pinField) {
    // The earlier PIN is wiped first, so a refused confirm leaves pin_ empty; the field is wiped
    // on both paths.
    platform::SecureWipe(pin_);
    pin_.clear();
    if (!ConfirmEnabled(pinField)) {
        platform::SecureWipe(pinField);
        return false;
    }
    // Working without a card hands back no PIN, whatever the (disabled) field still held.
    if (!state_.workWithoutCard) pin_.assign(pinField);
    platform::SecureWipe(pinField);
    return true;
}

void EnterPinLogic::SetWorkWithoutCard(bool ticked) {
    state_.workWithoutCard = ticked;
    state_.status = ticked ? wt::kChoseWithoutCard : wt::kChoseWithCard;
    Show();
}

// The status is derived again from workWithoutCard, so a dialog shown again reflects the current
// choice.
void EnterPinLogic::FormShow() {
    state_.status = state_.workWithoutCard ? wt::kChoseWithoutCard : wt::kChoseWithCard;
    Show();
}

void EnterPinLogic::Closed() {
    state_.timerOn = false;
    events_.StopWatching(this);
    Show();
}

// The PIN is handed out once: pin_ is empty afterwards, so a second call yields an empty string.
void EnterPinLogic::TakePin(std::string& into) {
    platform::SecureWipe(into);
    into = pin_;
    platform::SecureWipe(pin_);
    pin_.clear();
}

}  // namespace pelorin::shell
