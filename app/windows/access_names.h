// Names for screen readers that Qt does not derive by itself: a group box is called by its title
// without the blanks and the colon that frame it, and a control with a caption label (its buddy) by
// that caption.
#pragma once

#include <QString>

class QWidget;

namespace pelorin::windows {

// A caption as a name: without "&", surrounding blanks and a final colon.
QString AccessibleCaption(const QString& caption);

// Names every group box under root by its title and every control that has a caption label by the
// caption, where no name was given.
void NameForScreenReaders(QWidget* root);

}  // namespace pelorin::windows
