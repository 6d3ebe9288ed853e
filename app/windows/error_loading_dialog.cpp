/*
 * Shows the load report for one library: its path in a read-only field and one checkable line per
 * looked-up name, checked when the name was found. A caller goes through the LoadReport calls in
 * order: Reset, SetLibraryName, AddLine for each name, then ShowNonModal (with
 * ProcessPendingEvents to keep it painted) or ShowModal, and finally Continue. Continue stays true
 * only when the report is left with the continue button. The check marks are for display only.
 * shownState_ holds the state each line was given or last had under the mouse, and
 * RestoreCheckMark puts that state back whenever a line's check changes.
 */
#include "windows/error_loading_dialog.h"
#include "windows/access_texts.h"
#include "cryptoki/card_texts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace pelorin::cryptoki {

TErrorLoadingDlg::TErrorLoadingDlg(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      edLibrary_(new QLineEdit(this)),
      clbFunctions_(new QListWidget(this)),
      btnContinue_(new QPushButton(QString::fromUtf8(card_text::kLoadReportContinue), this)),
      btnAbort_(new QPushButton(QString::fromUtf8(card_text::kLoadReportAbort), this)) {
    setObjectName("TErrorLoadingDlg");
    setWindowTitle(QString::fromUtf8(card_text::kLoadReportCaption));
    edLibrary_->setObjectName("edLibrary");
    edLibrary_->setReadOnly(true);
    edLibrary_->setAccessibleName(QString::fromUtf8(windows::access_text::kLibrary));
    clbFunctions_->setAccessibleName(QString::fromUtf8(windows::access_text::kFunctions));
    clbFunctions_->setObjectName("clbFunctions");
    clbFunctions_->setSelectionMode(QAbstractItemView::SingleSelection);
    // Without mouse tracking the viewport gets MouseMove only while a button is held, and
    // eventFilter would record no states.
    clbFunctions_->setMouseTracking(true);
    clbFunctions_->viewport()->installEventFilter(this);
    btnContinue_->setObjectName("btnContinue");
    btnContinue_->setDefault(true);
    btnAbort_->setObjectName("btnAbort");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnContinue_);
    buttons->addWidget(btnAbort_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edLibrary_);
    layout->addWidget(clbFunctions_);
    layout->addLayout(buttons);
    resize(320, 440);

    connect(btnContinue_, &QPushButton::clicked, this, &TErrorLoadingDlg::btnContinueClick);
    connect(btnAbort_, &QPushButton::clicked, this, &TErrorLoadingDlg::btnAbortClick);
    // itemChanged fires for user clicks and keys, and also for setCheckState calls made in code,
    // which RestoreCheckMark has to tell apart.
    connect(clbFunctions_, &QListWidget::itemChanged, this, &TErrorLoadingDlg::RestoreCheckMark);
}

void TErrorLoadingDlg::Reset() {
    clbFunctions_->clear();
    // clear() deletes the items, so the map's pointers would dangle and could match new items that
    // reuse an address.
    shownState_.clear();
    btnContinue_->setEnabled(true);
    btnAbort_->setEnabled(true);
    // A report that was aborted earlier must not make the next one start as aborted.
    continue_ = true;
}

void TErrorLoadingDlg::SetLibraryName(const std::string& name) {
    const QString library = QString::fromStdString(name);
    edLibrary_->setText(library);
    // Windows paths end at a backslash, ours at a slash: the caption names the file only.
    const qsizetype cut = std::max(library.lastIndexOf('\\'), library.lastIndexOf('/'));
    setWindowTitle(library.mid(cut + 1) + ' ' + windowTitle());
}

void TErrorLoadingDlg::AddLine(const std::string& name, bool found) {
    auto* item = new QListWidgetItem(QString::fromStdString(name));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
    item->setCheckState(found ? Qt::Checked : Qt::Unchecked);
    clbFunctions_->addItem(item);
    // The found state is recorded at once, so a line the mouse never crossed can still be put
    // back.
    shownState_.insert(item, item->checkState());
}

void TErrorLoadingDlg::ShowNonModal() {
    if (QScreen* screen = QApplication::primaryScreen()) {
        // Centres the report on the primary screen's free area before it appears.
        move(screen->availableGeometry().center() - rect().center());
    }
    show();
}

bool TErrorLoadingDlg::IsShown() const { return isVisible(); }

void TErrorLoadingDlg::ShowModal() {
    // exec() on an already visible non-modal report would not reopen it as a modal window; hiding
    // it first lets exec() show it modally and block until an answer.
    hide();
    exec();
}

// Lets the non-modal report paint and react while the caller keeps loading on the same thread.
void TErrorLoadingDlg::ProcessPendingEvents() { QCoreApplication::processEvents(); }

void TErrorLoadingDlg::btnContinueClick() {
    continue_ = true;
    // Set again so that continuing after an earlier reject reads as continue.
    accept();
}

void TErrorLoadingDlg::btnAbortClick() { reject(); }

// Escape and closing the window reach here too: leaving the report any way but "Nastavi" is "Prekini".
void TErrorLoadingDlg::reject() {
    continue_ = false;
    QDialog::reject();
}

bool TErrorLoadingDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched == clbFunctions_->viewport() && event->type() == QEvent::MouseMove) {
        const auto* move = static_cast<QMouseEvent*>(event);
        if (QListWidgetItem* item = clbFunctions_->itemAt(move->position().toPoint())) {
            // The state is taken before a click can change it; by the time itemChanged fires, the
            // item already shows the new mark.
            shownState_.insert(item, item->checkState());
        }
    }
    return QDialog::eventFilter(watched, event);
}

// The marks report what the library exports; a click, double click or key must not change them.
void TErrorLoadingDlg::RestoreCheckMark(QListWidgetItem* item) {
    // restoring_ stops the recursion that setCheckState starts by emitting itemChanged again;
    // lines not in the map are left as they are.
    if (restoring_ || !shownState_.contains(item)) return;
    const Qt::CheckState wanted = shownState_.value(item);
    // itemChanged also fires for changes that leave the check alone, and those need no restore.
    if (item->checkState() == wanted) return;
    restoring_ = true;
    item->setCheckState(wanted);
    restoring_ = false;
}

}  // namespace pelorin::cryptoki
