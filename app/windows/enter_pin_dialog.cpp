/*
 * The PIN dialog is a view of the logic_ object. The constructor builds the widgets and registers
 * the dialog with SetView. The logic then calls SetCaption, SetPrompt, SetReaders and
 * ShowReaderChoice, and ShowState copies logic_.State() into the widgets: info text, reader row,
 * polling timer and the work-without-card state. User input goes the other way: typing re-asks
 * ConfirmEnabled, Confirm hands over the PIN text, the check box goes to SetWorkWithoutCard, and
 * timer ticks go to tInsCardTimer. The PIN field is wiped on every show, on cancel, after a
 * successful confirm, on any close that is not accepted, and in the destructor.
 */
#include "windows/enter_pin_dialog.h"
#include "windows/access_texts.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>

#include "pin_field.h"
#include "platform/secure_memory.h"
#include "session/card_window_texts.h"
#include "session/token_events.h"

namespace pelorin::shell {
namespace {

namespace wt = window_text;

QString Text(const char* text) { return QString::fromUtf8(text); }

}  // namespace

// The frame shows a title and a close button only. logic_ is built from the shared context before
// any widget exists.
TEnterPINDlg::TEnterPINDlg(AppContext& context, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      logic_(context) {
    setObjectName("EnterPINDlg");
    setWindowTitle(Text(wt::kPinDialogCaption));

    lbInfo = new QLabel(Text(wt::kInsertCard), this);
    lbInfo->setObjectName("lbInfo");
    QFont bold = lbInfo->font();
    bold.setBold(true);
    lbInfo->setFont(bold);
    lbInfo->setAlignment(Qt::AlignCenter);

    pnlBirajCitac = new QFrame(this);
    pnlBirajCitac->setObjectName("pnlBirajCitac");
    pnlBirajCitac->setFrameShape(QFrame::StyledPanel);
    lbCitaca = new QListWidget(pnlBirajCitac);
    lbCitaca->setObjectName("lbCitaca");
    lbCitaca->setSelectionMode(QAbstractItemView::SingleSelection);
    lbCitaca->setMinimumWidth(280);
    lbCitaca->setFixedHeight(72);
    lbCitaca->setAccessibleName(Text(windows::access_text::kPinDialogReaders));
    auto* panelLayout = new QVBoxLayout(pnlBirajCitac);
    panelLayout->setContentsMargins(4, 4, 4, 4);
    panelLayout->addWidget(lbCitaca);
    // The reader list stays hidden until the logic calls ShowReaderChoice(true).
    pnlBirajCitac->setVisible(false);

    Label1 = new QLabel(Text(wt::kPinPrompt), this);
    Label1->setObjectName("Label1");
    PINCodeEdit = MakePinField(this);
    Label1->setBuddy(PINCodeEdit);
    // An explicit name is given, so NameForScreenReaders, which only fills empty names, would not
    // replace it with the buddy label's caption.
    PINCodeEdit->setAccessibleName(Text(windows::access_text::kInitialPin));
    PINCodeEdit->setMinimumWidth(260);

    // Not built with ButtonFor: the OK button is tied to the action by hand below, and its enabled
    // state is copied from the action on every change.
    actPotvrdi = new QAction(Text(wt::kConfirm), this);
    actPotvrdi->setObjectName("actPotvrdi");
    OKBtn = new QPushButton(Text(wt::kConfirm), this);
    OKBtn->setObjectName("OKBtn");
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(Text(wt::kCancel), this);
    CancelBtn->setObjectName("CancelBtn");
    cbWorkWithoutCard = new QCheckBox(Text(wt::kWorkWithoutCard), this);
    cbWorkWithoutCard->setObjectName("cbWorkWithoutCard");

    sbStatus = new QStatusBar(this);
    sbStatus->setObjectName("sbStatus");
    sbStatus->setSizeGripEnabled(false);
    sbStatusPanel = new QLabel(Text(wt::kChoseWithCard), sbStatus);
    sbStatusPanel->setObjectName("sbStatusPanel");
    sbStatus->addWidget(sbStatusPanel, 1);

    tInsCard = new QTimer(this);
    tInsCard->setObjectName("tInsCard");
    // Started and stopped only in ShowState, according to the logic's timerOn.
    tInsCard->setInterval(TokenEventRouter::kPollMilliseconds);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 0);
    layout->addWidget(lbInfo);
    layout->addWidget(pnlBirajCitac);
    layout->addWidget(Label1);
    layout->addWidget(PINCodeEdit);
    layout->addLayout(buttons);
    layout->addWidget(cbWorkWithoutCard);
    layout->addWidget(sbStatus);
    // A fixed-size constraint makes the dialog shrink and grow to fit when the reader panel is
    // shown or hidden.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(actPotvrdi, &QAction::triggered, this, [this] { actPotvrdiExecute(); });
    connect(actPotvrdi, &QAction::changed, this, [this] { OKBtn->setEnabled(actPotvrdi->isEnabled()); });
    connect(OKBtn, &QPushButton::clicked, actPotvrdi, &QAction::trigger);
    connect(CancelBtn, &QPushButton::clicked, this, [this] { CancelBtnClick(); });
    connect(cbWorkWithoutCard, &QCheckBox::clicked, this, [this] { cbWorkWithoutCardClick(); });
    connect(PINCodeEdit, &QLineEdit::textChanged, this, [this] { actPotvrdiUpdate(); });
    connect(tInsCard, &QTimer::timeout, this, [this] { tInsCardTimer(); });

    // The dialog is registered before ShowState, which reads the logic's first state and sets the
    // widgets from it.
    logic_.SetView(this);
    ShowState();
}

TEnterPINDlg::~TEnterPINDlg() {
    // The field is wiped, and the view is detached so the logic keeps no pointer to a dialog that
    // is being destroyed.
    ClearPinField();
    logic_.SetView(nullptr);
}

void TEnterPINDlg::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }
void TEnterPINDlg::SetPrompt(const std::string& prompt) { Label1->setText(QString::fromStdString(prompt)); }

