// The preview's export: the export buffer (title rows, hidden columns left out, lastTextColumn
// shifted), the writer chosen by the file name, the messages and the success question, and the
// .csv and .htm files read back by Python's csv and html.parser; a report PDF with a Chinese
// title read back by poppler's pdftotext and pdfinfo.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTemporaryDir>

#include "preview_testkit.h"
#include "print/page_output.h"
#include "print/preview_export.h"
#include "print/print_preview_form.h"
#include "print/workbook.h"
#include "ui/dialog_seam.h"
#include "ui/string_grid.h"

namespace {

using kest::DialogScript;
using kest::print::buildExportBuffer;
using kest::print::ExportBuffer;
using kest::print::ExportKind;

// Decodes UTF-8 literals into a QStringList, so an expected buffer row can be written as one brace
// list.
QStringList row(std::initializer_list<const char*> cells) {
    QStringList out;
    for (const char* c : cells) {
        out << QString::fromUtf8(c);
    }
    return out;
}

// ---- the buffer -------------------------------------------------------------------------------

TEST(ExportBuffer, HeaderRowsAboveTheGrid) {
    QWidget owner;
    kest::StringGrid* grid = preview_test::reportGrid(&owner, 2);
    struct Case {
        const char* title;
        const char* subtitle;
        const char* detail;
        int headerRows;
    };
    // Each non-empty title line takes one row, and when there is at least one, two blank rows
    // follow: title and subtitle give 2 + 2 = 4, all three give 3 + 2 = 5, only the detail gives 1
    // + 2 = 3, none gives 0.
    const Case cases[] = {
        {"報表", "由 2026/01/01 至 2026/12/31", "", 4},  // the first grid row lands in row 4
        {"", "", "", 0},
        {"報表", "期間", "類別: 一般", 5},
        {" ", "", "", 3},  // blanks are content
        {"", "", "類別", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.headerRows);
        const ExportBuffer b =
            buildExportBuffer(QString::fromUtf8(c.title), QString::fromUtf8(c.subtitle),
                              QString::fromUtf8(c.detail), grid, 3);
        EXPECT_EQ(b.headerRows, c.headerRows);
        // Four columns although only three captions show: the grid's hidden column is left out and
        // its slot is padded as an empty cell at the end.
        EXPECT_EQ(b.columns, 4);
        // The caption row and the two data rows follow the header rows.
        ASSERT_EQ(static_cast<int>(b.rows.size()), c.headerRows + 3);
        for (const QStringList& r : b.rows) {
            EXPECT_EQ(r.size(), 4);
        }
        EXPECT_EQ(b.rows[c.headerRows], row({"客戶編號", "客戶名稱", "金額", ""}));
        EXPECT_EQ(b.rows[c.headerRows + 2], row({"C2", "客戶2", "2.50", ""}));
        if (c.headerRows > 0) {
            EXPECT_EQ(b.rows[c.headerRows - 1], row({"", "", "", ""}));
            EXPECT_EQ(b.rows[c.headerRows - 2], row({"", "", "", ""}));
        }
    }
    const ExportBuffer b =
        buildExportBuffer(QStringLiteral("報表"), QStringLiteral("期間"), QString(), grid, 3);
    // A title line fills only the first cell; the rest stay empty so every row keeps `columns`
    // cells.
    EXPECT_EQ(b.rows[0], row({"報表", "", "", ""}));
    EXPECT_EQ(b.rows[1], row({"期間", "", "", ""}));
    // Pixel widths of the shown columns in order, with 0 for the padded slot.
    EXPECT_EQ(b.widths, std::vector<int>({80, 160, 100, 0}));
}

TEST(ExportBuffer, HiddenColumnsLeftOutAndLastTextColumnShifted) {
    QTableWidget grid(2, 4);
    grid.setHorizontalHeaderLabels({"ID", "A", "B", "C"});
    grid.horizontalHeader()->setMinimumSectionSize(0);
    grid.setColumnWidth(0, 0);
    grid.setColumnWidth(1, 60);
    grid.setColumnWidth(2, 5);  // 5 pixels still counts as hidden
    grid.setColumnWidth(3, 70);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 4; ++c) {
            grid.setItem(r, c, new QTableWidgetItem(QStringLiteral("%1%2").arg(r).arg(c)));
        }
    }
    struct Case {
        int lastText;
        int shifted;
    };
    // Columns 0 and 2 are hidden, so C, at grid column 3, lands at buffer index 1: 3 becomes 1.
    // The cases -1, 0, 1 and 2 come back unchanged.
    const Case cases[] = {{3, 1}, {-1, -1}, {0, 0}, {1, 1}, {2, 2}};
    for (const Case& c : cases) {
        const ExportBuffer b = buildExportBuffer({}, {}, {}, &grid, c.lastText);
        EXPECT_EQ(b.lastTextColumn, c.shifted) << c.lastText;
        // Only A and C remain, moved left, and two empty cells pad each row to the grid's four
        // columns.
        EXPECT_EQ(b.rows[0], row({"A", "C", "", ""}));
        EXPECT_EQ(b.rows[1], row({"01", "03", "", ""}));
        EXPECT_EQ(b.widths, std::vector<int>({60, 70, 0, 0}));
    }
}

