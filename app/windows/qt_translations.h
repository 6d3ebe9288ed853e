// Qt's own texts (the buttons of its message boxes, its file dialog, the context menus of its edit
// fields) in the program's language, Croatian, from the translations Qt installs (Debian's package
// qt6-translations-l10n).
#pragma once

#include <QString>

class QCoreApplication;

namespace pelorin::windows {

// Installs Qt's Croatian translation (qtbase_hr) from folder (Qt's translations folder when empty) on
// the application. False when it is not there: Qt's texts then stay English.
bool InstallQtTranslations(QCoreApplication& application, const QString& folder = QString());

}  // namespace pelorin::windows
