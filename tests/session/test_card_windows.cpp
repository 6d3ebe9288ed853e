// The main window on our test token: the state table walked with the real window, the outcomes of an
// activation, deactivation, token removal (announced by the module from its own thread, and seen by the
// watch on a module that announces nothing), the actions and the closing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QTest>
#include <QSet>
#include <QTimer>

#include <memory>

#include "accessible_names.h"
#include "card_test_support.h"
#include "windows/choose_pkcs_dll_form.h"
#include "windows/enter_pin_dialog.h"
#include "windows/error_loading_dialog.h"
#include "windows/sign_file_form.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/pkcs_ret_codes.h"
#include "session_test_support.h"
#include "session/card_window_texts.h"
#include "windows/pelorin_form.h"
#include "session/token_events.h"
#include "window_test_support.h"

namespace {

namespace wt = pelorin::shell::window_text;
using pelorin::shell::TPelorinForm;
using pelorin::shell::TokenEventRouter;
using pelorin::shell::WatchMethod;
using namespace sessiontest;

const std::string kCard = std::to_string(kCardSlot);

class CardWindow : public testing::Test {
protected:
    // False (the test skipped) when the test token cannot be had.
    bool Load(const std::string& configuration) {
        std::string why;
        if (!card.Load(configuration, why)) {
            skipWhy = why;
            return false;
        }
        return true;
    }
    TPelorinForm& Open() {
        form = std::make_unique<TPelorinForm>(context);
        form->show();
        return *form;
    }
    void LogIn(const char* pin = kUserPin) {
        Type(form.get(), "PINCodeEdit", QString::fromLatin1(pin));
        Click(form.get(), "PINCodeBtn");
    }
    QTimer* InsCardTimer() { return Child<QTimer>(form.get(), "tInsCard"); }
    TokenEventRouter& Events() { return TokenEventRouter::Of(context); }

    pelorin::AppContext context;
    cardtest::RecordedMessages messages{context};
    TestTokenCard card{context};
    std::unique_ptr<TPelorinForm> form;
    std::string skipWhy;
};

#define LOAD_OR_SKIP(configuration) \
    if (!Load(configuration)) GTEST_SKIP() << skipWhy

TEST_F(CardWindow, CreationListsTheReadersAndSelectsTheOneWithAToken) {
    LOAD_OR_SKIP(TwoReaders());
    TPelorinForm& window = Open();
    EXPECT_EQ(window.windowTitle().toStdString(),
              std::string(wt::kApplicationTitle) + " " + SESSION_VERSION_FULL)
        << "the version as pelorin --version shows it";
    EXPECT_EQ(window.size(), QSize(568, 283));
    EXPECT_EQ(ShownButtons(&window), kIdle);
    auto* list = Child<QListWidget>(&window, "CardReadersListBox");
    ASSERT_EQ(list->count(), 2);
    EXPECT_EQ(list->item(0)->text().toStdString(), "Pelorin Reader A");
    EXPECT_EQ(list->currentRow(), 1);
    EXPECT_EQ(Child<QGroupBox>(&window, "AvailReadersBox")->title().toStdString(), std::string(wt::kAvailReadersBox) + "2 ");
    EXPECT_EQ(TextOf(&window, "CardPresenceLabelText"), wt::kTokenAbsent);
    EXPECT_EQ(TextOf(&window, "ReaderConnLabelText"), wt::kReaderInactive);
    EXPECT_EQ(Child<QLineEdit>(&window, "PINCodeEdit")->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(Events().Watching()) << "nothing watches while no session is open";
    QFileDialog* files = window.SelectFileDialog();
    EXPECT_EQ(files->objectName(), "SelFileDlg");
    EXPECT_EQ(files->nameFilters(), QStringList({QString::fromUtf8(wt::kAllFilesFilter) + " (*)",
                                                 QString::fromUtf8(wt::kSignedFilesFilter) + " (*.sgn)",
                                                 QString::fromUtf8(wt::kBankFilesFilter) + " (*.ENC *.SGN *.enc *.sgn)"}));
    EXPECT_EQ(files->directory().absolutePath(), QDir::homePath()) << "the picker starts in the home folder";

    // Both readers holding a token: the first is chosen; the context menu's action refreshes.
    card.Control("set 1 token = present");
    auto* refresh = Child<QAction>(&window, "actRefreshReaders");
    ASSERT_TRUE(list->actions().contains(refresh));
    refresh->trigger();
    EXPECT_EQ(list->currentRow(), 0);
}

TEST_F(CardWindow, LoginWalk) {
    LOAD_OR_SKIP(TwoReaders());
    TPelorinForm& window = Open();
    Click(&window, "SelectReaderBtn");
    EXPECT_EQ(ShownButtons(&window), kPinWanted);
    EXPECT_EQ(TextOf(&window, "CardSerialNumLabel"), "AB12CD34");
    EXPECT_EQ(TextOf(&window, "ReaderConnLabelText"), wt::kReaderActivated);
    EXPECT_EQ(TextOf(&window, "CardPresenceLabelText"), wt::kTokenPresent);
    EXPECT_EQ(Child<QLineEdit>(&window, "PINCodeEdit")->maxLength(), 8) << "the token's ulMaxPinLen";
    EXPECT_TRUE(Events().Watching());

    // An empty field does nothing.
    const long logins = card.Calls("C_Login");
    Click(&window, "PINCodeBtn");
    EXPECT_EQ(card.Calls("C_Login"), logins);

    LogIn("9999");
    EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), wt::kWrongPin);
    EXPECT_EQ(ColourOf(&window, "LogInOutStatusLabelText"), QColor(Qt::red));
    EXPECT_EQ(ShownButtons(&window), kPinWanted);
    EXPECT_TRUE(Child<QLineEdit>(&window, "PINCodeEdit")->text().isEmpty());

