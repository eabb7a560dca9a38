// The print preview's export of the grid last printed: the export buffer (the title lines, two
// empty rows, then the grid's rows with its hidden columns left out) and the four file writers,
// chosen by the last three characters of the file name:
//   "xls"  a spreadsheet (through the workbook writer; text columns as text, later columns as
//          numbers in bold with "#,##0.00")
//   "csv"  comma-separated text, UTF-8 with a byte-order mark (so spreadsheet programs read the
//          Chinese texts), CRLF line ends, fields quoted when they hold a comma, quote or line end
//   "htm"  an HTML table in UTF-8
//   "doc"  an RTF document holding a table (word processors open it under the .doc name)
// Invariants: the buffer has as many columns as the grid and h + the grid's row count rows; a
// writer either writes the whole file or reports why it could not (nothing reports success
// without a complete file).
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

class QTableWidget;

namespace kest::print {

struct ExportBuffer {
    std::vector<QStringList> rows;  // every row has `columns` cells
    std::vector<int> widths;        // column widths in pixels (0 for the trailing empty columns)
    int columns = 0;
    int headerRows = 0;       // h: the title lines plus two empty rows, or 0
    int lastTextColumn = -1;  // shifted to the packed columns
};

// The buffer for `grid` under the three title texts; columns 5 pixels wide or narrower are left
// out and `lastTextColumn` is shifted by those at or before it (when it is above their count).
ExportBuffer buildExportBuffer(const QString& title, const QString& subtitle, const QString& detail,
                               const QTableWidget* grid, int lastTextColumn);

enum class ExportKind { None, Xls, Csv, Htm, Doc };
// By the last three characters of the name, compared exactly.
ExportKind exportKindOf(const QString& fileName);

// Each writes the whole buffer to `path`; on failure returns false with a message in `error`.
bool writeCsv(const ExportBuffer& buffer, const QString& path, QString* error);
bool writeHtml(const ExportBuffer& buffer, const QString& path, QString* error);
bool writeRtf(const ExportBuffer& buffer, const QString& path, QString* error);
// The spreadsheet route: the one place the preview export meets the workbook writer.
bool writeXlsExport(const ExportBuffer& buffer, const QString& path, QString* error);

// Writes `buffer` in the format `kind` names; ExportKind::None writes nothing and fails.
bool writeExport(ExportKind kind, const ExportBuffer& buffer, const QString& path, QString* error);

// A buffer of plain rows (no title lines, every column text), as the report window exports its
// grid; `widths` gives the column widths in pixels.
ExportBuffer bufferOfRows(std::vector<QStringList> rows, std::vector<int> widths);

// The question after every written export of a grid, in the preview and in the report window:
// "<data rows> 個資料已成功輸出到<file>, 開啟嗎?".
QString exportDoneQuestion(int dataRows, const QString& path);

// The bytes the text writers produce (for the writers and their tests).
QByteArray csvBytes(const ExportBuffer& buffer);
QByteArray htmlBytes(const ExportBuffer& buffer);
QByteArray rtfBytes(const ExportBuffer& buffer);

}  // namespace kest::print
