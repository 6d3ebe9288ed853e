#include "windows/sign_file_form.h"

#include <QAction>
#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <functional>
#include <QDir>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "container/sign_file_texts.h"
#include "windows/access_names.h"
#include "windows/access_texts.h"
#include "windows/action_button.h"
#include "windows/zn_file_view.h"

namespace pelorin::container {

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }
QString U(const std::string& text) { return QString::fromStdString(text); }

// "Sve datoteke|*.*|Potpisane datoteke|*.sgn" as Qt's name filters. "*.*" means every file there;
// here it would leave out the names without a dot, so it becomes "*".
QStringList NameFilters(const char* filter) {
    const QStringList parts = U(filter).split('|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString pattern = parts[i + 1] == "*.*" ? QString("*") : parts[i + 1];
        filters << parts[i] + " (" + pattern + ")";
    }
    return filters;
}

// Completes typed paths; Enter in its list takes the entry chosen and then does what Enter in the
// field does (the list would otherwise take the key for itself).
class PathCompleter final : public QCompleter {
public:
    PathCompleter(QObject* parent, std::function<void()> enter) : QCompleter(parent), enter_(std::move(enter)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The type first: popup() makes the list when there is none yet, which sends events here.
        if (event->type() == QEvent::KeyPress && watched == popup()) {
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
                (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                const QModelIndex chosen = popup()->currentIndex();
                if (chosen.isValid()) {
                    if (auto* field = qobject_cast<QLineEdit*>(widget())) field->setText(pathFromIndex(chosen));
                }
                popup()->hide();
                if (enter_) enter_();
                return true;
            }
        }
        return QCompleter::eventFilter(watched, event);
    }

private:
    std::function<void()> enter_;
};

// The one local file a drag carries, or the empty text.
QString DroppedFile(const QMimeData* data) {
    if (data == nullptr || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl url = data->urls().front();
    if (!url.isLocalFile()) return {};
    const QString path = url.toLocalFile();
    return QFileInfo(path).isFile() ? path : QString();
}

// The progress window of a long signing: bytes done of the whole, and a cancel button. The signing
// runs on this thread, so the window is brought up to date, and pending events run, at most every
// kInterval milliseconds: often enough for the window to answer a click within a tenth of a second,
// rarely enough that the writing stops for about 1 % of the time (a pump with its repaint takes
// some 1.3 ms here).
class ProgressWindow final : public SignProgress {
public:
    explicit ProgressWindow(QWidget* owner) : owner_(owner) {}
    ~ProgressWindow() override { end(); }

    void begin(const std::string& path, std::int64_t total) override {
        end();
        fileName_ = QFileInfo(U(path)).fileName();
        dialog_ = new QProgressDialog(owner_);
        dialog_->setObjectName("pdSignProgress");
        dialog_->setWindowTitle(U(sign_text::kCaption));
        dialog_->setWindowModality(Qt::WindowModal);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setMinimumDuration(0);
        dialog_->setRange(0, kSteps);
        dialog_->setCancelButtonText(U(sign_text::kProgressCancel));
        dialog_->setMinimumWidth(420);
        show(0, total);
        dialog_->show();
        clock_.start();
        QCoreApplication::processEvents();
    }

    bool advance(std::int64_t done, std::int64_t total) override {
        if (dialog_ == nullptr) return true;
        if (!clock_.isValid() || clock_.elapsed() >= kInterval) {
            show(done, total);
            QCoreApplication::processEvents();
            clock_.start();
        }
        return !dialog_->wasCanceled();
    }

    void end() override {
        delete dialog_;
        dialog_ = nullptr;
    }

private:
    static constexpr int kSteps = 1000;
    static constexpr qint64 kInterval = 100;

    void show(std::int64_t done, std::int64_t total) {
        const QLocale locale;
        dialog_->setValue(total > 0 ? static_cast<int>(done * kSteps / total) : 0);
        dialog_->setLabelText(U(sign_text::ProgressLabel(fileName_.toStdString(),
                                                         locale.toString(static_cast<qlonglong>(done)).toStdString(),
                                                         locale.toString(static_cast<qlonglong>(total)).toStdString())));
    }

    QWidget* owner_;
    QProgressDialog* dialog_ = nullptr;
    QString fileName_;
    QElapsedTimer clock_;
};

}  // namespace

