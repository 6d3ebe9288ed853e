// Small pieces the batch viewer and the order detail form share: a static text that shows what does
// not fit with an ellipsis, and the colours of the forms taken from the palette.
#pragma once

#include <QColor>
#include <QLabel>
#include <QPalette>

namespace pelorin::zn {

// A static text that keeps its whole text (text() is what was set) but, when the text is wider than
// the label, shows it cut with an ellipsis and offers the whole text as its tooltip. Its size hint
// is the whole text, so that a layout gives the text room when the screen has it.
class ElidedLabel : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;
    // Whether the text is shown cut, at the label's present width.
    bool isElided() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QString shownText() const;
};

// A palette whose window is darker than its text: a dark desktop.
bool IsDarkPalette(const QPalette& palette);

// The forms' two colour pairs. Under a light palette they are the forms' own colours (white on navy
// for captions and bars, blue on white for values); under a dark one they come from the palette's
// roles (the highlight for captions, links on the base colour for values), which a dark theme keeps
// readable.
struct ColourPair {
    QColor background;
    QColor text;
};
ColourPair CaptionColours(const QPalette& palette);
ColourPair ValueColours(const QPalette& palette);

// Sets the label's window and text colours and fills its background.
void Paint(QWidget* widget, const ColourPair& colours);

}  // namespace pelorin::zn