    LogIn("8888");  // one try left
    EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), wt::kFinalTry);
    EXPECT_EQ(ShownButtons(&window), kPinWanted);

    LogIn();
    EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), wt::kLoggedIn);
    EXPECT_EQ(ColourOf(&window, "LogInOutStatusLabelText"), Neutral());
    EXPECT_EQ(ShownButtons(&window), kLoggedIn);
    EXPECT_TRUE(context.CardSession.loggedIn);

    Click(&window, "LogOutBtn");
    EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), wt::kLoggedOut);
    EXPECT_EQ(ShownButtons(&window), kPinWanted);

    // A log-out that the token answers with CKR_USER_NOT_LOGGED_IN leaves the label alone.
    LogIn();
    card.Control("inject C_Logout " + std::to_string(CKR_USER_NOT_LOGGED_IN) + " 1");
    Click(&window, "LogOutBtn");
    EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), wt::kLoggedIn);
    EXPECT_EQ(ShownButtons(&window), kPinWanted);
    Click(&window, "LogOutBtn");  // disabled: nothing
    card.Control("inject C_Logout " + std::to_string(CKR_DEVICE_ERROR) + " 1");
    window.Logic().LogOutBtnClick();
    EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), wt::kLogOutFailed);
    window.Logic().LogOutBtnClick();  // the user is still logged in: now for real
    EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), wt::kLoggedOut);

    // Three wrong PINs lock it: the third is still answered as wrong, the token's flags say locked.
    LogIn("1111");
    LogIn("2222");
    LogIn("3333");
    EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), wt::kPinLocked);
    EXPECT_EQ(ShownButtons(&window), kPinWanted);
    LogIn();  // CKR_PIN_LOCKED
    EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), wt::kPinLocked);
    EXPECT_EQ(ShownButtons(&window), kPinLocked);
    EXPECT_TRUE(window.Logic().PinLocked());
    const long attempts = card.Calls("C_Login");
    window.Logic().PINCodeBtnClick();
    EXPECT_EQ(card.Calls("C_Login"), attempts) << "a locked PIN is not tried";

    // Deactivation closes the session, finalises and initialises Cryptoki again.
    const long finalized = card.Calls("C_Finalize");
    const long initialized = card.Calls("C_Initialize");
    Click(&window, "DisconnReaderBtn");
    EXPECT_EQ(ShownButtons(&window), kIdle);
    EXPECT_EQ(TextOf(&window, "ReaderConnLabelText"), wt::kReaderDeactivated);
    EXPECT_EQ(card.Calls("C_Finalize"), finalized + 1);
    EXPECT_EQ(card.Calls("C_Initialize"), initialized + 1);
    EXPECT_FALSE(Events().Watching());
    EXPECT_TRUE(messages.all().empty()) << messages.texts().front();

    // Activating the locked token goes straight to PIN locked.
    Click(&window, "SelectReaderBtn");
    EXPECT_EQ(ShownButtons(&window), kPinLocked);
    EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), "");
}

