/*
 * A dialog that serves as the ModuleChooser. FillChooser copies the module entries and shows one
 * device and vendor row for each, in the same order, so a row's index is its entry's index in
 * entries_. ChooseModule preselects the remembered module, runs the dialog modally and turns the
 * dialog's result into a choice text. The three buttons follow their actions, and each action
 * closes the dialog with its own result code. Select is enabled only while a row is really
 * selected, and double-click goes through Select too.
 */
#include "windows/choose_pkcs_dll_form.h"
#include "windows/access_texts.h"
#include "windows/action_button.h"
#include "cryptoki/card_texts.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace pelorin::cryptoki {
// The hints leave only a title and a close button on the frame.
TfmChoosePKSCdll::TfmChoosePKSCdll(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      lwPKCSDllOnPC_(new QTreeWidget(this)),
      actSelect_(new QAction(QString::fromUtf8(card_text::kChooserSelect), this)),
      actCancel_(new QAction(QString::fromUtf8(card_text::kChooserCancel), this)),
      actWithoutCard_(new QAction(QString::fromUtf8(card_text::kChooserWithoutDevice), this)) {
    setObjectName("fmChoosePKSCdll");
    setWindowTitle(QString::fromUtf8(card_text::kChooserCaption));
    setFixedSize(436, 267);

    actSelect_->setObjectName("actSelect");
    actSelect_->setToolTip(QString::fromUtf8(card_text::kChooserSelectHint));
    actSelect_->setStatusTip(actSelect_->toolTip());
    actCancel_->setObjectName("actCancel");
    actWithoutCard_->setObjectName("actWithoutCard");

    auto* group = new QGroupBox(this);
    auto* icon = new QLabel(group);
    icon->setPixmap(style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(32, 32));
    auto* prompt = new QLabel(QString::fromUtf8(card_text::kChooserPrompt), group);
    prompt->setWordWrap(true);
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->addWidget(icon);
    groupLayout->addWidget(prompt, 1);

    lwPKCSDllOnPC_->setObjectName("lwPKCSDllOnPC");
    lwPKCSDllOnPC_->setColumnCount(2);
    lwPKCSDllOnPC_->setAccessibleName(QString::fromUtf8(windows::access_text::kModules));
    lwPKCSDllOnPC_->setHeaderLabels({QString::fromUtf8(card_text::kChooserDeviceColumn), QString::fromUtf8(card_text::kChooserVendorColumn)});
    lwPKCSDllOnPC_->setColumnWidth(0, 150);
    lwPKCSDllOnPC_->setColumnWidth(1, 225);
    lwPKCSDllOnPC_->setRootIsDecorated(false);
    lwPKCSDllOnPC_->setItemsExpandable(false);
    lwPKCSDllOnPC_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lwPKCSDllOnPC_->setSelectionBehavior(QAbstractItemView::SelectRows);
    lwPKCSDllOnPC_->setSelectionMode(QAbstractItemView::SingleSelection);

    // ButtonFor ties each button to its action, so hiding or disabling the action also reaches the
    // button. As the default button, Select answers Enter.
    btnSelect_ = ButtonFor(actSelect_, this);
    btnSelect_->setObjectName("btnSelect");
    btnSelect_->setDefault(true);
    btnCancel_ = ButtonFor(actCancel_, this);
    btnCancel_->setObjectName("btnCancel");
    btnWithoutCard_ = ButtonFor(actWithoutCard_, this);
    btnWithoutCard_->setObjectName("btnWithoutCard");

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnWithoutCard_);
    buttons->addStretch();
    buttons->addWidget(btnSelect_);
    buttons->addWidget(btnCancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addWidget(lwPKCSDllOnPC_, 1);
    layout->addLayout(buttons);

    connect(actSelect_, &QAction::triggered, this, &TfmChoosePKSCdll::actSelectExecute);
    connect(actCancel_, &QAction::triggered, this, &TfmChoosePKSCdll::actCancelExecute);
    connect(actWithoutCard_, &QAction::triggered, this, &TfmChoosePKSCdll::actWithoutCardExecute);
    // Any change of selection re-checks whether Select may be used.
    connect(lwPKCSDllOnPC_, &QTreeWidget::itemSelectionChanged, this, &TfmChoosePKSCdll::actSelectUpdate);
    connect(lwPKCSDllOnPC_, &QTreeWidget::itemDoubleClicked, this, &TfmChoosePKSCdll::lwPKCSDllOnPCDblClick);
    // The list is still empty here, so Select starts disabled.
    actSelectUpdate();
}

void TfmChoosePKSCdll::FillChooser(const ModuleEntryList& modules) {
    // Cleared first, so that a second call replaces the rows instead of adding to them.
    lwPKCSDllOnPC_->clear();
    entries_ = modules;
    for (const std::string& entry : entries_) {
        const ChooserRow row = ChooserRowOfEntry(entry);
        lwPKCSDllOnPC_->addTopLevelItem(new QTreeWidgetItem(
            lwPKCSDllOnPC_, {QString::fromStdString(row.device), QString::fromStdString(row.vendor)}));
    }
    actSelectUpdate();
}

std::string TfmChoosePKSCdll::ChooseModule(const std::string& rememberedModule) {
    // With no rows (FillChooser never called, or given an empty list), "-" is returned and the
    // dialog is never shown.
    if (lwPKCSDllOnPC_->topLevelItemCount() == 0) return "-";
    const int preselected = PreselectedEntry(entries_, rememberedModule);
    // The index from PreselectedEntry is checked against the row count, so a negative or too large
    // value leaves no current row and Select disabled.
    if (preselected >= 0 && preselected < lwPKCSDllOnPC_->topLevelItemCount()) {
        lwPKCSDllOnPC_->setCurrentItem(lwPKCSDllOnPC_->topLevelItem(preselected));
    }
    actSelectUpdate();
    // Centred on the primary screen's free area. If there is no screen, the window keeps its
    // position.
    if (QScreen* screen = QApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }

    // exec blocks until done() is called. Any result other than OK or Abort means working without
    // a device: that is the frame's close (Rejected) and the without-device button.
    switch (exec()) {
        case mrOk: {
            // OK is only reached through actSelectExecute, which requires a selected current row.
            // That row's index is passed to ModuleOfEntry.
            const int row = lwPKCSDllOnPC_->indexOfTopLevelItem(lwPKCSDllOnPC_->currentItem());
            return ChoiceText(ChooserResult::Select, ModuleOfEntry(row));
        }
        case mrAbort: return ChoiceText(ChooserResult::GiveUp, {});
        default: return ChoiceText(ChooserResult::WithoutDevice, {});
    }
}

std::string TfmChoosePKSCdll::ModuleOfEntry(int index) const {
    // An index outside entries_, such as -1 for no row, gives the empty text.
    if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return {};
    return EntryField("dll=", entries_[static_cast<std::size_t>(index)]);
}

void TfmChoosePKSCdll::ShowWithoutDeviceButton(bool show) {
    // Both are set, so the button is hidden at once, without waiting for the action's changed
    // signal.
    actWithoutCard_->setVisible(show);
    btnWithoutCard_->setVisible(show);
}

void TfmChoosePKSCdll::keyPressEvent(QKeyEvent* event) {
    // Escape belongs to "Od&ustani" (give up), not to the frame's close (work without a device).
    if (event->key() == Qt::Key_Escape) {
        actCancel_->trigger();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TfmChoosePKSCdll::actSelectUpdate() {
    const QTreeWidgetItem* current = lwPKCSDllOnPC_->currentItem();
    // A current item can remain after its selection is cleared, so both a current item and its
    // selection are required.
    actSelect_->setEnabled(lwPKCSDllOnPC_->topLevelItemCount() > 0 && current != nullptr && current->isSelected());
}

void TfmChoosePKSCdll::actSelectExecute() {
    const QTreeWidgetItem* current = lwPKCSDllOnPC_->currentItem();
    // Checked again because the action can be triggered directly, not only from the button.
    if (current != nullptr && current->isSelected()) done(mrOk);
}

void TfmChoosePKSCdll::actCancelExecute() { done(mrAbort); }

// Gives the same result code as closing the frame, which ChooseModule reads as working without a
// device.
void TfmChoosePKSCdll::actWithoutCardExecute() { done(mrCancel); }

void TfmChoosePKSCdll::lwPKCSDllOnPCDblClick() {
    // Refreshed first, so that the decision rests on the list's present selection.
    actSelectUpdate();
    if (actSelect_->isEnabled()) actSelect_->trigger();
}

}  // namespace pelorin::cryptoki
