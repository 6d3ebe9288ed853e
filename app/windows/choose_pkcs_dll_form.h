// TfmChoosePKSCdll: the window in which the user picks one of two or more loadable PKCS #11 modules.
#pragma once

#include <QDialog>

#include "cryptoki/module_list.h"

class QAction;
class QPushButton;
class QTreeWidget;

namespace pelorin::cryptoki {

class TfmChoosePKSCdll : public QDialog, public ModuleChooser {
    Q_OBJECT
public:
    // Dialog results: "&Odaberi" closes with OK, "Od&ustani" with Abort, "&Rad bez uređaja" and the
    // window's frame with Cancel.
    enum Result { mrCancel = QDialog::Rejected, mrOk = QDialog::Accepted, mrAbort = 3 };

    explicit TfmChoosePKSCdll(QWidget* parent = nullptr);

    // ModuleChooser
    void FillChooser(const ModuleEntryList& modules) override;
    std::string ChooseModule(const std::string& rememberedModule) override;
    std::string ModuleOfEntry(int index) const override;
    void ShowWithoutDeviceButton(bool show) override;

    QTreeWidget* lwPKCSDllOnPC() const { return lwPKCSDllOnPC_; }
    QAction* actSelect() const { return actSelect_; }
    QAction* actCancel() const { return actCancel_; }
    QAction* actWithoutCard() const { return actWithoutCard_; }
    QPushButton* btnSelect() const { return btnSelect_; }
    QPushButton* btnCancel() const { return btnCancel_; }
    QPushButton* btnWithoutCard() const { return btnWithoutCard_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void actSelectUpdate();
    void actSelectExecute();
    void actCancelExecute();
    void actWithoutCardExecute();
    void lwPKCSDllOnPCDblClick();

    QTreeWidget* lwPKCSDllOnPC_;
    QAction* actSelect_;
    QAction* actCancel_;
    QAction* actWithoutCard_;
    QPushButton* btnSelect_;
    QPushButton* btnCancel_;
    QPushButton* btnWithoutCard_;
    ModuleEntryList entries_;
};

}  // namespace pelorin::cryptoki