TEST(ExportBuffer, WriterByTheLastThreeCharacters) {
    // The match is on the last three characters only and is case-sensitive: ".XLS" and ".html"
    // pick no writer, while "ahtm" with no dot still picks Htm.
    const std::pair<const char*, ExportKind> cases[] = {
        {"/tmp/a.xls", ExportKind::Xls},  {"/tmp/a.csv", ExportKind::Csv},
        {"/tmp/a.htm", ExportKind::Htm},  {"/tmp/a.doc", ExportKind::Doc},
        {"/tmp/a.XLS", ExportKind::None}, {"/tmp/a.html", ExportKind::None},
        {"/tmp/a.txt", ExportKind::None}, {"/tmp/ahtm", ExportKind::Htm},
    };
    for (const auto& [name, kind] : cases) {
        EXPECT_EQ(kest::print::exportKindOf(QString::fromUtf8(name)), kind) << name;
    }
}

// ---- through the window -----------------------------------------------------------------------

// Reads a file with a Python module and returns its rows as JSON.
QJsonArray readBack(const char* script, const QString& path) {
    QString out;
    QString error;
    // A run that fails records a non-fatal failure and returns an empty array, so the caller's
    // comparison fails too instead of the test stopping here.
    if (!preview_test::runTool(QStringLiteral("python3"),
                               {QStringLiteral("-c"), QString::fromUtf8(script), path}, 60, &out,
                               &error)) {
        ADD_FAILURE() << error.toStdString();
        return {};
    }
    // Output that is not a JSON array gives an empty array.
    return QJsonDocument::fromJson(out.toUtf8()).array();
}

// utf-8-sig drops the byte-order mark the export writes, and newline='' lets csv keep a line end
// quoted inside a cell as part of that cell.
constexpr char kCsvReader[] = R"(
import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    print(json.dumps(list(csv.reader(f))))
)";

// Collects the text of each td per tr and turns <br> into a line end; html.parser decodes entities
// in the data, so escaped text compares equal to the buffer's raw text.
constexpr char kHtmlReader[] = R"(
import json, sys
from html.parser import HTMLParser
class Rows(HTMLParser):
    def __init__(self):
        super().__init__(); self.rows = []; self.cell = None
    def handle_starttag(self, tag, attrs):
        if tag == 'tr': self.rows.append([])
        if tag == 'td': self.cell = ''
        if tag == 'br' and self.cell is not None: self.cell += '\n'
    def handle_endtag(self, tag):
        if tag == 'td': self.rows[-1].append(self.cell); self.cell = None
    def handle_data(self, data):
        if self.cell is not None: self.cell += data
p = Rows()
p.feed(open(sys.argv[1], encoding='utf-8').read())
print(json.dumps(p.rows))
)";

