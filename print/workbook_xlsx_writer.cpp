// The .xlsx writer: libxlsxwriter in constant-memory mode (rows are written in order, so a
// large sheet costs one row of memory in the library), into a temporary file that is renamed
// over the target once the library has closed it.
// Invariant: a failure leaves neither the target changed nor the temporary file behind.
#include <unistd.h>
#include <xlsxwriter.h>

#include <cstdio>

#include "workbook.h"
#include "workbook_internal.h"

namespace kest::workbook {

namespace {

bool fail(std::string* error, const std::string& text) {
    if (error) {
        *error = text;
    }
    return false;
}

}  // namespace

// Writes every sheet of book to path and replaces the target only when the whole workbook has been
// written and closed. On failure, error gets the first reason.
bool writeXlsx(const Workbook& book, const std::string& path, std::string* error) {
    if (book.sheets.empty()) {
        return fail(error, "the workbook has no sheet");
    }
    // The process id keeps two processes that write the same path from sharing a temporary file.
    const std::string temp = path + ".part" + std::to_string(getpid());
    lxw_workbook_options options{};
    // Constant-memory mode needs each row written in full before the next, which the row-by-row
    // loop below keeps.
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    lxw_workbook* wb = workbook_new_opt(temp.c_str(), &options);
    if (!wb) {
        return fail(error, "cannot create " + path);
    }
    // Indexed by bit, with 1 for bold and 2 for money, so 3 is both and 0 is null, the default
    // format. The formats belong to wb.
    lxw_format* formats[4] = {nullptr, workbook_add_format(wb), workbook_add_format(wb),
                              workbook_add_format(wb)};
    format_set_bold(formats[1]);
    format_set_num_format(formats[2], "#,##0.00");
    format_set_bold(formats[3]);
    format_set_num_format(formats[3], "#,##0.00");
    auto formatOf = [&formats](const CellStyle& s) {
        return formats[(s.bold ? 1 : 0) + (s.money ? 2 : 0)];
    };

    std::string problem;
    for (const Sheet& sheet : book.sheets) {
        // Returns null when the library refuses the name, and the write stops there.
        lxw_worksheet* ws = workbook_add_worksheet(wb, sheet.name().c_str());
        if (!ws) {
            problem = "sheet name '" + sheet.name() + "' is not allowed";
            break;
        }
        const auto& widths = sheet.columnWidths();
        for (size_t c = 0; c < widths.size(); ++c) {
            // A width of 0 or less leaves that column at its default.
            if (widths[c] > 0) {
                worksheet_set_column(ws, static_cast<lxw_col_t>(c), static_cast<lxw_col_t>(c),
                                     widths[c], nullptr);
            }
        }
        for (int r = 0; r < sheet.rowCount() && problem.empty(); ++r) {
            for (int c = 0; c < sheet.colCount(); ++c) {
                const Cell& cell = sheet.cell(r, c);
                lxw_error rc = LXW_NO_ERROR;
                // Empty text and any other kind write nothing, so those cells stay blank.
                if (cell.kind == Cell::Kind::Text && !cell.text.empty()) {
                    rc = worksheet_write_string(ws, r, static_cast<lxw_col_t>(c), cell.text.c_str(),
                                                formatOf(cell.style));
                } else if (cell.kind == Cell::Kind::Number) {
                    rc = worksheet_write_number(ws, r, static_cast<lxw_col_t>(c), cell.number,
                                                formatOf(cell.style));
                }
                if (rc != LXW_NO_ERROR) {
                    problem = std::string(lxw_strerror(rc)) + " at row " + std::to_string(r + 1) +
                              ", column " + std::to_string(c + 1);
                    break;
                }
            }
        }
        if (!problem.empty()) {
            break;
        }
    }
    // Called on every path, including after a failure. An earlier problem takes precedence over a
    // close failure.
    const lxw_error closed = workbook_close(wb);
    if (problem.empty() && closed != LXW_NO_ERROR) {
        problem = "cannot write " + path + ": " + lxw_strerror(closed);
    }
    // rename replaces the target in one step, so readers see either the old file or the new one.
    if (problem.empty() && std::rename(temp.c_str(), path.c_str()) != 0) {
        problem = "cannot write " + path;
    }
    if (!problem.empty()) {
        // Removed on every failure, even one where the library never created the file.
        std::remove(temp.c_str());
        return fail(error, problem);
    }
    return true;
}

}  // namespace kest::workbook
