// TPelorinForm: the main window of the interactive mode. It maps the state of its logic
// (shell/pelorin_form_logic.h) onto the controls and passes the controls' events to it; it holds no card
// logic of its own.
//
// For the program's entry and the one-file mode: construct it with the context (its creation handler
// runs in the constructor: caption, Cryptoki initialised unless CardSession.cryptokiReady is already
// set, reader list); SpojiSeNaReader() is the reader activation that the one-file mode calls (true when
// a session is open on the reader). Closing the window (FormClose) deactivates the reader, finalises
// Cryptoki and unloads the module. Token events reach it through TokenEventHandler with the context as
// application data (TokenEventRouter::Of(context).ApplicationData()).
#pragma once

#include <QWidget>

#include <functional>
#include <string>

#include "cryptoki/app_context.h"
#include "cryptoki/token_objects.h"
#include "session/pelorin_form_logic.h"

class QAction;
class QCheckBox;
class QFileDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

namespace pelorin::container {
class TfmSignFile;
}

namespace pelorin::shell {

class TPelorinForm : public QWidget, private PelorinFormView {
    Q_OBJECT
public:
    explicit TPelorinForm(AppContext& context, QWidget* parent = nullptr);
    ~TPelorinForm() override;

    PelorinFormLogic& Logic() { return logic_; }
    // SelFileDlg, made when first needed.
    QFileDialog* SelectFileDialog();
    // The signing dialog, made when first needed and kept for the window's life (the program's): the
    // typed path and the picker's folder carry over from one showing to the next.
    container::TfmSignFile* SigningDialog();
    bool SpojiSeNaReader() { return logic_.SpojiSeNaReader(); }

    // What "Potpisivanje datoteke" opens: the signing dialog, modal. Replaceable (tests).
    std::function<void(TPelorinForm& form)> openSigningDialog;
    // What "Provjera potpisa banke" asks for a file with: SelFileDlg; the empty text when cancelled.
    // Replaceable (tests).
    std::function<std::string(TPelorinForm& form)> chooseBankFile;

    // The handlers, as the controls run them.
    void SelectReaderBtnClick() { logic_.SelectReaderBtnClick(); }
    void DisconnReaderBtnClick() { logic_.DisconnReaderBtnClick(true); }
    void PINCodeBtnClick() { logic_.PINCodeBtnClick(); }
    void LogOutBtnClick() { logic_.LogOutBtnClick(); }
    void SignFileBtnClick();
    void VerifyBtnClick();
    void ExitButtonClick() { close(); }
    void actRefreshReadersExecute() { logic_.RefreshReadersListBox(); }
    void tInsCardTimer() { logic_.tInsCardTimer(); }

protected:
    void closeEvent(QCloseEvent* event) override;
    // Enter on the reader list activates the reader: the window is no dialog, so its default buttons
    // do not take Enter by themselves (the PIN field's Enter logs in).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // PelorinFormView
    void ApplyButtons(cryptoki::ButtonSet buttons) override;
    void ShowState() override;
    int SelectedReader() const override;
    void SelectReader(int index) override;
    bool LogOutChecked() const override;
    bool PinFieldEmpty() const override;
    void TakePin(std::string& pin) override;
    void EndProgram() override;

    void BuildControls();
    void PaintLabel(QLabel* label, const StatusLabel& status);

    AppContext& context_;
    PelorinFormLogic logic_;
    bool closed_ = false;
    int shownRevision_ = -1;

    QGroupBox* AvailReadersBox;
    QListWidget* CardReadersListBox;
    QPushButton* SelectReaderBtn;
    QPushButton* DisconnReaderBtn;
    QGroupBox* PinCodeBox;
    QLineEdit* PINCodeEdit;
    QPushButton* PINCodeBtn;
    QPushButton* LogOutBtn;
    QCheckBox* LogOutCheckBox;
    QGroupBox* StatusBox;
    QLabel* CardSerialNumLabelText;
    QLabel* CardSerialNumLabel;
    QLabel* CardStatusLabelText;
    QLabel* CardPresenceLabelText;
    QLabel* ReaderStatusLabelText;
    QLabel* ReaderConnLabelText;
    QLabel* LogInOutStatusLabelText;
    QGroupBox* AkcijePotpisaBox;
    QPushButton* SignFileBtn;
    QPushButton* VerifyBtn;
    QPushButton* ExitButton;
    QFileDialog* SelFileDlg = nullptr;
    container::TfmSignFile* fmSignFile = nullptr;
    QTimer* tInsCard;
    QAction* actRefreshReaders;
};

}  // namespace pelorin::shell
