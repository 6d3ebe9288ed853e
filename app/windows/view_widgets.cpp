/*
 * Implements the elided static text and the palette colour helpers the viewer forms share.
 * ElidedLabel never changes its text(): paintEvent cuts only what it draws, and shownText and
 * isElided redo the same fit at the present width so that event offers the whole text as a tooltip
 * only when the painted text is cut. IsDarkPalette picks between the fixed light colours and the
 * palette roles in CaptionColours and ValueColours, and Paint applies a chosen pair to a widget.
 */
#include "windows/view_widgets.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

namespace pelorin::zn {

ElidedLabel::ElidedLabel(QWidget* parent) : QLabel(parent) {
    // Plain text keeps horizontalAdvance measuring exactly the characters drawn, with no markup.
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
}

QSize ElidedLabel::minimumSizeHint() const {
    // Room for an ellipsis and a few characters; the rest comes from the layout.
    const QSize whole = QLabel::minimumSizeHint();
    // With a text 300 px wide, the minimum becomes the advance of "MMM…" plus frame and margins,
    // so a layout may squeeze the label to a few characters and the ellipsis; a shorter text keeps
    // its own smaller hint.
    const int margins = contentsMargins().left() + contentsMargins().right() + 2 * frameWidth() + 2 * margin();
    return {std::min(whole.width(), fontMetrics().horizontalAdvance(QStringLiteral("MMM…")) + margins),
            whole.height()};
}

bool ElidedLabel::isElided() const { return shownText() != text().trimmed(); }

QString ElidedLabel::shownText() const {
    // The leading blank the viewer's static texts carry is kept: it is their inner margin.
    const QString whole = text();
    const int width = contentsRect().width() - 2 * margin() - indent();
    // A text that fits is returned trimmed, so isElided compares trimmed with trimmed and stays
    // false for it even though paintEvent draws the untrimmed text.
    if (fontMetrics().horizontalAdvance(whole) <= width) return whole.trimmed();
    // A label narrower than its margins gives a negative width, which is clamped to 0.
    return fontMetrics().elidedText(whole, Qt::ElideRight, std::max(width, 0));
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const QRect area = contentsRect().adjusted(margin(), margin(), -margin(), -margin());
    const QString whole = text();
    const QString shown =
        fontMetrics().horizontalAdvance(whole) <= area.width() ? whole : fontMetrics().elidedText(whole, Qt::ElideRight, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(QStyle::visualAlignment(layoutDirection(), alignment())),
                          palette(), isEnabled(), shown, foregroundRole());
}

bool ElidedLabel::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        // Only a cut text offers its whole self.
        setToolTip(isElided() ? text().trimmed() : QString());
    }
    // QLabel then shows the tooltip just set; an empty one shows nothing.
    return QLabel::event(event);
}

bool IsDarkPalette(const QPalette& palette) {
    // A window lighter than its text counts as light; e.g. window lightness 30 against text 220
    // counts as dark.
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness();
}

ColourPair CaptionColours(const QPalette& palette) {
    if (!IsDarkPalette(palette)) return {QColor(0, 0, 128), Qt::white};
    return {palette.color(QPalette::Highlight), palette.color(QPalette::HighlightedText)};
}

ColourPair ValueColours(const QPalette& palette) {
    if (!IsDarkPalette(palette)) return {Qt::white, Qt::blue};
    return {palette.color(QPalette::Base), palette.color(QPalette::Link)};
}

void Paint(QWidget* widget, const ColourPair& colours) {
    // Without autofill a label is transparent and the Window colour set below would not show.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colours.background);
    palette.setColor(QPalette::WindowText, colours.text);
    widget->setPalette(palette);
}

}  // namespace pelorin::zn
