/*
 * Builds and runs the payment batch viewer: a top bar with the file's name and date, then either
 * one unit's panel (payer and orders groups above a grid of orders) or one tab page per unit, and
 * buttons for detail, print, PDF and close. Fill removes earlier pages, fills each unit through
 * FillUnit and appends its grid to GridList_, whose order matches the units of view_ and batch_;
 * copying, the detail action and the event filter find a grid's unit by that position. Column
 * widths are measured once per fill into a grid property and spread again by FitColumns on every
 * viewport resize. ShowZNFile loads and formats a file, reports failures, and shows the viewer
 * modally.
 */
#include "windows/zn_file_view.h"

#include <algorithm>
#include <exception>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPrinter>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include "windows/action_button.h"
#include "windows/batch_print.h"
#include "windows/order_detail_form.h"
#include "windows/view_widgets.h"
#include "zn/zn_texts.h"

namespace pelorin::zn {

namespace {

// UTF-8 for C strings, so the texts in zn_text keep their non-ASCII characters.
QString U(const char* text) { return QString::fromUtf8(text); }
QString U(const std::string& text) { return QString::fromStdString(text); }

// Column widths of the one unit's grid, and of the grids on the pages of several units: the start
// widths, which a column's header or values widen when they need more.
constexpr int kSingleWidths[kGridColumns] = {26, 190, 51, 93, 111, 101};
constexpr int kPageWidths[kGridColumns] = {25, 190, 52, 92, 108, 98};
// Default and minimum row height of every grid.
constexpr int kRowHeight = 21;
// The recipient's name: the column that takes the room the window gains, and gives up room (down to
// its start width, then eliding) when the window narrows.
constexpr int kNameColumn = 1;
// A cell's text lies this far in from the cell's edges.
constexpr int kCellPadding = 6;
// Grid property holding the natural widths FillUnit measures; FitColumns does nothing until it
// holds one entry per column.
const char* const kWidthsProperty = "pelorinNaturalWidths";

// A cell's value as the user reads it: without the blanks the fixed-width field pads it with.
QString CellText(const QModelIndex& index) { return index.data(Qt::DisplayRole).toString().trimmed(); }

// Every cell shows its value trimmed, cut with an ellipsis when the column is too narrow.
class CellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QString displayText(const QVariant& value, const QLocale& locale) const override {
        // The fixed-width fields pad their values with blanks; the grid shows them without.
        return QStyledItemDelegate::displayText(value, locale).trimmed();
    }
};

// sgNaloziDrawCell: the amount column fills its cell with the background and draws its amount and
// the currency with the right edge 6 pixels left of the cell's, centred in the row's height; other
// columns draw as the grid does.
class AmountCellDelegate final : public CellDelegate {
public:
    using CellDelegate::CellDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        // The style still draws background, selection and focus from this option, but no text;
        // amount and currency are drawn by hand below.
        cell.text.clear();
        const QWidget* widget = cell.widget;
        // A view item option may come without a widget; the application style then draws it.
        QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &cell, painter, widget);
        painter->save();
        const bool selected = option.state & QStyle::State_Selected;
        // The pen follows the selection so the amount stays readable on the highlight.
        painter->setPen(option.palette.color(selected ? QPalette::HighlightedText : QPalette::Text));
        painter->setFont(cell.font);
        // E.g. in a cell 111 px wide the text is right-aligned within the first 105 px.
        painter->drawText(option.rect.adjusted(0, 0, -kCellPadding, 0), Qt::AlignRight | Qt::AlignVCenter,
                          CellText(index) + ' ' + U(zn_text::kCurrency));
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
            // Every other section draws as a plain header does.
            QHeaderView::paintSection(painter, rect, logicalIndex);
            return;
        }
        QStyleOptionHeader section;
        initStyleOption(&section);
        // Fills the option from the header and then from this section, so it carries the section's
        // text, state and position.
        initStyleOptionForIndex(&section, logicalIndex);
        section.rect = rect;
        const QString text = section.text;
        painter->save();
        // CE_HeaderSection draws only the section's background and frame; the caption is drawn by
        // hand next.
        style()->drawControl(QStyle::CE_HeaderSection, &section, painter, this);
        painter->setFont(font());
        painter->setPen(section.palette.color(QPalette::ButtonText));
        painter->drawText(rect.adjusted(0, 0, -6, 0), Qt::AlignRight | Qt::AlignTop, text);
        painter->restore();
    }
};

