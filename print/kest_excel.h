// TKestExcel: the spreadsheet "application" the report export drives, cell by cell, then saves.
// Where the system automated an installed spreadsheet program, this one keeps the workbook in
// memory and writes it with the workbook module (.xlsx or .xls by the name's extension); the
// caller opens the saved file with the desktop's program if the user wants to see it.
// Invariant: every operation checks its state first and does nothing in the wrong one: cell
// and sheet operations need an open workbook, opening and quitting need a running application.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "workbook.h"

// What the automation calls raised: a workbook that could not be created or saved, a cell
// outside the sheet.
class KestExcelError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class TKestExcel {
  public:
    // Starts the application, opens `fileName` or, failing that, a new workbook, and activates
    // sheet 1. Throws KestExcelError when not even a new workbook can be made.
    explicit TKestExcel(const std::string& fileName);
    // QuitApplication; nothing is saved.
    ~TKestExcel();
    TKestExcel(const TKestExcel&) = delete;
    TKestExcel& operator=(const TKestExcel&) = delete;

    // There is no application window: the flag is kept for visible().
    void SetVisible(bool visible);
    // Writes `value` into (column, row) of the active sheet, both counted from 1; the text is
    // kept as text (a customer number "007" stays "007"). Throws for a position below 1 or
    // beyond the sheet's 1 048 576 rows or 16 384 columns.
    void SetCell(int column, int row, const std::string& value);
    void SetCell(int column, int row, double value);
    // Activates sheet n (from 1) when 1 <= n <= the sheet count; otherwise nothing.
    void SelectSheet(int n);
    // Saves the workbook: "Save" under the stored name when `name` equals it, "SaveAs" to
    // `name` otherwise (the stored name stays). Throws with the writer's reason on failure.
    void SaveWorkbook(const std::string& name);

    void OpenWorkbook();
    void NewWorkbook();
    void CloseWorkbook();
    void QuitApplication();

    // ---- State, for callers and tests.
    bool applicationRunning() const { return applicationRunning_; }
    bool workbookOpen() const { return workbookOpen_; }
    bool visible() const { return visible_; }
    const std::string& fileName() const { return fileName_; }
    int sheetCount() const;
    int activeSheet() const { return active_ + 1; }  // from 1; 0 when no workbook is open
    // The active sheet's cell text at (column, row) from 1; empty outside it or when closed.
    std::string cellText(int column, int row) const;
    // How the last SaveWorkbook saved: true for "SaveAs".
    bool lastSaveWasSaveAs() const { return lastSaveAs_; }

  private:
    bool applicationRunning_ = false;
    bool workbookOpen_ = false;
    std::unique_ptr<kest::workbook::Workbook> workbook_;
    std::string fileName_;
    int active_ = -1;
    bool visible_ = false;
    bool lastSaveAs_ = false;
};
