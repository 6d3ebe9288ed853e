// TErrorLoadingDlg: the load report, one line per name looked up in a library, checked when found.
#pragma once

#include <QDialog>
#include <QHash>

#include "cryptoki/module_binding.h"

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace pelorin::cryptoki {

class TErrorLoadingDlg : public QDialog, public LoadReport {
    Q_OBJECT
public:
    explicit TErrorLoadingDlg(QWidget* parent = nullptr);

    // LoadReport
    void Reset() override;
    void SetLibraryName(const std::string& name) override;
    void AddLine(const std::string& name, bool found) override;
    void ShowNonModal() override;
    bool IsShown() const override;
    void ShowModal() override;
    bool Continue() const override { return continue_; }
    void ProcessPendingEvents() override;

    QLineEdit* edLibrary() const { return edLibrary_; }
    QListWidget* clbFunctions() const { return clbFunctions_; }
    QPushButton* btnContinue() const { return btnContinue_; }
    QPushButton* btnAbort() const { return btnAbort_; }

public Q_SLOTS:
    // Escape, closing the window and "Prekini": continue becomes false.
    void reject() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void btnContinueClick();
    void btnAbortClick();
    void RestoreCheckMark(QListWidgetItem* item);

    QLineEdit* edLibrary_;
    QListWidget* clbFunctions_;
    QPushButton* btnContinue_;
    QPushButton* btnAbort_;
    bool continue_ = true;
    // The state each line had when the mouse last passed over it, put back after any click.
    QHash<QListWidgetItem*, Qt::CheckState> shownState_;
    bool restoring_ = false;
};

}  // namespace pelorin::cryptoki
