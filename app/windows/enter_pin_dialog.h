// TEnterPINDlg: asks for the PIN while it waits for a card (the one-file mode's start-up login). It maps
// the state of its logic (shell/enter_pin_logic.h) onto the controls.
//
// What AskPinAndReader does with it: construct it with the context (slot count and slots are taken
// from CardSession; SetSlots hands others), SetCaption / SetPrompt / SetReaders / ShowReaderChoice,
// run the card check once (tInsCardTimer) and, when it found no card (CardInserted), StartCardTimer;
// exec(); on QDialog::Accepted take the PIN (TakePin, at most 50 bytes, overwritten in the dialog) and
// ReaderIndex (-1: no token found). Set the card's pinDialogActive while it runs, so that token events
// reach it. A watching session that the card check opened (several readers) is in
// CardSession.sessionHandle and WatchingSession(); the dialog stops watching it when it closes and
// leaves closing it to the caller.
#pragma once

#include <QDialog>

#include <pkcs11/cryptoki.h>

#include <string>
#include <vector>

#include "cryptoki/app_context.h"
#include "session/enter_pin_logic.h"

class QAction;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QStatusBar;
class QTimer;

namespace pelorin::shell {

class TEnterPINDlg : public QDialog, private EnterPinView {
    Q_OBJECT
public:
    explicit TEnterPINDlg(AppContext& context, QWidget* parent = nullptr);
    ~TEnterPINDlg() override;

    EnterPinLogic& Logic() { return logic_; }

    void SetCaption(const std::string& caption);
    void SetPrompt(const std::string& prompt);
    void SetReaders(const std::vector<std::string>& names);
    void ShowReaderChoice(bool show);
    void SetSlots(CK_ULONG count, const CK_SLOT_ID* slots) { logic_.SetSlots(count, slots); }

    // The card check (also what the 300 ms timer runs).
    void tInsCardTimer() { logic_.CardCheck(); }
    void StartCardTimer() { logic_.StartCardTimer(); }
    bool CardInserted() const { return logic_.CardInserted(); }
    int ReaderIndex() const { return logic_.ReaderIndex(); }
    void TakePin(std::string& into) { logic_.TakePin(into); }
    CK_SESSION_HANDLE WatchingSession() const { return logic_.WatchingSession(); }

    void actPotvrdiExecute();
    void actPotvrdiUpdate();
    void CancelBtnClick();
    void cbWorkWithoutCardClick();

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void ShowState() override;
    void ClearPinField();

    EnterPinLogic logic_;

    QLabel* lbInfo;
    QFrame* pnlBirajCitac;
    QListWidget* lbCitaca;
    QLabel* Label1;
    QLineEdit* PINCodeEdit;
    QAction* actPotvrdi;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    QCheckBox* cbWorkWithoutCard;
    QStatusBar* sbStatus;
    QLabel* sbStatusPanel;
    QTimer* tInsCard;
};

}  // namespace pelorin::shell
