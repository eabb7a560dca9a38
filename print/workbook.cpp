// The workbook's in-memory sheet and the choice of format by file name.
// Invariant: every row of a Sheet has exactly colCount() cells.
#include "workbook.h"

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace kest::workbook {

namespace {

// The one cell that cell() hands out for every position outside the sheet; it lives for the whole
// program, so the returned reference never dangles.
const Cell kEmptyCell{};

// Formats the magnitude with two decimals, puts a comma between each group of three whole digits
// counted from the right, then adds the sign. Example: -1234567.891 prints as "1234567.89", groups
// to "1,234,567" and becomes "-1,234,567.89".
std::string moneyText(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", std::fabs(value));
    std::string digits(buf);
    const size_t dot = digits.find('.');
    std::string whole = digits.substr(0, dot);
    std::string grouped;
    for (size_t i = 0; i < whole.size(); ++i) {
        // A comma goes before digit i when the digits from i to the end number a multiple of
        // three. For "1234567" that is before i = 1 and i = 4.
        if (i > 0 && (whole.size() - i) % 3 == 0) {
            grouped += ',';
        }
        grouped += whole[i];
    }
    // The minus sign is kept only when the value does not round to zero at two decimals, so -0.004
    // shows "0.00" and not "-0.00".
    return (value < 0 && std::fabs(value) >= 0.005 ? "-" : "") + grouped + digits.substr(dot);
}

}  // namespace

// Widens every existing row before adding new ones, so each row keeps cols_ cells. Example: on a
// 2×3 sheet, at(4, 5) sets cols_ to 6, resizes both rows and the widths to 6, then appends rows 2,
// 3 and 4 with 6 empty cells each. A negative position throws std::out_of_range.
Cell& Sheet::at(int row, int col) {
    if (row < 0 || col < 0) {
        throw std::out_of_range("negative cell position");
    }
    if (col >= cols_) {
        cols_ = col + 1;
        for (auto& r : rows_) {
            r.resize(cols_);
        }
        // Widths can already run past cols_ through setColumnWidth, so they are only ever grown
        // here, never shrunk. This keeps columnWidths().size() >= colCount().
        if (static_cast<int>(widths_.size()) < cols_) {
            widths_.resize(cols_, 0);
        }
    }
    while (row >= static_cast<int>(rows_.size())) {
        rows_.emplace_back(cols_);
    }
    return rows_[row][col];
}

// All four fields are overwritten, so nothing from an earlier number or style stays behind in the
// cell.
void Sheet::setText(int row, int col, std::string_view utf8, CellStyle style) {
    Cell& c = at(row, col);
    c.kind = Cell::Kind::Text;
    c.text.assign(utf8);
    c.number = 0;
    c.style = style;
}

void Sheet::setNumber(int row, int col, double value, CellStyle style) {
    Cell& c = at(row, col);
    c.kind = Cell::Kind::Number;
    c.text.clear();
    c.number = value;
    c.style = style;
}

// A width alone does not widen the sheet: colCount() is unchanged, and a negative column is
// ignored without an error.
void Sheet::setColumnWidth(int col, double characters) {
    if (col < 0) {
        return;
    }
    if (col >= static_cast<int>(widths_.size())) {
        widths_.resize(col + 1, 0);
    }
    widths_[col] = characters;
}

const Cell& Sheet::cell(int row, int col) const {
    // Any position outside the rows and columns present gives the shared empty cell and never
    // throws, unlike at().
    if (row < 0 || col < 0 || row >= rowCount() || col >= cols_) {
        return kEmptyCell;
    }
    return rows_[row][col];
}

std::string Sheet::shownText(int row, int col) const {
    const Cell& c = cell(row, col);
    switch (c.kind) {
        case Cell::Kind::Empty:
            return {};
        case Cell::Kind::Text:
            return c.text;
        case Cell::Kind::Number:
            break;
    }
    if (c.style.money) {
        return moneyText(c.number);
    }
    char buf[64];
    // %.15g gives up to 15 significant digits with no trailing zeros, e.g. 0.1 as "0.1", 2 as "2"
    // and 1e20 as "1e+20".
    std::snprintf(buf, sizeof buf, "%.15g", c.number);
    return buf;
}

// Only the last five characters are looked at, with ASCII letters lowercased. "BOOK.XLSX" gives
// Xlsx, while "a.xlsm", "xlsx" (too short) and names with no extension give Xls.
Format formatForPath(std::string_view path) {
    if (path.size() >= 5) {
        std::string ext(path.substr(path.size() - 5));
        for (char& ch : ext) {
            if (ch >= 'A' && ch <= 'Z') {
                ch = static_cast<char>(ch - 'A' + 'a');
            }
        }
        if (ext == ".xlsx") {
            return Format::Xlsx;
        }
    }
    return Format::Xls;
}

// The format is chosen by name alone, so a ".xlsx" name always goes to the Open XML writer,
// whatever the caller meant.
bool writeWorkbook(const Workbook& book, const std::string& path, std::string* error) {
    return formatForPath(path) == Format::Xlsx ? writeXlsx(book, path, error)
                                               : writeXls(book, path, error);
}

}  // namespace kest::workbook
