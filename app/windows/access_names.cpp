/*
 * Derives screen-reader names from the captions already on screen. AccessibleCaption cleans one
 * caption, and NameForScreenReaders uses it on group box titles and on label buddies that have no
 * name yet, so any name set by hand is kept.
 */
#include "windows/access_names.h"

#include <QGroupBox>
#include <QLabel>
#include <QWidget>

namespace pelorin::windows {

QString AccessibleCaption(const QString& caption) {
    QString text;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // "&&" shows one "&"; a single "&" marks the mnemonic.
        if (caption[i] == '&' && i + 1 < caption.size()) ++i;
        text += caption[i];
    }
    text = text.trimmed();
    while (text.endsWith(':')) text = text.chopped(1).trimmed();
    return text;
}

void NameForScreenReaders(QWidget* root) {
    for (QGroupBox* group : root->findChildren<QGroupBox*>())
        if (group->accessibleName().isEmpty() && !group->title().trimmed().isEmpty())
            group->setAccessibleName(AccessibleCaption(group->title()));
    for (QLabel* label : root->findChildren<QLabel*>()) {
        QWidget* buddy = label->buddy();
        if (buddy != nullptr && buddy->accessibleName().isEmpty() && !label->text().trimmed().isEmpty())
            buddy->setAccessibleName(AccessibleCaption(label->text()));
    }
}

}  // namespace pelorin::windows