// A sunken static text on the window's colour in the values' colour. An elided one shows what does
// not fit with an ellipsis; the others always show their whole value.
QLabel* StaticText(const char* name, QWidget* parent, bool elided, const char* accessibleName) {
    // The elided kind is used for values that may be long (account, name, address, file name).
    QLabel* label = elided ? new ElidedLabel(parent) : new QLabel(parent);
    label->setObjectName(name);
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    // The form's palette: the bar the file's name sits on has colours of its own.
    Paint(label, ValueColours(parent->window()->palette()));
    // Selectable so the user can copy a value with the mouse.
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAccessibleName(U(accessibleName));
    // Elided values stretch across their row; the others keep their preferred width.
    label->setSizePolicy(elided ? QSizePolicy::Expanding : QSizePolicy::Preferred, QSizePolicy::Fixed);
    return label;
}

QLabel* Caption(const char* text, QWidget* parent, QLabel* buddy = nullptr) {
    auto* label = new QLabel(U(text), parent);
    // A buddy lets the caption's mnemonic move focus to its value.
    if (buddy != nullptr) label->setBuddy(buddy);
    return label;
}

QString Trimmed(const char* text) { return U(text).trimmed(); }

// The top part of a unit's panel: the payer's group, which takes the room the window gains, and the
// orders' group, as wide as its values need.
UnitControls UnitGroups(QWidget* panel, QHBoxLayout* row) {
    UnitControls controls;
    auto* payer = new QGroupBox(U(zn_text::kPayerGroup), panel);
    payer->setObjectName("gbNalogodavatelj");
    payer->setAccessibleName(Trimmed(zn_text::kPayerGroup));
    controls.stAcount = StaticText("stAcount", payer, true, zn_text::kAccountLabel);
    controls.stName = StaticText("stName", payer, true, zn_text::kNameLabel);
    controls.stAddress = StaticText("stAddress", payer, true, zn_text::kAddressName);
    // StaticText set the full caption as the accessible name; here it becomes the trimmed caption
    // less its last character.
    controls.stAcount->setAccessibleName(Trimmed(zn_text::kAccountLabel).chopped(1));
    controls.stName->setAccessibleName(U(zn_text::kPayerGroupName));
    auto* payerGrid = new QGridLayout(payer);
    payerGrid->setContentsMargins(8, 2, 8, 4);
    payerGrid->setVerticalSpacing(1);
    payerGrid->addWidget(Caption(zn_text::kAccountLabel, payer, controls.stAcount), 0, 0);
    payerGrid->addWidget(controls.stAcount, 0, 1);
    payerGrid->addWidget(Caption(zn_text::kNameLabel, payer, controls.stName), 1, 0);
    payerGrid->addWidget(controls.stName, 1, 1);
    // The address has no caption of its own: it sits under the name in the value column.
    payerGrid->addWidget(controls.stAddress, 2, 1);
    // Only the value column stretches, so captions keep their width.
    payerGrid->setColumnStretch(1, 1);

    auto* orders = new QGroupBox(U(zn_text::kOrdersGroup), panel);
    orders->setObjectName("gbNalozi");
    orders->setAccessibleName(Trimmed(zn_text::kOrdersGroup));
    controls.stDatVal = StaticText("stDatVal", orders, false, zn_text::kValueDateLabel);
    controls.stCntNal = StaticText("stCntNal", orders, false, zn_text::kCountLabel);
    controls.stTotalAmount = StaticText("stTotalAmount", orders, false, zn_text::kTotalLabel);
    for (QLabel* value : {controls.stDatVal, controls.stCntNal, controls.stTotalAmount}) {
        // Same trimming of the last character for the three order values.
        value->setAccessibleName(value->accessibleName().chopped(1));
        value->setMinimumWidth(95);
    }
    // The total lines up at the right, next to the currency label in column 2.
    controls.stTotalAmount->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    controls.stCurrency = new QLabel(U(zn_text::kCurrency), orders);
    controls.stCurrency->setObjectName("stCurrency");
    auto* ordersGrid = new QGridLayout(orders);
    ordersGrid->setContentsMargins(8, 2, 8, 4);
    ordersGrid->setVerticalSpacing(1);
    ordersGrid->addWidget(Caption(zn_text::kValueDateLabel, orders, controls.stDatVal), 0, 0);
    ordersGrid->addWidget(controls.stDatVal, 0, 1);
    ordersGrid->addWidget(Caption(zn_text::kCountLabel, orders, controls.stCntNal), 1, 0);
    ordersGrid->addWidget(controls.stCntNal, 1, 1);
    ordersGrid->addWidget(Caption(zn_text::kTotalLabel, orders, controls.stTotalAmount), 2, 0);
    ordersGrid->addWidget(controls.stTotalAmount, 2, 1);
    ordersGrid->addWidget(controls.stCurrency, 2, 2);

    // Stretch 1 against 0: the payer group takes any extra width, the orders group keeps its own.
    row->addWidget(payer, 1);
    row->addSpacing(13);
    row->addWidget(orders, 0);
    return controls;
}