// Gives the buffer the same list-of-lists shape the Python readers print, so QJsonArray equality
// compares cell by cell.
QJsonArray jsonRows(const ExportBuffer& buffer) {
    QJsonArray rows;
    for (const QStringList& r : buffer.rows) {
        rows.append(QJsonArray::fromStringList(r));
    }
    return rows;
}

class PreviewExport : public ::testing::Test {
  protected:
    void SetUp() override {
        grid_ = preview_test::reportGrid(&owner_, 3);
        // One cell with a comma, quotes, a line end, angle brackets and an ampersand covers CSV
        // quoting and HTML escaping at once.
        grid_->setCells(2, 2, QStringLiteral("王, \"大\"\n明 <b>&"));
        form_.printTitle(QStringLiteral("客戶報表"), QStringLiteral("由 2026/01/01 至 2026/12/31"),
                         QString());
        form_.printGrid(50, 150, grid_, -1);
        form_.FormShow();
        opened_.clear();
        // fileOpener() is assigned through, so the hook outlives this fixture; TearDown puts the
        // old one back so no later test calls a lambda holding a destroyed `this`.
        previousOpener_ = TPrintPreviewForm::fileOpener();
        TPrintPreviewForm::fileOpener() = [this](const QString& path) {
            opened_ << path;
            return true;
        };
    }
    void TearDown() override { TPrintPreviewForm::fileOpener() = previousOpener_; }

    // Exports to `path` (the save dialog answered with it; empty: cancelled).
    void exportTo(const QString& path) {
        kest::ModalHandlerScope save(preview_test::answerSaveDialog(path));
        form_.exportButtonClick();
    }
    QString question(const QString& path) const {
        return QStringLiteral("3 個資料已成功輸出到") + QDir::toNativeSeparators(path) +
               QStringLiteral(", 開啟嗎?");
    }

    // Members are destroyed in reverse order, so owner_, which owns grid_, outlives form_, which
    // was handed grid_.
    QWidget owner_;
    kest::StringGrid* grid_ = nullptr;
    TPrintPreviewForm form_{nullptr};
    QTemporaryDir dir_;
    QStringList opened_;
    std::function<bool(const QString&)> previousOpener_;
};

TEST_F(PreviewExport, CsvReadBackByPython) {
    const QString path = dir_.filePath(QStringLiteral("報表.csv"));
    DialogScript script;
    script.answerYes();
    exportTo(path);
    EXPECT_EQ(script.questions(), QStringList({question(path)}));
    EXPECT_TRUE(script.warnings().isEmpty());
    EXPECT_EQ(opened_, QStringList({path}));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // EF BB BF is the UTF-8 byte-order mark.
    EXPECT_TRUE(file.read(3) == QByteArray("\xEF\xBB\xBF"));
    // Built from the form's own title and subtitle with no detail line, as in SetUp.
    const ExportBuffer expected = buildExportBuffer(
        form_.document().title(), form_.document().subtitle(), QString(), grid_, 3);
    EXPECT_EQ(readBack(kCsvReader, path), jsonRows(expected));
    // Rows 0 to 3 are the header and row 4 the captions, so row 6 is the second data row, whose
    // name cell SetUp set.
    EXPECT_EQ(expected.rows[6][1], QStringLiteral("王, \"大\"\n明 <b>&"));
}

TEST_F(PreviewExport, HtmReadBackByPython) {
    const QString path = dir_.filePath(QStringLiteral("report.htm"));
    DialogScript script;
    script.answerNo();
    exportTo(path);
    EXPECT_EQ(script.questions(), QStringList({question(path)}));
    // No was the answer to the success question, so the opener was never called.
    EXPECT_TRUE(opened_.isEmpty());
    const ExportBuffer expected = buildExportBuffer(
        form_.document().title(), form_.document().subtitle(), QString(), grid_, 3);
    EXPECT_EQ(readBack(kHtmlReader, path), jsonRows(expected));
    // The line end inside the cell is a <br> on the page, and the text around it is escaped.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(QString::fromUtf8(file.readAll())
                    .contains(QStringLiteral("<td>王, &quot;大&quot;<br>明 &lt;b&gt;&amp;</td>")));
}

