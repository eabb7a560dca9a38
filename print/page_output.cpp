// Pages to a printer or a PDF file. See page_output.h.
#include "page_output.h"

#include <QDateTime>
#include <QFile>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <algorithm>

#include "page_canvas.h"

namespace kest::print {

QStringList systemPrinters() {
    return QPrinterInfo::availablePrinterNames();
}

QString defaultPrinter() {
    return QPrinterInfo::defaultPrinterName();
}

void setUpPrinter(QPrinter& printer, const PageCanvas& canvas) {
    // Full-page mode puts the painter's origin at the paper's corner, which is what paintPage
    // expects; the layout then sets the paper, the orientation and the 5 mm margins.
    printer.setFullPage(true);
    printer.setPageLayout(canvas.qpageLayout());
    printer.setCollateCopies(false);
    printer.setDuplex(QPrinter::DuplexNone);
    printer.setColorMode(QPrinter::Color);
    printer.setDocName(canvas.documentTitle());
    printer.setCreator(QStringLiteral("KestDB客戶管理系統"));
}

PrintResult printPages(const PageCanvas& canvas, QPrinter& printer, int from, int to,
                       const PrintProgress& progress, QString* error) {
    // The range is clamped to the pages. For example, from 0 to 99 on a 3-page canvas prints pages
    // 1 to 3, while from 5 to 3 fails before the printer is touched.
    const int first = std::max(from, 1);
    const int last = std::min(to, canvas.pageCount());
    if (first > last) {
        if (error != nullptr) {
            *error = QStringLiteral("沒有要列印的頁.");
        }
        return PrintResult::Failed;
    }
    QPainter painter;
    if (!painter.begin(&printer)) {
        if (error != nullptr) {
            *error = QStringLiteral("列印機無法開始列印.");
        }
        return PrintResult::Failed;
    }
    // Printer dots per inch over 96 page pixels per inch; for example, a 1200-dpi printer gives
    // 12.5 device dots per page pixel.
    const double scale = printer.resolution() / 96.0;
    // One time for the whole job, so every page's footer shows the same date and time.
    const QDateTime when = QDateTime::currentDateTime();
    const int total = last - first + 1;
    for (int page = first; page <= last; ++page) {
        // The progress function is asked before each page with the count already painted. A false
        // return aborts the printer job, so no partial job is completed.
        if (progress && !progress(page - first, total)) {
            printer.abort();
            painter.end();
            return PrintResult::Cancelled;
        }
        // begin() already opened the first page, so a new page is started only between pages.
        if (page > first && !printer.newPage()) {
            painter.end();
            if (error != nullptr) {
                *error = QStringLiteral("列印機無法換頁.");
            }
            return PrintResult::Failed;
        }
        canvas.paintPage(painter, page - 1, scale, when);
    }
    // A last call reports all pages done; its return value is ignored because nothing is left to
    // cancel.
    if (progress) {
        progress(total, total);
    }
    painter.end();
    return PrintResult::Done;
}

PrintResult writePdf(const PageCanvas& canvas, const QString& path, int from, int to,
                     const PrintProgress& progress, QString* error) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(path);
    setUpPrinter(printer, canvas);
    const PrintResult result = printPages(canvas, printer, from, to, progress, error);
    // A cancelled or failed run removes whatever partial file the printer left at the path.
    if (result != PrintResult::Done) {
        QFile::remove(path);
    } else if (!QFile::exists(path)) {
        if (error != nullptr) {
            *error = QStringLiteral("無法寫入檔案 ") + path;
        }
        return PrintResult::Failed;
    }
    return result;
}

PrintResult printOnPrinter(const PageCanvas& canvas, const QString& printerName, int from, int to,
                           const PrintProgress& progress, QString* error) {
    QPrinter printer(QPrinterInfo::printerInfo(printerName), QPrinter::HighResolution);
    // An invalid printer here means no usable printer was found under that name.
    if (!printer.isValid()) {
        if (error != nullptr) {
            *error = QStringLiteral("找不到列印機 ") + printerName;
        }
        return PrintResult::Failed;
    }
    setUpPrinter(printer, canvas);
    return printPages(canvas, printer, from, to, progress, error);
}

}  // namespace kest::print
