// Putting the pages of a PageCanvas on paper: a printer of the system (QPrinter over CUPS) or a
// PDF file. Pages are painted one by one; a progress function sees each page and can cancel.
// Invariant: a cancelled or failed PDF leaves no file behind; a printer job that is cancelled
// is aborted, so nothing half-printed is reported as printed.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QPrinter;

namespace kest::print {

class PageCanvas;

enum class PrintResult { Done, Cancelled, Failed };

// Called before page `done` + 1 of `total` is painted (done counts from 0); false cancels.
using PrintProgress = std::function<bool(int done, int total)>;

// The system's printers (CUPS) and the default one (empty when there is none).
QStringList systemPrinters();
QString defaultPrinter();

// Prepares `printer` for the canvas: paper, orientation, 5 mm margins with the origin at the
// paper's corner, no collation, simplex, colour, job title the canvas's document title (a report's
// title).
void setUpPrinter(QPrinter& printer, const PageCanvas& canvas);

// Paints pages `from`..`to` (1-based, inclusive; `to` above the total means the last page) on
// `printer`, which must be set up. `error` gets the reason on Failed.
PrintResult printPages(const PageCanvas& canvas, QPrinter& printer, int from, int to,
                       const PrintProgress& progress = {}, QString* error = nullptr);

// The same pages as a PDF file at `path`.
PrintResult writePdf(const PageCanvas& canvas, const QString& path, int from, int to,
                     const PrintProgress& progress = {}, QString* error = nullptr);

// On the printer named `printerName` (a CUPS queue).
PrintResult printOnPrinter(const PageCanvas& canvas, const QString& printerName, int from, int to,
                           const PrintProgress& progress = {}, QString* error = nullptr);

}  // namespace kest::print