// A unit's panel: the groups on top, the grid below taking the rest.
void UnitPanel(QWidget* parent, UnitControls& controls, QTableWidget* grid) {
    auto* top = new QWidget(parent);
    top->setObjectName("pnlTop");
    auto* row = new QHBoxLayout(top);
    row->setContentsMargins(0, 0, 0, 4);
    controls = UnitGroups(top, row);
    // A fixed-height top lets the grid take all the height the panel gains.
    top->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(parent);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(0);
    layout->addWidget(top);
    layout->addWidget(grid, 1);
}

// The widths a grid's columns need: the start width, or more where the header or a value is wider.
std::vector<int> NaturalWidths(const QTableWidget* grid, const int (&start)[kGridColumns]) {
    std::vector<int> widths(kGridColumns);
    const QFontMetrics cells(grid->font());
    const QFontMetrics header(grid->horizontalHeader()->font());
    for (int column = 0; column < static_cast<int>(kGridColumns); ++column) {
        int width = start[column];
        if (const QTableWidgetItem* item = grid->horizontalHeaderItem(column))
            width = std::max(width, header.horizontalAdvance(item->text()) + 3 * kCellPadding);
        for (int row = 0; row < grid->rowCount(); ++row) {
            QString text = CellText(grid->model()->index(row, column));
            // The amount is measured with the currency, as AmountCellDelegate draws it.
            if (column == static_cast<int>(kAmountColumn)) text += ' ' + U(zn_text::kCurrency);
            width = std::max(width, cells.horizontalAdvance(text) + 3 * kCellPadding);
        }
        widths[static_cast<std::size_t>(column)] = width;
    }
    return widths;
}

// Spreads the viewport's width over the columns: each its natural width, the name column taking what
// is left over, or giving up what is missing down to its start width.
void FitColumns(QTableWidget* grid) {
    const QVariantList natural = grid->property(kWidthsProperty).toList();
    // A grid not yet filled has no widths stored and keeps its start widths.
    if (natural.size() != static_cast<int>(kGridColumns)) return;
    int sum = 0;
    for (const QVariant& width : natural) sum += width.toInt();
    // Negative when the columns are wider than the viewport.
    const int spare = grid->viewport()->width() - sum;
    const int startName = grid->property("pelorinStartName").toInt();
    for (int column = 0; column < static_cast<int>(kGridColumns); ++column) {
        int width = natural[column].toInt();
        // With natural widths summing to 600 and the name at 190 (its start): viewport 700 gives
        // spare 100 and a name of 290; viewport 550 gives spare -50, but the name stays at 190 and
        // the grid scrolls; a name measured at 250 with spare -40 shrinks to 210 and elides.
        if (column == kNameColumn) width = std::max(std::min(width, startName), width + spare);
        grid->setColumnWidth(column, width);
    }
}

}  // namespace

