/*
 * Main window of the card program, with the reader list, PIN entry, card and reader status,
 * signing actions and exit. Each user action goes to PelorinFormLogic, which reports back through
 * this form's view methods: ShowState copies the logic's state onto the labels, list and timer,
 * and ApplyButtons enables the controls named in a ButtonSet. The constructor builds every control
 * before it registers the form as the logic's view and calls FormCreate, so callbacks from
 * FormCreate find the widgets; the destructor unregisters the form first. Choosing a bank file and
 * opening the signing dialog go through the replaceable members chooseBankFile and
 * openSigningDialog. By default they use dialogs that are made once and then kept.
 */
#include "windows/pelorin_form.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include "pin_field.h"
#include "session/card_window_texts.h"
#include "session/token_events.h"

#include "windows/access_names.h"
#include "windows/access_texts.h"
#include "windows/sign_file_form.h"

namespace pelorin::shell {
namespace {

namespace wt = window_text;
using namespace cryptoki;  // ButtonSet members

// UTF-8 literals from the text tables and std::string values from the logic's state both become
// QString here.
QString Text(const char* text) { return QString::fromUtf8(text); }
QString Text(const std::string& text) { return QString::fromStdString(text); }

// A caption with the mnemonic's "&" put before the character at position (a QString index); "&" in
// the caption itself is doubled so that it shows.
QString WithMnemonic(const char* caption, int position) {
    // The position counts in the doubled text: for "X&Y" and position 3 the text is "X&&Y", the
    // "&" goes before "Y", and the result is "X&&&Y", shown as "X&Y" with Y as the mnemonic.
    QString text = Text(caption);
    text.replace('&', QStringLiteral("&&"));
    // A negative or too large position leaves the caption without a mnemonic.
    if (position >= 0 && position < text.size()) text.insert(position, '&');
    return text;
}

// The same hint serves as the tooltip and as the status tip.
QPushButton* Button(QWidget* parent, const char* name, const char* caption, const char* hint, int mnemonic) {
    auto* button = new QPushButton(WithMnemonic(caption, mnemonic), parent);
    button->setObjectName(name);
    button->setToolTip(Text(hint));
    button->setStatusTip(Text(hint));
    return button;
}

QLabel* Label(QWidget* parent, const char* name, const char* text = "") {
    auto* label = new QLabel(Text(text), parent);
    label->setObjectName(name);
    return label;
}

}  // namespace

TPelorinForm::TPelorinForm(AppContext& context, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint), context_(context), logic_(context) {
    setObjectName("PelorinForm");
    BuildControls();
    // Cancelling the dialog, or ending it with no file selected, gives an empty path, and
    // VerifyBtnClick passes that on to VerifyFile.
    chooseBankFile = [](TPelorinForm& form) -> std::string {
        QFileDialog* dialog = form.SelectFileDialog();
        if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return {};
        return dialog->selectedFiles().front().toStdString();
    };
    openSigningDialog = [](TPelorinForm& form) { form.SigningDialog()->exec(); };
    // The view is set before FormCreate so that the state changes FormCreate makes reach
    // ShowState.
    logic_.SetView(this);
    logic_.FormCreate();
    // The caption is read after FormCreate, which may already have filled it in.
    setWindowTitle(Text(logic_.State().caption));
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Unregistering first keeps the logic from calling back into a form whose widgets are being
// destroyed.
TPelorinForm::~TPelorinForm() { logic_.SetView(nullptr); }

void TPelorinForm::BuildControls() {
    setFixedSize(568, 283);

    AvailReadersBox = new QGroupBox(Text(wt::kAvailReadersBox), this);
    AvailReadersBox->setObjectName("AvailReadersBox");
    CardReadersListBox = new QListWidget(AvailReadersBox);
    CardReadersListBox->setObjectName("CardReadersListBox");
    // The list's base takes the button colour, so its background matches the grey buttons.
    QPalette grey = CardReadersListBox->palette();
    grey.setColor(QPalette::Base, grey.color(QPalette::Button));
    CardReadersListBox->setPalette(grey);
    actRefreshReaders = new QAction(Text(wt::kRefreshReaders), this);
    actRefreshReaders->setObjectName("actRefreshReaders");
    actRefreshReaders->setToolTip(Text(wt::kRefreshReadersHint));
    actRefreshReaders->setStatusTip(Text(wt::kRefreshReadersHint));
    // F5 anywhere in the window, as well as the list's context menu.
    actRefreshReaders->setShortcut(QKeySequence::Refresh);
    actRefreshReaders->setShortcutContext(Qt::WindowShortcut);
    addAction(actRefreshReaders);
    CardReadersListBox->addAction(actRefreshReaders);
    // A right click on the list shows its actions, here only the refresh action.
    CardReadersListBox->setContextMenuPolicy(Qt::ActionsContextMenu);
    SelectReaderBtn = Button(AvailReadersBox, "SelectReaderBtn", wt::kSelectReader, wt::kSelectReaderHint, 0);
    SelectReaderBtn->setDefault(true);
    DisconnReaderBtn = Button(AvailReadersBox, "DisconnReaderBtn", wt::kDisconnReader, wt::kDisconnReaderHint, 0);
    auto* readersLayout = new QVBoxLayout(AvailReadersBox);
    readersLayout->setContentsMargins(6, 4, 6, 6);
    readersLayout->addWidget(CardReadersListBox, 1);
    auto* readerButtons = new QHBoxLayout;
    readerButtons->addWidget(SelectReaderBtn);
    readerButtons->addWidget(DisconnReaderBtn);
    readersLayout->addLayout(readerButtons);

    PinCodeBox = new QGroupBox(Text(wt::kPinCodeBox), this);
    PinCodeBox->setObjectName("PinCodeBox");
    PINCodeEdit = MakePinField(PinCodeBox);
    // This is a first limit; ShowState later sets the field's length from state.pinMaxLength.
    PINCodeEdit->setMaxLength(PelorinFormLogic::kMaxPinLength);
    PINCodeEdit->setMinimumWidth(90);
    PINCodeBtn = Button(PinCodeBox, "PINCodeBtn", wt::kPinCodeBtn, wt::kPinCodeBtnHint, 0);
    PINCodeBtn->setDefault(true);
    LogOutBtn = Button(PinCodeBox, "LogOutBtn", wt::kLogOut, wt::kLogOutHint, 0);
    // The mnemonic goes before character 17 of the check box caption, counted after any "&" is
    // doubled.
    LogOutCheckBox = new QCheckBox(WithMnemonic(wt::kLogOutCheck, 17), PinCodeBox);
    LogOutCheckBox->setObjectName("LogOutCheckBox");
    auto* pinLayout = new QGridLayout(PinCodeBox);
    pinLayout->setContentsMargins(6, 4, 6, 6);
    pinLayout->addWidget(PINCodeEdit, 0, 0);
    pinLayout->addWidget(PINCodeBtn, 0, 1);
    pinLayout->addWidget(LogOutBtn, 0, 2);
    pinLayout->addWidget(LogOutCheckBox, 1, 0, 1, 3);
    pinLayout->setColumnStretch(0, 1);

    StatusBox = new QGroupBox(Text(wt::kStatusBox), this);
    StatusBox->setObjectName("StatusBox");
    CardSerialNumLabelText = Label(StatusBox, "CardSerialNumLabelText", wt::kSerialNumText);
    CardSerialNumLabel = Label(StatusBox, "CardSerialNumLabel");
    CardStatusLabelText = Label(StatusBox, "CardStatusLabelText", wt::kCardStatusText);
    CardPresenceLabelText = Label(StatusBox, "CardPresenceLabelText", wt::kTokenAbsent);
    ReaderStatusLabelText = Label(StatusBox, "ReaderStatusLabelText", wt::kReaderStatusText);
    ReaderConnLabelText = Label(StatusBox, "ReaderConnLabelText", wt::kReaderInactive);
    LogInOutStatusLabelText = Label(StatusBox, "LogInOutStatusLabelText", wt::kLogInOut);
    // Without an automatically filled background, the Window colour that PaintLabel sets would not
    // show on these three labels.
    for (QLabel* label : {CardPresenceLabelText, ReaderConnLabelText, LogInOutStatusLabelText}) {
        label->setAutoFillBackground(true);
        label->setMargin(1);
    }
    // The serial number can be selected with the mouse so that it can be copied.
    CardSerialNumLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The token's status takes a line of its own under its caption: caption and text side by side would
    // not fit the window's width. The log-in text may take two lines.
    LogInOutStatusLabelText->setWordWrap(true);
    auto* statusLayout = new QGridLayout(StatusBox);
    statusLayout->setContentsMargins(6, 2, 6, 4);
    statusLayout->setVerticalSpacing(2);
    statusLayout->addWidget(CardSerialNumLabelText, 0, 0);
    statusLayout->addWidget(CardSerialNumLabel, 0, 1);
    statusLayout->addWidget(CardStatusLabelText, 1, 0, 1, 2);
    statusLayout->addWidget(CardPresenceLabelText, 2, 0, 1, 2);
    statusLayout->addWidget(ReaderStatusLabelText, 3, 0);
    statusLayout->addWidget(ReaderConnLabelText, 3, 1);
    statusLayout->addWidget(LogInOutStatusLabelText, 4, 0, 1, 2);
    statusLayout->setColumnStretch(1, 1);

    AkcijePotpisaBox = new QGroupBox(Text(wt::kSignBox), this);
    AkcijePotpisaBox->setObjectName("AkcijePotpisaBox");
    SignFileBtn = Button(AkcijePotpisaBox, "SignFileBtn", wt::kSignFile, wt::kSignFileHint, 2);
    SignFileBtn->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
    VerifyBtn = Button(AkcijePotpisaBox, "VerifyBtn", wt::kVerify, wt::kVerifyHint, 17);
    VerifyBtn->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    auto* signLayout = new QVBoxLayout(AkcijePotpisaBox);
    signLayout->setContentsMargins(6, 2, 6, 4);
    signLayout->setSpacing(3);
    signLayout->addWidget(SignFileBtn);
    signLayout->addWidget(VerifyBtn);

    ExitButton = Button(this, "ExitButton", wt::kExit, wt::kExitHint, 0);

    auto* left = new QVBoxLayout;
    left->addWidget(AvailReadersBox, 1);
    left->addWidget(PinCodeBox);
    auto* right = new QVBoxLayout;
    right->setSpacing(4);
    right->addWidget(StatusBox);
    right->addWidget(AkcijePotpisaBox);
    right->addStretch(1);
    auto* exitRow = new QHBoxLayout;
    exitRow->addStretch(1);
    exitRow->addWidget(ExitButton);
    right->addLayout(exitRow);
    auto* main = new QHBoxLayout(this);
    main->setContentsMargins(8, 6, 8, 8);
    main->addLayout(left, 1);
    main->addLayout(right, 1);

    namespace at = windows::access_text;
    CardReadersListBox->setAccessibleName(Text(at::kReadersList));
    PINCodeEdit->setAccessibleName(Text(at::kPinField));
    CardSerialNumLabel->setAccessibleName(Text(at::kSerialNumber));
    windows::NameForScreenReaders(this);

    tInsCard = new QTimer(this);
    tInsCard->setObjectName("tInsCard");
    // The interval is the token event router's poll period; ShowState starts and stops the timer.
    tInsCard->setInterval(TokenEventRouter::kPollMilliseconds);

    connect(SelectReaderBtn, &QPushButton::clicked, this, [this] { SelectReaderBtnClick(); });
    // Double-clicking a reader acts like the select button; Enter in the list is handled by
    // eventFilter.
    connect(CardReadersListBox, &QListWidget::itemDoubleClicked, this, [this] { SelectReaderBtnClick(); });
    CardReadersListBox->installEventFilter(this);
    connect(DisconnReaderBtn, &QPushButton::clicked, this, [this] { DisconnReaderBtnClick(); });
    connect(PINCodeBtn, &QPushButton::clicked, this, [this] { PINCodeBtnClick(); });
    connect(PINCodeEdit, &QLineEdit::returnPressed, this, [this] { PINCodeBtnClick(); });
    connect(LogOutBtn, &QPushButton::clicked, this, [this] { LogOutBtnClick(); });
    // When ShowState sets the box in code this fires as well, but it only does so when the value
    // differs, so the logic gets back the value it already holds.
    connect(LogOutCheckBox, &QCheckBox::toggled, this, [this](bool on) { logic_.SetLogOutChecked(on); });
    connect(SignFileBtn, &QPushButton::clicked, this, [this] { SignFileBtnClick(); });
    connect(VerifyBtn, &QPushButton::clicked, this, [this] { VerifyBtnClick(); });
    connect(ExitButton, &QPushButton::clicked, this, [this] { ExitButtonClick(); });
    connect(actRefreshReaders, &QAction::triggered, this, [this] { actRefreshReadersExecute(); });
    connect(tInsCard, &QTimer::timeout, this, [this] { tInsCardTimer(); });
}

void TPelorinForm::ApplyButtons(ButtonSet buttons) {
    // Each control is enabled when its bit is set in the ButtonSet the logic hands over.
    SelectReaderBtn->setEnabled(buttons & bsReaderSelect);
    CardReadersListBox->setEnabled(buttons & bsReaderSelect);
    DisconnReaderBtn->setEnabled(buttons & bsReaderDisconnect);
    // The PIN field is emptied either way; its text is wiped, not just dropped.
    WipePinField(PINCodeEdit);
    const bool pinEntry = (buttons & bsPinEntry) != 0;
    // A reader with its own keypad takes the PIN there: the field stays closed.
    const bool editable = pinEntry && !logic_.State().pinPad;
    PINCodeEdit->setEnabled(editable);
    PINCodeEdit->setReadOnly(!editable);
    // A closed field gets the button colour as its base, so its look shows that it takes no input.
    QPalette palette = PINCodeEdit->palette();
    palette.setColor(QPalette::Base, QApplication::palette().color(editable ? QPalette::Base : QPalette::Button));
    PINCodeEdit->setPalette(palette);
    if (editable) PINCodeEdit->setFocus();
    PINCodeBtn->setEnabled(pinEntry);
    LogOutBtn->setEnabled(buttons & bsLogOut);
    // After a log-in the keyboard is where the work goes on: signing a file.
    const bool couldSign = SignFileBtn->isEnabled();
    SignFileBtn->setEnabled(buttons & bsSignVerify);
    // Focus moves only when signing changes from disabled to enabled, so repeated ApplyButtons
    // calls do not pull focus back to this button.
    if (SignFileBtn->isEnabled() && !couldSign) SignFileBtn->setFocus();
    VerifyBtn->setEnabled(buttons & bsSignVerify);
    // Exit needs its bit and also the state's exitEnabled flag; either one alone keeps the button
    // disabled.
    ExitButton->setEnabled((buttons & bsExit) && logic_.State().exitEnabled);
}

void TPelorinForm::PaintLabel(QLabel* label, const StatusLabel& status) {
    label->setText(Text(status.text));
    QPalette palette = label->palette();
    // The application's button colour is the default; only red and green are swapped in, on the
    // Window role that the auto-filled background paints.
    QColor colour = QApplication::palette().color(QPalette::Button);
    if (status.colour == LabelColour::Red) colour = QColor(Qt::red);
    if (status.colour == LabelColour::Green) colour = QColor(Qt::green);
    palette.setColor(QPalette::Window, colour);
    label->setPalette(palette);
}

void TPelorinForm::ShowState() {
    const PelorinFormState& state = logic_.State();
    if (!state.caption.empty()) setWindowTitle(Text(state.caption));
    // The list is rebuilt only when the readers' revision changes, so the selection survives
    // ShowState calls that change other parts of the state.
    if (shownRevision_ != state.readersRevision) {
        shownRevision_ = state.readersRevision;
        // An empty readers caption falls back to the box's default title.
        AvailReadersBox->setTitle(Text(state.readersCaption.empty() ? std::string(wt::kAvailReadersBox) : state.readersCaption));
        AvailReadersBox->setAccessibleName(windows::AccessibleCaption(AvailReadersBox->title()));
        CardReadersListBox->clear();
        for (const std::string& reader : state.readers) CardReadersListBox->addItem(Text(reader));
        // After the rebuild the logic's selected reader is selected again; an index out of range
        // clears the selection.
        SelectReader(state.selectedReader);
    }
    CardSerialNumLabel->setText(Text(state.serialNumber));
    PaintLabel(CardPresenceLabelText, state.cardPresence);
    PaintLabel(ReaderConnLabelText, state.readerConnection);
    PaintLabel(LogInOutStatusLabelText, state.logInOut);
    PINCodeEdit->setMaxLength(state.pinMaxLength);
    // The timer is touched only when its state has to change, because QTimer::start on a running
    // timer restarts its countdown.
    if (state.insCardTimer != tInsCard->isActive()) {
        if (state.insCardTimer)
            tInsCard->start();
        else
            tInsCard->stop();
    }
    if (LogOutCheckBox->isChecked() != state.logOutChecked) LogOutCheckBox->setChecked(state.logOutChecked);
    // ShowState only ever disables Exit here; enabling it is left to ApplyButtons, which checks
    // the same flag.
    if (!state.exitEnabled) ExitButton->setEnabled(false);
}

int TPelorinForm::SelectedReader() const {
    const QListWidgetItem* item = CardReadersListBox->currentItem();
    // A current item can remain after clearSelection; it counts only when it is also selected,
    // otherwise the result is -1.
    if (item == nullptr || !item->isSelected()) return -1;
    return CardReadersListBox->row(item);
}

void TPelorinForm::SelectReader(int index) {
    // Any index out of range, -1 included, means no reader is selected.
    if (index < 0 || index >= CardReadersListBox->count()) {
        CardReadersListBox->clearSelection();
        return;
    }
    // The row is made both current and selected, which is what SelectedReader needs before it
    // returns the row.
    CardReadersListBox->setCurrentRow(index);
    CardReadersListBox->item(index)->setSelected(true);
}

bool TPelorinForm::LogOutChecked() const { return LogOutCheckBox->isChecked(); }

bool TPelorinForm::PinFieldEmpty() const { return PINCodeEdit->text().isEmpty(); }

// The PIN is taken out of the field by the pin_field helper, not read as plain text.
void TPelorinForm::TakePin(std::string& pin) { TakePinField(PINCodeEdit, pin); }

void TPelorinForm::EndProgram() {
    // Cryptoki cannot be initialised: the program cannot work. Its loop ends as soon as it runs.
    QMetaObject::invokeMethod(qApp, [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    // close() goes through closeEvent, which stops the timer and tells the logic.
    close();
}

QFileDialog* TPelorinForm::SelectFileDialog() {
    // Made when first needed: a file dialog starts a thread of its own to read folders.
    if (SelFileDlg == nullptr) {
        SelFileDlg = new QFileDialog(this);
        SelFileDlg->setObjectName("SelFileDlg");
        // Only one file that already exists can be chosen.
        SelFileDlg->setFileMode(QFileDialog::ExistingFile);
        // Three filters: all files, signed files, and bank files in both cases of the extension.
        SelFileDlg->setNameFilters({Text(wt::kAllFilesFilter) + " (*)", Text(wt::kSignedFilesFilter) + " (*.sgn)",
                                    Text(wt::kBankFilesFilter) + " (*.ENC *.SGN *.enc *.sgn)"});
        // The user's home folder at first; the dialog is kept, so it opens again where it was left.
        SelFileDlg->setDirectory(QDir::homePath());
    }
    return SelFileDlg;
}

container::TfmSignFile* TPelorinForm::SigningDialog() {
    // The signing dialog is made on first use with the shared context and is kept as a child of
    // this form.
    if (fmSignFile == nullptr) fmSignFile = new container::TfmSignFile(context_, this);
    return fmSignFile;
}

void TPelorinForm::SignFileBtnClick() {
    if (openSigningDialog) openSigningDialog(*this);
}

void TPelorinForm::VerifyBtnClick() {
    // When chooseBankFile was cleared, the click does nothing; when the choice was cancelled, the
    // empty path still goes to the logic.
    if (!chooseBankFile) return;
    const std::string path = chooseBankFile(*this);
    logic_.VerifyFile(path);
}

bool TPelorinForm::eventFilter(QObject* watched, QEvent* event) {
    if (watched == CardReadersListBox && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Enter is consumed even when selecting is disabled, so the list does not pass it on.
            if (SelectReaderBtn->isEnabled()) SelectReaderBtnClick();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TPelorinForm::closeEvent(QCloseEvent* event) {
    // closed_ makes the shutdown steps and FormClose run only once, however many close events
    // arrive.
    if (!closed_) {
        closed_ = true;
        ExitButton->setEnabled(false);
        tInsCard->stop();
        logic_.FormClose();
    }
    // The close is always accepted; the logic has no way to keep the window open.
    event->accept();
}

}  // namespace pelorin::shell
