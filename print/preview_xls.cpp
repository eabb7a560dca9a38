// The spreadsheet route of the preview export: the export buffer handed to the workbook writer
// (print/workbook.h) as one worksheet from A1. Text columns (up to lastTextColumn, or all when it
// is -1) are written as texts; a later column's cell is written as a number when its text is one,
// and gets the bold font and the "#,##0.00" format either way.
#include <cmath>

#include "preview_export.h"
#include "workbook.h"

namespace kest::print {

bool writeXlsExport(const ExportBuffer& buffer, const QString& path, QString* error) {
    workbook::Workbook book;
    book.sheets.emplace_back();
    workbook::Sheet& sheet = book.sheets.front();
    sheet.reserveRows(static_cast<int>(buffer.rows.size()));
    const int lastText = buffer.lastTextColumn;
    for (size_t r = 0; r < buffer.rows.size(); ++r) {
        const QStringList& row = buffer.rows[r];
        for (qsizetype c = 0; c < row.size(); ++c) {
            const int col = static_cast<int>(c);
            const QString& text = row[c];
            if (text.isEmpty()) {
                continue;  // an empty cell, not an empty text
            }
            if (lastText == -1 || col <= lastText) {
                sheet.setText(static_cast<int>(r), col, text.toStdString());
                continue;
            }
            const workbook::CellStyle numeric{true, true};
            bool isNumber = false;
            const double value = text.trimmed().toDouble(&isNumber);
            if (isNumber && std::isfinite(value)) {
                sheet.setNumber(static_cast<int>(r), col, value, numeric);
            } else {
                sheet.setText(static_cast<int>(r), col, text.toStdString(), numeric);
            }
        }
    }
    std::string why;
    if (!workbook::writeXls(book, path.toStdString(), &why)) {
        if (error != nullptr) {
            *error = QString::fromStdString(why);
        }
        return false;
    }
    return true;
}

}  // namespace kest::print
