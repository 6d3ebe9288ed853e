#include "windows/order_detail_form.h"

#include <algorithm>
#include <string_view>

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "windows/view_widgets.h"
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

QLabel* CaptionCell(int caption, QWidget* parent) {
    auto* label = new QLabel(U(zn_text::kDetailCaptions[caption]), parent);
    Paint(label, CaptionColours(parent->palette()));
    label->setContentsMargins(3, 0, 3, 0);
    label->setMinimumHeight(18);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    return label;
}

// The values that are a few characters long (a model, a bank's number, a priority) keep room for
// them; the others take what the form has and show the rest with an ellipsis when it is too narrow.
QLabel* ValueCell(const char* name, const QString& accessibleName, QWidget* parent, const char* shortSample = nullptr) {
    auto* label = new ElidedLabel(parent);
    label->setObjectName(name);
    Paint(label, ValueColours(parent->palette()));
    label->setContentsMargins(3, 0, 3, 0);
    label->setMinimumHeight(18);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAccessibleName(accessibleName);
    if (shortSample != nullptr) {
        label->setMinimumWidth(label->fontMetrics().horizontalAdvance(U(shortSample)) + 8);
        label->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    } else {
        label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    return label;
}

QString CaptionName(int caption) { return U(zn_text::kDetailCaptions[caption]).chopped(1); }

// Lays a column's rows out from the top: the captions in the first column of grid, the values (and
// a second caption on the same row) in the second.
void PlaceColumn(const DetailRow* rows, std::size_t count, QGridLayout* grid, QWidget* parent) {
    grid->setHorizontalSpacing(2);
    grid->setVerticalSpacing(2);
    for (std::size_t i = 0; i < count; ++i) {
        const DetailRow& row = rows[i];
        const int line = static_cast<int>(i);
        QLabel* caption = CaptionCell(row.caption, parent);
        grid->addWidget(caption, line, 0);
        auto* values = new QHBoxLayout;
        values->setSpacing(2);
        grid->addLayout(values, line, 1);
        const std::string_view name(row.value);
        if (row.second == nullptr) {
            QLabel* value = ValueCell(row.value, CaptionName(row.caption), parent);
            caption->setBuddy(value);
            values->addWidget(value, 1);
            if (name == "lblIznos") {
                value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
                QLabel* currency = ValueCell("lblValuta", U(zn_text::kCurrencyName), parent, zn_text::kCurrency);
                currency->setText(U(zn_text::kCurrency));
                values->addWidget(currency);
            }
            continue;
        }
        if (row.secondCaption < 0) {
            // A reference: its model, narrow, and its number.
            QLabel* model = ValueCell(row.value, CaptionName(row.caption) + U(zn_text::kModelSuffix), parent, "00");
            QLabel* number = ValueCell(row.second, CaptionName(row.caption) + U(zn_text::kNumberSuffix), parent);
            caption->setBuddy(model);
            values->addWidget(model);
            values->addWidget(number, 1);
            continue;
        }
        // The priority is two characters and the kind of business after it; the recipient's account
        // and the bank's seven digits after it.
        const bool firstShort = name == "lblPrioritet";
        QLabel* first = ValueCell(row.value, CaptionName(row.caption), parent, firstShort ? "00" : nullptr);
        QLabel* secondCaption = CaptionCell(row.secondCaption, parent);
        QLabel* second = ValueCell(row.second, CaptionName(row.secondCaption), parent, firstShort ? nullptr : "0000000");
        caption->setBuddy(first);
        secondCaption->setBuddy(second);
        values->addWidget(first, firstShort ? 0 : 1);
        values->addWidget(secondCaption);
        values->addWidget(second, firstShort ? 1 : 0);
    }
    // Rows keep their height; what is left goes below the last one.
    grid->setRowStretch(static_cast<int>(count), 1);
    grid->setColumnStretch(1, 1);
}

}  // namespace

TfmNalDet::TfmNalDet(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
      btnClose_(new QPushButton(U(zn_text::kClose), this)) {
    setObjectName("fmNalDet");
    setWindowTitle(U(zn_text::kDetailCaption));
    btnClose_->setObjectName("btnClose");
    btnClose_->setDefault(true);

    // Two columns of captions and values that grow with the form: the left one holds the payer and
    // the recipient, the right one the order.
    auto* left = new QGridLayout;
    auto* right = new QGridLayout;
    PlaceColumn(kLeft, std::size(kLeft), left, this);
    PlaceColumn(kRight, std::size(kRight), right, this);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(8);
    // The columns share the width as their values need it.
    columns->addLayout(left);
    columns->addLayout(right);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addLayout(columns, 1);
    layout->addLayout(buttons);
    connect(btnClose_, &QPushButton::clicked, this, &QDialog::reject);
    resize(537, 213);
}

QSize TfmNalDet::StartSize() const {
    // The form's own size, or larger where the values need it, within the screen.
    QSize size = QSize(537, 213).expandedTo(sizeHint());
    if (const QScreen* screen = this->screen()) size = size.boundedTo(screen->availableGeometry().size() * 0.95);
    return size.expandedTo(minimumSizeHint());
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
        }
    }
    // Numbers, accounts and dates are never cut: their labels keep room for the whole value. Names,
    // seats, the purpose and the references give way to an ellipsis when the form is narrow.
    for (const char* name : {"lblRacun", "lblBrojRacuna", "lblBrojBanke", "lblPNBZM", "lblPrioritet", "lblIznos",
                             "lblPNBOM", "lblDatZad", "lblDatIzv", "lblValuta"}) {
        if (QLabel* label = value(name)) {
            const QMargins margins = label->contentsMargins();
            label->setMinimumWidth(std::max(label->minimumWidth(), label->fontMetrics().horizontalAdvance(label->text()) +
                                                                       margins.left() + margins.right() + 2));
        }
    }
    resize(StartSize());
    if (QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

}  // namespace pelorin::zn
