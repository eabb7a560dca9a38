// Helpers of the print preview tests: a report grid with Chinese texts, an answer for the save
// dialog the preview runs through execModal, the recorded operations of a page picked by kind,
// and outside programs (python3, pdftotext, LibreOffice) run with a time bound.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>
#include <vector>

#include "print/page_canvas.h"
#include "ui/modal.h"

namespace kest {
class StringGrid;
}
class QWidget;

namespace preview_test {

// A report grid: a hidden ID column, then 客戶編號, 客戶名稱, 金額 (widths 80, 160, 100), and
// `rows` data rows "C<n>", "客戶<n>", "<n>.50"; row height 24.
kest::StringGrid* reportGrid(QWidget* parent, int rows);

// A modal handler answering the save dialog (a QFileDialog) with `path` (empty: cancel); every
// other dialog is rejected and counted in `others` when given.
kest::ModalHandler answerSaveDialog(const QString& path, int* others = nullptr);

// The operations of one kind on `page`.
std::vector<kest::print::PageOp> opsOf(const kest::print::PageCanvas& canvas, int page,
                                       kest::print::PageOp::Kind kind);
// The text operations of `page` as their texts.
QStringList textsOn(const kest::print::PageCanvas& canvas, int page);
// The text operation showing `text` on `page`; fails the test when there is none.
kest::print::PageOp textOp(const kest::print::PageCanvas& canvas, int page, const QString& text);

// Runs `program` with `args` for at most `seconds`; true with its standard output in `output`
// when it ran and exited with 0, else false with the reason in `error`.
bool runTool(const QString& program, const QStringList& args, int seconds, QString* output,
             QString* error);

}  // namespace preview_test
