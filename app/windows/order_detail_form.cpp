#include "windows/order_detail_form.h"

#include <algorithm>
#include <string_view>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "zn/zn_texts.h"

namespace pelorin::zn {

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

// One row of a column: a caption and one or two value labels.
struct DetailRow {
    int caption;              // index into zn_text::kDetailCaptions
    const char* value;        // the value label's name
    int secondCaption = -1;   // a second caption on the same row, or -1
    const char* second = nullptr;  // a second value label on the same row
};

// The left column's rows and the right column's, from the top.
constexpr DetailRow kLeft[] = {
    {0, "lblNalogodavatelj"}, {1, "lblMjesto"}, {2, "lblRacun"}, {3, "lblNazivPrim"},
    {4, "lblBrojRacuna", 5, "lblBrojBanke"}, {6, "lblSjediste"},
};
constexpr DetailRow kRight[] = {
    {7, "lblSvrha"}, {8, "lblVeznaOznaka"}, {9, "lblPNBZM", -1, "lblPNBZB"},
    {10, "lblPrioritet", 11, "lblVrstaPosla"}, {12, "lblIznos"}, {13, "lblPNBOM", -1, "lblPNBOB"},
    {14, "lblDatZad"}, {15, "lblDatIzv"},
};

void Paint(QLabel* label, const QColor& background, const QColor& text) {
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, text);
    label->setPalette(palette);
    label->setContentsMargins(3, 0, 3, 0);
}

QLabel* CaptionCell(int caption, QWidget* parent) {
    auto* label = new QLabel(U(zn_text::kDetailCaptions[caption]), parent);
    Paint(label, QColor(0, 0, 128), Qt::white);
    return label;
}

QLabel* ValueCell(const char* name, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    Paint(label, Qt::white, Qt::blue);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setMinimumWidth(10);
    return label;
}

// Places a column's rows from the top at x: captions captionWidth wide, values in the valueWidth
// after them. A row with two values (a model and its number) keeps the model narrow; a row with a
// second caption (the recipient's bank, the kind of business) gives the short second value what
// seven digits need and the first value the rest.
void PlaceColumn(const DetailRow* rows, std::size_t count, int x, int captionWidth, int valueWidth, QWidget* parent) {
    constexpr int kTop = 6, kHeight = 18, kStep = 20, kGap = 2;
    const QFontMetrics metrics(parent->font());
    const int valueX = x + captionWidth + kGap;
    for (std::size_t i = 0; i < count; ++i) {
        const DetailRow& row = rows[i];
        const int y = kTop + static_cast<int>(i) * kStep;
        CaptionCell(row.caption, parent)->setGeometry(x, y, captionWidth, kHeight);
        QLabel* first = ValueCell(row.value, parent);
        if (row.second == nullptr) {
            first->setGeometry(valueX, y, valueWidth, kHeight);
            continue;
        }
        QLabel* second = ValueCell(row.second, parent);
        if (row.secondCaption < 0) {
            const int model = metrics.horizontalAdvance("000") + 6;
            first->setGeometry(valueX, y, model, kHeight);
            second->setGeometry(valueX + model + kGap, y, valueWidth - model - kGap, kHeight);
            continue;
        }
        QLabel* caption = CaptionCell(row.secondCaption, parent);
        const int captionSize = metrics.horizontalAdvance(caption->text()) + 10;
        // The priority is two characters; the bank's number seven digits.
        const bool firstShort = std::string_view(row.value) == "lblPrioritet";
        const int shortSize = metrics.horizontalAdvance(firstShort ? "000" : "0000000") + 8;
        const int firstSize = firstShort ? shortSize : valueWidth - captionSize - shortSize - 2 * kGap;
        const int secondSize = valueWidth - captionSize - firstSize - 2 * kGap;
        first->setGeometry(valueX, y, firstSize, kHeight);
        caption->setGeometry(valueX + firstSize + kGap, y, captionSize, kHeight);
        second->setGeometry(valueX + valueWidth - secondSize, y, secondSize, kHeight);
    }
}

}  // namespace

TfmNalDet::TfmNalDet(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      btnClose_(new QPushButton(U(zn_text::kClose), this)) {
    setObjectName("fmNalDet");
    setWindowTitle(U(zn_text::kDetailCaption));
    setFixedSize(537, 213);
    // Two columns of sixteen captions and values fit the form's size in a small font, as they were made
    // for.
    QFont small = font();
    small.setPointSizeF(7.5);
    setFont(small);
    btnClose_->setObjectName("btnClose");
    btnClose_->setDefault(true);

    // Fixed places in the fixed form, as it was drawn: the left column a little wider, for the
    // account and the bank's number side by side.
    const QFontMetrics metrics(font());
    auto widest = [&](const DetailRow* rows, std::size_t count) {
        int width = 0;
        for (std::size_t i = 0; i < count; ++i)
            width = std::max(width, metrics.horizontalAdvance(U(zn_text::kDetailCaptions[rows[i].caption])) + 8);
        return width;
    };
    constexpr int kMargin = 6, kMiddle = 312;
    const int left = widest(kLeft, std::size(kLeft));
    const int right = widest(kRight, std::size(kRight));
    PlaceColumn(kLeft, std::size(kLeft), kMargin, left, kMiddle - 4 - kMargin - left - 2, this);
    PlaceColumn(kRight, std::size(kRight), kMiddle, right, 537 - kMargin - kMiddle - right - 2, this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addStretch(1);
    layout->addLayout(buttons);
    connect(btnClose_, &QPushButton::clicked, this, &QDialog::reject);
    if (QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

QLabel* TfmNalDet::value(const char* name) const { return findChild<QLabel*>(name); }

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
        if (QLabel* label = value(name)) {
            label->setText(QString::fromStdString(*text));
            // Long names and purposes do not fit the form's width: the whole text is the hint.
            label->setToolTip(label->text());
        }
    }
}

}  // namespace pelorin::zn
