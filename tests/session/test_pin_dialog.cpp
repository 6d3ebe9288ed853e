// The PIN and card-wait dialog on our test token: waiting without a card, the blank PIN, two readers with
// the card in the second, removal restarting the polling, the PIN's bound.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "card_test_support.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/token_objects.h"
#include "session_test_support.h"
#include "session/card_window_texts.h"
#include "windows/enter_pin_dialog.h"
#include "session/token_events.h"
#include "window_test_support.h"

namespace {

namespace wt = pelorin::shell::window_text;
using pelorin::shell::TEnterPINDlg;
using pelorin::shell::TokenEventRouter;
using MF = pelorin::cryptoki::ModuleFunctionTable;
using namespace sessiontest;

const std::string kCard = std::to_string(kCardSlot);

class PinDialog : public testing::Test {
protected:
    // Binds and configures the token, initialises Cryptoki and lists the readers, as the start-up does
    // before it asks for the PIN. False (skip) when the token cannot be had.
    bool Start(const std::string& configuration) {
        if (!card.Load(configuration, skipWhy)) return false;
        EXPECT_TRUE(pelorin::cryptoki::InitializeCryptoki(context));
        const auto& session = context.CardSession;
        CK_SLOT_ID slots[pelorin::shell::CardSession::kSlotCapacity];
        CK_ULONG count = pelorin::shell::CardSession::kSlotCapacity;
        std::vector<std::string> names;
        EXPECT_TRUE(pelorin::cryptoki::ListSlots(context, slots, count, names));
        context.card.setReaders(slots, count, names);
        context.card.setPinDialogActive(true);
        dialog = std::make_unique<TEnterPINDlg>(context);
        dialog->SetReaders(session.readerNames);
        dialog->ShowReaderChoice(count > 1);
        dialog->show();
        return true;
    }
    bool ConfirmEnabled() { return Enabled(dialog.get(), "OKBtn"); }
    QTimer* Timer() { return Child<QTimer>(dialog.get(), "tInsCard"); }
    std::string Status() { return TextOf(dialog.get(), "sbStatusPanel"); }