TEST_F(PreviewExport, RefusedNamesAndExistingFiles) {
    DialogScript script;
    // A name no writer takes: told, nothing written, no success question.
    const QString text = dir_.filePath(QStringLiteral("report.txt"));
    exportTo(text);
    EXPECT_EQ(script.warnings().size(), 1);
    EXPECT_TRUE(script.questions().isEmpty());
    EXPECT_FALSE(QFile::exists(text));

    // An existing file kept when the user says No.
    const QString csv = dir_.filePath(QStringLiteral("old.csv"));
    {
        QFile old(csv);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("old");
    }
    // Clearing shown starts a fresh record of dialogs for the next step.
    script.shown.clear();
    script.answerNo();
    exportTo(csv);
    EXPECT_EQ(script.questions(), QStringList({QStringLiteral("檔案存在, 取代它嗎?")}));
    QFile kept(csv);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("old"));
    kept.close();

    // Replaced when the user says Yes.
    script.shown.clear();
    // Yes replaces the file, then No declines opening it; answers are used in the order queued.
    script.answerYes();
    script.answerNo();
    exportTo(csv);
    EXPECT_EQ(script.questions(),
              QStringList({QStringLiteral("檔案存在, 取代它嗎?"), question(csv)}));
    EXPECT_EQ(readBack(kCsvReader, csv).size(), 8);  // 2 title rows, 2 empty, title row, 3 rows

    // A name that cannot be replaced (a folder): told with the reason, no success question.
    const QString folder = dir_.filePath(QStringLiteral("folder.htm"));
    // A folder with something inside cannot be replaced by a file, so the replace step fails after
    // the Yes.
    ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/inside")));
    script.shown.clear();
    script.answerYes();
    exportTo(folder);
    EXPECT_EQ(script.questions(), QStringList({QStringLiteral("檔案存在, 取代它嗎?")}));
    ASSERT_EQ(script.warnings().size(), 1);
    EXPECT_TRUE(script.warnings()[0].startsWith(QStringLiteral("無法取代 ")));

    // A cancelled save dialog does nothing.
    script.shown.clear();
    exportTo(QString());
    EXPECT_TRUE(script.shown.empty());
    EXPECT_TRUE(script.problems().isEmpty());
    // Every answer queued earlier was used up, and the cancelled dialog asked for none.
    EXPECT_EQ(script.pendingAnswers(), 0);
}

// Read back through the workbook module's .xls reader.
std::vector<std::vector<std::string>> readXls(const QString& path) {
    kest::workbook::Table table;
    std::string error;
    // EXPECT rather than ASSERT, since ASSERT needs a void function; a failed read returns empty
    // rows and the test's size check then stops it.
    EXPECT_TRUE(kest::workbook::readWorkbook(path.toStdString(), table, &error)) << error;
    return table.rows;
}

TEST_F(PreviewExport, XlsCellsAsTextOrNumberByLastTextColumn) {
    // Every report passes -1: every cell is text, "1.50" stays "1.50".
    const QString all = dir_.filePath(QStringLiteral("all.xls"));
    DialogScript script;
    script.answerNo();
    exportTo(all);
    EXPECT_EQ(script.questions(), QStringList({question(all)}));
    auto rows = readXls(all);
    // Two title rows, two blank rows, the caption row and three data rows.
    ASSERT_EQ(rows.size(), 8u);
    EXPECT_EQ(rows[0][0], "客戶報表");
    // The empty fourth buffer column (left by the hidden ID column) holds no cell.
    EXPECT_EQ(rows[4], std::vector<std::string>({"客戶編號", "客戶名稱", "金額"}));
    EXPECT_EQ(rows[5], std::vector<std::string>({"C1", "客戶1", "1.50"}));

    // A grid printed with lastTextColumn 2: the hidden ID column shifts it to 1, so the amounts
    // (buffer column 2) are numbers.
    TPrintPreviewForm numeric(nullptr);
    numeric.printGrid(50, 150, grid_, 2);
    numeric.FormShow();
    const QString path = dir_.filePath(QStringLiteral("numbers.xls"));
    kest::ModalHandlerScope save(preview_test::answerSaveDialog(path));
    script.shown.clear();
    script.answerNo();
    numeric.exportButtonClick();
    EXPECT_EQ(script.questions().size(), 1);
    rows = readXls(path);
    // No printTitle on this form, so there are no header rows: the caption row and three data
    // rows.
    ASSERT_EQ(rows.size(), 4u);
    // The amount is stored as a number, so the reader gives "1.5" rather than the typed "1.50".
    EXPECT_EQ(rows[1], std::vector<std::string>({"C1", "客戶1", "1.5"}));
    EXPECT_EQ(rows[3][2], "3.5");
    EXPECT_EQ(rows[0][2], "金額");                      // a text in a numeric column stays text
    EXPECT_EQ(numeric.document().lastTextColumn(), 2);  // restored after the export
}

