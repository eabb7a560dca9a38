// The .xlsx writer and reader, and the reader's choice by content: round trips, sheets written
// by hand the way other programs write them (shared strings with rich runs and phonetic runs,
// inline strings, dates by style, sparse cells), and files that are not workbooks.
#include <gtest/gtest.h>
#include <minizip/zip.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <utility>

#include "print/workbook.h"

namespace wb = kest::workbook;

namespace {

// Each test gets a fresh folder from mkdtemp, where the trailing XXXXXX becomes a unique suffix,
// so tests never see each other's zips.
class TempDir {
  public:
    TempDir() {
        char tmpl[] = "/tmp/kest-xlsx-XXXXXX";
        path_ = mkdtemp(tmpl);
    }
    // remove_all deletes the folder and every part or zip a test wrote into it when the test ends.
    ~TempDir() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A zip of the given parts, as another program would write an .xlsx.
void writeZip(const std::string& path,
              const std::vector<std::pair<std::string, std::string>>& parts) {
    // APPEND_STATUS_CREATE makes a new zip each call, so reusing one path across cases leaves no
    // earlier case's parts behind; a failed ASSERT here returns only from writeZip, and the
    // calling test goes on to record the failure.
    zipFile z = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, body] : parts) {
        // A zeroed zip_fileinfo gives every entry a zero date and no file attributes, which
        // nothing in these tests reads.
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip(z, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        ASSERT_EQ(zipWriteInFileInZip(z, body.data(), static_cast<unsigned>(body.size())), ZIP_OK);
        // minizip writes one entry at a time, so each entry is closed before the next is opened.
        zipCloseFileInZip(z);
    }
    // Closing writes the zip's central directory; without it a reader could not list the parts.
    zipClose(z, nullptr);
}

// The first sheet listed is 資料 with rId7, the second B with rId1, so a reader that picked the
// lowest relationship id or the file named sheet1.xml would read the wrong sheet.
const char* kWorkbookXml =
    R"(<?xml version="1.0" encoding="UTF-8"?><workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="資料" sheetId="1" r:id="rId7"/><sheet name="B" sheetId="2" r:id="rId1"/></sheets></workbook>)";
// One target is relative to xl/ and one is absolute from the package root, and both Type values
// are a dummy, so the reader must resolve both path forms and find the sheet by Id alone.
const char* kRels =
    R"(<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="x" Target="worksheets/sheet1.xml"/><Relationship Id="rId7" Type="x" Target="/xl/worksheets/data.xml"/></Relationships>)";
// cellXfs index 1 uses built-in format 14 (a date), index 2 uses custom format 164 (date and
// time), and index 3 uses built-in format 4, which is not a date, so a cell with s="3" must stay a
// plain number.
const char* kStyles =
    R"(<?xml version="1.0"?><styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><numFmts count="1"><numFmt numFmtId="164" formatCode="yyyy/mm/dd\ hh:mm"/></numFmts><cellStyleXfs count="1"><xf numFmtId="0"/></cellStyleXfs><cellXfs count="4"><xf numFmtId="0"/><xf numFmtId="14"/><xf numFmtId="164"/><xf numFmtId="4"/></cellXfs></styleSheet>)";
// Entry 0 is plain text; entry 1 has two rich runs, the second keeping its trailing space, plus a
// phonetic run whose text must not appear in the cell.
const char* kStrings =
    R"(<?xml version="1.0"?><sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>類別</t></si><si><r><t>客戶</t></r><r><rPr><b/></rPr><t xml:space="preserve">名稱 </t></r><rPh><t>ふりがな</t></rPh></si></sst>)";

// An empty rows string gives a well-formed sheet with no rows.
std::string sheetXml(const std::string& rows) {
    return R"(<?xml version="1.0"?><worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)" +
           rows + "</sheetData></worksheet>";
}

}  // namespace

// Cells reach column 8 with gaps between them, so the reader must pad; the date-like "2027/01/31"
// is written as text and must come back unchanged.
TEST(WorkbookXlsx, RoundTripThroughOurWriterAndReader) {
    TempDir dir;
    wb::Workbook book;
    book.sheets.emplace_back("客戶");
    wb::Sheet& s = book.sheets[0];
    s.setText(0, 0, "類別", {.bold = true});
    s.setText(0, 8, "到期日期", {.bold = true});
    s.setText(1, 0, "一般");
    s.setText(1, 8, "NA");
    s.setNumber(2, 3, 1234.5, {.money = true});
    s.setText(2, 8, "2027/01/31");
    s.setColumnWidth(2, 30);
    const std::string path = dir.file("rt.xlsx");
    std::string error;
    ASSERT_TRUE(wb::writeWorkbook(book, path, &error)) << error;
    wb::Table t;
    ASSERT_TRUE(wb::readWorkbook(path, t, &error)) << error;
    ASSERT_EQ(t.rows.size(), 3u);
    // The widest row reaches column index 8, so every row is nine wide.
    ASSERT_EQ(t.colCount(), 9);
    EXPECT_EQ(t.rows[0][0], "類別");
    EXPECT_EQ(t.rows[0][8], "到期日期");
    EXPECT_EQ(t.rows[1][8], "NA");
    EXPECT_EQ(t.rows[2][3], "1234.5");
    EXPECT_EQ(t.rows[2][8], "2027/01/31");
    // Row 1, column 1 was never set and is padded with an empty string.
    EXPECT_EQ(t.rows[1][1], "");
}