struct Activation {
    const char* name;
    std::string cardLines;
    std::string inject;  // "FUNCTION CODE TIMES", after the window is made
    pelorin::cryptoki::ButtonSet buttons;
    const char* readerLabel;
    std::string statusLabel;
    QColor statusColour;  // invalid: neutral
    std::string message;
};

void PrintTo(const Activation& activation, std::ostream* out) { *out << activation.name; }

class ActivationOutcomes : public CardWindow, public testing::WithParamInterface<Activation> {};

const std::string kFlags = "flags = CKF_LOGIN_REQUIRED CKF_TOKEN_INITIALIZED CKF_USER_PIN_INITIALIZED";

INSTANTIATE_TEST_SUITE_P(
    CardWindow, ActivationOutcomes,
    testing::Values(
        Activation{"AlreadyLoggedIn", "logged_in = yes\n", "", kLoggedIn, wt::kReaderActivated, wt::kAlreadyLoggedIn,
                   QColor(Qt::green), ""},
        Activation{"Locked", kFlags + " CKF_USER_PIN_LOCKED\n", "", kPinLocked, wt::kReaderActivated, "", {}, ""},
        Activation{"FinalTry", kFlags + " CKF_USER_PIN_FINAL_TRY\n", "", kPinWanted, wt::kReaderActivated, "", {}, ""},
        Activation{"NotInitialised", "flags = CKF_LOGIN_REQUIRED\n", "", kPinLocked, wt::kReaderActivated, wt::kLogInOut,
                   {}, ""},
        Activation{"PinPad", kFlags + " CKF_PROTECTED_AUTHENTICATION_PATH\n", "", kPinWanted, wt::kReaderActivated,
                   wt::kPinOnReader, {}, ""},
        Activation{"OpenSessionFails", "", "C_OpenSession 48 1", kActivationFailed, wt::kReaderNotActivated, wt::kLogInOut,
                   {}, ""},
        Activation{"TokenInfoUnreadable", "", "C_GetTokenInfo 48 1", kActivationFailed, wt::kReaderInactive, wt::kLogInOut,
                   {}, wt::TokenInfoFailure(48, "CKR_DEVICE_ERROR")},
        Activation{"SessionInfoUnreadable", "", "C_GetSessionInfo 48 1", kPinWanted - pelorin::cryptoki::bsPinEntry,
                   wt::kReaderActivated, wt::kLogInOut, {}, wt::SessionInfoFailure(48)}),
    [](const testing::TestParamInfo<Activation>& info) { return std::string(info.param.name); });

TEST_P(ActivationOutcomes, ShowsTheState) {
    const Activation& c = GetParam();
    LOAD_OR_SKIP(TwoReaders(c.cardLines));
    TPelorinForm& window = Open();
    if (!c.inject.empty()) card.Control("inject " + c.inject);
    Click(&window, "SelectReaderBtn");
    EXPECT_EQ(ShownButtons(&window), c.buttons);
    EXPECT_EQ(TextOf(&window, "ReaderConnLabelText"), c.readerLabel);
    EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), c.statusLabel);
    EXPECT_EQ(ColourOf(&window, "LogInOutStatusLabelText"), c.statusColour.isValid() ? c.statusColour : Neutral());
    EXPECT_EQ(messages.texts(), c.message.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.message});
}

TEST_F(CardWindow, PinPadLogsInWithoutThePinField) {
    LOAD_OR_SKIP(TwoReaders(kFlags + " CKF_PROTECTED_AUTHENTICATION_PATH\n"));
    TPelorinForm& window = Open();
    Click(&window, "SelectReaderBtn");
    EXPECT_FALSE(Enabled(&window, "PINCodeEdit")) << "the PIN goes into the reader's keypad";
    Click(&window, "PINCodeBtn");
    EXPECT_EQ(ShownButtons(&window), kLoggedIn);
    EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), wt::kLoggedIn);
}

