// Driving modal Qt dialogs from tests: act on the next modal widget once its event loop runs.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <functional>

namespace cardtest {

// Polls until a modal widget is up, then runs action on it (inside its modal loop).
inline void WhenModal(std::function<void(QWidget*)> action, int triesLeft = 200) {
    QTimer::singleShot(10, [action = std::move(action), triesLeft]() mutable {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            action(modal);
        } else if (triesLeft > 0) {
            WhenModal(std::move(action), triesLeft - 1);
        }
    });
}

// Shows the widget, lets it lay out and paint, saves what it shows to file (PNG) and hides it again;
// prints what it wrote, for the screenshot programs.
inline bool SaveShot(QWidget& widget, const QString& file) {
    widget.show();
    widget.raise();
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    const bool ok = widget.grab().save(file);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(file));
    widget.hide();
    return ok;
}

}  // namespace cardtest
