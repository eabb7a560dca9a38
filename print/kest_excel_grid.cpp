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
#include "ui/busy_cursor.h"
#include "ui/dialogs.h"
#include "ui/modal.h"
#include "ui/string_grid.h"

namespace kest {

namespace {

OpenFileHandler& openHandler() {
    static OpenFileHandler handler;
    return handler;
}

QString runFileDialog(QWidget* owner, const QString& objectName, bool save) {
    QFileDialog dialog(owner);
    dialog.setObjectName(objectName);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);  // the caller asks its own question
    dialog.setNameFilters({"Excel File (*.xls)", "Excel 2007 File (*.xlsx)"});
    if (save) {
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setDefaultSuffix("xls");
        QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog,
                         [&dialog](const QString& filter) {
                             dialog.setDefaultSuffix(filter.contains("xlsx") ? "xlsx" : "xls");
                         });
    } else {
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
    return runFileDialog(owner, objectName, true);
}

QString askOpenWorkbookName(QWidget* owner, const QString& objectName) {
    return runFileDialog(owner, objectName, false);
}

OpenFileHandler setOpenFileHandler(OpenFileHandler handler) {
    OpenFileHandler previous = std::move(openHandler());
    openHandler() = std::move(handler);
    return previous;
}

void openWithDesktop(const QString& path) {
    if (openHandler()) {
        openHandler()(path);
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()));
}

bool writeGridWorkbook(const StringGrid& grid, const QString& path, QString* error) {
    try {
        // A new workbook saved with SaveAs: an existing file is replaced, never merged.
        TKestExcel excel("");
        excel.SetVisible(false);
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

QString exportReportGrid(StringGrid& grid, QWidget* owner) {
    if (!grid.hasData()) {
        showWarning("沒有資料.", owner);
        return {};
    }
    const QString path = askSaveWorkbookName(owner);
    if (path.isEmpty()) {
        return {};
    }
    if (QFileInfo::exists(path) && !confirmYesNo("檔案存在, 取代它嗎?", owner)) {
        return {};
    }
    kest::BusyCursor busy;
    QString error;
    const bool written = writeGridWorkbook(grid, path, &error);
    busy.restore();
    if (!written) {
        showWarning("檔案無法寫入: " + path + "\n" + error, owner);
        return {};
    }
    if (confirmYesNo(QString::number(grid.dataRowCount()) + "資料已成功輸出到" + path + ", 開啟嗎?",
                     owner)) {
        openWithDesktop(path);
    }
    return path;
}

}  // namespace kest
