// The .xls writer through our reader: texts (Chinese, long, shared), numbers and sheet sizes
// come back as written, and the compound file stays readable past the header's FAT capacity.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "print/workbook.h"

namespace wb = kest::workbook;

namespace {

class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/kest-workbook-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

wb::Workbook customers(int rows) {
    wb::Workbook book;
    book.sheets.emplace_back("客戶");
    wb::Sheet& s = book.sheets.back();
    const char* titles[] = {"類別", "客戶編號", "客戶名稱", "金額"};
    for (int c = 0; c < 4; ++c) {
        s.setText(0, c, titles[c], {.bold = true});
        s.setColumnWidth(c, 12 + c);
    }
    for (int r = 1; r <= rows; ++r) {
        s.setText(r, 0, r % 2 ? "一般" : "VIP");
        s.setText(r, 1, "C" + std::to_string(r));
        s.setText(r, 2, "台北客戶 " + std::to_string(r) + " 號");
        s.setText(r, 4, "");  // an empty text is written as no cell
        s.setNumber(r, 3, r * 1.5, {.money = true});
    }
    return book;
}

}  // namespace

TEST(WorkbookXls, RoundTripKeepsTextsNumbersAndShape) {
    TempDir dir;
    const std::string path = dir.file("c.xls");
    std::string error;
    ASSERT_TRUE(wb::writeXls(customers(3), path, &error)) << error;
    wb::Table t;
    ASSERT_TRUE(wb::readXls(path, t, &error)) << error;
    ASSERT_EQ(t.rows.size(), 4u);
    ASSERT_EQ(t.colCount(), 5);
    EXPECT_EQ(t.rows[0][2], "客戶名稱");
    EXPECT_EQ(t.rows[1][0], "一般");
    EXPECT_EQ(t.rows[2][0], "VIP");
    EXPECT_EQ(t.rows[3][2], "台北客戶 3 號");
    EXPECT_EQ(t.rows[3][3], "4.5");
}

TEST(WorkbookXls, LargeSheetNeedsStringContinuationsAndDifat) {
    // 60 000 rows of distinct strings: the string table spans many CONTINUE records and the
    // file needs more FAT sectors than the header lists.
    TempDir dir;
    const std::string path = dir.file("big.xls");
    wb::Workbook book = customers(60000);
    // A string of the most characters kestd's notes hold in Chinese (30 000, 60 000 bytes in
    // UTF-16), crossing the boundaries of eight records.
    std::string longText;
    for (int i = 0; i < 30000; ++i) {
        longText += "長";
    }
    book.sheets[0].setText(5, 2, longText);
    for (int r = 1; r <= 60000; ++r) {
        book.sheets[0].setText(r, 4, "台北市中正區重慶南路一段 " + std::to_string(r) + " 號");
    }
    std::string error;
    ASSERT_TRUE(wb::writeXls(book, path, &error)) << error;
    EXPECT_GT(std::filesystem::file_size(path), 109u * 128 * 512);
    wb::Table t;
    ASSERT_TRUE(wb::readXls(path, t, &error)) << error;
    ASSERT_EQ(t.rows.size(), 60001u);
    EXPECT_EQ(t.rows[5][2], longText);
    EXPECT_EQ(t.rows[60000][1], "C60000");
    EXPECT_EQ(t.rows[59999][2], "台北客戶 59999 號");
    EXPECT_EQ(t.rows[31234][4], "台北市中正區重慶南路一段 31234 號");
}

TEST(WorkbookXls, RefusesWhatTheFormatCannotHold) {
    TempDir dir;
    struct Case {
        const char* what;
        int row, col;
        size_t textChars;
    } cases[] = {
        {"65537 rows", 65536, 0, 1},
        {"257 columns", 0, 256, 1},
        {"a cell over 32767 characters", 0, 0, 32768},
    };
    for (const Case& c : cases) {
        wb::Workbook book;
        book.sheets.emplace_back();
        book.sheets[0].setText(c.row, c.col, std::string(c.textChars, 'x'));
        const std::string path = dir.file("refused.xls");
        std::string error;
        EXPECT_FALSE(wb::writeXls(book, path, &error)) << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
        EXPECT_FALSE(std::filesystem::exists(path)) << c.what;
    }
}

TEST(WorkbookXls, UnwritableFolderFailsWithReason) {
    std::string error;
    EXPECT_FALSE(wb::writeXls(customers(1), "/nonexistent-folder/x.xls", &error));
    EXPECT_NE(error.find("/nonexistent-folder/x.xls"), std::string::npos);
}

TEST(WorkbookXls, DamagedFilesNeverTakeTheCallerDown) {
    // Every byte of the records' first 1.5 KiB set to 0xFF in turn, and the file cut at many
    // lengths: each read either succeeds with a rectangular table or fails with a reason
    // (the reader neither crashes nor reads outside the bytes it was given).
    TempDir dir;
    wb::Workbook book = customers(20);
    std::vector<uint8_t> good = wb::xlsBytes(book);
    ASSERT_FALSE(good.empty());
    int refused = 0;
    for (size_t at = 512; at < 512 + 1536; at += 3) {
        std::vector<uint8_t> bad = good;
        bad[at] = 0xFF;
        wb::Table t;
        std::string error;
        if (wb::readXlsBytes(bad.data(), bad.size(), t, &error)) {
            for (const auto& row : t.rows) {
                ASSERT_EQ(static_cast<int>(row.size()), t.colCount());
            }
        } else {
            EXPECT_FALSE(error.empty());
            ++refused;
        }
    }
    for (size_t keep : {0ul, 8ul, 511ul, 512ul, 1000ul, good.size() / 2, good.size() - 1}) {
        wb::Table t;
        std::string error;
        EXPECT_FALSE(wb::readXlsBytes(good.data(), keep, t, &error)) << keep;
        EXPECT_FALSE(error.empty()) << keep;
    }
    EXPECT_GT(refused, 0);
}

TEST(WorkbookXls, CellRecordsLongerThanTheirBytes) {
    // Each text cell record (LABELSST, FD 00 0A 00) in turn claims 0x7A bytes instead of 10
    // (a reader once died on the 55th record of this very sheet); every read must come back,
    // rectangular or refused with a reason.
    wb::Workbook book;
    book.sheets.emplace_back("客戶");
    for (int r = 0; r < 40; ++r) {
        book.sheets[0].setText(r, 0, r ? "一般" : "類別", {.bold = r == 0});
        book.sheets[0].setText(r, 1, "C" + std::to_string(r));
        book.sheets[0].setNumber(r, 2, r * 2.5, {.money = true});
    }
    book.sheets[0].setColumnWidth(1, 20);
    const std::vector<uint8_t> good = wb::xlsBytes(book);
    const uint8_t cell[] = {0xFD, 0x00, 0x0A, 0x00};
    int records = 0;
    for (size_t i = 512; i + 4 < good.size(); ++i) {
        if (!std::equal(cell, cell + 4, good.begin() + i)) {
            continue;
        }
        ++records;
        std::vector<uint8_t> bad = good;
        bad[i + 2] = 0x7A;
        wb::Table t;
        std::string error;
        if (wb::readXlsBytes(bad.data(), bad.size(), t, &error)) {
            for (const auto& row : t.rows) {
                ASSERT_EQ(static_cast<int>(row.size()), t.colCount());
            }
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    EXPECT_EQ(records, 80);
}