// Nothing has been printed on this form, so the export has no grid to use.
TEST(PreviewExportNoGrid, ButtonWithoutAGridWarns) {
    TPrintPreviewForm form(nullptr);
    DialogScript script;
    form.exportButtonClick();
    EXPECT_EQ(script.warnings(), QStringList({QStringLiteral("無法使用這功能.")}));
}

// ---- PDF --------------------------------------------------------------------------------------

TEST(ReportPdf, ChineseTitleAndRowsReadBackByPdftotext) {
    QTemporaryDir dir;
    QWidget owner;
    // Eighty rows fill more than one page, which the page-count check below requires.
    kest::StringGrid* grid = preview_test::reportGrid(&owner, 80);
    TPrintPreviewForm form(nullptr);
    form.printTitle(QStringLiteral("客戶事項報表"), QStringLiteral("由 2026/01/01 至 2026/12/31"),
                    QStringLiteral("類別: 一般"));
    form.printGrid(50, 150, grid, -1);
    const int pages = form.canvas().pageCount();
    ASSERT_GE(pages, 2);
    const QString path = dir.filePath(QStringLiteral("report.pdf"));
    QString error;
    // Writes pages 1 through the last with no progress callback.
    ASSERT_EQ(kest::print::writePdf(form.canvas(), path, 1, pages, {}, &error),
              kest::print::PrintResult::Done)
        << error.toStdString();

    QString info;
    ASSERT_TRUE(preview_test::runTool(QStringLiteral("pdfinfo"), {path}, 60, &info, &error))
        << error.toStdString();
    // \b keeps a total such as 2 from matching a reported 20.
    EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+%1\\b").arg(pages))))
        << info.toStdString();
    // A4 is about 595 points wide, which pdfinfo prints in its page size line.
    EXPECT_TRUE(info.contains(QStringLiteral("595.")) || info.contains(QStringLiteral("595 x")))
        << "A4 paper: " << info.toStdString();

    for (int p = 1; p <= pages; ++p) {
        QString text;
        // "-" sends pdftotext's output to stdout; -f and -l limit it to page p.
        ASSERT_TRUE(preview_test::runTool(
            QStringLiteral("pdftotext"),
            {QStringLiteral("-f"), QString::number(p), QStringLiteral("-l"), QString::number(p),
             QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")},
            60, &text, &error))
            << error.toStdString();
        // The caption row is repeated at the top of every page.
        EXPECT_TRUE(text.contains(QStringLiteral("客戶名稱"))) << "header on page " << p;
        if (p == 1) {
            EXPECT_TRUE(text.contains(QStringLiteral("客戶事項報表")));
            EXPECT_TRUE(text.contains(QStringLiteral("類別: 一般")));
            // The lookahead keeps rows 10 to 19, whose names begin with the same text, from
            // satisfying the check.
            EXPECT_TRUE(text.contains(QRegularExpression(QStringLiteral("客戶1(?!\\d)"))))
                << text.toStdString();
        }
        if (p == pages) {
            // The last of the 80 rows ends up on the last page.
            EXPECT_TRUE(text.contains(QStringLiteral("客戶80"))) << text.toStdString();
        }
    }
}

}  // namespace
