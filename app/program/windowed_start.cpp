// The modes with windows: the start-up sequence, the message hook, the one-file mode's start-up login
// and its processing, and the hand-over of a second interactive start to the running program.
#include <QApplication>
#include <QEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>

#include <array>
#include <cstdlib>
#include <memory>

#include "bankfile/bank_file.h"
#include "windows/choose_pkcs_dll_form.h"
#include "cryptoki/function_tables.h"
#include "cryptoki/module_binding.h"
#include "windows/qt_message_service.h"
#include "cryptoki/token_objects.h"
#include "platform/secure_memory.h"
#include "program/program.h"
#include "windows/enter_pin_dialog.h"
#include "windows/pelorin_form.h"
#include "base/registry.h"
#include "base/services.h"
#include "session/token_events.h"
#include "startup/one_file.h"
#include "startup/startup_texts.h"

namespace pelorin::program {

namespace {

namespace text = startup::text;

// The busy cursor while the object lives.
class Busy {
public:
    explicit Busy(const AppContext& context) : context_(context) {
        if (context_.windows.busyBegin) context_.windows.busyBegin();
    }
    ~Busy() {
        if (context_.windows.busyEnd) context_.windows.busyEnd();
    }
    Busy(const Busy&) = delete;
    Busy& operator=(const Busy&) = delete;

private:
    const AppContext& context_;
};

// One run of the program with windows.
class WindowedStart final : public QObject {
public:
    WindowedStart(AppContext& context, const std::vector<std::string>& arguments)
        : context_(context), session_(context.CardSession), card_(context.card), arguments_(arguments) {}
    ~WindowedStart() override {
        if (qApp) qApp->removeEventFilter(this);
    }

    int run();

    bool StartupLogin();
    bool AskPinAndReader(bool offerChoice, std::string& pin);
    void ConnectChosenReader();

protected:
    // The application message hook: the two private messages are handled here, everything else passes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // ListSlots into the card's reader list; false (its message shown) when the module gives none.
    bool ListReaders();
    bool handOverToRunningProgram();
    void listenForSecondStarts();
    void OpenPendingFile();
    void BringToFront();
    void endOneFile(int status);

