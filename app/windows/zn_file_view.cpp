#include "windows/zn_file_view.h"

#include <exception>

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "windows/action_button.h"
#include "windows/order_detail_form.h"
#include "zn/zn_texts.h"

namespace pelorin::zn {

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }
QString U(const std::string& text) { return QString::fromStdString(text); }

// Column widths of the one unit's grid, and of the grids on the pages of several units.
constexpr int kSingleWidths[kGridColumns] = {26, 190, 51, 93, 111, 101};
constexpr int kPageWidths[kGridColumns] = {25, 190, 52, 92, 108, 98};
constexpr int kRowHeight = 21;
constexpr int kTopPanelHeight = 80;

// sgNaloziDrawCell: the amount column fills its cell with the background and draws its text with the
// right edge 6 pixels left of the cell's, at the cell's top; other columns draw as the grid does.
class AmountCellDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        const QString text = cell.text;
        cell.text.clear();
        QApplication::style()->drawControl(QStyle::CE_ItemViewItem, &cell, painter, cell.widget);
        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->drawText(option.rect.adjusted(0, 0, -6, 0), Qt::AlignRight | Qt::AlignTop, text);
        painter->restore();
    }
};

// The amount column's header cell is drawn as its cells are (sgNaloziDrawCell covers the header row
// too): the section's own background, the caption's right edge 6 pixels left of the cell's, at the
// cell's top.
class AmountHeader final : public QHeaderView {
public:
    explicit AmountHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {}

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override {
        if (logicalIndex != static_cast<int>(kAmountColumn)) {
            QHeaderView::paintSection(painter, rect, logicalIndex);
            return;
        }
        QStyleOptionHeader section;
        initStyleOption(&section);
        initStyleOptionForIndex(&section, logicalIndex);
        section.rect = rect;
        const QString text = section.text;
        painter->save();
        style()->drawControl(QStyle::CE_HeaderSection, &section, painter, this);
        painter->setFont(font());
        painter->setPen(section.palette.color(QPalette::ButtonText));
        painter->drawText(rect.adjusted(0, 0, -6, 0), Qt::AlignRight | Qt::AlignTop, text);
        painter->restore();
    }
};

// A sunken static text on window colour in a blue font, as the viewer's values are.
QLabel* StaticText(const char* name, QWidget* parent, const QRect& geometry) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Base));
    palette.setColor(QPalette::WindowText, Qt::blue);
    label->setPalette(palette);
    label->setGeometry(geometry);
    return label;
}

QLabel* Caption(const char* text, QWidget* parent, int x, int y) {
    auto* label = new QLabel(U(text), parent);
    label->move(x, y);
    label->adjustSize();
    return label;
}

// The top part of a unit's panel: the payer's group and the orders' group, at the places the form
// gives them.
UnitControls UnitGroups(QWidget* panel) {
    UnitControls controls;
    auto* payer = new QGroupBox(U(zn_text::kPayerGroup), panel);
    payer->setObjectName("gbNalogodavatelj");
    payer->setGeometry(0, 0, 369, 76);
    Caption(zn_text::kAccountLabel, payer, 8, 18);
    controls.stAcount = StaticText("stAcount", payer, QRect(112, 16, 249, 18));
    Caption(zn_text::kNameLabel, payer, 8, 37);
    controls.stName = StaticText("stName", payer, QRect(112, 35, 249, 18));
    controls.stAddress = StaticText("stAddress", payer, QRect(112, 54, 249, 18));

    auto* orders = new QGroupBox(U(zn_text::kOrdersGroup), panel);
    orders->setObjectName("gbNalozi");
    orders->setGeometry(382, 0, 201, 76);
    Caption(zn_text::kValueDateLabel, orders, 8, 18);
    controls.stDatVal = StaticText("stDatVal", orders, QRect(98, 16, 95, 18));
    Caption(zn_text::kCountLabel, orders, 8, 37);
    controls.stCntNal = StaticText("stCntNal", orders, QRect(98, 35, 95, 18));
    Caption(zn_text::kTotalLabel, orders, 8, 56);
    controls.stTotalAmount = StaticText("stTotalAmount", orders, QRect(98, 54, 95, 18));
    return controls;
}

// A unit's panel: the groups on top (height 80), the grid below filling the rest.
QWidget* UnitPanel(QWidget* parent, UnitControls& controls, QTableWidget* grid) {
    auto* top = new QWidget(parent);
    top->setObjectName("pnlTop");
    top->setFixedHeight(kTopPanelHeight);
    controls = UnitGroups(top);
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    layout->addWidget(top);
    layout->addWidget(grid, 1);
    return top;
}

}  // namespace

DisplayFormat DisplayFormatOf(const QLocale& locale) {
    DisplayFormat format;
    format.groupSeparator = locale.groupSeparator().toStdString();
    format.decimalSeparator = locale.decimalPoint().toStdString();
    // The locale's date separator: the first character of its short date format that is no letter
    // and no blank ("d.M.yy" gives ".", "M/d/yy" gives "/").
    const QString pattern = locale.dateFormat(QLocale::ShortFormat);
    format.dateSeparator = ".";
    for (QChar c : pattern) {
        if (!c.isLetter() && !c.isSpace() && c != '\'') {
            format.dateSeparator = QString(c).toStdString();
            break;
        }
    }
    return format;
}

