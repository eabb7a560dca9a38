// Helpers of the print preview tests. See preview_testkit.h.
#include "preview_testkit.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QProcess>

#include "ui/string_grid.h"

namespace preview_test {

kest::StringGrid* reportGrid(QWidget* parent, int rows) {
    auto* grid = new kest::StringGrid(parent);
    grid->setTitles({QStringLiteral("ID"), QStringLiteral("客戶編號"), QStringLiteral("客戶名稱"),
                     QStringLiteral("金額")});
    grid->hideIdColumn();
    grid->setColWidth(1, 80);
    grid->setColWidth(2, 160);
    grid->setColWidth(3, 100);
    // One more than `rows`: the loop fills rows 1 through `rows` and leaves row 0 untouched.
    grid->setGridRowCount(rows + 1);
    for (int r = 1; r <= rows; ++r) {
        // For r = 2 the row reads "1002", "C2", "客戶2", "2.50".
        grid->setRowTexts(r, {QString::number(1000 + r), QStringLiteral("C%1").arg(r),
                              QStringLiteral("客戶%1").arg(r), QStringLiteral("%1.50").arg(r)});
        grid->setRowHeight(r - 1, 24);
    }
    return grid;
}

kest::ModalHandler answerSaveDialog(const QString& path, int* others) {
    // Captures `path` by value but `others` as a pointer, so the counter must outlive every call
    // of the handler.
    return [path, others](QDialog& dialog) {
        auto* files = qobject_cast<QFileDialog*>(&dialog);
        if (files == nullptr) {
            if (others != nullptr) {
                ++*others;
            }
            return static_cast<int>(QDialog::Rejected);
        }
        // A cancelled save dialog is not counted in `others`; only dialogs that are not a
        // QFileDialog are.
        if (path.isEmpty()) {
            return static_cast<int>(QDialog::Rejected);
        }
        files->selectFile(path);
        return static_cast<int>(QDialog::Accepted);
    };
}

std::vector<kest::print::PageOp> opsOf(const kest::print::PageCanvas& canvas, int page,
                                       kest::print::PageOp::Kind kind) {
    std::vector<kest::print::PageOp> out;
    // Keeps the order in which the page recorded its operations.
    for (const kest::print::PageOp& op : canvas.page(page).ops) {
        if (op.kind == kind) {
            out.push_back(op);
        }
    }
    return out;
}

QStringList textsOn(const kest::print::PageCanvas& canvas, int page) {
    QStringList out;
    for (const kest::print::PageOp& op : opsOf(canvas, page, kest::print::PageOp::Text)) {
        out << op.text;
    }
    return out;
}

kest::print::PageOp textOp(const kest::print::PageCanvas& canvas, int page, const QString& text) {
    // When the same text appears more than once, the first recorded operation is returned.
    for (const kest::print::PageOp& op : opsOf(canvas, page, kest::print::PageOp::Text)) {
        if (op.text == text) {
            return op;
        }
    }
    // `page` is zero-based; the message shows it one-based.
    ADD_FAILURE() << "no text \"" << text.toStdString() << "\" on page " << page + 1;
    // Adds a non-fatal failure, so the test goes on with a default-constructed operation.
    return {};
}

bool runTool(const QString& program, const QStringList& args, int seconds, QString* output,
             QString* error) {
    QProcess process;
    process.start(program, args);
    // The start wait is a fixed 10 seconds, apart from `seconds`.
    if (!process.waitForStarted(10000)) {
        if (error != nullptr) {
            *error = program + QStringLiteral(" did not start");
        }
        return false;
    }
    // `seconds` becomes milliseconds: 30 gives 30000.
    if (!process.waitForFinished(seconds * 1000)) {
        process.kill();
        // After the kill, waits up to 5 seconds for the process to end before `process` goes out
        // of scope.
        process.waitForFinished(5000);
        if (error != nullptr) {
            *error = program + QStringLiteral(" ran out of time");
        }
        return false;
    }
    // A crash and a nonzero exit code both fail, with standard error in the message.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error != nullptr) {
            *error = program + QStringLiteral(" failed: ") +
                     QString::fromUtf8(process.readAllStandardError());
        }
        return false;
    }
    *output = QString::fromUtf8(process.readAllStandardOutput());
    return true;
}

}  // namespace preview_test