    AppContext& context_;
    const shell::CardSession& session_;  // the card's record, read
    cryptoki::Card& card_;
    const std::vector<std::string> arguments_;
    std::unique_ptr<shell::TPelorinForm> form_;
    std::unique_ptr<QLocalServer> instanceServer_;
    int exitStatus_ = 0;
};

int WindowedStart::run() {
    qApp->installEventFilter(this);
    // The title of the application: message boxes take it as their caption. Only the name is set: a display
    // name would be appended to every window title, which already holds it.
    QApplication::setApplicationName(QString::fromUtf8(text::kApplicationTitle));
    cryptoki::InstallQtServices(context_);

    // One interactive program per user: a second start brings the first to the front and ends.
    if (arguments_.empty()) {
        if (handOverToRunningProgram()) return 0;
        listenForSecondStarts();
    }

    cryptoki::TfmChoosePKSCdll chooser;
    chooser.ShowWithoutDeviceButton(false);
    bool bound = false;
    const int resolved = cryptoki::ResolveAndBindModule(context_, shell::kRegKeyModules,
                                                        cryptoki::BindingOptions{true, false, false}, bound, chooser);
    if (resolved == 0) return 1;
    if (resolved == 2) {
        context_.showMessage(text::kNoCryptoSupport, platform::MessageIcon::Error);
        return 1;
    }

    card_.forgetSession();
    context_.CreateDmCollector();

    if (!arguments_.empty()) {
        if (!cryptoki::InitializeCryptoki(context_)) {
            context_.UnloadModule();
            return 1;
        }
        if (!ListReaders()) {
            context_.UnloadModule();
            return 1;
        }
        CK_ULONG present = 0;
        card_.setTokenPresentAtStart(card_.presentTokens(present) == CKR_OK && present > 0);
        if (!StartupLogin()) {
            context_.UnloadModule();
            return 1;
        }
    }

    form_ = std::make_unique<shell::TPelorinForm>(context_);
    if (arguments_.empty()) {
        form_->show();
    } else {
        // The one-file mode never shows the main window: it is there for its reader activation.
        if (!startup::WriteHandOver(shell::TempFolder(), arguments_.front())) {
            context_.UnloadModule();
            return 1;
        }
        QCoreApplication::postEvent(qApp, new QEvent(static_cast<QEvent::Type>(kMsgOpenPendingFile)));
    }
    const int loopStatus = QApplication::exec();
    form_.reset();
    return arguments_.empty() ? loopStatus : exitStatus_;
}

bool WindowedStart::eventFilter(QObject* watched, QEvent* event) {
    switch (static_cast<int>(event->type())) {
        case kMsgOpenPendingFile: OpenPendingFile(); return true;
        case kMsgBringToFront: BringToFront(); return true;
        default: return QObject::eventFilter(watched, event);
    }
}

void WindowedStart::OpenPendingFile() {
    const std::string path = startup::ReadHandOver(shell::TempFolder());
    const std::string output = startup::OneFileOutputFolder(path);
    if (form_) form_->hide();
    int status = 1;
    if (!path.empty() && form_ && form_->SpojiSeNaReader()) {
        container::MessageBoxReporter reporter(context_);
        const container::BankFileOutcome outcome = container::ProcessBankFileByName(context_, path, output, reporter);
        if (outcome.status == container::BankFileStatus::VerifiedAndWritten) status = 0;
    }
    endOneFile(status);
}

void WindowedStart::endOneFile(int status) {
    exitStatus_ = status;
    context_.UnloadModule();
    QCoreApplication::exit(status);
}

void WindowedStart::BringToFront() {
    if (!form_) return;
    form_->setWindowState((form_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    form_->showNormal();
    form_->raise();
    form_->activateWindow();
}

bool WindowedStart::StartupLogin() {
    if (session_.slotCount == 1 && session_.tokenPresentAtStart) {
        card_.chooseReader(0);
        ConnectChosenReader();
    }
    struct EveryReturn {
        cryptoki::Card& card;
        ~EveryReturn() { card.setPinDialogActive(false); }
    } everyReturn{card_};
    if (!session_.connected && session_.slotCount == 1 && session_.tokenPresentAtStart) return false;

    {
        Busy busy(context_);
        if (session_.sessionHandle != 0 && card_.sessionFacts().userLoggedIn) {
            card_.setLoggedIn(true);
            return true;
        }
    }

    // The dialog is shown with the normal cursor: the user has to type.
    card_.setPinDialogActive(true);
    std::string pin;
    struct WipePin {
        std::string& pin;
        ~WipePin() { platform::SecureWipe(pin); }
    } wipePin{pin};
    if (!AskPinAndReader(true, pin)) return false;
    if (!session_.connected) ConnectChosenReader();
    if (!session_.connected) return false;

    Busy busy(context_);
    const cryptoki::TokenFacts token = card_.tokenFacts();
    if (token.present && token.pinStatus == shell::PinStatus::Locked) return false;
    // A reader with its own PIN pad asks for the PIN itself: the login goes without one.
    const bool pinPad = token.present && token.pinPad;
    if (pin.empty() && !pinPad) return false;
    // The dialog counts characters; the token takes at most ulMaxPinLen bytes. A longer PIN is not
    // tried: it could only fail.
    if (token.present && token.maxPinLength > 0 && pin.size() > token.maxPinLength) return false;
    return card_.login(pin.empty() ? cryptoki::PinSource::PinPad : cryptoki::PinSource::Typed, pin) == CKR_OK;
}

bool WindowedStart::ListReaders() {
    std::array<CK_SLOT_ID, shell::CardSession::kSlotCapacity> slots{};
    CK_ULONG count = slots.size();
    std::vector<std::string> names;
    if (!cryptoki::ListSlots(context_, slots.data(), count, names)) return false;
    card_.setReaders(slots.data(), count, std::move(names));
    return true;
}

bool WindowedStart::AskPinAndReader(bool offerChoice, std::string& pin) {
    if (!ListReaders()) return false;

    shell::TEnterPINDlg dialog(context_);
    dialog.SetCaption(text::kApplicationTitle);
    dialog.SetPrompt(text::kPinPrompt);
    dialog.SetReaders(session_.readerNames);
    dialog.ShowReaderChoice(offerChoice && session_.slotCount > 1);
    dialog.SetSlots(session_.slotCount, session_.slots.data());
    dialog.tInsCardTimer();
    if (!dialog.CardInserted()) dialog.StartCardTimer();

    const bool accepted = dialog.exec() == QDialog::Accepted;
    if (accepted) {
        dialog.TakePin(pin);
        card_.chooseReader(dialog.ReaderIndex());
    }
    // The session the dialog opened to watch a token among several readers is not the one to work on.
    if (session_.slotCount > 1 && session_.sessionHandle != 0 && dialog.ReaderIndex() >= 0 &&
        static_cast<CK_ULONG>(dialog.ReaderIndex()) < session_.slotCount) {
        card_.closeSlotSessions(session_.slots[static_cast<std::size_t>(dialog.ReaderIndex())]);
        card_.forgetSession();
    }
    return accepted;
}

void WindowedStart::ConnectChosenReader() {
    if (session_.sessionHandle != 0) return;
    Busy busy(context_);
    const int index = session_.readerIndex;
    if (index < 0 || static_cast<CK_ULONG>(index) >= session_.slotCount) return;
    const CK_SLOT_ID slot = session_.slots[static_cast<std::size_t>(index)];
    if (card_.tokenFacts(slot).rv != CKR_OK) return;
    card_.selectSlot(slot, static_cast<std::size_t>(index) < session_.readerNames.size()
                               ? session_.readerNames[static_cast<std::size_t>(index)]
                               : std::string());
    shell::TokenEventRouter& router = shell::TokenEventRouter::Of(context_);
    if (card_.openSession(router.ApplicationData(), static_cast<CK_NOTIFY>(&shell::TokenEventHandler)) != CKR_OK) {
        cryptoki::CloseSlotSessions(context_, session_.slotId);
        return;
    }
    card_.markConnected();
    const CK_RV rv = card_.tokenFacts().rv;
    if (rv != CKR_OK) {
        context_.showMessage(text::ConnectTokenInfoFailure(rv), platform::MessageIcon::Error);
        return;
    }
    const cryptoki::Card::SessionFacts session = card_.sessionFacts();
    if (session.rv != CKR_OK) {
        context_.showMessage(text::ConnectSessionInfoFailure(session.rv), platform::MessageIcon::Error);
        return;
    }
    card_.setLoggedIn(session.userLoggedIn);
}

bool WindowedStart::handOverToRunningProgram() {
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(InstanceSocketPath()));
    if (!socket.waitForConnected(1000)) return false;
    socket.write(QByteArray::number(kMsgBringToFront) + '\n');
    socket.flush();
    socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return true;
}

void WindowedStart::listenForSecondStarts() {
    const QString path = QString::fromStdString(InstanceSocketPath());
    instanceServer_ = std::make_unique<QLocalServer>();
    instanceServer_->setSocketOptions(QLocalServer::UserAccessOption);
    // Nobody answered there: what lies at the name is left from a program that ended without removing it.
    QLocalServer::removeServer(path);
    if (!instanceServer_->listen(path)) return;  // without it, second starts simply run on their own
    QObject::connect(instanceServer_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = instanceServer_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket] {
                while (socket->canReadLine()) {
                    if (socket->readLine().trimmed().toInt() == kMsgBringToFront)
                        QCoreApplication::postEvent(qApp, new QEvent(static_cast<QEvent::Type>(kMsgBringToFront)));
                }
            });
        }
    });
}

}  // namespace

std::string InstanceSocketPath() {
    // Only ever in the user's private folder, by absolute path: a bare name, or a folder others can
    // write, would let another user answer in the program's place.
    const std::string folder = shell::TempFolder();
    return folder.empty() ? std::string() : folder + "pelorin.instance";
}

int RunWithWindows(AppContext& context, const std::vector<std::string>& arguments) {
    WindowedStart start(context, arguments);
    return start.run();
}

}  // namespace pelorin::program