TEST_F(CardWindow, ActivatingTwiceOpensOneSession) {
    LOAD_OR_SKIP(TwoReaders());
    TPelorinForm& window = Open();
    Click(&window, "SelectReaderBtn");
    const CK_SESSION_HANDLE session = context.CardSession.sessionHandle;
    EXPECT_TRUE(window.SpojiSeNaReader());
    EXPECT_EQ(card.Calls("C_OpenSession"), 1);
    EXPECT_EQ(context.CardSession.sessionHandle, session);
    EXPECT_EQ(Child<QListWidget>(&window, "CardReadersListBox")->currentRow(), 1);
}

// The one-file mode: the start-up login opened the session before the window; the window's activation
// takes it over (no second session) and watches it.
TEST_F(CardWindow, ActivationTakesOverTheStartupSession) {
    LOAD_OR_SKIP(TwoReaders());
    ASSERT_TRUE(pelorin::cryptoki::InitializeCryptoki(context));
    auto& session = context.CardSession;
    ASSERT_EQ(pelorin::cryptoki::CallModule(context.ModuleFunctionTable, &pelorin::cryptoki::ModuleFunctionTable::C_OpenSession,
                                            kCardSlot, CK_FLAGS(CKF_RW_SESSION | CKF_SERIAL_SESSION),
                                            Events().ApplicationData(), CK_NOTIFY(&pelorin::shell::TokenEventHandler),
                                            &session.sessionHandle),
              CKR_OK);
    session.slotId = kCardSlot;
    session.readerIndex = 1;
    session.connected = true;
    TPelorinForm& window = Open();
    EXPECT_EQ(card.Calls("C_Initialize"), 1) << "Cryptoki was ready";
    EXPECT_TRUE(window.SpojiSeNaReader());
    EXPECT_EQ(card.Calls("C_OpenSession"), 1);
    EXPECT_TRUE(Events().Watching());
    card.Control("set " + kCard + " token = absent");
    QTRY_COMPARE_WITH_TIMEOUT(ShownButtons(&window), kIdle, 8000);
}

TEST_F(CardWindow, Deactivation) {
    LOAD_OR_SKIP(TwoReaders());
    TPelorinForm& window = Open();
    Click(&window, "SelectReaderBtn");
    LogIn();
    // The sessions will not close: the reader stays active.
    card.Control("inject C_CloseAllSessions 48 1");
    Click(&window, "DisconnReaderBtn");
    EXPECT_EQ(ShownButtons(&window), kDeactivationFailed);
    EXPECT_EQ(TextOf(&window, "ReaderConnLabelText"), wt::kReaderNotDeactivated);

    // "Odjavi se prije izlaska" ticked: the deactivation logs out first and says so.
    Click(&window, "DisconnReaderBtn");
    EXPECT_EQ(ShownButtons(&window), kIdle);
    Click(&window, "SelectReaderBtn");
    LogIn();
    Child<QCheckBox>(&window, "LogOutCheckBox")->setChecked(true);
    const long logouts = card.Calls("C_Logout");
    Click(&window, "DisconnReaderBtn");
    EXPECT_EQ(card.Calls("C_Logout"), logouts + 1);
    EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), wt::kLoggedOut);
    EXPECT_EQ(TextOf(&window, "ReaderConnLabelText"), wt::kReaderDeactivated);

    // A failed C_Finalize is reported and the program goes on.
    Click(&window, "SelectReaderBtn");
    card.Control("inject C_Finalize 5 1");
    Click(&window, "DisconnReaderBtn");
    EXPECT_EQ(messages.texts(), std::vector<std::string>{wt::FinalizeFailure(5)});
    EXPECT_EQ(ShownButtons(&window), kIdle);
}

