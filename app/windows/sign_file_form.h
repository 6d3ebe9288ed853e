// TfmSignFile: the signing dialog. The user picks (or drops) a file and signs it into its ".sgn"
// container, or opens it: as a payment batch in the batch viewer when it is one, otherwise with the
// desktop's program. The checks and the signing are SignFileLogic's (container/sign_file.h); this
// class maps them onto its controls.
//
// The main window makes one when first needed and shows it modally each time (`exec()`); the typed
// path and the picker's folder stay from one showing to the next.
#pragma once

#include <QDialog>

#include "container/sign_file.h"
#include "cryptoki/app_context.h"

class QAction;
class QFileDialog;
class QLabel;
class QCompleter;
class QLineEdit;
class QPushButton;
class QTimer;
class QToolButton;

namespace pelorin::container {

class TfmSignFile : public QDialog {
    Q_OBJECT
public:
    explicit TfmSignFile(pelorin::AppContext& context, QWidget* parent = nullptr);
    ~TfmSignFile() override;

    QLabel* Label1() const { return Label1_; }
    QLineEdit* edFileName() const { return edFileName_; }
    // Completes the paths typed into edFileName from the file system.
    QCompleter* pathCompleter() const { return pathCompleter_; }
    QToolButton* SpeedButton1() const { return SpeedButton1_; }
    // Made when the picker is first needed.
    QFileDialog* odFileSelect();
    QAction* actOpen() const { return actOpen_; }
    QAction* actSign() const { return actSign_; }
    QPushButton* BitBtn1() const { return BitBtn1_; }
    QPushButton* BitBtn2() const { return BitBtn2_; }
    QPushButton* btnClose() const { return btnClose_; }
    SignFileLogic& logic() { return logic_; }

    // Replaces how the open action shows a file (tests); by default ShowZNFile, then the desktop.
    void setOpenFileServices(OpenFileServices services) { openServices_ = std::move(services); }

    // The actions as the dialog runs them.
    void actOpenUpdate();
    void actOpenExecute();
    void actSignExecute();
    void SpeedButton1Click();

public Q_SLOTS:
    void reject() override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void setControlsEnabled(bool enabled);

    pelorin::AppContext& context_;
    SignFileLogic logic_;
    OpenFileServices openServices_;
    QLabel* Label1_;
    QLineEdit* edFileName_;
    QCompleter* pathCompleter_ = nullptr;
    QToolButton* SpeedButton1_;
    QFileDialog* odFileSelect_ = nullptr;
    QAction* actOpen_;
    QAction* actSign_;
    QPushButton* BitBtn1_;
    QPushButton* BitBtn2_;
    QPushButton* btnClose_;
    // Runs actOpenUpdate while the dialog is shown, so a file that appears or goes is followed.
    QTimer* updateTimer_;
    bool pickerFolderSet_ = false;
};

}  // namespace pelorin::container
