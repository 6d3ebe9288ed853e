// Starts as far as a first window on screen, says so on standard output, and ends: "pelorin" runs the
// program's own interactive start (module bound, readers listed, main window shown), "bare" a Qt Widgets
// program that shows an empty window. compare_startup.sh times both from the outside.
#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <cstring>

#include "cryptoki/app_context.h"
#include "platform/program_folder.h"
#include "program/program.h"
#include "windows/pelorin_form.h"

namespace {

// Reports the first visible window of the given kind once the event loop has shown it, then closes it.
template <typename Window>
void ReportWhenShown() {
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, [poll] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (!qobject_cast<Window*>(widget) || !widget->isVisible()) continue;
            poll->stop();
            std::printf("shown\n");
            std::fflush(stdout);
            widget->close();
            return;
        }
    });
    poll->start(1);
}

}  // namespace

int main(int argc, char** argv) {
    const bool bare = argc > 1 && std::strcmp(argv[1], "bare") == 0;
    QApplication application(argc, argv);
    if (bare) {
        QWidget window;
        window.show();
        ReportWhenShown<QWidget>();
        return QApplication::exec();
    }
    pelorin::AppContext context;
    context.card.setProgramDir(pelorin::platform::programFolder());
    ReportWhenShown<pelorin::shell::TPelorinForm>();
    return pelorin::program::RunWithWindows(context, {});
}