TfmZNFileView::TfmZNFileView(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint),
      pnlSingle9_(new QWidget(this)),
      pcMulti9_(new QTabWidget(this)),
      actDetail_(new QAction(U(zn_text::kDetail), this)) {
    setObjectName("fmZNFileView");
    setWindowTitle(U(zn_text::kViewerCaption));
    resize(608, 400);
    setMinimumSize(600, 300);

    // The top bar: blue, white captions, the file's name and date.
    auto* topBar = new QWidget(this);
    topBar->setObjectName("pnlTopBar");
    topBar->setFixedHeight(26);
    topBar->setAutoFillBackground(true);
    QPalette barPalette = topBar->palette();
    barPalette.setColor(QPalette::Window, QColor(0, 0, 128));
    barPalette.setColor(QPalette::WindowText, Qt::white);
    topBar->setPalette(barPalette);
    auto* fileLabel = new QLabel(U(zn_text::kFileLabel), topBar);
    stFileName_ = StaticText("stFileName", topBar, {});
    auto* dateLabel = new QLabel(U(zn_text::kDateLabel), topBar);
    stFileDate_ = StaticText("stFileDate", topBar, {});
    stFileDate_->setMinimumWidth(90);
    auto* barLayout = new QHBoxLayout(topBar);
    barLayout->setContentsMargins(6, 3, 6, 3);
    barLayout->addWidget(fileLabel);
    barLayout->addWidget(stFileName_, 1);
    barLayout->addSpacing(12);
    barLayout->addWidget(dateLabel);
    barLayout->addWidget(stFileDate_);

    pnlSingle9_->setObjectName("pnlSingle9");
    sgNalozi_ = MakeGrid(pnlSingle9_, kSingleWidths);
    sgNalozi_->setObjectName("sgNalozi");
    UnitPanel(pnlSingle9_, single_, sgNalozi_);
    pcMulti9_->setObjectName("pcMulti9");

    actDetail_->setObjectName("actDetail");
    actDetail_->setToolTip(U(zn_text::kDetailHint));
    actDetail_->setStatusTip(actDetail_->toolTip());
    btnDetail_ = cryptoki::ButtonFor(actDetail_, this);
    btnDetail_->setObjectName("btnDetail");
    btnDetail_->setAutoDefault(false);
    btnClose_ = new QPushButton(U(zn_text::kClose), this);
    btnClose_->setObjectName("btnClose");
    btnClose_->setDefault(true);

    auto* bottomBar = new QWidget(this);
    bottomBar->setObjectName("pnlBottomBar");
    bottomBar->setFixedHeight(41);
    auto* bottomLayout = new QHBoxLayout(bottomBar);
    bottomLayout->setContentsMargins(6, 6, 6, 6);
    bottomLayout->addWidget(btnDetail_);
    bottomLayout->addStretch();
    bottomLayout->addWidget(btnClose_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topBar);
    layout->addWidget(pnlSingle9_, 1);
    layout->addWidget(pcMulti9_, 1);
    layout->addWidget(bottomBar);

    connect(btnClose_, &QPushButton::clicked, this, &QDialog::reject);
    connect(actDetail_, &QAction::triggered, this, &TfmZNFileView::actDetailExecute);
    connect(pcMulti9_, &QTabWidget::currentChanged, this, &TfmZNFileView::actDetailUpdate);
    actDetailUpdate();
}

TfmZNFileView::~TfmZNFileView() = default;

QTableWidget* TfmZNFileView::MakeGrid(QWidget* parent, const int (&widths)[kGridColumns]) {
    auto* grid = new QTableWidget(0, static_cast<int>(kGridColumns), parent);
    grid->setHorizontalHeader(new AmountHeader(grid));
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(kRowHeight);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setWordWrap(false);
    // Texts are cut at the cell's edge, as the grid always showed them; a name keeps its trailing
    // blanks, which would otherwise always end in an ellipsis.
    grid->setTextElideMode(Qt::ElideNone);
    QFont small = grid->font();
    small.setPointSizeF(8);
    grid->setFont(small);
    grid->horizontalHeader()->setFont(small);
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QStringList headers;
    for (const char* header : zn_text::kGridHeaders) headers << U(header);
    grid->setHorizontalHeaderLabels(headers);
    grid->horizontalHeaderItem(static_cast<int>(kAmountColumn))->setTextAlignment(Qt::AlignRight | Qt::AlignTop);
    grid->horizontalHeader()->setHighlightSections(false);
    // The widths are the form's own, narrower ones included.
    grid->horizontalHeader()->setMinimumSectionSize(8);
    for (std::size_t column = 0; column < kGridColumns; ++column)
        grid->setColumnWidth(static_cast<int>(column), widths[column]);
    grid->setItemDelegateForColumn(static_cast<int>(kAmountColumn), new AmountCellDelegate(grid));
    connect(grid, &QTableWidget::cellDoubleClicked, this, [this, grid] { sgNaloziDblClick(grid); });
    connect(grid, &QTableWidget::currentCellChanged, this, &TfmZNFileView::actDetailUpdate);
    return grid;
}

