// kestcrm, the KestDB CRM desktop client: sets up the fonts and the working folder, then shows
// the main window, which opens the local store and logs in when it first appears, and keeps
// the one hidden picture window of the run.
#include <QApplication>
#include <cstdio>

#include "client/store/local_store.h"
#include "client_folder.h"
#include "client_form.h"
#include "scan/image_scan_form.h"
#include "ui/client_font.h"
#include "ui/qt_translations.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName("kestcrm");
    applyClientFont(app);
    kest::installQtTranslations(app);

    QString error;
    if (!enterClientFolder(error)) {
        std::fprintf(stderr, "kestcrm: %s\n", qPrintable(error));
        return 1;
    }

    KestdbLocalStore store;
    TClientForm form(&store);
    // The one picture window that exists for the whole run, never shown (the customer editor
    // makes its own for each picture).
    TImageScanForm hiddenScanForm(&form);
    hiddenScanForm.hide();
    form.showMaximized();
    return app.exec();
}
