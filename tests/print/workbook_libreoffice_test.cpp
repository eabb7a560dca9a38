// Outside reader and writer: LibreOffice (headless) reads our .xls and .xlsx and converts them
// to CSV with the Chinese texts, numbers and the "#,##0.00" format intact (and to HTML with the
// bold titles and the column width), and the sheets it
// writes in both formats read back through our readers, dates as their texts. One soffice run
// per direction converts every file at once; soffice is slow to start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "print/workbook.h"
#include "print/workbook_internal.h"

namespace wb = kest::workbook;
namespace fs = std::filesystem;

namespace {

class LibreOffice : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/kest-lo-XXXXXX";
        dir_ = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(const std::string& name) const { return dir_ + "/" + name; }

    // Converts `files` to `filter` into `outdir` with one soffice run (own profile, bounded).
    void convert(const std::vector<std::string>& files, const std::string& filter,
                 const std::string& outdir, const std::string& infilter = "") {
        std::string cmd = "timeout 120 soffice -env:UserInstallation=file://" + dir_ +
                          "/profile --headless --norestore";
        if (!infilter.empty()) {
            cmd += " '--infilter=" + infilter + "'";
        }
        cmd += " --convert-to '" + filter + "' --outdir " + outdir;
        for (const std::string& f : files) {
            cmd += " " + f;
        }
        cmd += " > " + dir_ + "/soffice.log 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0)
            << "soffice failed: " << slurp(dir_ + "/soffice.log");
    }
    static std::string slurp(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
};

wb::Workbook sample() {
    wb::Workbook book;
    book.sheets.emplace_back("客戶");
    wb::Sheet& s = book.sheets[0];
    s.setText(0, 0, "類別", {.bold = true});
    s.setText(0, 1, "客戶名稱", {.bold = true});
    s.setText(0, 2, "金額", {.bold = true});
    s.setText(0, 3, "編號", {.bold = true});
    s.setText(1, 0, "一般");
    s.setText(1, 1, "台灣積體電路製造股份有限公司");
    s.setNumber(1, 2, 1234567.891, {.money = true});
    s.setText(1, 3, "007");
    s.setText(2, 0, "VIP");
    s.setText(2, 1, "Café “引號”, 逗號");
    s.setNumber(2, 2, -5, {.money = true});
    s.setNumber(2, 3, 42);
    s.setColumnWidth(1, 40);
    return book;
}

// LibreOffice quotes text cells and leaves numbers bare: "007" stayed a text, 42 a number,
// and the money cells show through "#,##0.00".
const char* kExpectedCsv =
    "\"類別\",\"客戶名稱\",\"金額\",\"編號\"\n"
    "\"一般\",\"台灣積體電路製造股份有限公司\",\"1,234,567.89\",\"007\"\n"
    "\"VIP\",\"Café “引號”, 逗號\",-5.00,42\n";

}  // namespace

TEST_F(LibreOffice, ReadsOurXlsAndXlsx) {
    std::string error;
    ASSERT_TRUE(wb::writeXls(sample(), file("ours.xls"), &error)) << error;
    ASSERT_TRUE(wb::writeXlsx(sample(), file("ours_x.xlsx"), &error)) << error;
    fs::create_directory(file("csv"));
    ASSERT_NO_FATAL_FAILURE(convert({file("ours.xls"), file("ours_x.xlsx")},
                                    "csv:Text - txt - csv (StarCalc):44,34,76,1", file("csv")));
    EXPECT_EQ(slurp(file("csv/ours.csv")), kExpectedCsv);
    EXPECT_EQ(slurp(file("csv/ours_x.csv")), kExpectedCsv);

    // The bold titles and the wide column B, as LibreOffice's HTML shows them.
    fs::create_directory(file("html"));
    ASSERT_NO_FATAL_FAILURE(convert({file("ours.xls"), file("ours_x.xlsx")}, "html", file("html")));
    for (const char* name : {"html/ours.html", "html/ours_x.html"}) {
        const std::string html = slurp(file(name));
        EXPECT_NE(html.find("類別</font></b>"), std::string::npos) << name;
        EXPECT_EQ(html.find("一般</font></b>"), std::string::npos) << name;
        std::vector<int> widths;
        for (size_t at = html.find("<colgroup width=\""); at != std::string::npos;
             at = html.find("<colgroup width=\"", at + 1)) {
            widths.push_back(std::atoi(html.c_str() + at + 17));
        }
        ASSERT_GE(widths.size(), 2u) << name;
        EXPECT_GT(widths[1], 2 * widths[0]) << name;  // 40 characters against the default
    }
}

TEST_F(LibreOffice, WritesSheetsOurReadersRead) {
    // A CSV as a user would type it into LibreOffice: it makes the date a date cell. The third
    // customer's notes are 30 000 characters, mostly Chinese: in the .xls they run over many
    // records of the string table, cut wherever LibreOffice cuts them.
    std::string longNotes;
    for (int i = 0; longNotes.size() < 30000 * 3; ++i) {
        longNotes += "客戶備註第" + std::to_string(i) + "段;";
    }
    longNotes = wb::utf8(wb::utf16(longNotes).substr(0, 30000));
    {
        std::ofstream csv(file("typed.csv"), std::ios::binary);
        csv << "類別,客戶編號,客戶名稱,聯絡電話,傳真,地址,備註,負責員工,到期日期\n"
               "一般,C001,甲公司,02-2345-6789,,台北市,\"多行\n備註\",系統管理員,2027-01-31\n"
               "VIP,C002,乙公司,,,,,,NA\n"
               "VIP,C003,丙公司,,,,"
            << longNotes << ",,NA\n";
    }
    fs::create_directory(file("xls"));
    fs::create_directory(file("xlsx"));
    const std::string csvIn = "CSV:44,34,76,1";
    ASSERT_NO_FATAL_FAILURE(convert({file("typed.csv")}, "xls:MS Excel 97", file("xls"), csvIn));
    ASSERT_NO_FATAL_FAILURE(
        convert({file("typed.csv")}, "xlsx:Calc MS Excel 2007 XML", file("xlsx"), csvIn));
    for (const std::string& path : {file("xls/typed.xls"), file("xlsx/typed.xlsx")}) {
        wb::Table t;
        std::string error;
        ASSERT_TRUE(wb::readWorkbook(path, t, &error)) << path << ": " << error;
        ASSERT_EQ(t.rows.size(), 4u) << path;
        ASSERT_EQ(t.colCount(), 9) << path;
        EXPECT_EQ(t.rows[0][8], "到期日期") << path;
        EXPECT_EQ(t.rows[1][2], "甲公司") << path;
        EXPECT_EQ(t.rows[1][3], "02-2345-6789") << path;
        EXPECT_EQ(t.rows[1][6], "多行\n備註") << path;
        EXPECT_EQ(t.rows[1][8], "2027/01/31") << path;
        EXPECT_EQ(t.rows[2][1], "C002") << path;
        EXPECT_EQ(t.rows[2][8], "NA") << path;
        EXPECT_TRUE(t.rows[3][6] == longNotes)
            << path << ": " << t.rows[3][6].size() << " of " << longNotes.size() << " bytes";
    }
}
