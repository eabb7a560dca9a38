// TKestExcel's state machine: what each operation does in each state, the column-then-row
// order of SetCell, SelectSheet's bounds, and Save versus SaveAs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "print/kest_excel.h"
#include "print/workbook.h"

namespace {

// Creates a unique folder under /tmp for one test and removes it recursively on destruction.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/kest-excel-XXXXXX";
        // mkdtemp replaces the XXXXXX in tmpl in place and returns that array; path_ copies it
        // before tmpl goes out of scope.
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A read failure is recorded as a test failure together with its error text, but the table is
// still returned, whether empty or partly filled.
kest::workbook::Table read(const std::string& path) {
    kest::workbook::Table t;
    std::string error;
    EXPECT_TRUE(kest::workbook::readWorkbook(path, t, &error)) << error;
    return t;
}

}  // namespace

// A missing file gives a new, unnamed workbook on sheet 1. SetCell takes the column first, so (3,
// 1) ends up in rows[0][2]. Saving an unnamed workbook uses SaveAs.
TEST(KestExcel, MissingFileGivesNewWorkbookSavedWithSaveAs) {
    TempDir dir;
    const std::string path = dir.file("report.xls");
    TKestExcel excel(path);
    EXPECT_TRUE(excel.applicationRunning());
    EXPECT_TRUE(excel.workbookOpen());
    EXPECT_EQ(excel.fileName(), "");  // a new workbook has no name
    EXPECT_EQ(excel.activeSheet(), 1);
    excel.SetVisible(false);
    excel.SetCell(3, 1, "客戶名稱");  // column C, row 1
    excel.SetCell(1, 2, "007");
    EXPECT_EQ(excel.cellText(3, 1), "客戶名稱");
    excel.SaveWorkbook(path);
    EXPECT_TRUE(excel.lastSaveWasSaveAs());
    EXPECT_EQ(excel.fileName(), "");  // SaveAs keeps the stored name
    const auto t = read(path);
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0][2], "客戶名稱");
    EXPECT_EQ(t.rows[1][0], "007");  // a text that looks like a number stays text
}

TEST(KestExcel, ExistingFileIsOpenedAndSavedInPlace) {
    TempDir dir;
    const std::string path = dir.file("kept.xlsx");
    {
        TKestExcel first(path);
        first.SetCell(1, 1, "舊");
        first.SetCell(2, 1, 12.5);
        first.SaveWorkbook(path);
    }
    TKestExcel excel(path);
    EXPECT_EQ(excel.fileName(), path);
    EXPECT_EQ(excel.cellText(1, 1), "舊");
    excel.SetCell(1, 2, "新");
    excel.SaveWorkbook(path);
    // Once the file has been opened by name, saving to the same path writes in place instead of
    // using SaveAs. The number 12.5 reads back as the text "12.5".
    EXPECT_FALSE(excel.lastSaveWasSaveAs());
    const auto t = read(path);
    ASSERT_EQ(t.rows.size(), 2u);
    EXPECT_EQ(t.rows[0][0], "舊");
    EXPECT_EQ(t.rows[0][1], "12.5");
    EXPECT_EQ(t.rows[1][0], "新");
}

// A file that cannot be read as a workbook is treated like a missing one: the workbook is new and
// unnamed, and saving overwrites the file.
TEST(KestExcel, ANonWorkbookFileOpensANewWorkbook) {
    TempDir dir;
    const std::string path = dir.file("notes.xls");
    FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("not a workbook", f);
    std::fclose(f);
    TKestExcel excel(path);
    EXPECT_TRUE(excel.workbookOpen());
    EXPECT_EQ(excel.fileName(), "");
    excel.SetCell(1, 1, "x");
    excel.SaveWorkbook(path);
    EXPECT_EQ(read(path).rows[0][0], "x");
}

// A new workbook has one sheet, so only 1 can be selected; 0, -1, 2 and 99 leave the active sheet
// unchanged.
TEST(KestExcel, SelectSheetOutsideTheSheetsDoesNothing) {
    TempDir dir;
    TKestExcel excel(dir.file("a.xls"));
    for (int n : {0, -1, 2, 99}) {
        excel.SelectSheet(n);
        EXPECT_EQ(excel.activeSheet(), 1) << n;
    }
    excel.SelectSheet(1);
    EXPECT_EQ(excel.activeSheet(), 1);
}

// Without an open workbook, cell, sheet and save calls are ignored and no file appears. Once the
// application has quit, open, new and visibility calls are ignored too.
TEST(KestExcel, NothingHappensInTheWrongState) {
    TempDir dir;
    const std::string path = dir.file("closed.xls");
    TKestExcel excel(path);
    excel.CloseWorkbook();
    EXPECT_FALSE(excel.workbookOpen());
    excel.SetCell(1, 1, "lost");  // no workbook: ignored
    excel.SelectSheet(1);
    excel.SaveWorkbook(path);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(excel.cellText(1, 1), "");
    excel.QuitApplication();
    EXPECT_FALSE(excel.applicationRunning());
    excel.OpenWorkbook();  // application not running: ignored
    excel.NewWorkbook();
    excel.SetVisible(true);
    EXPECT_FALSE(excel.workbookOpen());
    EXPECT_FALSE(excel.visible());
    excel.QuitApplication();  // twice is harmless
}

TEST(KestExcel, FailuresReachTheCaller) {
    TempDir dir;
    TKestExcel excel(dir.file("a.xls"));
    // A column or row of 0 throws at SetCell, while a row of 70000 is accepted and fails only when
    // the workbook is saved as .xls.
    EXPECT_THROW(excel.SetCell(0, 1, "x"), KestExcelError);
    EXPECT_THROW(excel.SetCell(1, 0, "x"), KestExcelError);
    excel.SetCell(1, 70000, "beyond an .xls sheet");
    EXPECT_THROW(excel.SaveWorkbook(dir.file("a.xls")), KestExcelError);
    EXPECT_THROW(excel.SaveWorkbook("/nonexistent-folder/a.xlsx"), KestExcelError);
    EXPECT_NO_THROW(excel.SaveWorkbook(dir.file("big.xlsx")));  // .xlsx holds it
}