// Removal announced by the module from a thread of its own: the callback only queues the event and
// returns at once; the window takes it on its own thread.
TEST_F(CardWindow, RemovalAnnouncedFromTheModulesThread) {
    LOAD_OR_SKIP(TwoReaders());
    TPelorinForm& window = Open();
    Click(&window, "SelectReaderBtn");
    LogIn();
    card.Control("remove " + kCard + " thread");
    card.Control("join");  // the module's thread has ended: the callback did not wait for the window
    EXPECT_EQ(ShownButtons(&window), kLoggedIn) << "nothing runs on the module's thread";
    QTRY_COMPARE(ShownButtons(&window), kIdle);
    EXPECT_TRUE(InsCardTimer()->isActive());
    EXPECT_EQ(TextOf(&window, "CardPresenceLabelText"), wt::kTokenAbsent);
    EXPECT_EQ(ColourOf(&window, "CardPresenceLabelText"), QColor(Qt::red));
    EXPECT_EQ(TextOf(&window, "ReaderConnLabelText"), wt::kReaderDeactivated);
    EXPECT_EQ(TextOf(&window, "CardSerialNumLabel"), "");
    EXPECT_FALSE(context.CardSession.connected);
    EXPECT_FALSE(context.CardSession.loggedIn);
    EXPECT_FALSE(Events().Watching());

    card.Control("insert " + kCard);
    QTRY_VERIFY(!InsCardTimer()->isActive());
    EXPECT_EQ(TextOf(&window, "CardPresenceLabelText"), wt::kTokenPresent);
    EXPECT_EQ(ColourOf(&window, "CardPresenceLabelText"), Neutral());
    EXPECT_EQ(ShownButtons(&window), kIdle);
    Click(&window, "SelectReaderBtn");
    EXPECT_EQ(ShownButtons(&window), kPinWanted) << "the card works again";
}

// A module that announces nothing through the callback (as SoftHSM2 and OpenSC): the watch sees the
// token go, by the module's slot events, by reading the slot, or (a module initialised for one thread)
// by reading it on the user-interface thread.
class WatchedRemoval : public CardWindow, public testing::WithParamInterface<WatchMethod> {};
INSTANTIATE_TEST_SUITE_P(CardWindow, WatchedRemoval,
                         testing::Values(WatchMethod::SlotEvents, WatchMethod::SlotPresence, WatchMethod::UserInterfaceThread),
                         [](const testing::TestParamInfo<WatchMethod>& info) {
                             switch (info.param) {
                                 case WatchMethod::SlotEvents: return std::string("SlotEvents");
                                 case WatchMethod::SlotPresence: return std::string("SlotPresence");
                                 default: return std::string("ModuleForOneThread");
                             }
                         });

TEST_P(WatchedRemoval, ReturnsToIdle) {
    LOAD_OR_SKIP(TwoReaders());
    const WatchMethod method = GetParam();
    if (method == WatchMethod::UserInterfaceThread)
        card.Control("inject C_Initialize " + std::to_string(CKR_CANT_LOCK) + " 1");
    if (method == WatchMethod::SlotPresence)
        card.Control("inject C_WaitForSlotEvent " + std::to_string(CKR_FUNCTION_NOT_SUPPORTED));
    TPelorinForm& window = Open();
    EXPECT_EQ(context.CardSession.moduleLocking, method != WatchMethod::UserInterfaceThread);
    Click(&window, "SelectReaderBtn");
    LogIn();
    ASSERT_TRUE(Events().Watching());
    EXPECT_EQ(Events().Method(), method);
    EXPECT_EQ(Events().WatchedSlot(), kCardSlot);

    // The other reader's token coming is no removal.
    card.Control("set 1 token = present");
    QTest::qWait(700);
    EXPECT_EQ(ShownButtons(&window), kLoggedIn);

    const long closes = card.Calls("C_CloseAllSessions");
    QElapsedTimer clock;
    clock.start();
    card.Control("set " + kCard + " token = absent");  // no notification
    QTRY_COMPARE_WITH_TIMEOUT(ShownButtons(&window), kIdle, 8000);
    // One period of the watch and a read; the rest is the test's own polling.
    RecordProperty("removal_seen_after_ms", static_cast<int>(clock.elapsed()));
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_TRUE(InsCardTimer()->isActive());
    EXPECT_EQ(TextOf(&window, "CardPresenceLabelText"), wt::kTokenAbsent);
    EXPECT_EQ(card.Calls("C_CloseAllSessions"), closes + 1) << "the session on the card that went is closed";
    EXPECT_FALSE(Events().Watching());

    card.Control("set " + kCard + " token = present");
    QTRY_VERIFY_WITH_TIMEOUT(!InsCardTimer()->isActive(), 8000);
    EXPECT_EQ(TextOf(&window, "CardPresenceLabelText"), wt::kTokenPresent);
}

