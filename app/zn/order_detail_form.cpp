/*
 * Builds the modal order-detail dialog: the constructor lays out two columns of caption and value
 * labels from the kLeft and kRight tables, and Fill later finds each value label by its object
 * name and sets its text and tooltip from an OrderDetailView. The label names in those tables and
 * in Fill's list must match, since the object name is the only link between them. Fill only works
 * after construction, because it searches the labels the constructor made.
 */
#include "zn/order_detail_form.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "zn/zn_texts.h"

namespace pelorin::zn {

namespace {

// The caption texts are UTF-8 literals, so they are converted with fromUtf8 rather than the local
// 8-bit codec.
QString U(const char* text) { return QString::fromUtf8(text); }

// One row of a column: a caption and one or two value labels.
struct DetailRow {
    // Must be a valid index into kDetailCaptions; the tables use 0 to 15, each once.
    int caption;              // index into zn_text::kDetailCaptions
    const char* value;        // the value label's name
    // With second set and this left at -1, the two values sit side by side with no caption between
    // them.
    int secondCaption = -1;   // a second caption on the same row, or -1
    const char* second = nullptr;  // a second value label on the same row
};

// The left column's rows and the right column's, from the top.
constexpr DetailRow kLeft[] = {
    {0, "lblNalogodavatelj"}, {1, "lblMjesto"}, {2, "lblRacun"}, {3, "lblNazivPrim"},
    {4, "lblBrojRacuna", 5, "lblBrojBanke"}, {6, "lblSjediste"},
};
// The PNBZM/PNBZB and PNBOM/PNBOB rows put a model and its number on one row without a second
// caption.
constexpr DetailRow kRight[] = {
    {7, "lblSvrha"}, {8, "lblVeznaOznaka"}, {9, "lblPNBZM", -1, "lblPNBZB"},
    {10, "lblPrioritet", 11, "lblVrstaPosla"}, {12, "lblIznos"}, {13, "lblPNBOM", -1, "lblPNBOB"},
    {14, "lblDatZad"}, {15, "lblDatIzv"},
};

// Without autoFillBackground the label would not paint the Window colour, and the coloured cells
// would show the dialog's background.
void Paint(QLabel* label, const QColor& background, const QColor& text) {
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    label->setPalette(palette);
    label->setContentsMargins(3, 1, 3, 1);
}

// Captions are white on navy; caption must be in range of kDetailCaptions.
QLabel* CaptionCell(int caption, QWidget* parent) {
    auto* label = new QLabel(U(zn_text::kDetailCaptions[caption]), parent);
    Paint(label, QColor(0, 0, 128), Qt::white);
    return label;
}

// The object name is the key TfmNalDet::value searches for; the Ignored horizontal policy keeps
// long values from widening the fixed-size form, so they are clipped and the tooltip set in Fill
// carries the full text.
QLabel* ValueCell(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    Paint(label, Qt::white, Qt::blue);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(10);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    return label;
}

// A column: captions in the first grid column; a value spans the other three unless a second value
// (a model and its number) or a second caption and value share the row.
QGridLayout* Column(const DetailRow* rows, std::size_t count, QWidget* parent) {
    // Four grid columns: 0 for captions, 1 to 3 for values.
    auto* grid = new QGridLayout;
    grid->setSpacing(2);
    for (std::size_t i = 0; i < count; ++i) {
        const DetailRow& row = rows[i];
        const int r = static_cast<int>(i);
        grid->addWidget(CaptionCell(row.caption, parent), r, 0);
        if (row.second == nullptr) {
            // A lone value spans columns 1 to 3.
            grid->addWidget(ValueCell(row.value, parent), r, 1, 1, 3);
        } else if (row.secondCaption < 0) {
            // The first value takes column 1 and the second spans columns 2 and 3.
            grid->addWidget(ValueCell(row.value, parent), r, 1);
            grid->addWidget(ValueCell(row.second, parent), r, 2, 1, 2);
        } else {
            grid->addWidget(ValueCell(row.value, parent), r, 1);
            grid->addWidget(CaptionCell(row.secondCaption, parent), r, 2);
            grid->addWidget(ValueCell(row.second, parent), r, 3);
        }
    }
    // Spare width goes to columns 1 and 3 in a 1:2 ratio; the caption columns 0 and 2 keep their
    // natural width.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 2);
    // An empty stretching row after the last one keeps the rows packed at the top instead of
    // spread over the height.
    grid->setRowStretch(static_cast<int>(count), 1);
    return grid;
}

}  // namespace

// The flags give a title and a close button but no resize grip or minimise and maximise buttons.
TfmNalDet::TfmNalDet(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      btnClose_(new QPushButton(U(zn_text::kClose), this)) {
    setObjectName("fmNalDet");
    setWindowTitle(U(zn_text::kDetailCaption));
    // Centring below relies on this size already being set, since rect() is read there.
    setFixedSize(537, 213);
    btnClose_->setObjectName("btnClose");
    // Being the default button, Enter closes the dialog.
    btnClose_->setDefault(true);

    auto* columns = new QHBoxLayout;
    columns->setSpacing(6);
    // Both columns stretch equally, so each gets half the width.
    columns->addLayout(Column(kLeft, std::size(kLeft), this), 1);
    columns->addLayout(Column(kRight, std::size(kRight), this), 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(columns, 1);
    layout->addLayout(buttons);
    connect(btnClose_, &QPushButton::clicked, this, &QDialog::reject);
    // With no primary screen the dialog stays where Qt places it.
    if (QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Searches all descendants; null when no label has that name.
QLabel* TfmNalDet::value(const char* name) const { return findChild<QLabel*>(name); }

// The pointers only refer into detail, which is read during this call alone.
void TfmNalDet::Fill(const OrderDetailView& detail) {
    const std::pair<const char*, const std::string*> values[] = {
        {"lblNalogodavatelj", &detail.nalogodavatelj}, {"lblMjesto", &detail.mjesto},
        {"lblRacun", &detail.racun},                   {"lblNazivPrim", &detail.nazivPrim},
        {"lblBrojRacuna", &detail.brojRacuna},         {"lblBrojBanke", &detail.brojBanke},
        {"lblSjediste", &detail.sjediste},             {"lblSvrha", &detail.svrha},
        {"lblVeznaOznaka", &detail.veznaOznaka},       {"lblPNBZM", &detail.pnbzm},
        {"lblPNBZB", &detail.pnbzb},                   {"lblPrioritet", &detail.prioritet},
        {"lblIznos", &detail.iznos},                   {"lblPNBOM", &detail.pnbom},
        {"lblPNBOB", &detail.pnbob},                   {"lblDatZad", &detail.datZad},
        {"lblDatIzv", &detail.datIzv},
    };
    for (const auto& [name, text] : values) {
        // A name with no matching label is skipped without error.
        if (QLabel* label = value(name)) {
            label->setText(QString::fromStdString(*text));
            // Long names and purposes do not fit the form's width: the whole text is the hint.
            label->setToolTip(label->text());
        }
    }
}

}  // namespace pelorin::zn
