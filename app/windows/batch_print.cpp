#include "windows/batch_print.h"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include <QFile>
#include <QFontMetrics>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "zn/zn_texts.h"

namespace pelorin::zn {

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }
QString U(const std::string& text) { return QString::fromStdString(text); }

// Paints lines from the top of the page down, and starts a new page when the next one does not fit.
class PageWriter {
public:
    PageWriter(QPagedPaintDevice& device, QPainter& painter)
        : device_(device), painter_(painter),
          // The painter's origin is the printable area's corner; the device's size is that area's.
          area_(0, 0, device.width(), device.height()) {
        body_ = QFont(painter.font().family());
        body_.setPointSizeF(9);
        bold_ = body_;
        bold_.setBold(true);
        title_ = bold_;
        title_.setPointSizeF(13);
        painter_.setFont(body_);
        line_ = QFontMetrics(body_, &device_).height() * 5 / 4;
        bottom_ = area_.bottom() - 2 * line_;  // the page number's room
    }

    int width() const { return area_.width(); }
    QFontMetrics metrics(const QFont& font) const { return QFontMetrics(font, &device_); }
    int lineHeight() const { return line_; }
    const QFont& body() const { return body_; }
    const QFont& bold() const { return bold_; }
    const QFont& title() const { return title_; }

    // Room for height more below; else a new page (with repeat painted on it first).
    bool ensure(int height) {
        if (y_ + height <= bottom_) return true;
        if (!newPage()) return false;
        if (repeat_) repeat_();
        return true;
    }

    void text(const QFont& font, int x, int width, const QString& text, Qt::Alignment align = Qt::AlignLeft) {
        painter_.setFont(font);
        const QFontMetrics metrics(font, &device_);
        const QString shown = metrics.elidedText(text, Qt::ElideRight, width);
        painter_.drawText(QRect(x, y_, width, line_), static_cast<int>(align | Qt::AlignVCenter), shown);
    }
    void advance(int height) { y_ += height; }
    void rule() {
        painter_.drawLine(0, y_, area_.width(), y_);
        y_ += line_ / 4;
    }
    void footer() {
        painter_.setFont(body_);
        painter_.drawText(QRect(0, area_.bottom() - line_, area_.width(), line_), Qt::AlignRight | Qt::AlignVCenter,
                          U(zn_text::kPrintPage) + QString::number(page_));
    }
    void setRepeat(std::function<void()> repeat) { repeat_ = std::move(repeat); }

private:
    bool newPage() {
        footer();
        if (!device_.newPage()) return false;
        ++page_;
        y_ = 0;
        return true;
    }

    QPagedPaintDevice& device_;
    QPainter& painter_;
    QRect area_;
    QFont body_, bold_, title_;
    int line_ = 0;
    int bottom_ = 0;
    int y_ = 0;
    int page_ = 1;
    std::function<void()> repeat_;
};

// Caption and value pairs in the two groups of the viewer.
void UnitHead(PageWriter& out, const UnitView& unit) {
    const int line = out.lineHeight();
    const int half = out.width() / 2;
    const int captionWidth = half / 3;
    const std::array<std::pair<const char*, QString>, 3> payer = {{
        {zn_text::kAccountLabel, U(unit.account).trimmed()},
        {zn_text::kNameLabel, U(unit.name).trimmed()},
        {"", U(unit.address).trimmed()},
    }};
    const std::array<std::pair<const char*, QString>, 3> orders = {{
        {zn_text::kValueDateLabel, U(unit.valueDate).trimmed()},
        {zn_text::kCountLabel, U(unit.orderCount).trimmed()},
        {zn_text::kTotalLabel, U(unit.totalAmount).trimmed() + ' ' + U(zn_text::kCurrency)},
    }};
    out.ensure(4 * line);
    out.text(out.bold(), 0, half, U(zn_text::kPayerGroup).trimmed());
    out.text(out.bold(), half + line, half - line, U(zn_text::kOrdersGroup).trimmed());
    out.advance(line);
    for (std::size_t i = 0; i < payer.size(); ++i) {
        out.text(out.body(), 0, captionWidth, U(payer[i].first));
        out.text(out.body(), captionWidth, half - captionWidth, payer[i].second);
        out.text(out.body(), half + line, captionWidth, U(orders[i].first));
        out.text(out.body(), half + line + captionWidth, half - line - captionWidth, orders[i].second);
        out.advance(line);
    }
    out.advance(line / 2);
}

