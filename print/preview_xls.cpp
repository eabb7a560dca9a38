// The spreadsheet route of the preview export: the one function that hands the export buffer
// to the workbook writer (print/workbook.h). Until the workbook writer is part of this build,
// it refuses with a clear message, so an export is never reported as written when it was not.
#include "preview_export.h"

namespace kest::print {

bool writeXlsExport(const ExportBuffer& buffer, const QString& path, QString* error) {
    (void)buffer;
    (void)path;
    if (error != nullptr) {
        *error = QStringLiteral("這版本還不能輸出 Excel (.xls) 檔, 請選擇 csv, htm 或 doc.");
    }
    return false;
}

}  // namespace kest::print
