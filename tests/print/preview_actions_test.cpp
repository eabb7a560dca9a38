// The entry points other windows print through: a list or report grid previewed with its title
// (landscape beyond 700 pixels, "沒有資料." for an empty grid), a form previewed at (30, 50), the
// picture window's page, and printCanvas's PDF route when no printer is named.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "preview_testkit.h"
#include "print/print_actions.h"
#include "print/print_preview_form.h"
#include "ui/dialog_seam.h"
#include "ui/string_grid.h"

namespace {

using kest::DialogScript;
using kest::print::PageOp;

// Runs `check` on the preview handed to execModal instead of showing it.
kest::ModalHandler inspectPreview(std::function<void(TPrintPreviewForm&)> check, int* seen) {
    // The handler always returns Rejected, as if the user dismissed the preview. FormShow runs
    // before the check, just as it would when the preview is shown, and seen counts how many
    // previews arrived.
    return [check, seen](QDialog& dialog) {
        auto* preview = qobject_cast<TPrintPreviewForm*>(&dialog);
        if (preview == nullptr) {
            ADD_FAILURE() << "not a print preview: " << dialog.objectName().toStdString();
            return static_cast<int>(QDialog::Rejected);
        }
        ++*seen;
        preview->FormShow();
        check(*preview);
        return static_cast<int>(QDialog::Rejected);
    };
}

TEST(PreviewGrid, TitleGridAndOrientation) {
    QWidget owner;
    // The columns are 1 + 80 + 160 + 100 = 341 wide. Adding 359 makes 700, which stays portrait;
    // adding 360 makes 701, which turns landscape.
    kest::StringGrid* grid = preview_test::reportGrid(&owner, 5);  // 1 + 80 + 160 + 100 wide
    struct Case {
        int extraWidth;
        bool landscape;
    };
    for (const Case c : {Case{0, false}, Case{359, false}, Case{360, true}}) {
        grid->setColWidth(3, 100 + c.extraWidth);  // 700 is portrait, 701 landscape
        int seen = 0;
        kest::ModalHandlerScope scope(inspectPreview(
            [&](TPrintPreviewForm& preview) {
                EXPECT_EQ(preview.canvas().landscape(), c.landscape) << c.extraWidth;
                EXPECT_EQ(preview.document().title(), QStringLiteral("事項列表"));
                EXPECT_EQ(preview.document().exportGrid(), grid);
                EXPECT_EQ(preview.document().lastTextColumn(), 3);
                EXPECT_FALSE(preview.exportButton->isHidden());
                // The first text "客戶編號" on page 0 must start at (52, 150), whatever the
                // orientation.
                EXPECT_EQ(preview_test::textOp(preview.canvas(), 0, QStringLiteral("客戶編號"))
                              .box.topLeft(),
                          QPointF(52, 150));
            },
            &seen));
        EXPECT_TRUE(kest::print::previewGrid(grid, QStringLiteral("事項列表"),
                                             QStringLiteral("由 2026/01/01 至 2026/12/31"),
                                             QStringLiteral("C1   客戶1"), &owner));
        // Exactly one preview is shown for each previewGrid call.
        EXPECT_EQ(seen, 1);
    }

    // With a single row left, the grid counts as empty: previewGrid warns "沒有資料.", shows no
    // preview and returns false.
    grid->setGridRowCount(1);
    int seen = 0;
    kest::ModalHandlerScope scope(inspectPreview([](TPrintPreviewForm&) {}, &seen));
    DialogScript script;
    EXPECT_FALSE(kest::print::previewGrid(grid, QStringLiteral("事項列表"), {}, {}, &owner));
    EXPECT_EQ(script.warnings(), QStringList({QStringLiteral("沒有資料.")}));
    EXPECT_EQ(seen, 0);
}

TEST(PreviewFormAction, TheFormAtThirtyFifty) {
    QDialog form;
    auto* name = new QLabel(QStringLiteral("客戶名稱:"), &form);
    name->setGeometry(10, 20, 80, 20);
    int seen = 0;
    kest::ModalHandlerScope scope(inspectPreview(
        [](TPrintPreviewForm& preview) {
            // The label placed at (10, 20) lands at (40, 70), which is the form's offset of (30,
            // 50). A form preview hides the export button.
            EXPECT_EQ(preview_test::textOp(preview.canvas(), 0, QStringLiteral("客戶名稱:"))
                          .box.topLeft(),
                      QPointF(40, 70));
            EXPECT_TRUE(preview.exportButton->isHidden());
        },
        &seen));
    kest::print::previewForm(&form);
    EXPECT_EQ(seen, 1);
}

TEST(PrintPicture, LandscapeFiveMillimetresInAndTenTwentyFourWide) {
    // The picture is wider than it is tall, so the page is landscape. It is drawn 1024 x 512, half
    // its pixel size at the same 2:1 ratio.
    QImage picture(2048, 1024, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    const kest::print::PageCanvas canvas = kest::print::pictureCanvas(picture);
    EXPECT_TRUE(canvas.landscape());
    const auto images = preview_test::opsOf(canvas, 0, PageOp::Image);
    ASSERT_EQ(images.size(), 1u);
    // 5 mm at 96 pixels per inch is 5 × 96 / 25.4 ≈ 18.9 pixels.
    const double margin = 5 * 96 / 25.4;
    EXPECT_DOUBLE_EQ(images[0].box.left(), margin);
    EXPECT_DOUBLE_EQ(images[0].box.top(), margin);
    EXPECT_DOUBLE_EQ(images[0].box.width(), 1024);
    EXPECT_DOUBLE_EQ(images[0].box.height(), 512);

    // No printer named: the pages go to a PDF file the user names, and the user is told.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("card.pdf"));
    // The save dialog is answered with path; printCanvas with no printer name writes the PDF there
    // and shows one warning that names the file.
    kest::ModalHandlerScope save(preview_test::answerSaveDialog(path));
    DialogScript script;
    EXPECT_TRUE(kest::print::printCanvas(canvas, QString(), 1, 1, nullptr));
    ASSERT_EQ(script.warnings().size(), 1);
    EXPECT_TRUE(script.warnings()[0].contains(QStringLiteral("card.pdf")));
    QString info;
    QString error;
    ASSERT_TRUE(preview_test::runTool(QStringLiteral("pdfinfo"), {path}, 60, &info, &error))
        << error.toStdString();
    // A page of 842 x 595 points is A4 in landscape.
    EXPECT_TRUE(
        info.contains(QRegularExpression(QStringLiteral("Page size:\\s+842(\\.\\d+)? x 595"))))
        << info.toStdString();

    // Cancelling the file name prints nothing and says nothing.
    kest::ModalHandlerScope cancel(preview_test::answerSaveDialog(QString()));
    // Clearing shown leaves only the messages from the cancelled call to check.
    script.shown.clear();
    EXPECT_FALSE(kest::print::printCanvas(canvas, QString(), 1, 1, nullptr));
    EXPECT_TRUE(script.shown.empty());
}

}  // namespace
