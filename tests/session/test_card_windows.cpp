// The main window on our test token: the state table walked with the real window, the outcomes of an
// activation, deactivation, token removal (announced by the module from its own thread, and seen by the
// watch on a module that announces nothing), the actions and the closing.
#include <gtest/gtest.h>

#include <QAction>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "card_test_support.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/pkcs_ret_codes.h"
#include "session_test_support.h"
#include "session/card_window_texts.h"
#include "windows/pelorin_form.h"
#include "windows/sign_file_form.h"
#include "session/token_events.h"
#include "pkcs11_module.h"
#include "test_support.h"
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
              std::string(wt::kApplicationTitle) + " " + SESSION_VERSION_MAJOR + ". " + SESSION_VERSION_MINOR);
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
                                                 QString::fromUtf8(wt::kSignedFilesFilter) + " (*.sgn)"}));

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
    CK_SESSION_HANDLE handle = 0;
    ASSERT_EQ(pelorin::cryptoki::CallModule(context.ModuleFunctionTable, &pelorin::cryptoki::ModuleFunctionTable::C_OpenSession,
                                            kCardSlot, CK_FLAGS(CKF_RW_SESSION | CKF_SERIAL_SESSION),
                                            Events().ApplicationData(), CK_NOTIFY(&pelorin::shell::TokenEventHandler),
                                            &handle),
              CKR_OK);
    context.card.useSession(kCardSlot, handle);
    context.card.chooseReader(1);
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

// A module's "token present" notification while a session is open returns the window to Idle, with
// the session forgotten; activating again opens a new session and works, rather than asking about a
// session handle of 0 (the state before had the reader still counted as connected without a session).
TEST_F(CardWindow, ATokenPresentEventLeavesNoConnectionWithoutASession) {
    LOAD_OR_SKIP(TwoReaders());
    TPelorinForm& window = Open();
    Click(&window, "SelectReaderBtn");
    LogIn();
    ASSERT_EQ(ShownButtons(&window), kLoggedIn);
    card.Control("notify " + kCard + " " + std::to_string(CKN_TOKEN_PRESENT));
    QTRY_COMPARE(ShownButtons(&window), kIdle);
    EXPECT_EQ(context.CardSession.sessionHandle, 0u);
    EXPECT_FALSE(context.CardSession.connected);
    const long opened = card.Calls("C_OpenSession");
    const std::size_t shown = messages.all().size();
    Click(&window, "SelectReaderBtn");
    EXPECT_EQ(card.Calls("C_OpenSession"), opened + 1);
    EXPECT_EQ(messages.all().size(), shown) << messages.texts().back();
    EXPECT_EQ(ShownButtons(&window), kLoggedIn) << "the token's login outlives the session";
    EXPECT_EQ(TextOf(&window, "LogInOutStatusLabelText"), wt::kAlreadyLoggedIn);
}

// A removal that comes while card work runs: the token taken out, or only announced gone by the
// module (the work's own calls then still succeed).
struct RemovalCase {
    const char* name;
    bool tokenGone;
};

