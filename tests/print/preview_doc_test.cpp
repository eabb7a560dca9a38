// The preview's "doc" export (an RTF document) opened by a real word processor: LibreOffice
// converts it to plain text headlessly and every buffer text must be there, Chinese included.
// Label slow: one LibreOffice start takes seconds; the run is bounded to 180 s.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "preview_testkit.h"
#include "print/preview_export.h"
#include "print/print_preview_form.h"
#include "ui/dialog_seam.h"
#include "ui/string_grid.h"

namespace {

TEST(PreviewDocExport, LibreOfficeReadsTheTable) {
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    // Fails instead of skipping, so a machine without soffice on PATH shows up as a failed run.
    ASSERT_FALSE(soffice.isEmpty()) << "LibreOffice (libreoffice-writer-nogui) is not installed";
    QTemporaryDir dir;
    QWidget owner;
    kest::StringGrid* grid = preview_test::reportGrid(&owner, 3);
    // Braces and the backslash are RTF control characters, so the expectation below passes only if
    // the writer escapes them.
    grid->setCells(2, 3, QStringLiteral("括號 {大} \\ 反斜線"));
    TPrintPreviewForm form(nullptr);
    form.printTitle(QStringLiteral("客戶報表"), QStringLiteral("由 2026/01/01 至 2026/12/31"),
                    QStringLiteral("類別: 一般"));
    form.printGrid(50, 150, grid, -1);
    form.FormShow();
    // Stubs the hook that opens a finished export, so nothing is launched from the test.
    TPrintPreviewForm::fileOpener() = [](const QString&) { return true; };

    const QString path = dir.filePath(QStringLiteral("report.doc"));
    {
        // The save dialog is answered with this path only while this scope lives; the block ends
        // before LibreOffice runs.
        kest::ModalHandlerScope save(preview_test::answerSaveDialog(path));
        kest::DialogScript script;
        // The No answers the success question that offers to open the written file.
        script.answerNo();
        form.exportButtonClick();
        EXPECT_EQ(script.questions().size(), 1);
        EXPECT_TRUE(script.warnings().isEmpty());
    }
    QString out;
    QString error;
    // A profile of its own under the temporary folder keeps the run from touching or locking the
    // user's LibreOffice profile, and the UTF-8 text filter keeps the Chinese readable; the output
    // is named after the input, report.txt.
    ASSERT_TRUE(preview_test::runTool(
        soffice,
        {QStringLiteral("-env:UserInstallation=file://") + dir.filePath(QStringLiteral("profile")),
         QStringLiteral("--headless"), QStringLiteral("--convert-to"),
         QStringLiteral("txt:Text (encoded):UTF8"), QStringLiteral("--outdir"),
         dir.filePath(QStringLiteral("out")), path},
        180, &out, &error))
        << error.toStdString();
    QFile text(dir.filePath(QStringLiteral("out/report.txt")));
    ASSERT_TRUE(text.open(QIODevice::ReadOnly)) << out.toStdString();
    const QString content = QString::fromUtf8(text.readAll());
    // The "\\" in the C++ literal is one backslash, matching the cell set above.
    for (const char* expected :
         {"客戶報表", "由 2026/01/01 至 2026/12/31", "類別: 一般", "客戶編號", "客戶名稱", "金額",
          "C1", "客戶2", "3.50", "括號 {大} \\ 反斜線"}) {
        EXPECT_TRUE(content.contains(QString::fromUtf8(expected))) << expected << "\n"
                                                                   << content.toStdString();
    }
}

}  // namespace
