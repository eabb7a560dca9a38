// bench_print_preview: a report grid of N rows (default 10 000) through the print preview, timed
// the way a user meets it: laying out every page (printTitle + printGrid), the window's first
// page on the screen (FormShow and one paint of the preview at 80 %), and the whole report
// written as a PDF; then the peak memory of the process. One run per invocation; repeat it for
// spread. Usage: bench_print_preview [rows] [pdf path] (default /tmp/bench_print_preview.pdf).
#include <sys/resource.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <cstdio>

#include "print/page_output.h"
#include "print/print_preview_form.h"
#include "ui/client_font.h"
#include "ui/string_grid.h"

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    kest::applyClientFont(app);
    const int rows = argc > 1 ? std::atoi(argv[1]) : 10000;
    const QString pdf =
        argc > 2 ? QString::fromLocal8Bit(argv[2]) : QStringLiteral("/tmp/bench_print_preview.pdf");

    // A report grid like the event report's: hidden ID, then seven text columns.
    QWidget owner;
    StringGrid grid(&owner);
    grid.setTitles({"ID", "日期", "客戶編號", "客戶名稱", "類別", "標題", "負責員工", "備註"});
    grid.hideIdColumn();
    const int widths[] = {1, 90, 90, 180, 80, 200, 80, 200};
    for (int c = 0; c < 8; ++c) {
        grid.setColWidth(c, widths[c]);
    }
    grid.setGridRowCount(rows + 1);
    for (int r = 1; r <= rows; ++r) {
        grid.setRowTexts(
            r, {QString::number(r), QStringLiteral("2026/%1/%2").arg(r % 12 + 1).arg(r % 28 + 1),
                QStringLiteral("C%1").arg(r, 6, 10, QLatin1Char('0')),
                QStringLiteral("大安貿易有限公司 %1").arg(r), QStringLiteral("拜訪"),
                QStringLiteral("年度合約續約討論第 %1 次").arg(r % 9 + 1), QStringLiteral("陳大文"),
                QStringLiteral("下次帶型錄與報價單")});
    }

    QElapsedTimer total;
    total.start();
    QElapsedTimer t;
    t.start();
    TPrintPreviewForm form(&owner);
    form.setLandscape(true);
    form.printTitle(QStringLiteral("事項報表"), QStringLiteral("由 2026/01/01 至 2026/12/31"),
                    QStringLiteral("類別: 所有"));
    form.printGrid(50, 150, &grid, -1);
    const double layoutMs = t.nsecsElapsed() / 1e6;
    const int pages = form.canvas().pageCount();

    t.restart();
    form.resize(1024, 768);
    form.FormShow();
    QImage screen(form.GmPreview1->size(), QImage::Format_ARGB32_Premultiplied);
    form.GmPreview1->render(&screen);
    const double firstPageMs = t.nsecsElapsed() / 1e6;
    const double shownMs = total.nsecsElapsed() / 1e6;

    t.restart();
    QString error;
    const auto result = kest::print::writePdf(form.canvas(), pdf, 1, pages, {}, &error);
    const double pdfMs = t.nsecsElapsed() / 1e6;

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("rows %d, pages %d\n", rows, pages);
    std::printf("lay out all pages          %8.1f ms\n", layoutMs);
    std::printf("show the first page        %8.1f ms\n", firstPageMs);
    std::printf("from creation to shown     %8.1f ms\n", shownMs);
    std::printf("write the PDF (%d pages)  %8.1f ms  %s\n", pages, pdfMs,
                result == kest::print::PrintResult::Done ? "" : qPrintable(error));
    std::printf("peak memory (max RSS)      %8.1f MiB\n", usage.ru_maxrss / 1024.0);
    return result == kest::print::PrintResult::Done ? 0 : 1;
}