    pelorin::AppContext context;
    cardtest::RecordedMessages messages{context};
    TestTokenCard card{context};
    std::unique_ptr<TEnterPINDlg> dialog;
    std::string skipWhy;
};

#define START_OR_SKIP(configuration) \
    if (!Start(configuration)) GTEST_SKIP() << skipWhy

TEST_F(PinDialog, WithoutACardOnlyWorkWithoutCardConfirms) {
    START_OR_SKIP(TwoReaders("token = absent\n"));
    dialog->tInsCardTimer();
    EXPECT_FALSE(dialog->CardInserted());
    EXPECT_EQ(dialog->ReaderIndex(), -1);
    EXPECT_EQ(TextOf(dialog.get(), "lbInfo"), wt::kInsertCard);
    dialog->StartCardTimer();
    EXPECT_TRUE(Timer()->isActive());
    EXPECT_EQ(Timer()->interval(), 300);
    Type(dialog.get(), "PINCodeEdit", "1234");
    EXPECT_FALSE(ConfirmEnabled());
    EXPECT_EQ(Status(), wt::kChoseWithCard);

    Child<QCheckBox>(dialog.get(), "cbWorkWithoutCard")->click();
    EXPECT_TRUE(ConfirmEnabled());
    EXPECT_EQ(Status(), wt::kChoseWithoutCard);
    EXPECT_FALSE(Enabled(dialog.get(), "PINCodeEdit"));
    EXPECT_FALSE(Enabled(dialog.get(), "pnlBirajCitac"));
    Click(dialog.get(), "OKBtn");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    std::string pin = "x";
    dialog->TakePin(pin);
    EXPECT_EQ(pin, "") << "working without a card hands back no PIN";
    EXPECT_EQ(dialog->ReaderIndex(), -1);
    EXPECT_FALSE(Timer()->isActive()) << "a closed dialog polls no more";
}

TEST_F(PinDialog, BlanksAreNoPinAndLongerInputIsRefused) {
    START_OR_SKIP(TwoReaders());
    dialog->tInsCardTimer();
    ASSERT_TRUE(dialog->CardInserted());
    EXPECT_EQ(TextOf(dialog.get(), "lbInfo"), wt::kCardInserted);
    EXPECT_EQ(Child<QLineEdit>(dialog.get(), "PINCodeEdit")->echoMode(), QLineEdit::Password);
    Type(dialog.get(), "PINCodeEdit", "   ");
    EXPECT_FALSE(ConfirmEnabled());
    Type(dialog.get(), "PINCodeEdit", "1");
    EXPECT_TRUE(ConfirmEnabled());

    // 50 characters are taken whole, as the status bar's text says, whatever their bytes in UTF-8; the
    // 51st refuses the confirmation (a cut PIN would cost a try).
    auto* edit = Child<QLineEdit>(dialog.get(), "PINCodeEdit");
    const QString key = QString::fromUcs4(U"\U0001F511");  // four bytes in UTF-8, two UTF-16 units
    for (const QString& character : {QString(QLatin1Char('7')), QString(QChar(0x010D)), key}) {
        edit->setText(character.repeated(50));
        EXPECT_TRUE(ConfirmEnabled()) << character.toStdString();
        EXPECT_EQ(Status(), wt::kChoseWithCard);
        edit->setText(character.repeated(51));
        EXPECT_FALSE(ConfirmEnabled()) << character.toStdString();
        EXPECT_EQ(Status(), wt::kPinTooLong);
    }
    edit->setText(QString(50, QChar(0x010D)));  // "č" is two bytes in UTF-8: 100 bytes
    EXPECT_TRUE(ConfirmEnabled());
    Click(dialog.get(), "OKBtn");
    std::string pin;
    dialog->TakePin(pin);
    std::string expected;
    for (int i = 0; i < 50; ++i) expected += "č";
    EXPECT_EQ(pin, expected);
    EXPECT_TRUE(edit->text().isEmpty());
}

TEST_F(PinDialog, TwoReadersWithTheCardInTheSecond) {
    START_OR_SKIP(TwoReaders());
    dialog->StartCardTimer();
    dialog->tInsCardTimer();
    EXPECT_TRUE(dialog->CardInserted());
    EXPECT_EQ(dialog->ReaderIndex(), 1);
    EXPECT_EQ(Child<QListWidget>(dialog.get(), "lbCitaca")->currentRow(), 1);
    EXPECT_FALSE(Timer()->isActive()) << "with several readers polling stops once a card is found";
    const CK_SESSION_HANDLE watching = context.CardSession.sessionHandle;
    ASSERT_NE(watching, 0u);
    EXPECT_EQ(dialog->WatchingSession(), watching);
    CK_SESSION_INFO info{};
    ASSERT_EQ(pelorin::cryptoki::CallModule(context.ModuleFunctionTable, &MF::C_GetSessionInfo, watching, &info), CKR_OK);
    EXPECT_EQ(info.slotID, kCardSlot);
    EXPECT_TRUE(TokenEventRouter::Of(context).Watching());
    EXPECT_EQ(TokenEventRouter::Of(context).WatchedSlot(), kCardSlot);
}

// The module announces the removal: polling starts again and "Potvrdi" waits for the card.
TEST_F(PinDialog, RemovalRestartsPolling) {
    START_OR_SKIP(TwoReaders());
    dialog->tInsCardTimer();
    Type(dialog.get(), "PINCodeEdit", "1234");
    ASSERT_TRUE(ConfirmEnabled());
    card.Control("remove " + kCard + " thread");
    QTRY_VERIFY(Timer()->isActive());
    EXPECT_FALSE(dialog->CardInserted());
    EXPECT_FALSE(ConfirmEnabled());
    QTRY_COMPARE(TextOf(dialog.get(), "lbInfo"), std::string(wt::kInsertCard));

    // Back in: the module announces it too.
    card.Control("insert " + kCard);
    QTRY_VERIFY(dialog->CardInserted());
    EXPECT_FALSE(Timer()->isActive());
    EXPECT_TRUE(ConfirmEnabled());

    // Closing the dialog ends its watch and leaves the watching session to the start-up login.
    Click(dialog.get(), "CancelBtn");
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(TokenEventRouter::Of(context).Watching());
    EXPECT_TRUE(Child<QLineEdit>(dialog.get(), "PINCodeEdit")->text().isEmpty());
}

// The same removal seen only by the watch (a module that announces nothing).
TEST_F(PinDialog, RemovalSeenByTheWatch) {
    START_OR_SKIP(TwoReaders());
    dialog->tInsCardTimer();
    ASSERT_TRUE(TokenEventRouter::Of(context).Watching());
    card.Control("set " + kCard + " token = absent");
    QTRY_VERIFY_WITH_TIMEOUT(Timer()->isActive(), 8000);
    EXPECT_FALSE(dialog->CardInserted());
    EXPECT_FALSE(TokenEventRouter::Of(context).Watching());

    // Back in: the polling finds it, opens a new watching session (closing the old one), watches it
    // and stops polling.
    const long opened = card.Calls("C_OpenSession");
    card.Control("set " + kCard + " token = present");
    QTRY_VERIFY_WITH_TIMEOUT(dialog->CardInserted(), 8000);
    EXPECT_FALSE(Timer()->isActive());
    EXPECT_EQ(card.Calls("C_OpenSession"), opened + 1);
    EXPECT_EQ(card.Calls("C_CloseSession"), 1);
    EXPECT_TRUE(TokenEventRouter::Of(context).Watching());
}

// "Rad bez kartice" with a card in the reader: the dialog confirms without a PIN, whatever the field
// held before it was ticked.
TEST_F(PinDialog, WorkWithoutCardWithACardHandsBackNoPin) {
    START_OR_SKIP(TwoReaders());
    dialog->tInsCardTimer();
    ASSERT_TRUE(dialog->CardInserted());
    Type(dialog.get(), "PINCodeEdit", "1234");
    Child<QCheckBox>(dialog.get(), "cbWorkWithoutCard")->click();
    EXPECT_TRUE(ConfirmEnabled());
    EXPECT_EQ(Status(), wt::kChoseWithoutCard);
    Click(dialog.get(), "OKBtn");
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    std::string pin = "x";
    dialog->TakePin(pin);
    EXPECT_EQ(pin, "");
    EXPECT_EQ(dialog->ReaderIndex(), 1) << "the card found stays the reader in use";
    EXPECT_TRUE(Child<QLineEdit>(dialog.get(), "PINCodeEdit")->text().isEmpty());
}

// Escape and "Odustani" both close with Cancel and wipe what was typed: no PIN is handed back.
class PinDialogCancel : public PinDialog, public testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(PinDialog, PinDialogCancel, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Escape" : "CancelButton");
                         });

TEST_P(PinDialogCancel, WipesThePin) {
    START_OR_SKIP(TwoReaders());
    dialog->tInsCardTimer();
    Type(dialog.get(), "PINCodeEdit", "1234");
    auto* edit = Child<QLineEdit>(dialog.get(), "PINCodeEdit");
    ASSERT_EQ(edit->text(), "1234");
    if (GetParam())
        QTest::keyClick(edit, Qt::Key_Escape);
    else
        Click(dialog.get(), "CancelBtn");
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_TRUE(edit->text().isEmpty());
    std::string pin = "x";
    dialog->TakePin(pin);
    EXPECT_EQ(pin, "");
}

}  // namespace