TfmSignFile::TfmSignFile(pelorin::AppContext& context, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      context_(context),
      logic_(context),
      Label1_(new QLabel(U(sign_text::kFileLabel), this)),
      edFileName_(new QLineEdit(this)),
      SpeedButton1_(new QToolButton(this)),
      actOpen_(new QAction(style()->standardIcon(QStyle::SP_DialogOpenButton), U(sign_text::kOpen), this)),
      actSign_(new QAction(style()->standardIcon(QStyle::SP_DialogApplyButton), U(sign_text::kSign), this)),
      updateTimer_(new QTimer(this)) {
    setObjectName("fmSignFile");
    setWindowTitle(U(sign_text::kCaption));
    setFixedSize(442, 114);
    setAcceptDrops(true);

    Label1_->setObjectName("Label1");
    edFileName_->setObjectName("edFileName");
    // A file dropped on the edit is taken by the dialog (its path, not its URL's text).
    edFileName_->setAcceptDrops(false);
    Label1_->setBuddy(edFileName_);
    SpeedButton1_->setObjectName("SpeedButton1");
    SpeedButton1_->setText(U(sign_text::kBrowse));
    SpeedButton1_->setToolButtonStyle(Qt::ToolButtonTextOnly);
    SpeedButton1_->setAccessibleName(U(windows::access_text::kBrowse));
    // Paths typed by hand are completed from the file system. Enter in the field signs, also while
    // the completer's list is open (the list would otherwise take the key).
    // The file system's model reads folders on a thread of its own: it is made when the user first
    // types into the field.
    pathCompleter_ = new PathCompleter(this, [this] {
        // After the key has been handled: the signing runs its own event loop.
        QMetaObject::invokeMethod(this, [this] { actSignExecute(); }, Qt::QueuedConnection);
    });
    pathCompleter_->setObjectName("pathCompleter");
    pathCompleter_->setCompletionMode(QCompleter::PopupCompletion);
    edFileName_->setCompleter(pathCompleter_);
    connect(edFileName_, &QLineEdit::textEdited, this, [this] {
        if (pathCompleter_->model() != nullptr) return;
        auto* files = new QFileSystemModel(pathCompleter_);
        files->setRootPath(QString());
        files->setFilter(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        pathCompleter_->setModel(files);
    });
    edFileName_->setAccessibleName(windows::AccessibleCaption(Label1_->text()));

    actOpen_->setObjectName("actOpen");
    actOpen_->setToolTip(U(sign_text::kOpenHint));
    actOpen_->setStatusTip(actOpen_->toolTip());
    actSign_->setObjectName("actSign");
    actSign_->setToolTip(U(sign_text::kSignHint));
    actSign_->setStatusTip(actSign_->toolTip());

    BitBtn1_ = cryptoki::ButtonFor(actOpen_, this);
    BitBtn1_->setObjectName("BitBtn1");
    BitBtn1_->setAutoDefault(false);
    BitBtn2_ = cryptoki::ButtonFor(actSign_, this);
    BitBtn2_->setObjectName("BitBtn2");
    BitBtn2_->setDefault(true);
    btnClose_ = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), U(sign_text::kClose), this);
    btnClose_->setObjectName("btnClose");
    btnClose_->setAutoDefault(false);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(edFileName_, 1);
    fileRow->addWidget(SpeedButton1_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BitBtn1_);
    buttons->addWidget(BitBtn2_);
    buttons->addWidget(btnClose_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1_);
    layout->addLayout(fileRow);
    layout->addStretch();
    layout->addLayout(buttons);

    openServices_.showBatch = [this](const std::string& path) { return zn::ShowZNFile(context_, path, this); };

    connect(edFileName_, &QLineEdit::textChanged, this, &TfmSignFile::actOpenUpdate);
    connect(SpeedButton1_, &QToolButton::clicked, this, &TfmSignFile::SpeedButton1Click);
    connect(actOpen_, &QAction::triggered, this, &TfmSignFile::actOpenExecute);
    connect(actSign_, &QAction::triggered, this, &TfmSignFile::actSignExecute);
    connect(btnClose_, &QPushButton::clicked, this, &TfmSignFile::reject);
    updateTimer_->setInterval(500);
    connect(updateTimer_, &QTimer::timeout, this, &TfmSignFile::actOpenUpdate);
    actOpenUpdate();
}

