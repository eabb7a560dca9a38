// Qt's own texts (the file dialogs, their buttons, the standard buttons, the context menus of
// text boxes) in Traditional Chinese, from the translations Debian installs with
// qt6-translations-l10n.
#pragma once

class QCoreApplication;
class QTranslator;

namespace kest {

// Loads Qt's zh_TW translations from Qt's translations folder into `app`. Returns the installed
// translator (owned by `app`), or null when the files are missing: then the reason goes to
// standard error and Qt's texts stay in English.
QTranslator* installQtTranslations(QCoreApplication& app);

}  // namespace kest
