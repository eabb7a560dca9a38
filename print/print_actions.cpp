// The print entry points of the other windows and the one printing path. See print_actions.h.
#include "print_actions.h"

#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QProgressDialog>
#include <QTableWidget>
#include <memory>

#include "page_canvas.h"
#include "page_output.h"
#include "print_preview_form.h"
#include "ui/dialogs.h"
#include "ui/modal.h"

namespace kest::print {

// The preview lives on the stack and is owned by `form`, so it is destroyed when execModal
// returns. The offsets 30 and 50 place the copied controls on the page.
void previewForm(QWidget* form) {
    TPrintPreviewForm preview(form);
    preview.printControls(form, 30, 50);
    execModal(preview);
}

bool previewGrid(QTableWidget* grid, const QString& title, const QString& subtitle,
                 const QString& detail, QWidget* owner) {
    // An empty grid stops here, before any preview window is built.
    if (grid->rowCount() == 0) {
        showWarning(QStringLiteral("沒有資料."), owner);
        return false;
    }
    TPrintPreviewForm preview(owner);
    int width = 0;
    // The column widths are added up to choose the orientation. For example, five columns of 150
    // pixels give 750, which is more than 700, so the page is landscape.
    for (int c = 0; c < grid->columnCount(); ++c) {
        width += grid->columnWidth(c);
    }
    // The orientation is set before anything is drawn, so the title and grid are laid out on the
    // page they are printed on.
    preview.setLandscape(width > 700);
    preview.printTitle(title, subtitle, detail);
    preview.printGrid(50, 150, grid, -1);
    execModal(preview);
    return true;
}

QString currentPrinter() {
    // A default printer that is named is used as it is. An empty name falls through to the
    // system's list.
    const QString preferred = defaultPrinter();
    if (!preferred.isEmpty()) {
        return preferred;
    }
    const QStringList printers = systemPrinters();
    return printers.isEmpty() ? QString() : printers.constFirst();
}

PageCanvas pictureCanvas(const QImage& picture) {
    PageCanvas canvas;
    canvas.setLandscape(true);
    // A null picture leaves one blank landscape page.
    if (!picture.isNull()) {
        const double margin = mmToPx(5);
        // The picture is always drawn 1024 pixels wide. For example, a 2048 × 1536 picture gives a
        // scale of 0.5 and a height of 768, while a 512 × 300 picture is doubled to 600 high.
        const double scale = 1024.0 / picture.width();
        canvas.image(QRectF(margin, margin, 1024, picture.height() * scale), picture);
    }
    return canvas;
}

bool printPicture(const QImage& picture, QWidget* owner) {
    if (picture.isNull()) {
        return false;
    }
    const PageCanvas canvas = pictureCanvas(picture);
    // Every page of the canvas is printed, from 1 to pageCount.
    return printCanvas(canvas, currentPrinter(), 1, canvas.pageCount(), owner);
}

bool printCanvas(const PageCanvas& canvas, const QString& printerName, int from, int to,
                 QWidget* owner) {
    // A range such as 3..2 is refused. A canvas with no pages asked for 1..0 is refused the same
    // way.
    if (to < from) {
        showWarning(QStringLiteral("沒有要列印的頁."), owner);
        return false;
    }
    QString pdfPath;
    // An empty printer name means there is no printer, so the user is asked for a PDF file
    // instead. Cancelling that dialog prints nothing.
    if (printerName.isEmpty()) {
        pdfPath = askSaveFileName(owner, QStringLiteral("沒有列印機: 列印到 PDF 檔"),
                                  QStringLiteral("PDF (*.pdf)"), QStringLiteral("pdf"));
        if (pdfPath.isEmpty()) {
            return false;
        }
    }
    // The bar counts pages from 0 to the number in the range. For example, pages 3..5 give a
    // maximum of 3.
    QProgressDialog progress(QStringLiteral("列印中..."), QStringLiteral("取消"), 0, to - from + 1,
                             owner);
    progress.setObjectName(QStringLiteral("printProgress"));
    progress.setWindowTitle(QStringLiteral("列印"));
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(500);
    // With auto-close and auto-reset off, reaching the last page neither hides nor resets the
    // dialog, so it stays open until the explicit close below.
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    // The printer and PDF writers call this after each page with (done, total). A false return,
    // once Cancel is pressed, tells them to stop.
    const PrintProgress step = [&progress](int done, int total) {
        progress.setLabelText(QStringLiteral("列印中... %1 / %2 頁").arg(done).arg(total));
        progress.setValue(done);
        return !progress.wasCanceled();
    };
    QString error;
    const PrintResult result = pdfPath.isEmpty()
                                   ? printOnPrinter(canvas, printerName, from, to, step, &error)
                                   : writePdf(canvas, pdfPath, from, to, step, &error);
    progress.close();
    switch (result) {
        case PrintResult::Cancelled:
            showWarning(QStringLiteral("列印已取消."), owner);
            return false;
        case PrintResult::Failed:
            showWarning(QStringLiteral("無法列印: ") + error, owner);
            return false;
        case PrintResult::Done:
            break;
    }
    // A finished PDF is reported with its path in the platform's separators.
    if (!pdfPath.isEmpty()) {
        showWarning(QStringLiteral("報表已存成 PDF 檔: ") + QDir::toNativeSeparators(pdfPath),
                    owner);
    }
    return true;
}

QString askSaveFileName(QWidget* owner, const QString& caption, const QString& filter,
                        const QString& suffix) {
    QFileDialog dialog(owner, caption, QString(), filter);
    dialog.setObjectName(QStringLiteral("SaveDialog2"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Overwrite confirmation is left to the caller, which asks itself, as the export does.
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::DontConfirmOverwrite);
    dialog.setDefaultSuffix(suffix);
    // The suffix follows the chosen filter, so "report" under "HTML" becomes report.htm.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                     [&dialog](const QString& chosen) {
                         // The suffix is the three characters after "*." in the chosen filter. For
                         // example, "HTML (*.htm)" gives "htm", and a filter without "*." leaves
                         // the suffix unchanged.
                         const qsizetype star = chosen.indexOf(QLatin1String("*."));
                         if (star >= 0) {
                             dialog.setDefaultSuffix(chosen.mid(star + 2, 3));
                         }
                     });
    // A rejected dialog, or one with no file chosen, gives an empty name.
    if (execModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return {};
    }
    return dialog.selectedFiles().constFirst();
}

}  // namespace kest::print
