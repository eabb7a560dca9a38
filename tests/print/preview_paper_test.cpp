// Nothing lost on paper: a memo paragraph wider than the page wraps and breaks pages by printed
// lines, a grid cell wider than its column wraps inside its row, a grid wider than the paper is
// narrowed to fit, and a change of paper or orientation lays the document out again. The PDFs
// are read back by pdftotext and pdfinfo.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWidget>
#include <cmath>
#include <map>

#include "preview_testkit.h"
#include "print/page_output.h"
#include "print/preview_document.h"
#include "print/print_preview_form.h"
#include "ui/client_font.h"
#include "ui/string_grid.h"

namespace {

using kest::print::mmToPx;
using kest::print::PageCanvas;
using kest::print::PageOp;
using kest::print::PreviewDocument;
using preview_test::opsOf;

// pdftotext -raw of the whole file, every blank and line end removed (a wrapped text reads
// as one piece again).
QString pdfText(const QString& path) {
    QString text;
    QString error;
    if (!preview_test::runTool(QStringLiteral("pdftotext"),
                               {QStringLiteral("-raw"), QStringLiteral("-enc"),
                                QStringLiteral("UTF-8"), path, QStringLiteral("-")},
                               60, &text, &error)) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

QString pdfInfo(const QString& path) {
    QString info;
    QString error;
    if (!preview_test::runTool(QStringLiteral("pdfinfo"), {path}, 60, &info, &error)) {
        ADD_FAILURE() << error.toStdString();
    }
    return info;
}

QString pdfOf(const PageCanvas& canvas, const QString& path) {
    QString error;
    EXPECT_EQ(kest::print::writePdf(canvas, path, 1, canvas.pageCount(), {}, &error),
              kest::print::PrintResult::Done)
        << error.toStdString();
    return path;
}

// `count` common Chinese characters (every one in the client's font; no two neighbours alike),
// starting `start` places into the run, so a lost piece shows.
QString cjkRun(int count, int start = 0) {
    static const QString pool = QStringLiteral(
        "客戶管理系統資料備註測試事項摘要類別員工地址電話傳真金額日期報表一二三四五六七八九十"
        "東南西北春夏秋冬山水火木金土日月星雲風雨");
    QString text;
    for (int i = 0; i < count; ++i) {
        text += pool[(start + i * 7) % pool.size()];
    }
    return text;
}

// ---- memo -------------------------------------------------------------------------------------

TEST(PaperMemo, ALongParagraphWrapsAtThePrintedWidthAndPrintsWhole) {
    QWidget form;
    auto* memo = new QPlainTextEdit(&form);
    memo->setFont(kest::clientFont(16));
    memo->setGeometry(30, 200, 2000, 100);  // wider than the paper: the paper's edge decides
    const QString paragraph = cjkRun(150);
    memo->setPlainText(QStringLiteral("第一段\n") + paragraph);
    PreviewDocument doc;
    doc.printControl(memo, 0, 0);
    const double right = doc.canvas().pageWidthPx() - mmToPx(5);
    QString printed;
    int lines = 0;
    for (const PageOp& op : opsOf(doc.canvas(), 0, PageOp::Text)) {
        const double width = PageCanvas::textWidth(doc.canvas().font(op.font), op.text);
        EXPECT_LE(op.box.left() + width, right) << op.text.toStdString();
        if (lines > 0) {
            printed += op.text;
        }
        ++lines;
    }
    EXPECT_GE(lines, 1 + 3);  // 150 characters of 16 pixels take at least three lines on A4
    EXPECT_EQ(printed, paragraph);

    QTemporaryDir dir;
    EXPECT_TRUE(
        pdfText(pdfOf(doc.canvas(), dir.filePath(QStringLiteral("memo.pdf")))).contains(paragraph));
}

TEST(PaperMemo, PagesBreakByPrintedLines) {
    // A4: limit 1042, step 19. 80 lines from y = 100: lines 0..50 fit up to y = 1050, the one
    // that crosses the limit stays on its page, and every page after starts at 50 + 19.
    QWidget form;
    auto* memo = new QPlainTextEdit(&form);
    memo->setFont(kest::clientFont(16));
    memo->setGeometry(10, 100, 300, 100);
    QStringList lines;
    for (int i = 1; i <= 80; ++i) {
        lines << QStringLiteral("行%1").arg(i);
    }
    memo->setPlainText(lines.join(QLatin1Char('\n')));
    PreviewDocument doc;
    doc.printControl(memo, 0, 0);
    ASSERT_EQ(doc.canvas().pageCount(), 2);
    int next = 0;
    for (int p = 0; p < doc.canvas().pageCount(); ++p) {
        const std::vector<PageOp> ops = opsOf(doc.canvas(), p, PageOp::Text);
        for (size_t k = 0; k < ops.size(); ++k) {
            SCOPED_TRACE(ops[k].text.toStdString());
            ASSERT_LT(next, lines.size());
            EXPECT_EQ(ops[k].text, lines[next++]);
            EXPECT_DOUBLE_EQ(ops[k].box.top(), p == 0 ? 100 + 19.0 * k : 50 + 19.0 * (k + 1));
            if (k + 1 < ops.size()) {
                EXPECT_LE(ops[k].box.top(), doc.memoBottomLimit());  // only the last one crosses
            }
        }
        if (p == 0) {
            EXPECT_GT(ops.back().box.top(), doc.memoBottomLimit());
        }
    }
    EXPECT_EQ(next, 80);
}

// ---- grid -------------------------------------------------------------------------------------

// An event listing as the report window prints it: a hidden oid, then seven columns of 1 120
// pixels in all (wider than any portrait sheet), 事項摘要 a long text.
kest::StringGrid* eventGrid(QWidget* owner, int rows) {
    auto* grid = new kest::StringGrid(owner);
    grid->setTitles({QStringLiteral("ID"), QStringLiteral("事項日期"), QStringLiteral("客戶編號"),
                     QStringLiteral("客戶名稱"), QStringLiteral("類別"), QStringLiteral("員工"),
                     QStringLiteral("金額"), QStringLiteral("事項摘要")});
    grid->hideIdColumn();
    const int widths[] = {0, 100, 90, 160, 50, 70, 90, 560};
    for (int c = 1; c < 8; ++c) {
        grid->setColWidth(c, widths[c]);
    }
    grid->setGridRowCount(rows + 1);
    for (int r = 1; r <= rows; ++r) {
        grid->setRowTexts(r, {QString::number(r), QStringLiteral("2026/12/%1").arg(r % 28 + 1),
                              QStringLiteral("K%1").arg(r, 4, 10, QLatin1Char('0')),
                              QStringLiteral("客戶名稱第%1號").arg(r), QStringLiteral("新類別測試"),
                              QStringLiteral("系統管理員"), QStringLiteral("%1.25").arg(r),
                              QStringLiteral("摘要%1:").arg(r) + cjkRun(45, r)});
        grid->setRowHeight(r - 1, 20);
    }
    return grid;
}

TEST(PaperGrid, ACellWiderThanItsColumnWrapsAndTheRowGrows) {
    QWidget owner;
    kest::StringGrid* grid = eventGrid(&owner, 2);
    PreviewDocument doc;
    doc.printGrid(50, 150, grid, -1);
    // 1 120 pixels on a 794-pixel sheet: every column narrowed by one factor, nothing past the
    // right margin, every text whole.
    double rightmost = 0;
    QStringList texts;
    for (const PageOp& op : opsOf(doc.canvas(), 0, PageOp::Text)) {
        rightmost = std::max(rightmost, op.box.right());
        texts << QString(op.text).remove(QLatin1Char('\n'));
    }
    EXPECT_LE(rightmost, doc.canvas().pageWidthPx() - 50 + 1e-6);
    for (int r = 0; r <= 2; ++r) {
        for (int c = 1; c < 8; ++c) {
            EXPECT_TRUE(texts.contains(grid->cells(c, r))) << grid->cells(c, r).toStdString();
        }
    }
    // The summary takes several lines; the next row starts below the last of them.
    const PageOp* summary = nullptr;
    const PageOp* nextDate = nullptr;
    for (const PageOp& op : doc.canvas().page(0).ops) {
        if (op.text.startsWith(QStringLiteral("摘要1:"))) {
            summary = &op;
        }
        if (QString(op.text).remove(QLatin1Char('\n')) == grid->cells(1, 2)) {
            nextDate = &op;
        }
    }
    ASSERT_NE(summary, nullptr);
    ASSERT_NE(nextDate, nullptr);
    const int summaryLines = static_cast<int>(summary->text.count(QLatin1Char('\n'))) + 1;
    EXPECT_GE(summaryLines, 2);
    EXPECT_TRUE(summary->lines);
    EXPECT_GE(summary->box.height(),
              summaryLines * PageCanvas::lineSpacing(doc.canvas().font(summary->font)));
    EXPECT_GE(nextDate->box.top(), summary->box.bottom() - 1e-6);
}

TEST(PaperGrid, ARowTallerThanAPageGoesOnOverTheNextPages) {
    // Row 2's summary holds 150 lines, about two and a half A4 pages of them: it starts below
    // row 1 and goes on over the next pages under the repeated header; row 3 follows it.
    constexpr int kLines = 150;
    QWidget owner;
    kest::StringGrid* grid = eventGrid(&owner, 3);
    QStringList lines;
    for (int i = 1; i <= kLines; ++i) {
        lines << QStringLiteral("第%1行").arg(i) + cjkRun(8, i);
    }
    grid->setCells(7, 2, lines.join(QLatin1Char('\n')));
    PreviewDocument doc;
    doc.printGrid(50, 150, grid, -1);
    ASSERT_GE(doc.canvas().pageCount(), 3);
    for (int p = 0; p < doc.canvas().pageCount(); ++p) {
        SCOPED_TRACE(p);
        QStringList texts;
        for (const PageOp& op : opsOf(doc.canvas(), p, PageOp::Text)) {
            // Each slice's box holds its lines and ends above the bottom margin.
            EXPECT_GE(op.box.height(), (op.text.count(QLatin1Char('\n')) + 1) *
                                           PageCanvas::lineSpacing(doc.canvas().font(op.font)));
            EXPECT_LE(op.box.bottom(), doc.canvas().pageHeightPx() - mmToPx(5) + 1e-6)
                << op.text.left(20).toStdString();
            texts << op.text;
        }
        EXPECT_TRUE(texts.contains(QStringLiteral("事項摘要")));  // the header on every page
    }
    QTemporaryDir dir;
    const QString text = pdfText(pdfOf(doc.canvas(), dir.filePath(QStringLiteral("tall.pdf"))));
    qsizetype at = 0;
    for (const QString& line : lines) {
        const qsizetype found = text.indexOf(line, at);
        EXPECT_GE(found, 0) << line.toStdString();  // every line, in order
        at = std::max(at, found);
    }
    EXPECT_GT(text.indexOf(grid->cells(7, 3)), text.indexOf(lines.back()));
    EXPECT_LT(text.indexOf(grid->cells(7, 1)), text.indexOf(lines.front()));
}

TEST(PaperGrid, ColumnsTooThinWhenNarrowedGoOnInBandsOfTheirOwn) {
    // The event listing (1 120 pixels) on A5 portrait (459 pixels of room) would need its
    // columns at 41 % of their width: 類別 at 20 pixels. It prints instead in two bands, each
    // narrowed to no less than half: 事項日期 to 金額 on the first pages, then 事項摘要 with
    // 事項日期 repeated, every row in each band.
    constexpr int kRows = 40;
    QWidget owner;
    kest::StringGrid* grid = eventGrid(&owner, kRows);
    PreviewDocument doc;
    doc.canvas().setPaperMm(210, 148.5);
    doc.printGrid(50, 150, grid, -1);
    std::map<QString, int> headerPages;  // how many pages show each column title
    int firstSummaryPage = -1;
    int lastCategoryPage = -1;
    int dates = 0;
    for (int p = 0; p < doc.canvas().pageCount(); ++p) {
        for (const PageOp& op : opsOf(doc.canvas(), p, PageOp::Text)) {
            for (int c = 1; c < 8; ++c) {
                if (op.text == grid->cells(c, 0)) {
                    ++headerPages[op.text];
                    EXPECT_GE(op.box.width() + 2 * 2, grid->colWidth(c) / 2.0 - 1e-6)
                        << op.text.toStdString() << " on page " << p;
                    EXPECT_LE(op.box.right(), doc.canvas().pageWidthPx() - 50 + 1e-6);
                }
            }
            if (op.text == grid->cells(4, 0) || op.text == QStringLiteral("新類別測試")) {
                lastCategoryPage = p;
            }
            if (op.text.startsWith(QStringLiteral("摘要")) && firstSummaryPage < 0) {
                firstSummaryPage = p;
            }
            dates += QString(op.text).remove(QLatin1Char('\n')).contains(QLatin1Char('/'));
        }
    }
    ASSERT_GE(firstSummaryPage, 1);
    EXPECT_LT(lastCategoryPage, firstSummaryPage);  // the second band starts on a page of its own
    EXPECT_EQ(dates, 2 * kRows);                    // 事項日期 in both bands
    // Every title is on every page of its band; 事項日期 on all of them.
    EXPECT_EQ(headerPages[grid->cells(1, 0)], doc.canvas().pageCount());
    EXPECT_EQ(headerPages[grid->cells(4, 0)] + headerPages[grid->cells(7, 0)],
              doc.canvas().pageCount());
    QTemporaryDir dir;
    const QString text = pdfText(pdfOf(doc.canvas(), dir.filePath(QStringLiteral("bands.pdf"))));
    for (int r = 1; r <= kRows; ++r) {
        EXPECT_TRUE(text.contains(grid->cells(7, r))) << r;
        EXPECT_TRUE(text.contains(grid->cells(3, r))) << r;
    }
}

struct PaperCase {
    int index;  // in the paper-size list; 8 = custom 260 high, 180 wide
    bool landscape;
    double widthMm;  // the printed page
    double heightMm;
};

TEST(PaperGrid, EveryRowAndColumnReachesThePdfOnEveryPaper) {
    const PaperCase cases[] = {
        {1, false, 210, 297},  {1, true, 297, 210},      {2, false, 148.5, 210},
        {2, true, 210, 148.5}, {6, false, 215.9, 279.4}, {6, true, 279.4, 215.9},
        {8, false, 180, 260},  {8, true, 180, 260},  // a custom sheet is taken as typed
    };
    constexpr int kRows = 30;
    QTemporaryDir dir;
    for (const PaperCase& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "paper " << c.index << (c.landscape ? " landscape" : ""));
        QWidget owner;
        kest::StringGrid* grid = eventGrid(&owner, kRows);
        TPrintPreviewForm form(nullptr);
        form.setLandscape(c.landscape);
        form.printTitle(QStringLiteral("事項報表"), QStringLiteral("由 2026/01/01 至 2026/12/31"),
                        QString());
        form.printGrid(50, 150, grid, -1);
        form.FormShow();
        // The paper is changed in the open preview: the report is laid out again.
        form.pageHeight->setText(QStringLiteral("260"));
        form.pageWidth->setText(QStringLiteral("180"));
        form.pageSize->setCurrentIndex(c.index);
        form.pageSizeChange();
        EXPECT_EQ(form.statusPanel(0), QStringLiteral("總 %1 頁").arg(form.canvas().pageCount()));
        EXPECT_EQ(form.toPage->text(), QString::number(form.canvas().pageCount()));

        const QString path = pdfOf(form.canvas(), dir.filePath(QStringLiteral("p.pdf")));
        const QString info = pdfInfo(path);
        const QRegularExpressionMatch size =
            QRegularExpression(QStringLiteral("Page size:\\s+([\\d.]+) x ([\\d.]+) pts"))
                .match(info);
        ASSERT_TRUE(size.hasMatch()) << info.toStdString();
        EXPECT_NEAR(size.captured(1).toDouble(), c.widthMm * 72 / 25.4, 1.5);
        EXPECT_NEAR(size.captured(2).toDouble(), c.heightMm * 72 / 25.4, 1.5);
        EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Title:\\s+事項報表"))))
            << info.toStdString();

        const QString text = pdfText(path);
        for (int col = 1; col < 8; ++col) {
            EXPECT_TRUE(text.contains(grid->cells(col, 0))) << grid->cells(col, 0).toStdString();
        }
        for (int r = 1; r <= kRows; ++r) {
            for (int col = 1; col < 8; ++col) {
                const QString cell = QString(grid->cells(col, r)).remove(QLatin1Char(' '));
                if (col == 4 || col == 5) {
                    continue;  // the same text on every row: counted below
                }
                EXPECT_TRUE(text.contains(cell)) << "row " << r << ": " << cell.toStdString();
            }
        }
        EXPECT_EQ(text.count(QStringLiteral("新類別測試")), kRows);
        EXPECT_EQ(text.count(QStringLiteral("系統管理員")), kRows);
    }
}

}  // namespace