TEST_F(CardWindow, ClosingLogsOutWhenAskedAndEndsCryptoki) {
    LOAD_OR_SKIP(TwoReaders());
    TPelorinForm& window = Open();
    Click(&window, "SelectReaderBtn");
    LogIn();
    Child<QCheckBox>(&window, "LogOutCheckBox")->setChecked(true);
    const long logouts = card.Calls("C_Logout");
    Click(&window, "ExitButton");
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(card.Calls("C_Logout"), logouts + 1);
    EXPECT_FALSE(context.CardSession.cryptokiReady);
    EXPECT_EQ(context.ModuleFunctionTable.C_Initialize, nullptr) << "the module is unloaded";
    EXPECT_FALSE(Events().Watching());
}

TEST_F(CardWindow, SignAndVerifyActions) {
    LOAD_OR_SKIP(TwoReaders());
    TPelorinForm& window = Open();
    int signings = 0;
    window.openSigningDialog = [&](TPelorinForm& from) {
        EXPECT_EQ(&from, &window);
        ++signings;
    };
    std::string asked;
    testsupport::TempDir folder;
    const std::string notABankFile = (folder.path() / "missing.SGN").string();
    window.chooseBankFile = [&](TPelorinForm&) { return notABankFile; };
    Click(&window, "SelectReaderBtn");
    LogIn();
    Click(&window, "SignFileBtn");
    EXPECT_EQ(signings, 1);
    Click(&window, "VerifyBtn");
    // The bank-file run reports through message boxes (mode 0).
    ASSERT_FALSE(messages.all().empty());
    EXPECT_EQ(messages.all().back().icon, pelorin::platform::MessageIcon::Error);
    window.chooseBankFile = [](TPelorinForm&) { return std::string(); };
    const std::size_t shown = messages.all().size();
    Click(&window, "VerifyBtn");
    EXPECT_EQ(messages.all().size(), shown) << "no file chosen: nothing runs";
}

// Every button of the main window has a mnemonic, each its own.
TEST_F(CardWindow, EveryButtonHasItsOwnMnemonic) {
    LOAD_OR_SKIP(TwoReaders());
    TPelorinForm& form = Open();
    QSet<QChar> keys;
    for (QAbstractButton* button : form.findChildren<QAbstractButton*>()) {
        const QString text = button->text();
        const qsizetype at = text.indexOf('&');
        ASSERT_TRUE(at >= 0 && at + 1 < text.size()) << button->objectName().toStdString() << " has no mnemonic";
        const QChar key = text[at + 1].toLower();
        EXPECT_FALSE(keys.contains(key)) << button->objectName().toStdString() << ": " << QString(key).toStdString();
        keys.insert(key);
        // Without the "&" the caption is the window's own.
        QString shown = text;
        shown.remove(at, 1);
        EXPECT_FALSE(shown.contains('&')) << shown.toStdString();
    }
    EXPECT_EQ(keys.size(), 8);
}

// A screen reader can name every control of the card windows, the signing dialog, the module chooser
// and the load report.
TEST_F(CardWindow, EveryControlHasAnAccessibleName) {
    LOAD_OR_SKIP(TwoReaders());
    TPelorinForm& window = Open();
    EXPECT_EQ(testsupport::UnnamedControls(&window).join('\n').toStdString(), "");
    // The box's title counts the readers; its name is the title without the framing blanks.
    QGroupBox* readers = Child<QGroupBox>(&window, "AvailReadersBox");
    EXPECT_EQ(readers->accessibleName(), readers->title().trimmed());
    pelorin::shell::TEnterPINDlg pin(context);
    EXPECT_EQ(testsupport::UnnamedControls(&pin).join('\n').toStdString(), "");
    pelorin::container::TfmSignFile sign(context);
    EXPECT_EQ(testsupport::UnnamedControls(&sign).join('\n').toStdString(), "");
    pelorin::cryptoki::TfmChoosePKSCdll chooser;
    EXPECT_EQ(testsupport::UnnamedControls(&chooser).join('\n').toStdString(), "");
    pelorin::cryptoki::TErrorLoadingDlg report;
    report.AddLine("C_Initialize", true);
    EXPECT_EQ(testsupport::UnnamedControls(&report).join('\n').toStdString(), "");
}

}  // namespace
