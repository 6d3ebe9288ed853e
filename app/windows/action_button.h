// A push button that follows a QAction, as the forms' buttons carry their actions: text, hint, enabled
// state and visibility, and it runs the action when clicked.
#pragma once

#include <QAction>
#include <QPushButton>

namespace pelorin::cryptoki {

inline QPushButton* ButtonFor(QAction* action, QWidget* parent) {
    auto* button = new QPushButton(action->icon(), action->text(), parent);
    button->setToolTip(action->toolTip());
    button->setStatusTip(action->statusTip());
    button->setEnabled(action->isEnabled());
    QObject::connect(action, &QAction::changed, button, [button, action] {
        button->setEnabled(action->isEnabled());
        button->setVisible(action->isVisible());
    });
    QObject::connect(button, &QPushButton::clicked, action, &QAction::trigger);
    return button;
}

}  // namespace pelorin::cryptoki