TEST(WorkbookXlsx, ReadsTheFirstSheetAsOtherProgramsWriteIt) {
    TempDir dir;
    const std::string path = dir.file("other.xlsx");
    // Row 1 refers to shared strings; row 2 holds one of each cell kind; row 3 is absent; row 4
    // has only B4.
    const std::string data = sheetXml(
        R"(<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="s"><v>1</v></c></row>)"
        R"(<row r="2"><c r="A2" t="inlineStr"><is><t>內嵌</t></is></c><c r="C2" s="1"><v>46418</v></c>)"
        R"(<c r="D2" s="2"><v>46418.5</v></c><c r="E2" s="3"><v>1234.5</v></c><c r="F2" t="b"><v>1</v></c>)"
        R"(<c r="G2" t="str"><f>A1&amp;"x"</f><v>類別x</v></c></row>)"
        R"(<row r="4"><c r="B4"><v>7</v></c></row>)");
    writeZip(path,
             {{"xl/workbook.xml", kWorkbookXml},
              {"xl/_rels/workbook.xml.rels", kRels},
              {"xl/styles.xml", kStyles},
              {"xl/sharedStrings.xml", kStrings},
              {"xl/worksheets/sheet1.xml",
               sheetXml(R"(<row r="1"><c r="A1" t="inlineStr"><is><t>第二張</t></is></c></row>)")},
              {"xl/worksheets/data.xml", data}});
    wb::Table t;
    std::string error;
    ASSERT_TRUE(wb::readWorkbook(path, t, &error)) << error;
    // The absent row 3 still counts, so the four rows end at r="4", and columns run A to G, giving
    // seven.
    ASSERT_EQ(t.rows.size(), 4u);
    ASSERT_EQ(t.colCount(), 7);
    EXPECT_EQ(t.rows[0][0], "類別");
    EXPECT_EQ(t.rows[0][1], "客戶名稱 ");  // runs joined, phonetic run left out, spaces kept
    EXPECT_EQ(t.rows[1][0], "內嵌");
    // 46418 with style 1 is shown as a date; 46418.5 with style 2 adds the half day as 12:00.
    EXPECT_EQ(t.rows[1][2], "2027/01/31");
    EXPECT_EQ(t.rows[1][3], "2027/01/31 12:00");
    EXPECT_EQ(t.rows[1][4], "1234.5");
    // A boolean cell's 1 is shown as TRUE.
    EXPECT_EQ(t.rows[1][5], "TRUE");
    // The formula is not evaluated; its cached <v> text is what comes back.
    EXPECT_EQ(t.rows[1][6], "類別x");
    // The row missing from the XML is seven empty strings, the same width as the others.
    EXPECT_EQ(t.rows[2], std::vector<std::string>(7));
    EXPECT_EQ(t.rows[3][1], "7");
}

