// The entry points the other windows print through. Each builds the print preview
// (TPrintPreviewForm), draws what its caller prints, shows it modally and destroys it:
//   previewForm   a data-entry window as it stands (customer editor, event editor, F11)
//   previewGrid   a titled report or list grid (report window, event list, F11), landscape
//                 when its columns are wider than 700 pixels together
//   printPicture  a picture straight to the printer, without a preview (the picture window)
// and the one printing path the preview itself uses (printCanvas: the printer chosen, or a PDF
// file the user names when the system has no printer; progress with a cancel button).
// Invariant: every modal form here goes through execModal, every message through showWarning,
// so tests drive them without a modal loop.
#pragma once

#include <QImage>
#include <QString>

#include "page_canvas.h"

class QTableWidget;
class QWidget;

namespace kest::print {

// The customer and event editors' print action: printControls(form, 30, 50) in a preview owned
// by `form`, shown modally.
void previewForm(QWidget* form);

// The report window's and the event list's print action. A grid with no data row gets the
// warning "沒有資料." and no preview (returns false). Otherwise: landscape when the column widths
// add up to more than 700, printTitle(title, subtitle, detail), printGrid(50, 150, grid, -1),
// shown modally, owned by `owner`.
bool previewGrid(QTableWidget* grid, const QString& title, const QString& subtitle,
                 const QString& detail, QWidget* owner);

// The printer a direct print goes to: the system's default printer, else its first printer,
// else empty (no printer installed: printing writes a PDF file).
QString currentPrinter();

// The picture window's print: the picture on a landscape page, its top-left corner 5 mm from the
// left and top edges, 1024/96 inch wide with its proportions kept, printed on currentPrinter()
// without a preview (a PDF file the user names when there is no printer). True when printed.
bool printPicture(const QImage& picture, QWidget* owner);
// The page printPicture prints.
PageCanvas pictureCanvas(const QImage& picture);

// Pages `from`..`to` (1-based) of `canvas` on the printer named `printerName`, or, when the name
// is empty, into a PDF file the user names in a save dialog. A progress window with a cancel
// button follows the pages; a failure, a cancel and the PDF's name are told to the user. True
// when every page was printed.
bool printCanvas(const PageCanvas& canvas, const QString& printerName, int from, int to,
                 QWidget* owner);

// A file name from a save dialog with `filter` (Qt's "Name (*.ext);;..." form) and the default
// suffix `suffix`, which follows the filter the user picks; empty when cancelled. The dialog
// (object name "SaveDialog2") runs through execModal.
QString askSaveFileName(QWidget* owner, const QString& caption, const QString& filter,
                        const QString& suffix);

}  // namespace kest::print