// The table of a unit's orders: columns as wide as their widest text, the recipient's name taking
// what is left of the page's width (cut with an ellipsis only when a page is too narrow for it).
void OrderTable(PageWriter& out, const UnitView& unit) {
    const QFontMetrics metrics = out.metrics(out.body());
    const QFontMetrics boldMetrics = out.metrics(out.bold());
    const int gap = metrics.horizontalAdvance(QStringLiteral("MM"));
    std::array<int, kGridColumns> widths{};
    auto cell = [&](const GridRow& row, std::size_t column) {
        QString text = U(row[column]).trimmed();
        if (column == kAmountColumn) text += ' ' + U(zn_text::kCurrency);
        return text;
    };
    // A blank's width more than the widest text: measured widths are rounded, and a text that needs
    // a fraction more than its column would be cut.
    const int slack = metrics.horizontalAdvance(QLatin1Char(' '));
    for (std::size_t column = 0; column < kGridColumns; ++column) {
        widths[column] = boldMetrics.horizontalAdvance(U(zn_text::kGridHeaders[column]));
        for (const GridRow& row : unit.rows) widths[column] = std::max(widths[column], metrics.horizontalAdvance(cell(row, column)));
        widths[column] += slack;
    }
    int others = 0;
    for (std::size_t column = 0; column < kGridColumns; ++column)
        if (column != 1) others += widths[column] + gap;
    widths[1] = std::max(out.width() - others, out.width() / 6);

    auto header = [&] {
        int x = 0;
        for (std::size_t column = 0; column < kGridColumns; ++column) {
            out.text(out.bold(), x, widths[column], U(zn_text::kGridHeaders[column]),
                     column == kAmountColumn ? Qt::AlignRight : Qt::AlignLeft);
            x += widths[column] + gap;
        }
        out.advance(out.lineHeight());
        out.rule();
    };
    out.ensure(3 * out.lineHeight());
    header();
    out.setRepeat(header);
    for (const GridRow& row : unit.rows) {
        out.ensure(out.lineHeight());
        int x = 0;
        for (std::size_t column = 0; column < kGridColumns; ++column) {
            out.text(out.body(), x, widths[column], cell(row, column),
                     column == kAmountColumn ? Qt::AlignRight : Qt::AlignLeft);
            x += widths[column] + gap;
        }
        out.advance(out.lineHeight());
    }
    out.setRepeat({});
    out.advance(out.lineHeight());
}

}  // namespace

bool PaintBatch(QPagedPaintDevice& device, const BatchView& view) {
    QPainter painter;
    if (!painter.begin(&device)) return false;
    PageWriter out(device, painter);
    out.text(out.title(), 0, out.width(), U(zn_text::kViewerCaption));
    out.advance(out.lineHeight() * 3 / 2);
    const int half = out.width() / 2;
    out.text(out.body(), 0, half, U(zn_text::kFileLabel) + U(view.fileName));
    out.text(out.body(), half, half, U(zn_text::kDateLabel) + U(view.fileDate), Qt::AlignRight);
    out.advance(out.lineHeight());
    out.rule();
    out.advance(out.lineHeight() / 2);
    for (const UnitView& unit : view.units) {
        UnitHead(out, unit);
        OrderTable(out, unit);
    }
    out.footer();
    return painter.end();
}

bool WriteBatchPdf(const BatchView& view, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    bool painted = false;
    {
        QPdfWriter writer(&file);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // Landscape: a row of the table (a name of 50 characters, two references, an account and an
        // amount) needs the width.
        writer.setPageOrientation(QPageLayout::Landscape);
        writer.setPageMargins(QMarginsF(15, 15, 15, 15), QPageLayout::Millimeter);
        writer.setResolution(300);
        writer.setTitle(U(zn_text::kViewerCaption) + ':' + U(view.fileName));
        writer.setCreator(QStringLiteral("Pelorin"));
        painted = PaintBatch(writer, view);
    }
    file.close();
    return painted && file.error() == QFileDevice::NoError;
}

}  // namespace pelorin::zn