TEST(WorkbookXlsx, RefusesBrokenAndHostileFiles) {
    TempDir dir;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> parts;
        const char* expect;  // part of the error
    };
    // None of these zips has a rels part, yet each expected error comes from
    // xl/worksheets/sheet1.xml, so the reader must still reach that part; "1A" puts digits before
    // letters, and the malformed sheet leaves its tags unclosed.
    const Case cases[] = {
        {"no workbook part", {{"xl/worksheets/sheet1.xml", sheetXml("")}}, "xl/workbook.xml"},
        {"missing shared string",
         {{"xl/workbook.xml", kWorkbookXml},
          {"xl/worksheets/sheet1.xml",
           sheetXml(R"(<row r="1"><c r="A1" t="s"><v>5</v></c></row>)")}},
         "shared string"},
        {"row beyond the limit",
         {{"xl/workbook.xml", kWorkbookXml},
          {"xl/worksheets/sheet1.xml",
           sheetXml(R"(<row r="2000000"><c r="A2000000"><v>1</v></c></row>)")}},
         "row 2000000"},
        {"column beyond the limit",
         {{"xl/workbook.xml", kWorkbookXml},
          {"xl/worksheets/sheet1.xml", sheetXml(R"(<row r="1"><c r="ZZZZ1"><v>1</v></c></row>)")}},
         "column"},
        {"bad cell reference",
         {{"xl/workbook.xml", kWorkbookXml},
          {"xl/worksheets/sheet1.xml", sheetXml(R"(<row r="1"><c r="1A"><v>1</v></c></row>)")}},
         "reference"},
        {"malformed XML",
         {{"xl/workbook.xml", kWorkbookXml},
          {"xl/worksheets/sheet1.xml", "<worksheet><sheetData>"}},
         "sheet1.xml"},
    };
    for (const Case& c : cases) {
        const std::string path = dir.file("bad.xlsx");
        writeZip(path, c.parts);
        wb::Table t;
        std::string error;
        EXPECT_FALSE(wb::readWorkbook(path, t, &error)) << c.what;
        // Each error must name the cause (the part, the row number, or the kind of fault), not
        // only report failure.
        EXPECT_NE(error.find(c.expect), std::string::npos) << c.what << ": " << error;
    }
}

TEST(WorkbookRead, ContentDecidesTheFormatAndGarbageIsRefused) {
    TempDir dir;
    wb::Workbook book;
    book.sheets.emplace_back();
    book.sheets[0].setText(0, 0, "x");
    // An .xls written under an .xlsx-less name and read back by content.
    const std::string xlsAsCsv = dir.file("a.csv");
    // The name ends in .csv, yet the bytes checked below are the .xls compound file signature.
    ASSERT_TRUE(wb::writeWorkbook(book, xlsAsCsv));
    std::ifstream in(xlsAsCsv, std::ios::binary);
    char magic[4];
    in.read(magic, 4);
    // D0 CF 11 E0 opens every compound file header.
    EXPECT_EQ(std::string(magic, 4), "\xD0\xCF\x11\xE0");
    wb::Table t;
    std::string error;
    // readWorkbook picks the reader from these bytes, since the name says .csv.
    ASSERT_TRUE(wb::readWorkbook(xlsAsCsv, t, &error)) << error;
    EXPECT_EQ(t.rows[0][0], "x");

    const std::string full = dir.file("full.xls");
    ASSERT_TRUE(wb::writeXls(book, full));
    const std::string fullX = dir.file("full.xlsx");
    ASSERT_TRUE(wb::writeXlsx(book, fullX));
    const auto sizeX = std::filesystem::file_size(fullX);
    struct Bad {
        const char* what;
        std::string path;
        // When keep is not zero, that many leading bytes of path are copied; 600 bytes of the .xls
        // is just past its 512-byte header, and half an .xlsx loses the zip's central directory at
        // its end.
        size_t keep;  // bytes kept of the source (0: the text below)
    } bads[] = {
        {"a text file", dir.file("text.xls"), 0},
        {"an .xls cut after its header", full, 600},
        {"an .xlsx cut in half", fullX, sizeX / 2},
        {"an empty file", dir.file("empty.xls"), 0},
    };
    for (const Bad& b : bads) {
        const std::string path = dir.file("cut");
        if (b.keep) {
            std::ifstream src(b.path, std::ios::binary);
            std::string bytes(b.keep, '\0');
            src.read(bytes.data(), static_cast<std::streamsize>(b.keep));
            std::ofstream(path, std::ios::binary) << bytes;
        } else {
            // Only the case named "an empty file" writes zero bytes; the text case writes
            // comma-separated Chinese text, which must not pass for a workbook.
            std::ofstream(path, std::ios::binary)
                << (std::string(b.what) == "an empty file" ? "" : "類別,客戶編號\n");
        }
        EXPECT_FALSE(wb::readWorkbook(path, t, &error)) << b.what;
        EXPECT_FALSE(error.empty()) << b.what;
    }
    // A file that does not exist is refused as well.
    EXPECT_FALSE(wb::readWorkbook(dir.file("missing.xls"), t, &error));
}

TEST(WorkbookRead, SerialDates) {
    struct Case {
        double serial;
        bool time;
        const char* text;
    } cases[] = {
        {1, false, "1900/01/01"},
        {59, false, "1900/02/28"},
        {61, false, "1900/03/01"},
        {25569, false, "1970/01/01"},
        {46418, false, "2027/01/31"},
        {46418.75, true, "2027/01/31 18:00"},
        {2958465, false, "9999/12/31"},
        {0.999999999, true, "1900/01/01 00:00"},
        {-1, false, "-1"},
        {1e300, true, "1e+300"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wb::serialDateText(c.serial, c.time), c.text) << c.serial;
    }
}