void TEnterPINDlg::SetReaders(const std::vector<std::string>& names) {
    lbCitaca->clear();
    for (const std::string& name : names) lbCitaca->addItem(QString::fromStdString(name));
    ShowState();
}

void TEnterPINDlg::ShowReaderChoice(bool show) { pnlBirajCitac->setVisible(show); }

void TEnterPINDlg::ClearPinField() { WipePinField(PINCodeEdit); }

void TEnterPINDlg::ShowState() {
    const EnterPinState& state = logic_.State();
    lbInfo->setText(QString::fromStdString(state.info));
    // An index outside the list, for example -1, leaves no reader selected.
    if (state.readerIndex >= 0 && state.readerIndex < lbCitaca->count())
        lbCitaca->setCurrentRow(state.readerIndex);
    else
        lbCitaca->clearSelection();
    // The timer is touched only on a change, because QTimer::start restarts a running timer and
    // calling it on every update would keep putting off its next tick.
    if (state.timerOn != tInsCard->isActive()) {
        if (state.timerOn)
            tInsCard->start();
        else
            tInsCard->stop();
    }
    // When working without a card, the PIN field is disabled, and its background takes the button
    // colour so it looks inactive.
    PINCodeEdit->setEnabled(!state.workWithoutCard);
    QPalette palette = PINCodeEdit->palette();
    palette.setColor(QPalette::Base, QApplication::palette().color(state.workWithoutCard ? QPalette::Button : QPalette::Base));
    PINCodeEdit->setPalette(palette);
    pnlBirajCitac->setEnabled(!state.workWithoutCard);
    actPotvrdiUpdate();
}

void TEnterPINDlg::actPotvrdiUpdate() {
    // A copy of the PIN as plain text, wiped at the end of this method.
    std::string text = PinFieldText(PINCodeEdit);
    actPotvrdi->setEnabled(logic_.ConfirmEnabled(text));
    OKBtn->setEnabled(actPotvrdi->isEnabled());
    // Input beyond the PIN buffer is refused, and the status bar says why.
    const bool tooLong = !logic_.State().workWithoutCard && EnterPinLogic::PinTooLong(text);
    sbStatusPanel->setText(tooLong ? Text(wt::kPinTooLong) : QString::fromStdString(logic_.State().status));
    platform::SecureWipe(text);
}

void TEnterPINDlg::actPotvrdiExecute() {
    std::string text = PinFieldText(PINCodeEdit);
    // If Confirm refuses, the dialog stays open with the typed PIN still in the field.
    if (!logic_.Confirm(text)) return;
    ClearPinField();
    accept();
}

void TEnterPINDlg::CancelBtnClick() {
    ClearPinField();
    reject();
}

void TEnterPINDlg::cbWorkWithoutCardClick() { logic_.SetWorkWithoutCard(cbWorkWithoutCard->isChecked()); }

void TEnterPINDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Each showing starts with an empty field. Focus goes to the field only if it can be typed
    // into.
    ClearPinField();
    if (PINCodeEdit->isEnabled()) PINCodeEdit->setFocus();
    logic_.FormShow();
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Accept, reject and the frame's close all end here, so the logic learns of every close. Only a
// close that is not accepted wipes the field here, because an accepted close has already wiped it
// in actPotvrdiExecute.
void TEnterPINDlg::done(int result) {
    logic_.Closed();
    if (result != QDialog::Accepted) ClearPinField();
    QDialog::done(result);
}

}  // namespace pelorin::shell
