// The workbook module: spreadsheet files without Qt. A Workbook is a list of sheets of cells
// (texts in UTF-8, numbers), with a bold font, the "#,##0.00" number format and column widths;
// writeWorkbook stores it as Excel 97 (.xls, BIFF8 in a compound file, our own writer) or as
// Office Open XML (.xlsx, through libxlsxwriter), chosen by the file name's extension (.xls for
// every name that does not end in .xlsx). readWorkbook reads the first worksheet of either
// format back as the texts its cells show.
// Invariant: a Sheet is dense from A1 to (rowCount-1, colCount-1); a cell never set reads as
// an empty text cell; writers either produce a complete file or report why and leave none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kest::workbook {

// Cell style: a bold font and/or the number format "#,##0.00".
struct CellStyle {
    bool bold = false;
    bool money = false;  // "#,##0.00"
    bool operator==(const CellStyle&) const = default;
};

struct Cell {
    enum class Kind : uint8_t { Empty, Text, Number };
    Kind kind = Kind::Empty;
    CellStyle style;
    double number = 0;
    std::string text;  // UTF-8
};

class Sheet {
  public:
    explicit Sheet(std::string name = "Sheet1") : name_(std::move(name)) {}

    // Rows and columns are 0-based (row 0, column 0 is cell A1). The sheet grows to hold them.
    void setText(int row, int col, std::string_view utf8, CellStyle style = {});
    void setNumber(int row, int col, double value, CellStyle style = {});
    // Width of a column in characters of the default font (Excel's column width unit).
    void setColumnWidth(int col, double characters);

    // The cell at (row, col); an empty cell outside the sheet.
    const Cell& cell(int row, int col) const;
    // What the cell shows: its text, or its number as %.15g ("#,##0.00" for money cells).
    std::string shownText(int row, int col) const;

    int rowCount() const { return static_cast<int>(rows_.size()); }
    int colCount() const { return cols_; }
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    // Column widths in characters; 0 = default. Size is at least colCount().
    const std::vector<double>& columnWidths() const { return widths_; }

    // Makes room for `rows` rows (no change of rowCount); for writers that know the size.
    void reserveRows(int rows) { rows_.reserve(rows); }

  private:
    Cell& at(int row, int col);

    std::string name_;
    std::vector<std::vector<Cell>> rows_;
    std::vector<double> widths_;
    int cols_ = 0;
};

struct Workbook {
    std::vector<Sheet> sheets;  // a workbook to write holds at least one
};

enum class Format { Xls, Xlsx };

// The format a file name asks for: .xlsx (any letter case) is Xlsx, every other name Xls.
Format formatForPath(std::string_view path);

// Limits of the .xls format, checked before anything is written.
constexpr int kXlsMaxRows = 65536;
constexpr int kXlsMaxCols = 256;
constexpr int kMaxTextChars = 32767;  // UTF-16 units in one cell, both formats

// Writes `book` to `path` in the given format (or the one its name asks for). On failure
// returns false with a message in `error` (in English; callers show their own text with it)
// and leaves no file behind.
bool writeXls(const Workbook& book, const std::string& path, std::string* error = nullptr);
bool writeXlsx(const Workbook& book, const std::string& path, std::string* error = nullptr);
bool writeWorkbook(const Workbook& book, const std::string& path, std::string* error = nullptr);

// The .xls bytes of `book` (what writeXls stores); empty with `error` set on failure.
std::vector<uint8_t> xlsBytes(const Workbook& book, std::string* error = nullptr);

// ---- Reading

// Bounds a reader keeps to, so a hostile file cannot exhaust memory.
struct ReadLimits {
    int64_t maxRows = 1'048'576;
    int maxCols = 16'384;
    int64_t maxCells = 20'000'000;  // rows * columns of the used range
};

// Every reader error about a sheet beyond ReadLimits starts with this text.
constexpr const char* kTooLarge = "too large: ";

// The first worksheet as texts: rows[r][c] is what cell (r, c) shows. Numbers read as %.15g,
// dates as "YYYY/MM/DD" (with " HH:MM" or " HH:MM:SS" when they carry a time of day).
// Trailing empty rows are dropped; every row has the same number of columns.
struct Table {
    std::vector<std::vector<std::string>> rows;
    int colCount() const { return rows.empty() ? 0 : static_cast<int>(rows.front().size()); }
};

// Reads by content: a compound file is read as .xls, a zip as .xlsx, whatever the name.
// False with `error` set for anything that is not a readable workbook.
bool readWorkbook(const std::string& path, Table& out, std::string* error = nullptr,
                  const ReadLimits& limits = {});
bool readXls(const std::string& path, Table& out, std::string* error = nullptr,
             const ReadLimits& limits = {});
bool readXlsx(const std::string& path, Table& out, std::string* error = nullptr,
              const ReadLimits& limits = {});
// The same from bytes in memory (the fuzzers' door).
bool readXlsBytes(const uint8_t* data, size_t size, Table& out, std::string* error = nullptr,
                  const ReadLimits& limits = {});
bool readXlsxBytes(const uint8_t* data, size_t size, Table& out, std::string* error = nullptr,
                   const ReadLimits& limits = {});

// "YYYY/MM/DD[ HH:MM[:SS]]" of a spreadsheet serial day number (1900 date system).
std::string serialDateText(double serial, bool withTime);

}  // namespace kest::workbook
