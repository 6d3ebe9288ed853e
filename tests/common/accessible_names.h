// What a screen reader hears of a window: every control a user can reach (by the keyboard or a
// click) and every group box must have a name, without blanks around it, and the cells of item views
// are named without the blanks of fixed-width fields.
#pragma once

#include <QAbstractItemView>
#include <QAccessible>
#include <QGroupBox>
#include <QStringList>
#include <QTabBar>
#include <QWidget>

namespace testsupport {

// The object names (or class names) of root's controls that a screen reader cannot name, each with
// what is wrong.
inline QStringList UnnamedControls(QWidget* root) {
    QStringList faults;
    QList<QWidget*> widgets = root->findChildren<QWidget*>();
    widgets.prepend(root);
    for (QWidget* widget : widgets) {
        // A group box with a title is read by it; one without is a frame.
        const auto* group = qobject_cast<QGroupBox*>(widget);
        const bool interactive = widget->focusPolicy() != Qt::NoFocus || (group != nullptr && !group->title().isEmpty());
        if (!interactive || widget == root) continue;
        const QString who = (widget->objectName().isEmpty() ? QString(widget->metaObject()->className())
                                                            : widget->objectName());
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        QString name = face != nullptr ? face->text(QAccessible::Name) : QString();
        // A tab bar is read tab by tab, each by its caption.
        if (auto* tabs = qobject_cast<QTabBar*>(widget); tabs != nullptr && name.isEmpty()) {
            name = tabs->accessibleName();
            for (int tab = 0; tab < tabs->count(); ++tab)
                if (tabs->tabText(tab).trimmed().isEmpty()) faults << who + QString(": tab %1 has no caption").arg(tab);
        }
        if (name.isEmpty())
            faults << who + ": no name";
        else if (name != name.trimmed())
            faults << who + ": blanks around \"" + name + "\"";
        if (auto* view = qobject_cast<QAbstractItemView*>(widget); view != nullptr && view->model() != nullptr) {
            const QAbstractItemModel* model = view->model();
            for (int row = 0; row < model->rowCount(); ++row)
                for (int column = 0; column < model->columnCount(); ++column) {
                    const QModelIndex index = model->index(row, column);
                    QString cell = index.data(Qt::AccessibleTextRole).toString();
                    if (cell.isEmpty()) cell = index.data(Qt::DisplayRole).toString();
                    if (cell != cell.trimmed())
                        faults << who + QString(": cell %1,%2 \"%3\"").arg(row).arg(column).arg(cell);
                }
        }
    }
    return faults;
}

}  // namespace testsupport
