// The main window on the card path a Linux user's card takes: OpenSC's module over pcscd and the
// emulated PIV card. Activation, a wrong PIN, log-in and log-out, the final try and the locked PIN as
// OpenSC reports them; the card taken out while the user is logged in, seen by the window's watch
// through C_WaitForSlotEvent, and put back.
#include <gtest/gtest.h>

#include <QListWidget>
#include <QTest>
#include <QTimer>

#include <memory>

#include "card_test_support.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/token_objects.h"
#include "session/card_window_texts.h"
#include "windows/pelorin_form.h"
#include "session/token_events.h"
#include "virtual_card.h"
#include "window_test_support.h"

namespace {

namespace pc = pelorin::cryptoki;
namespace wt = pelorin::shell::window_text;
using pelorin::shell::TokenEventRouter;
using pelorin::shell::TPelorinForm;
using pelorin::shell::WatchMethod;
using namespace sessiontest;

class OpenScWindow : public testing::Test {
protected:
    // The card in the reader, seen by OpenSC before the window lists the readers; the window
    // initialises Cryptoki itself.
    void SetUp() override {
        PCSC_START_CARD(card, context);
        context.FinalizeCryptoki();
    }

    TPelorinForm& Open() {
        form = std::make_unique<TPelorinForm>(context);
        form->show();
        return *form;
    }
    void LogIn(const char* pin) {
        Type(form.get(), "PINCodeEdit", QString::fromLatin1(pin));
        Click(form.get(), "PINCodeBtn");
    }
    QTimer* InsCardTimer() { return Child<QTimer>(form.get(), "tInsCard"); }

    // Declared first, gone last: the window and the context end OpenSC before pcscd stops.
    pcsctest::VirtualCard card;
    pelorin::AppContext context;
    cardtest::RecordedMessages messages{context};
    std::unique_ptr<TPelorinForm> form;
};

TEST_F(OpenScWindow, ActivationLogInLogOutFinalTryAndLockedPin) {
    TPelorinForm& window = Open();
    auto* readers = Child<QListWidget>(&window, "CardReadersListBox");
    ASSERT_EQ(readers->count(), 2);
    EXPECT_EQ(readers->item(0)->text().toStdString(), pcsctest::kCardReaderName);
    EXPECT_EQ(readers->currentRow(), 0) << "the reader with the card is selected";

    Click(&window, "SelectReaderBtn");
    EXPECT_EQ(ShownButtons(&window), kPinWanted);
    EXPECT_EQ(TextOf(&window, "ReaderConnLabelText"), wt::kReaderActivated);
    // OpenSC answers C_WaitForSlotEvent: the watch waits for its slot events.
    EXPECT_EQ(TokenEventRouter::Of(context).Method(), WatchMethod::SlotEvents);

    struct Step {
        const char* pin;  // nullptr: log out
        const char* label;
        pc::ButtonSet buttons;
    };
    const Step steps[] = {
        {"9999", wt::kWrongPin, kPinWanted},
        {pcsctest::kPin, wt::kLoggedIn, kLoggedIn},
        {nullptr, wt::kLoggedOut, kPinWanted},
        {"9999", wt::kWrongPin, kPinWanted},
        {"9999", wt::kFinalTry, kPinWanted},
        {"9999", wt::kPinLocked, kPinLocked},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("step " + std::to_string(index++));
        if (step.pin == nullptr)
            Click(&window, "LogOutBtn");
        else
            LogIn(step.pin);
        EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), step.label);
        EXPECT_EQ(ShownButtons(&window), step.buttons);
    }
    Click(&window, "DisconnReaderBtn");
    EXPECT_EQ(ShownButtons(&window), kIdle);
    form.reset();
    for (const auto& message : messages.all())
        EXPECT_NE(message.icon, pelorin::platform::MessageIcon::Error) << message.text;
}

TEST_F(OpenScWindow, RemovalWhileLoggedInSeenByTheWatchAndReinsertion) {
    TPelorinForm& window = Open();
    Click(&window, "SelectReaderBtn");
    LogIn(pcsctest::kPin);
    ASSERT_EQ(ShownButtons(&window), kLoggedIn);
    ASSERT_TRUE(TokenEventRouter::Of(context).Watching());
    EXPECT_EQ(TokenEventRouter::Of(context).WatchedSlot(), context.CardSession.slotId);

    ASSERT_TRUE(card.remove());
    QTRY_COMPARE_WITH_TIMEOUT(ShownButtons(&window), kIdle, 10000);
    EXPECT_TRUE(InsCardTimer()->isActive());
    EXPECT_EQ(TextOf(&window, "CardPresenceLabelText"), wt::kTokenAbsent);
    EXPECT_FALSE(TokenEventRouter::Of(context).Watching());

    ASSERT_TRUE(card.insert());
    QTRY_VERIFY_WITH_TIMEOUT(!InsCardTimer()->isActive(), 10000);
    EXPECT_EQ(TextOf(&window, "CardPresenceLabelText"), wt::kTokenPresent);
    // The card is used again as after a first activation.
    Click(&window, "SelectReaderBtn");
    LogIn(pcsctest::kPin);
    EXPECT_EQ(ShownButtons(&window), kLoggedIn);
    EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), wt::kLoggedIn);
}

}  // namespace
