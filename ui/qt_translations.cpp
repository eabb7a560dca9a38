/*
 * Loads Qt's zh_TW catalogue from the folder Qt reports for its translations and installs it on
 * the application. A failure is reported and leaves Qt's texts in English rather than stopping the
 * program.
 */
#include "qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>
#include <cstdio>

namespace kest {

QTranslator* installQtTranslations(QCoreApplication& app) {
    const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_zh_TW"), folder) ||
        !QCoreApplication::installTranslator(translator)) {
        std::fprintf(stderr, "kestcrm: Qt's zh_TW translations not found in %s\n",
                     qPrintable(folder));
        // A failed translator is deleted at once instead of staying parented to `app`, so nothing
        // is left installed or kept.
        delete translator;
        return nullptr;
    }
    return translator;
}

}  // namespace kest