TfmSignFile::~TfmSignFile() = default;

QFileDialog* TfmSignFile::odFileSelect() {
    if (odFileSelect_ == nullptr) {
        odFileSelect_ = new QFileDialog(this);
        odFileSelect_->setObjectName("odFileSelect");
        odFileSelect_->setFileMode(QFileDialog::ExistingFile);
        odFileSelect_->setAcceptMode(QFileDialog::AcceptOpen);
    }
    return odFileSelect_;
}

void TfmSignFile::showEvent(QShowEvent* event) {
    // Read now, so the first showing in a run takes the folder from the settings.
    logic_.lastUsedFolder();
    if (QScreen* screen = QApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    actOpenUpdate();
    updateTimer_->start();
    QDialog::showEvent(event);
}

void TfmSignFile::actOpenUpdate() {
    // The edit is disabled while a signing runs, and so are both actions.
    const bool enabled =
        edFileName_->isEnabled() && !logic_.signing() && SignFileLogic::CanActOn(edFileName_->text().toStdString());
    actOpen_->setEnabled(enabled);
    actSign_->setEnabled(enabled);
}

void TfmSignFile::SpeedButton1Click() {
    QFileDialog* picker = odFileSelect();
    picker->setNameFilters(NameFilters(sign_text::kFileFilter));
    if (!pickerFolderSet_) {
        picker->setDirectory(U(logic_.pickerFolder()));
        pickerFolderSet_ = true;
    }
    if (picker->exec() != QDialog::Accepted || picker->selectedFiles().isEmpty()) return;
    edFileName_->setText(picker->selectedFiles().front());
}

void TfmSignFile::actOpenExecute() {
    actOpenUpdate();
    if (!actOpen_->isEnabled()) return;
    logic_.Open(edFileName_->text().toStdString(), openServices_);
}

void TfmSignFile::setControlsEnabled(bool enabled) {
    edFileName_->setEnabled(enabled);
    SpeedButton1_->setEnabled(enabled);
    btnClose_->setEnabled(enabled);
    setAcceptDrops(enabled);
    actOpenUpdate();
}

void TfmSignFile::actSignExecute() {
    // Events run during the sequence; a second press while it runs is refused here and by the logic.
    if (logic_.signing()) return;
    actOpenUpdate();
    if (!actSign_->isEnabled()) return;
    ProgressWindow progress(this);
    setControlsEnabled(false);
    const SignOutcome outcome = logic_.Sign(edFileName_->text().toStdString(), &progress);
    setControlsEnabled(true);
    if (outcome == SignOutcome::Finished) done(QDialog::Accepted);
}

void TfmSignFile::reject() {
    // Closing while a signing runs would end the dialog under it; the progress window's button stops it.
    if (logic_.signing()) return;
    QDialog::reject();
}

void TfmSignFile::hideEvent(QHideEvent* event) {
    // However it closed: the dialog outlives its showings, its update needs to run only while shown.
    updateTimer_->stop();
    QDialog::hideEvent(event);
}

void TfmSignFile::closeEvent(QCloseEvent* event) {
    if (logic_.signing()) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void TfmSignFile::dragEnterEvent(QDragEnterEvent* event) {
    if (!logic_.signing() && !DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TfmSignFile::dragMoveEvent(QDragMoveEvent* event) {
    if (!logic_.signing() && !DroppedFile(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void TfmSignFile::dropEvent(QDropEvent* event) {
    const QString path = DroppedFile(event->mimeData());
    if (logic_.signing() || path.isEmpty()) return;
    edFileName_->setText(path);
    event->acceptProposedAction();
    activateWindow();
}

}  // namespace pelorin::container
