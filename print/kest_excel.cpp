// TKestExcel over the workbook module: the state machine of the spreadsheet automation with a
// writer in place of the spreadsheet program.
// Invariant: workbookOpen_ == (workbook_ != nullptr) and 0 <= active_ < sheet count while open.
#include "kest_excel.h"

#include <filesystem>

namespace wb = kest::workbook;

namespace {
// The sheet size SetCell checks against, with rows and columns counted from 1.
constexpr int kMaxRows = 1'048'576;
constexpr int kMaxColumns = 16'384;
}  // namespace

// applicationRunning_ is set first because OpenWorkbook, like every other operation, does nothing
// while the application is not running. When the file cannot be read, NewWorkbook clears
// fileName_, so a later save to any non-empty name is a SaveAs.
TKestExcel::TKestExcel(const std::string& fileName) : fileName_(fileName) {
    // "Starting" the application: the writer is part of the program, so it always runs.
    applicationRunning_ = true;
    OpenWorkbook();
    SelectSheet(1);
}

TKestExcel::~TKestExcel() {
    QuitApplication();
}

void TKestExcel::SetVisible(bool visible) {
    if (!applicationRunning_) {
        return;
    }
    visible_ = visible;
}

void TKestExcel::OpenWorkbook() {
    if (!applicationRunning_) {
        return;
    }
    // Any workbook already open is dropped unsaved before the file is read.
    CloseWorkbook();
    wb::Table table;
    std::error_code ec;
    // The error_code overload keeps is_regular_file from throwing: a file-system error counts as
    // no file and leads to a new workbook.
    if (fileName_.empty() || !std::filesystem::is_regular_file(fileName_, ec) ||
        !wb::readWorkbook(fileName_, table)) {
        NewWorkbook();
        return;
    }
    // The opened file's first sheet, its cells as the texts they show.
    auto book = std::make_unique<wb::Workbook>();
    // Only the file's first sheet is rebuilt, under the name "Sheet1", and only its non-empty
    // cells are stored; table rows and columns count from 0, as the sheet's do.
    book->sheets.emplace_back("Sheet1");
    wb::Sheet& sheet = book->sheets.back();
    for (size_t r = 0; r < table.rows.size(); ++r) {
        for (size_t c = 0; c < table.rows[r].size(); ++c) {
            if (!table.rows[r][c].empty()) {
                sheet.setText(static_cast<int>(r), static_cast<int>(c), table.rows[r][c]);
            }
        }
    }
    workbook_ = std::move(book);
    active_ = 0;
    workbookOpen_ = true;
}

void TKestExcel::NewWorkbook() {
    if (!applicationRunning_) {
        return;
    }
    // An allocation failure here becomes a KestExcelError, with the workbook marked closed.
    try {
        auto book = std::make_unique<wb::Workbook>();
        book->sheets.emplace_back("Sheet1");
        workbook_ = std::move(book);
    } catch (const std::exception& e) {
        workbookOpen_ = false;
        throw KestExcelError(std::string("cannot create a workbook: ") + e.what());
    }
    active_ = 0;
    workbookOpen_ = true;
    fileName_.clear();
}

void TKestExcel::CloseWorkbook() {
    if (!workbookOpen_) {
        return;
    }
    workbook_.reset();  // closing never saves
    // -1 makes activeSheet() report 0 while nothing is open.
    active_ = -1;
    workbookOpen_ = false;
}

void TKestExcel::QuitApplication() {
    if (!applicationRunning_) {
        return;
    }
    CloseWorkbook();
    // Only the constructor sets this flag, so after quitting every operation of this class is a
    // no-op.
    applicationRunning_ = false;
    visible_ = false;
}

int TKestExcel::sheetCount() const {
    return workbookOpen_ ? static_cast<int>(workbook_->sheets.size()) : 0;
}

void TKestExcel::SelectSheet(int n) {
    if (!workbookOpen_) {
        return;
    }
    // An out-of-range n, such as 2 on a one-sheet workbook, leaves the active sheet as it was.
    if (n >= 1 && n <= sheetCount()) {
        active_ = n - 1;
    }
}

void TKestExcel::SetCell(int column, int row, const std::string& value) {
    if (!workbookOpen_) {
        return;
    }
    if (column < 1 || row < 1 || column > kMaxColumns || row > kMaxRows) {
        throw KestExcelError("no cell at column " + std::to_string(column) + ", row " +
                             std::to_string(row));
    }
    // The 1-based (column, row) becomes the sheet's 0-based (row, column): SetCell(3, 2, ...)
    // writes sheet cell (1, 2).
    workbook_->sheets[active_].setText(row - 1, column - 1, value);
}

void TKestExcel::SetCell(int column, int row, double value) {
    if (!workbookOpen_) {
        return;
    }
    if (column < 1 || row < 1 || column > kMaxColumns || row > kMaxRows) {
        throw KestExcelError("no cell at column " + std::to_string(column) + ", row " +
                             std::to_string(row));
    }
    workbook_->sheets[active_].setNumber(row - 1, column - 1, value);
}

void TKestExcel::SaveWorkbook(const std::string& name) {
    if (!workbookOpen_) {
        return;
    }
    // The flag is set before writing, so it reflects this call even when the write throws;
    // fileName_ is never changed here, so saving twice to a new name is a SaveAs both times.
    lastSaveAs_ = name != fileName_;
    const std::string target = lastSaveAs_ ? name : fileName_;
    std::string error;
    if (!wb::writeWorkbook(*workbook_, target, &error)) {
        throw KestExcelError(error);
    }
}

std::string TKestExcel::cellText(int column, int row) const {
    if (!workbookOpen_) {
        return {};
    }
    // The same 0-based (row, column) conversion as SetCell, without its range check.
    return workbook_->sheets[active_].shownText(row - 1, column - 1);
}
