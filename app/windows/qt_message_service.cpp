/*
 * Translates the platform's message icons, buttons and answers to and from QMessageBox, and shows
 * each message as a modal box over the active window. InstallQtServices hands the context this
 * service together with Qt-backed hooks: the load-report dialog, the busy cursor, the event pump
 * and a PIN prompt. The PIN prompt copies accepted text into the caller's string as UTF-8 and
 * overwrites the intermediate copies it made.
 */
#include "windows/qt_message_service.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

#include "cryptoki/card_texts.h"
#include "windows/error_loading_dialog.h"
#include "platform/secure_memory.h"

namespace pelorin::cryptoki {
namespace {

// None, and any value outside the listed cases, gives NoIcon.
QMessageBox::Icon IconOf(platform::MessageIcon icon) {
    switch (icon) {
        case platform::MessageIcon::Information: return QMessageBox::Information;
        case platform::MessageIcon::Warning: return QMessageBox::Warning;
        case platform::MessageIcon::Error: return QMessageBox::Critical;
        case platform::MessageIcon::Question: return QMessageBox::Question;
        case platform::MessageIcon::None: break;
    }
    return QMessageBox::NoIcon;
}

// A value outside the listed cases gives a single Ok button.
QMessageBox::StandardButtons ButtonsOf(platform::MessageButtons buttons) {
    switch (buttons) {
        case platform::MessageButtons::Ok: return QMessageBox::Ok;
        case platform::MessageButtons::OkCancel: return QMessageBox::Ok | QMessageBox::Cancel;
        case platform::MessageButtons::YesNo: return QMessageBox::Yes | QMessageBox::No;
        case platform::MessageButtons::YesNoCancel: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
        case platform::MessageButtons::RetryCancel: return QMessageBox::Retry | QMessageBox::Cancel;
        case platform::MessageButtons::Cancel: return QMessageBox::Cancel;
    }
    return QMessageBox::Ok;
}

// Every other code, Cancel included, becomes Cancel.
platform::MessageAnswer AnswerOf(int button) {
    switch (button) {
        case QMessageBox::Ok: return platform::MessageAnswer::Ok;
        case QMessageBox::Yes: return platform::MessageAnswer::Yes;
        case QMessageBox::No: return platform::MessageAnswer::No;
        case QMessageBox::Retry: return platform::MessageAnswer::Retry;
        default: return platform::MessageAnswer::Cancel;
    }
}

}  // namespace

// An empty caption falls back to the application's display name.
platform::MessageAnswer QtMessageService::show(const platform::Message& message) {
    QMessageBox box(IconOf(message.icon),
                    message.caption.empty() ? QApplication::applicationDisplayName()
                                            : QString::fromStdString(message.caption),
                    QString::fromStdString(message.text), ButtonsOf(message.buttons),
                    QApplication::activeWindow());
    // The cursor may still show "busy" from the operation that failed; the user has to answer now.
    const bool busy = QApplication::overrideCursor() != nullptr;
    // The arrow is pushed over the busy cursor and popped after exec, so the busy cursor remains
    // for the failed operation's own busyEnd.
    if (busy) QApplication::setOverrideCursor(Qt::ArrowCursor);
    const int answer = box.exec();
    if (busy) QApplication::restoreOverrideCursor();
    return AnswerOf(answer);
}

void InstallQtServices(AppContext& context) {
    // Keeps no state of its own, so one instance serves every context.
    static QtMessageService service;
    context.setMessageService(&service);
    // Each call makes a new report dialog, owned by the caller through the unique_ptr.
    context.windows.loadReport = [] { return std::make_unique<TErrorLoadingDlg>(); };
    // busyBegin and busyEnd push and pop Qt's override-cursor stack, so every begin needs a
    // matching end.
    context.windows.busyBegin = [] { QApplication::setOverrideCursor(Qt::WaitCursor); };
    context.windows.busyEnd = [] { QApplication::restoreOverrideCursor(); };
    context.windows.processPendingEvents = [] { QCoreApplication::processEvents(); };
    context.contextPin = [](const std::string& tokenLabel, std::string& pin) {
        QInputDialog dialog(QApplication::activeWindow());
        dialog.setObjectName("ContextPinDlg");
        dialog.setWindowTitle(QApplication::applicationName());
        dialog.setLabelText(QString::fromStdString(card_text::ContextPinPrompt(tokenLabel)));
        dialog.setTextEchoMode(QLineEdit::Password);
        const bool given = dialog.exec() == QDialog::Accepted;
        QString text = dialog.textValue();
        // Empties the dialog's own text before the local copy is overwritten.
        dialog.setTextValue(QString());
        if (given) {
            const QByteArray bytes = text.toUtf8();
            pin.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
            platform::SecureWipe(const_cast<char*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
        }
        // The local copy is zeroed whether or not the user confirmed; on cancel pin is left as it
        // was and false is returned.
        text.fill(QChar(u'\0'));
        return given;
    };
}

}  // namespace pelorin::cryptoki
