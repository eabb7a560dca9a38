// The spreadsheet side of the client's windows: the file dialogs of an export or import, the
// existing-file question, opening a written file with the desktop's program, and the report
// window's F5 export of a StringGrid through TKestExcel.
// Invariant: every dialog goes through execModal / the shared dialogs, and opening a file goes
// through one replaceable handler, so tests never meet a real modal loop or a launched program.
#pragma once

#include <QString>
#include <functional>

class QWidget;
namespace kest {
class StringGrid;
namespace print {
enum class ExportKind;
}
}  // namespace kest

namespace kest {

// The save dialog of an export: "Excel File (*.xls)" (and *.xlsx), default extension ".xls",
// the folder must exist. Empty when cancelled. `objectName` names the dialog for tests.
QString askSaveWorkbookName(QWidget* owner, const QString& objectName = "SaveDialog2");
// The save dialog of the report window's export: the two workbooks and .csv, .htm and .doc.
QString askSaveReportName(QWidget* owner, const QString& objectName = "SaveDialog2");
// The open dialog of an import; empty when cancelled.
QString askOpenWorkbookName(QWidget* owner, const QString& objectName = "OpenDialog1");

// Opens `path` with the desktop's default program (LibreOffice on a Debian desktop). Tests
// install a handler instead; an empty handler restores the desktop. Returns the previous one.
using OpenFileHandler = std::function<void(const QString& path)>;
OpenFileHandler setOpenFileHandler(OpenFileHandler handler);
void openWithDesktop(const QString& path);

// Writes every row of `grid` (the title row first) and every column from 1 (column 0, the oid,
// left out) through TKestExcel to `path`: grid cell (c, r) lands in sheet column c, row r + 1.
// False with the reason in `error` when the file cannot be written.
bool writeGridWorkbook(const StringGrid& grid, const QString& path, QString* error = nullptr);

// The grid's rows (the title row first, column 0 left out) through the preview's text writers
// (.csv, .htm, .doc) as `kind` names.
bool writeGridText(const StringGrid& grid, print::ExportKind kind, const QString& path,
                   QString* error);

// The report window's F5 export: "沒有資料." for a grid without data rows; the save dialog;
// a name ending in none of xls, xlsx, csv, htm, doc refused before anything is written;
// "檔案存在, 取代它嗎?" for an existing file (the old file is replaced only by a complete new
// one); the busy cursor while writing; .xls/.xlsx through TKestExcel, the others through the
// preview's writers; an error message when writing fails; then the question
// "<data rows> 個資料已成功輸出到<file>, 開啟嗎?" (the preview's) and, on Yes, the file opened
// with the desktop's program. Returns the written file's name, empty when nothing was written.
QString exportReportGrid(StringGrid& grid, QWidget* owner);

}  // namespace kest