DisplayFormat DisplayFormatOf(const QLocale& locale) {
    DisplayFormat format;
    format.groupSeparator = locale.groupSeparator().toStdString();
    format.decimalSeparator = locale.decimalPoint().toStdString();
    // The locale's date separator: the first character of its short date format that is no letter
    // and no blank ("d.M.yy" gives ".", "M/d/yy" gives "/").
    const QString pattern = locale.dateFormat(QLocale::ShortFormat);
    // Used when the pattern holds no character other than letters, blanks and quotes.
    format.dateSeparator = ".";
    for (QChar c : pattern) {
        // A quote opens literal text in a Qt date format, so it is no separator.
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
      actDetail_(new QAction(U(zn_text::kDetail), this)),
      actPrint_(new QAction(U(zn_text::kPrint), this)),
      actSavePdf_(new QAction(U(zn_text::kSavePdf), this)) {
    setObjectName("fmZNFileView");
    setWindowTitle(U(zn_text::kViewerCaption));
    // Start size; ShowZNFile resizes the viewer to StartSize once it is filled.
    resize(608, 400);
    setMinimumSize(600, 300);

    // The top bar: the captions' colours, the file's name and date.
    auto* topBar = new QWidget(this);
    topBar->setObjectName("pnlTopBar");
    topBar->setMinimumHeight(26);
    // The top bar takes the caption colours of the dialog's own palette; StaticText paints its
    // values from the window palette.
    Paint(topBar, CaptionColours(palette()));
    stFileName_ = StaticText("stFileName", topBar, true, zn_text::kFileName);
    stFileDate_ = StaticText("stFileDate", topBar, false, zn_text::kFileDateName);
    auto* fileLabel = Caption(zn_text::kFileLabel, topBar, stFileName_);
    auto* dateLabel = Caption(zn_text::kDateLabel, topBar, stFileDate_);
    stFileDate_->setMinimumWidth(90);
    auto* barLayout = new QHBoxLayout(topBar);
    barLayout->setContentsMargins(6, 3, 6, 3);
    barLayout->addWidget(fileLabel);
    barLayout->addWidget(stFileName_, 1);
    barLayout->addSpacing(12);
    barLayout->addWidget(dateLabel);
    barLayout->addWidget(stFileDate_);

    pnlSingle9_->setObjectName("pnlSingle9");
    // The single grid is made first because UnitPanel places it below the groups.
    sgNalozi_ = MakeGrid(pnlSingle9_, kSingleWidths);
    sgNalozi_->setObjectName("sgNalozi");
    UnitPanel(pnlSingle9_, single_, sgNalozi_);
    pcMulti9_->setObjectName("pcMulti9");
    pcMulti9_->setAccessibleName(U(zn_text::kPayerGroupName));
    pcMulti9_->setElideMode(Qt::ElideRight);
    pcMulti9_->setUsesScrollButtons(true);
    pcMulti9_->tabBar()->setAccessibleName(U(zn_text::kPayerGroupName));

    actDetail_->setObjectName("actDetail");
    actDetail_->setToolTip(U(zn_text::kDetailHint));
    actDetail_->setStatusTip(actDetail_->toolTip());
    btnDetail_ = cryptoki::ButtonFor(actDetail_, this);
    btnDetail_->setObjectName("btnDetail");
    // Only btnClose is the default, so Enter outside the grids closes the viewer instead of
    // pressing these buttons.
    btnDetail_->setAutoDefault(false);
    actPrint_->setObjectName("actPrint");
    actPrint_->setToolTip(U(zn_text::kPrintHint));
    actPrint_->setShortcut(QKeySequence::Print);
    actSavePdf_->setObjectName("actSavePdf");
    actSavePdf_->setToolTip(U(zn_text::kSavePdfHint));
    // Added to the dialog so the print shortcut works wherever the focus is.
    addAction(actPrint_);
    btnPrint_ = cryptoki::ButtonFor(actPrint_, this);
    btnPrint_->setObjectName("btnPrint");
    btnPrint_->setAutoDefault(false);
    btnSavePdf_ = cryptoki::ButtonFor(actSavePdf_, this);
    btnSavePdf_->setObjectName("btnSavePdf");
    btnSavePdf_->setAutoDefault(false);
    btnClose_ = new QPushButton(U(zn_text::kClose), this);
    btnClose_->setObjectName("btnClose");
    btnClose_->setDefault(true);

    auto* bottomBar = new QWidget(this);
    bottomBar->setObjectName("pnlBottomBar");
    bottomBar->setMinimumHeight(41);
    auto* bottomLayout = new QHBoxLayout(bottomBar);
    bottomLayout->setContentsMargins(6, 6, 6, 6);
    bottomLayout->addWidget(btnDetail_);
    bottomLayout->addWidget(btnPrint_);
    bottomLayout->addWidget(btnSavePdf_);
    bottomLayout->addStretch();
    bottomLayout->addWidget(btnClose_);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topBar);
    layout->addWidget(pnlSingle9_, 1);
    // Both stay in the layout; Fill shows exactly one of them.
    layout->addWidget(pcMulti9_, 1);
    layout->addWidget(bottomBar);

    connect(btnClose_, &QPushButton::clicked, this, &QDialog::reject);
    connect(actDetail_, &QAction::triggered, this, &TfmZNFileView::actDetailExecute);
    connect(actPrint_, &QAction::triggered, this, &TfmZNFileView::actPrintExecute);
    connect(actSavePdf_, &QAction::triggered, this, &TfmZNFileView::actSavePdfExecute);
    // A new page has another grid, so the detail action's state is worked out again.
    connect(pcMulti9_, &QTabWidget::currentChanged, this, &TfmZNFileView::actDetailUpdate);
    // Before Fill the single grid has no rows, so the detail action starts disabled.
    actDetailUpdate();
}

TfmZNFileView::~TfmZNFileView() = default;

QTableWidget* TfmZNFileView::MakeGrid(QWidget* parent, const int (&widths)[kGridColumns]) {
    auto* grid = new QTableWidget(0, static_cast<int>(kGridColumns), parent);
    // The header is replaced so the amount section can be drawn like its cells.
    grid->setHorizontalHeader(new AmountHeader(grid));
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(kRowHeight);
    // A larger font than the rows were made for gets taller rows.
    grid->verticalHeader()->setMinimumSectionSize(kRowHeight);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Several rows may be selected, for copying them.
    grid->setSelectionMode(QAbstractItemView::ExtendedSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setWordWrap(false);
    grid->setTextElideMode(Qt::ElideRight);
    grid->setAccessibleName(U(zn_text::kGridName));
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    QStringList headers;
    for (const char* header : zn_text::kGridHeaders) headers << U(header);
    grid->setHorizontalHeaderLabels(headers);
    // The amount header item aligns right and top like AmountHeader draws it; the others keep the
    // default left alignment.
    grid->horizontalHeaderItem(static_cast<int>(kAmountColumn))->setTextAlignment(Qt::AlignRight | Qt::AlignTop);
    grid->horizontalHeader()->setHighlightSections(false);
    grid->horizontalHeader()->setMinimumSectionSize(8);
    for (std::size_t column = 0; column < kGridColumns; ++column)
        grid->setColumnWidth(static_cast<int>(column), widths[column]);
    // FitColumns never narrows the name column below this width unless its measured width is
    // smaller.
    grid->setProperty("pelorinStartName", widths[kNameColumn]);
    grid->setItemDelegate(new CellDelegate(grid));
    // The amount column's own delegate replaces the common one only for that column.
    grid->setItemDelegateForColumn(static_cast<int>(kAmountColumn), new AmountCellDelegate(grid));
    grid->installEventFilter(this);
    // Key presses reach the filter through the grid, resizes through its viewport; eventFilter
    // tells them apart.
    grid->viewport()->installEventFilter(this);
    // Double-clicking opens the detail of the grid's current row.
    connect(grid, &QTableWidget::cellDoubleClicked, this, [this, grid] { sgNaloziDblClick(grid); });
    connect(grid, &QTableWidget::currentCellChanged, this, &TfmZNFileView::actDetailUpdate);
    return grid;
}

void TfmZNFileView::FillUnit(const UnitControls& controls, QTableWidget* grid, const UnitView& unit,
                             const int (&widths)[kGridColumns]) {
    controls.stAcount->setText(U(unit.account));
    controls.stName->setText(U(unit.name));
    controls.stAddress->setText(U(unit.address));
    controls.stDatVal->setText(U(unit.valueDate));
    controls.stCntNal->setText(U(unit.orderCount));
    controls.stTotalAmount->setText(U(unit.totalAmount));
    // Every cell gets a fresh item; the raw padded value stays the item's text and CellDelegate
    // trims it when shown.
    grid->setRowCount(static_cast<int>(unit.rows.size()));
    for (std::size_t row = 0; row < unit.rows.size(); ++row)
        for (std::size_t column = 0; column < kGridColumns; ++column) {
            auto* item = new QTableWidgetItem(U(unit.rows[row][column]));
            // The whole value, for a cut cell's tooltip and for a screen reader, without the blanks
            // of its field.
            QString whole = item->text().trimmed();
            if (column == kAmountColumn) {
                whole += ' ' + U(zn_text::kCurrency);
                // Alignment for the item; the amount delegate draws its own text right-aligned
                // anyway.
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            }
            item->setToolTip(whole);
            item->setData(Qt::AccessibleTextRole, whole);
            grid->setItem(static_cast<int>(row), static_cast<int>(column), item);
        }
    QVariantList natural;
    for (int width : NaturalWidths(grid, widths)) natural << width;
    // Widths are measured once here, after all items are in, and FitColumns spreads them at every
    // resize.
    grid->setProperty(kWidthsProperty, natural);
    FitColumns(grid);
    // The first row becomes current so Enter and the detail action have an order to open.
    if (grid->rowCount() > 0) grid->setCurrentCell(0, 0);
    // Appended in unit order: a grid's position here is its unit's index in view_ and batch_.
    GridList_.push_back(grid);
}

void TfmZNFileView::Fill(const ZNBatch& batch, const BatchView& view) {
    // Only a pointer is kept: the batch must stay alive while the viewer can open order details.
    batch_ = &batch;
    view_ = view;
    // The list is cleared before the old pages, and their grids, are deleted, so it never holds a
    // deleted grid.
    GridList_.clear();
    while (pcMulti9_->count() > 0) {
        QWidget* page = pcMulti9_->widget(0);
        pcMulti9_->removeTab(0);
        delete page;
    }
    stFileName_->setText(U(view.fileName));
    // Exactly one unit gets the single panel; any other count, zero included, gets the tabs, which
    // for zero units are empty and leave the detail action disabled.
    const bool single = view.units.size() == 1;
    pnlSingle9_->setVisible(single);
    pcMulti9_->setVisible(!single);
    if (single) {
        FillUnit(single_, sgNalozi_, view.units.front(), kSingleWidths);
        sgNalozi_->setAccessibleName(U(zn_text::kGridName) + ": " + U(view.units.front().name).trimmed());
    } else {
        // The detail action looks the grid up on the active page from now on.
        sgNalozi_ = nullptr;
        for (const UnitView& unit : view.units) {
            auto* page = new QWidget;
            // Pages are named tsUnit0, tsUnit1 and so on, by their tab index.
            page->setObjectName("tsUnit" + QString::number(pcMulti9_->count()));
            UnitControls controls;
            QTableWidget* grid = MakeGrid(page, kPageWidths);
            // UnitPanel fills controls, so it must run before FillUnit writes to them.
            UnitPanel(page, controls, grid);
            const int tab = pcMulti9_->addTab(page, U(unit.tabCaption));
            // The tooltip gives the payer's name and account, one per line.
            pcMulti9_->setTabToolTip(tab, U(unit.name).trimmed() + '\n' + U(unit.account).trimmed());
            FillUnit(controls, grid, unit, kPageWidths);
            grid->setAccessibleName(U(zn_text::kGridName) + ": " + U(unit.tabCaption));
        }
    }
    stFileDate_->setText(U(view.fileDate));
    actDetailUpdate();
}

QSize TfmZNFileView::StartSize() const {
    // The start size, wider where the grids' columns or the groups need it, as far as the screen goes.
    int width = 608;
    // E.g. columns summing to 700 with a 1 px frame and a 16 px scroll bar need 700 + 2 + 4 + 8 +
    // 16 = 730.
    for (const QTableWidget* grid : GridList_) {
        int columns = 0;
        for (const QVariant& column : grid->property(kWidthsProperty).toList()) columns += column.toInt();
        // The grid's frame, the panel's margins and a vertical scroll bar.
        width = std::max(width, columns + 2 * grid->frameWidth() + 4 + 2 * 4 +
                                    grid->style()->pixelMetric(QStyle::PM_ScrollBarExtent));
    }
    QSize size = QSize(width, 400).expandedTo(minimumSizeHint());
    // At most 95% of the screen's available area, but never below the dialog's minimum size.
    if (const QScreen* screen = this->screen()) size = size.boundedTo(screen->availableGeometry().size() * 0.95);
    return size.expandedTo(minimumSize());
}

bool TfmZNFileView::eventFilter(QObject* watched, QEvent* event) {
    for (QTableWidget* grid : GridList_) {
        if (watched == grid->viewport() && event->type() == QEvent::Resize) {
            // Each resize of a grid's viewport spreads its columns again.
            FitColumns(grid);
        } else if (watched == grid && event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                // Enter on an order opens it, as a double-click does; the viewer stays.
                sgNaloziDblClick(grid);
                // Consumed so Enter neither reaches the grid nor presses the default Close button.
                return true;
            }
            if (key->matches(QKeySequence::Copy)) {
                CopyRows(grid);
                // Consumed so the grid's own copy does not run after ours.
                return true;
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

std::string TfmZNFileView::SelectedRowsText(const QTableWidget* grid) const {
    std::size_t position = 0;
    while (position < GridList_.size() && GridList_[position] != grid) ++position;
    // A grid not in the list, or without a unit, copies nothing.
    if (position >= GridList_.size() || position >= view_.units.size()) return {};
    std::vector<std::size_t> rows;
    for (const QModelIndex& index : grid->selectionModel()->selectedRows())
        rows.push_back(static_cast<std::size_t>(index.row()));
    // With no row selected, the current row is copied alone.
    if (rows.empty() && grid->currentRow() >= 0) rows.push_back(static_cast<std::size_t>(grid->currentRow()));
    // Sorted so the rows come out in grid order, however they were selected.
    std::sort(rows.begin(), rows.end());
    return RowsAsText(view_.units[position], rows);
}

void TfmZNFileView::CopyRows(const QTableWidget* grid) {
    const std::string text = SelectedRowsText(grid);
    // An empty text leaves the clipboard as it was.
    if (!text.empty()) QGuiApplication::clipboard()->setText(U(text));
}

void TfmZNFileView::actPrintExecute() {
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(U(view_.fileName).trimmed());
    // Landscape at high resolution; the page is painted by PaintBatch only when the print dialog
    // is accepted.
    printer.setPageOrientation(QPageLayout::Landscape);
    QPrintDialog dialog(&printer, this);
    dialog.setObjectName("dlgPrint");
    if (dialog.exec() != QDialog::Accepted) return;
    PaintBatch(printer, view_);
}

void TfmZNFileView::actSavePdfExecute() {
    // The suggested file is the batch's name with ".pdf" in place of its last extension, e.g.
    // "batch.dat" gives "batch.pdf", in the last folder used.
    const QString start = QDir(LastFolder()).filePath(QFileInfo(U(view_.fileName).trimmed()).completeBaseName() + ".pdf");
    // The action's text without its mnemonic marks and trailing dots serves as the dialog's title.
    const QString path = QFileDialog::getSaveFileName(this, U(zn_text::kSavePdf).remove('&').remove("..."), start,
                                                      U(zn_text::kPdfFilter));
    if (path.isEmpty()) return;
    // The folder is remembered even when writing the PDF then fails.
    RememberFolder(QFileInfo(path).absolutePath());
    if (!WriteBatchPdf(view_, path))
        QMessageBox::critical(this, windowTitle(), U(zn_text::CannotWritePdf(path.toStdString())));
}

// Static: the last PDF folder is shared by every viewer for as long as the program runs.
QString TfmZNFileView::lastFolder_;

QString TfmZNFileView::LastFolder() {
    // An unset or since removed folder falls back to the user's home.
    return !lastFolder_.isEmpty() && QDir(lastFolder_).exists() ? lastFolder_ : QDir::homePath();
}

void TfmZNFileView::RememberFolder(const QString& folder) { lastFolder_ = folder; }

QTableWidget* TfmZNFileView::DetailGrid() const {
    // A single unit's grid is kept in sgNalozi_; with tabs it is null and the grid is the one on
    // the current page.
    if (sgNalozi_ != nullptr) return sgNalozi_;
    QWidget* page = pcMulti9_->currentWidget();
    for (QTableWidget* grid : GridList_)
        if (page != nullptr && grid->parentWidget() == page) return grid;
    return nullptr;
}

void TfmZNFileView::actDetailUpdate() {
    const QTableWidget* grid = DetailGrid();
    // The action needs a grid with at least one order.
    actDetail_->setEnabled(grid != nullptr && grid->rowCount() > 0);
}

void TfmZNFileView::actDetailExecute() {
    if (QTableWidget* grid = DetailGrid()) sgNaloziDblClick(grid);
}

void TfmZNFileView::sgNaloziDblClick(QTableWidget* grid) {
    // Nothing is opened before Fill has set a batch.
    if (batch_ == nullptr) return;
    std::size_t position = 0;
    while (position < GridList_.size() && GridList_[position] != grid) ++position;
    // The grid's position must be a unit of the batch as well as of GridList_.
    if (position == GridList_.size() || position >= batch_->units.size()) return;
    const int row = grid->currentRow();
    if (grid->rowCount() == 0 || row < 0) return;
    // The file's date is passed on as the label shows it.
    ShowOrderDetail(*batch_->units[position], row, stFileDate_->text().toStdString(), this);
}

void ShowOrderDetail(const TLogickaCjelina& unit, int index, const std::string& fileDateText, QWidget* parent) {
    if (index < 0) return;
    const std::optional<OrderDetailView> detail =
        BuildOrderDetail(unit, static_cast<std::size_t>(index), fileDateText, DisplayFormatOf(QLocale()));
    // An index the unit has no order for yields no detail, and nothing opens.
    if (!detail) return;
    TfmNalDet form(parent);
    form.Fill(*detail);
    // Modal: the detail form is destroyed when this returns.
    form.exec();
}

bool ShowZNFile(AppContext& context, const std::string& path, QWidget* parent) {
    // A batch too large for memory, or any other failure underway, is reported and the program goes on.
    try {
        ZNBatch batch;
        ZNReadError error;
        if (!LoadZNFile(context.messages(), path, batch, &error)) {
            // False tells the caller the file was not shown as a batch; a number that could not be
            // converted is reported here and counts as handled.
            if (!error.conversionError) return false;
            context.showMessage(zn_text::BadNumber(path, error.field), platform::MessageIcon::Error);
            return true;
        }
        BatchView view;
        std::string badField;
        // The batch read, but a field would not format; its name is reported.
        if (!BuildBatchView(batch, path, DisplayFormatOf(QLocale()), view, badField)) {
            context.showMessage(zn_text::BadNumber(path, badField), platform::MessageIcon::Error);
            return true;
        }
        TfmZNFileView form(parent);
        form.Fill(batch, view);
        // Sized to its content first, then centred on the primary screen.
        form.resize(form.StartSize());
        if (QScreen* screen = QApplication::primaryScreen())
            form.move(screen->availableGeometry().center() - form.rect().center());
        form.exec();
        return true;
    } catch (const std::exception&) {
        // Any exception while loading, formatting or showing is reported as the file not being
        // shown.
        context.showMessage(zn_text::CannotShow(path), platform::MessageIcon::Error);
        return true;
    }
}

}  // namespace pelorin::zn