void TfmZNFileView::FillUnit(const UnitControls& controls, QTableWidget* grid, const UnitView& unit) {
    controls.stAcount->setText(U(unit.account));
    controls.stName->setText(U(unit.name));
    controls.stAddress->setText(U(unit.address));
    controls.stDatVal->setText(U(unit.valueDate));
    controls.stCntNal->setText(U(unit.orderCount));
    controls.stTotalAmount->setText(U(unit.totalAmount));
    grid->setRowCount(static_cast<int>(unit.rows.size()));
    for (std::size_t row = 0; row < unit.rows.size(); ++row)
        for (std::size_t column = 0; column < kGridColumns; ++column)
            grid->setItem(static_cast<int>(row), static_cast<int>(column),
                          new QTableWidgetItem(U(unit.rows[row][column])));
    if (grid->rowCount() > 0) grid->setCurrentCell(0, 0);
    GridList_.push_back(grid);
}

void TfmZNFileView::Fill(const ZNBatch& batch, const BatchView& view) {
    batch_ = &batch;
    GridList_.clear();
    while (pcMulti9_->count() > 0) {
        QWidget* page = pcMulti9_->widget(0);
        pcMulti9_->removeTab(0);
        delete page;
    }
    stFileName_->setText(U(view.fileName));
    const bool single = view.units.size() == 1;
    pnlSingle9_->setVisible(single);
    pcMulti9_->setVisible(!single);
    if (single) {
        FillUnit(single_, sgNalozi_, view.units.front());
    } else {
        // The detail action looks the grid up on the active page from now on.
        sgNalozi_ = nullptr;
        for (const UnitView& unit : view.units) {
            auto* page = new QWidget;
            page->setObjectName("tsUnit" + QString::number(pcMulti9_->count()));
            UnitControls controls;
            QTableWidget* grid = MakeGrid(page, kPageWidths);
            UnitPanel(page, controls, grid);
            pcMulti9_->addTab(page, U(unit.pageCaption));
            FillUnit(controls, grid, unit);
        }
    }
    stFileDate_->setText(U(view.fileDate));
    actDetailUpdate();
}

QTableWidget* TfmZNFileView::DetailGrid() const {
    if (sgNalozi_ != nullptr) return sgNalozi_;
    QWidget* page = pcMulti9_->currentWidget();
    for (QTableWidget* grid : GridList_)
        if (page != nullptr && grid->parentWidget() == page) return grid;
    return nullptr;
}

void TfmZNFileView::actDetailUpdate() {
    const QTableWidget* grid = DetailGrid();
    actDetail_->setEnabled(grid != nullptr && grid->rowCount() > 0);
}

void TfmZNFileView::actDetailExecute() {
    if (QTableWidget* grid = DetailGrid()) sgNaloziDblClick(grid);
}

void TfmZNFileView::sgNaloziDblClick(QTableWidget* grid) {
    if (batch_ == nullptr) return;
    std::size_t position = 0;
    while (position < GridList_.size() && GridList_[position] != grid) ++position;
    if (position == GridList_.size() || position >= batch_->units.size()) return;
    const int row = grid->currentRow();
    if (grid->rowCount() == 0 || row < 0) return;
    ShowOrderDetail(*batch_->units[position], row, stFileDate_->text().toStdString(), this);
}

void ShowOrderDetail(const TLogickaCjelina& unit, int index, const std::string& fileDateText, QWidget* parent) {
    if (index < 0) return;
    const std::optional<OrderDetailView> detail =
        BuildOrderDetail(unit, static_cast<std::size_t>(index), fileDateText, DisplayFormatOf(QLocale()));
    if (!detail) return;
    TfmNalDet form(parent);
    form.Fill(*detail);
    form.exec();
}

bool ShowZNFile(AppContext& context, const std::string& path, QWidget* parent) {
    // A batch too large for memory, or any other failure underway, is reported and the program goes on.
    try {
        ZNBatch batch;
        ZNReadError error;
        if (!LoadZNFile(context.messages(), path, batch, &error)) {
            if (!error.conversionError) return false;
            context.showMessage(zn_text::BadNumber(path, error.field), platform::MessageIcon::Error);
            return true;
        }
        BatchView view;
        std::string badField;
        if (!BuildBatchView(batch, path, DisplayFormatOf(QLocale()), view, badField)) {
            context.showMessage(zn_text::BadNumber(path, badField), platform::MessageIcon::Error);
            return true;
        }
        TfmZNFileView form(parent);
        form.Fill(batch, view);
        if (QScreen* screen = QApplication::primaryScreen())
            form.move(screen->availableGeometry().center() - form.rect().center());
        form.exec();
        return true;
    } catch (const std::exception&) {
        context.showMessage(zn_text::CannotShow(path), platform::MessageIcon::Error);
        return true;
    }
}

}  // namespace pelorin::zn
