// Renders the card windows on our test token to PNG files for review:
//   xvfb-run -a card_window_shots OUTPUT_FOLDER
// (card_window_shots.sh does that). The main window idle, logged in and with a locked PIN, and the PIN
// dialog with two readers and the card in the second.
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTest>

#include <cstdio>

#include "card_test_support.h"
#include "cryptoki/token_objects.h"
#include "session_test_support.h"
#include "session/card_window_texts.h"
#include "windows/enter_pin_dialog.h"
#include "windows/pelorin_form.h"

namespace {

bool Save(QWidget& widget, const QString& file) {
    widget.show();
    widget.raise();
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    // The whole window with its frame, as the user sees it, when the window manager gives one.
    const bool ok = widget.grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    return ok;
}

void LogIn(QWidget& form, const char* pin) {
    QTest::keyClicks(form.findChild<QLineEdit*>("PINCodeEdit"), QString::fromLatin1(pin));
    QTest::mouseClick(form.findChild<QPushButton*>("PINCodeBtn"), Qt::LeftButton);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QString::fromUtf8(pelorin::shell::window_text::kApplicationTitle));
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QDir::currentPath();
    QDir().mkpath(folder);

    pelorin::AppContext context;
    cardtest::RecordedMessages messages(context);
    sessiontest::TestTokenCard card(context);
    std::string why;
    if (!card.Load(sessiontest::TwoReaders(), why)) {
        std::fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    bool ok = true;
    {
        pelorin::shell::TPelorinForm form(context);
        ok &= Save(form, folder + "/TPelorinForm_idle.png");
        form.SelectReaderBtnClick();
        QTest::keyClicks(form.findChild<QLineEdit*>("PINCodeEdit"), "12");
        ok &= Save(form, folder + "/TPelorinForm_pin_typed.png");
        form.findChild<QLineEdit*>("PINCodeEdit")->clear();
        LogIn(form, sessiontest::kUserPin);
        ok &= Save(form, folder + "/TPelorinForm_logged_in.png");
        form.LogOutBtnClick();
        LogIn(form, "0000");
        ok &= Save(form, folder + "/TPelorinForm_wrong_pin.png");
        LogIn(form, "1111");
        LogIn(form, "2222");
        LogIn(form, sessiontest::kUserPin);
        ok &= Save(form, folder + "/TPelorinForm_locked.png");
        form.DisconnReaderBtnClick();
        form.hide();
    }
    {
        const auto& session = context.CardSession;
        context.card.setPinDialogActive(true);
        pelorin::shell::TEnterPINDlg dialog(context);
        dialog.SetCaption(pelorin::shell::window_text::kApplicationTitle);
        dialog.SetPrompt("Unesite PIN");
        dialog.SetReaders(session.readerNames);
        dialog.ShowReaderChoice(session.slotCount > 1);
        dialog.tInsCardTimer();
        ok &= Save(dialog, folder + "/TEnterPINDlg.png");
        card.Control("set 1 token = absent");
        card.Control("set " + std::to_string(sessiontest::kCardSlot) + " token = absent");
        dialog.tInsCardTimer();
        dialog.ShowReaderChoice(false);
        ok &= Save(dialog, folder + "/TEnterPINDlg_no_card.png");
        dialog.hide();
    }
    return ok ? 0 : 1;
}
