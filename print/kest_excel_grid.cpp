// File dialogs, the replace question, the desktop hand-off and the grid export through
// TKestExcel shared by the report window and the main window's customer export.
// Invariant: the busy cursor set here is always restored before a dialog is shown.
#include "kest_excel_grid.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include "kest_excel.h"
#include "preview_export.h"
#include "ui/busy_cursor.h"
#include "ui/dialogs.h"
#include "ui/modal.h"
#include "ui/string_grid.h"

namespace kest {

namespace {

// A function-local static, so setOpenFileHandler and openWithDesktop share one handler; it starts
// empty, which means the desktop opens files.
OpenFileHandler& openHandler() {
    static OpenFileHandler handler;
    return handler;
}

enum class DialogKind { Open, SaveWorkbook, SaveReport };

// Builds one Qt file dialog for all three kinds and returns the first selected path, or an empty
// string when the dialog is cancelled or nothing is selected.
QString runFileDialog(QWidget* owner, const QString& objectName, DialogKind kind) {
    QFileDialog dialog(owner);
    dialog.setObjectName(objectName);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // the caller asks its own question
    dialog.setNameFilters({"Excel File (*.xls)", "Excel 2007 File (*.xlsx)"});
    if (kind == DialogKind::SaveReport) {
        // The report's save dialog replaces the two workbook filters with five, the workbook ones
        // first.
        dialog.setNameFilters({"Excel File (*.xls)", "Excel 2007 File (*.xlsx)",
                               "Comma 分隔檔案 (*.csv)", "HTML (*.htm)", "DOC (*.doc)"});
    }
    if (kind != DialogKind::Open) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        // "xls" holds until the user picks another filter; the lambda below then changes it.
        dialog.setDefaultSuffix("xls");
        // The suffix follows the chosen filter: "(*.csv)" gives "csv".
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog](const QString& filter) {
                             // For "Comma 分隔檔案 (*.csv)", lastIndexOf finds "*.csv)", mid(dot + 2)
                             // gives "csv)" and chopped(1) drops the closing parenthesis, leaving
                             // "csv".
                             const qsizetype dot = filter.lastIndexOf("*.");
                             dialog.setDefaultSuffix(filter.mid(dot + 2).chopped(1));
                         });
    } else {
        // The open dialog replaces the filters set above with one for both workbook endings and
        // one for any file.
        dialog.setNameFilters({"Excel File (*.xls *.xlsx)", "All Files (*)"});
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
    }
    if (execModal(dialog) != QDialog::Accepted) {
        return {};
    }
    const QStringList files = dialog.selectedFiles();
    return files.isEmpty() ? QString() : files.front();
}

}  // namespace

QString askSaveWorkbookName(QWidget* owner, const QString& objectName) {
    return runFileDialog(owner, objectName, DialogKind::SaveWorkbook);
}

QString askOpenWorkbookName(QWidget* owner, const QString& objectName) {
    return runFileDialog(owner, objectName, DialogKind::Open);
}

OpenFileHandler setOpenFileHandler(OpenFileHandler handler) {
    // The old handler is moved out before the new one is moved in, so the caller gets it back
    // intact; passing an empty function restores opening with the desktop.
    OpenFileHandler previous = std::move(openHandler());
    openHandler() = std::move(handler);
    return previous;
}

void openWithDesktop(const QString& path) {
    // The handler is looked up on each call, so one installed later takes effect at once.
    if (openHandler()) {
        openHandler()(path);
        return;
    }
    // The path is made absolute against the current directory first, since QUrl::fromLocalFile
    // keeps a relative path relative.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool writeGridWorkbook(const StringGrid& grid, const QString& path, QString* error) {
    try {
        // A new workbook saved with SaveAs: an existing file is replaced, never merged.
        TKestExcel excel("");
        excel.SetVisible(false);
        // cells(c, r) takes the column first, as SetCell does, so only the row shifts by one;
        // empty texts are skipped rather than stored as empty cells.
        for (int r = 0; r < grid.gridRowCount(); ++r) {
            for (int c = 1; c < grid.colCount(); ++c) {
                const QString text = grid.cells(c, r);
                if (!text.isEmpty()) {
                    excel.SetCell(c, r + 1, text.toStdString());
                }
            }
        }
        excel.SaveWorkbook(path.toStdString());
    } catch (const std::exception& e) {
        if (error) {
            *error = QString::fromStdString(e.what());
        }
        return false;
    }
    return true;
}

QString askSaveReportName(QWidget* owner, const QString& objectName) {
    return runFileDialog(owner, objectName, DialogKind::SaveReport);
}

bool writeGridText(const StringGrid& grid, print::ExportKind kind, const QString& path,
                   QString* error) {
    std::vector<QStringList> rows;
    rows.reserve(static_cast<size_t>(grid.gridRowCount()));
    for (int r = 0; r < grid.gridRowCount(); ++r) {
        QStringList row = grid.rowTexts(r);
        // resize pads a short row with empty strings or cuts a long one to the column count before
        // column 0 goes, so every row lines up with the widths: with 4 grid columns each row keeps
        // 3 texts beside 3 widths.
        row.resize(grid.colCount());
        if (!row.isEmpty()) {
            row.removeFirst();  // the oid
        }
        rows.push_back(std::move(row));
    }
    std::vector<int> widths;
    // Widths start at column 1 to match the rows, which lost column 0.
    for (int c = 1; c < grid.colCount(); ++c) {
        widths.push_back(grid.colWidth(c));
    }
    return print::writeExport(kind, print::bufferOfRows(std::move(rows), std::move(widths)), path,
                              error);
}

QString exportReportGrid(StringGrid& grid, QWidget* owner) {
    if (!grid.hasData()) {
        showWarning("沒有資料.", owner);
        return {};
    }
    const QString path = askSaveReportName(owner);
    if (path.isEmpty()) {
        return {};
    }
    // The ending decides the format; an ending no writer knows is refused before anything is
    // replaced or written.
    const bool workbook = path.endsWith(".xlsx") || path.endsWith(".xls");
    // A workbook name goes to TKestExcel whatever exportKindOf returns for it; any other name
    // needs a kind other than None.
    const print::ExportKind kind = print::exportKindOf(path);
    if (!workbook && kind == print::ExportKind::None) {
        showWarning("不能輸出到 " + path + ": 檔案名稱必須以 xls, xlsx, csv, htm 或 doc 結尾.",
                    owner);
        return {};
    }
    // The existence question comes after the ending check, so a refused name never asks it;
    // answering No writes nothing.
    if (QFileInfo::exists(path) && !confirmYesNo("檔案存在, 取代它嗎?", owner)) {
        return {};
    }
    kest::BusyCursor busy;
    QString error;
    const bool written =
        workbook ? writeGridWorkbook(grid, path, &error) : writeGridText(grid, kind, path, &error);
    // The cursor is restored before any warning or question, so no dialog opens under the busy
    // cursor.
    busy.restore();
    if (!written) {
        showWarning("檔案無法寫入: " + path + "\n" + error, owner);
        return {};
    }
    // dataRowCount rather than gridRowCount, so the title row is not counted in the message.
    if (confirmYesNo(print::exportDoneQuestion(grid.dataRowCount(), path), owner)) {
        openWithDesktop(path);
    }
    return path;
}

}  // namespace kest