class RemovalDuringWork : public CardWindow, public testing::WithParamInterface<RemovalCase> {
protected:
    // Records the user-interface thread's calls; the watch's helper thread calls too.
    void TraceCalls() {
        const std::thread::id ui = std::this_thread::get_id();
        context.card.setTrace([this, ui](const char* function, CK_RV) {
            std::lock_guard<std::mutex> lock(mutex_);
            if (std::this_thread::get_id() == ui) calls_.push_back(function);
        });
    }
    // The removal (or its announcement) at the first wait point where ready() holds; the card's
    // notification is sent from here, so the work's next wait point finds it.
    void RemoveWhen(std::function<bool()> ready) {
        QObject::connect(&watch_, &QTimer::timeout, [this, ready] {
            if (removed_) {
                held_ = std::max(held_, Events().HeldEvents());
                return;
            }
            if (!ready()) return;
            card.Control(GetParam().tokenGone ? "remove " + kCard : "notify " + kCard + " " +
                                                                      std::to_string(CKN_TOKEN_REMOVED));
            removed_ = true;
        });
        watch_.start(0);
    }
    // After the work: the window as after any removal, and no call on a session once the removal's
    // handling closed the slot's sessions.
    void ExpectTheRemovedStateAfterTheWork() {
        watch_.stop();
        ASSERT_TRUE(removed_) << "no wait point came";
        RecordProperty("removal_held", static_cast<int>(held_));
        QTRY_COMPARE(ShownButtons(form.get()), kIdle);
        context.card.setTrace({});
        // A token still there is soon seen again by the window's token timer.
        if (GetParam().tokenGone) {
            EXPECT_EQ(TextOf(form.get(), "CardPresenceLabelText"), wt::kTokenAbsent);
            EXPECT_EQ(ColourOf(form.get(), "CardPresenceLabelText"), QColor(Qt::red));
        }
        EXPECT_EQ(TextOf(form.get(), "ReaderConnLabelText"), wt::kReaderDeactivated);
        EXPECT_FALSE(context.CardSession.connected);
        EXPECT_EQ(Events().HeldEvents(), 0u);
        std::lock_guard<std::mutex> lock(mutex_);
        // A token still there has its sessions closed by the removal's handling; one taken out keeps
        // them, dead, on a module that is no version 2 or later (the test token has no version).
        const auto closing = std::find(calls_.begin(), calls_.end(), "C_CloseAllSessions");
        if (!GetParam().tokenGone) {
            ASSERT_NE(closing, calls_.end());
        }
        for (auto call = closing; call != calls_.end(); ++call)
            EXPECT_FALSE(UsesASession(*call)) << *call << " after the slot's sessions were closed";
    }
    static std::vector<std::string> Entries(const std::filesystem::path& folder) {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    static bool UsesASession(const std::string& function) {
        static const std::set<std::string> slotWide{"C_GetSlotList", "C_GetSlotInfo", "C_GetTokenInfo",
                                                    "C_CloseAllSessions", "C_WaitForSlotEvent", "C_Initialize",
                                                    "C_Finalize"};
        return slotWide.count(function) == 0;
    }
    std::mutex mutex_;
    std::vector<std::string> calls_;
    QTimer watch_;
    bool removed_ = false;
    std::size_t held_ = 0;
};

INSTANTIATE_TEST_SUITE_P(CardWindow, RemovalDuringWork,
                         testing::Values(RemovalCase{"TokenTakenOut", true}, RemovalCase{"RemovalAnnounced", false}),
                         [](const testing::TestParamInfo<RemovalCase>& info) { return std::string(info.param.name); });

// A long signing: the removal waits for its end. The signing finishes (the token still answers) or
// stops on the card's answer, and then leaves no container and no work file behind.
TEST_P(RemovalDuringWork, ALongSigningFinishesOrStopsCleanly) {
    LOAD_OR_SKIP(TwoReaders());
    TPelorinForm& window = Open();
    Click(&window, "SelectReaderBtn");
    LogIn();
    ASSERT_EQ(ShownButtons(&window), kLoggedIn);
    testsupport::TempDir folder;
    const std::string document = (folder.path() / "nalog.txt").string();
    testsupport::writeFile(document, std::string(std::size_t{64} << 20, 'x'));

    TraceCalls();
    pelorin::container::TfmSignFile dialog(context, &window);
    RemoveWhen([&] {
        auto* progress = dialog.findChild<QProgressDialog*>();
        return progress != nullptr && progress->isVisible();  // the digest under way
    });
    dialog.edFileName()->setText(QString::fromStdString(document));
    dialog.actSignExecute();
    ExpectTheRemovedStateAfterTheWork();

    ASSERT_FALSE(messages.all().empty());
    if (GetParam().tokenGone) {
        EXPECT_EQ(Entries(folder.path()), std::vector<std::string>{"nalog.txt"});
        EXPECT_EQ(messages.all().back().icon, pelorin::platform::MessageIcon::Error);
    } else {
        EXPECT_EQ(Entries(folder.path()), (std::vector<std::string>{"nalog.sgn", "nalog.txt"}));
        EXPECT_EQ(messages.all().back().icon, pelorin::platform::MessageIcon::Information);
        const auto check = testsupport::runCommand(testsupport::shellQuote(SESSION_VERIFY_CONTAINER) + " " +
                                                   testsupport::shellQuote((folder.path() / "nalog.sgn").string()) +
                                                   " " + testsupport::shellQuote((folder.path() / "check").string()));
        EXPECT_EQ(check.exitCode, 0) << check.output;
    }
}

// A bank-file run of an encrypted file: the removal waits for the run's end. The run writes the
// content (the token still answers) or stops on the card's answer with nothing written.
TEST_P(RemovalDuringWork, ABankFileRunFinishesOrStopsCleanly) {
    LOAD_OR_SKIP(TwoReaders());
    const std::filesystem::path bankFiles = SESSION_BANK_FILES;
    if (!std::filesystem::exists(bankFiles / "bank.done")) GTEST_SKIP() << "the bank's files were not made";
    testsupport::TempDir program, inbox;
    std::filesystem::copy(testsupport::testPkiDir() / "cacert", program.path() / "cacert",
                          std::filesystem::copy_options::recursive);
    context.card.setProgramDir(program.path().string() + "/");
    std::filesystem::copy_file(bankFiles / "Izvod_txt.ENC", inbox.path() / "Izvod_txt.ENC");
    context.windows.processPendingEvents = [] { QCoreApplication::processEvents(); };

    TPelorinForm& window = Open();
    Click(&window, "SelectReaderBtn");
    LogIn();
    ASSERT_EQ(ShownButtons(&window), kLoggedIn);
    window.chooseBankFile = [&](TPelorinForm&) { return (inbox.path() / "Izvod_txt.ENC").string(); };
    TraceCalls();
    RemoveWhen([] { return true; });  // the run's first wait point: before the decryption
    Click(&window, "VerifyBtn");
    ExpectTheRemovedStateAfterTheWork();

    ASSERT_FALSE(messages.all().empty());
    if (GetParam().tokenGone) {
        EXPECT_EQ(Entries(inbox.path()), std::vector<std::string>{"Izvod_txt.ENC"});
        EXPECT_NE(messages.all().back().icon, pelorin::platform::MessageIcon::Information);
    } else {
        EXPECT_EQ(Entries(inbox.path()), (std::vector<std::string>{"Izvod.txt", "Izvod_txt.ENC"}));
        EXPECT_EQ(messages.all().back().icon, pelorin::platform::MessageIcon::Information);
    }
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

}  // namespace
