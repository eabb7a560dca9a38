// TPrintPreviewForm: paging and the page jump, zoom, paper sizes and the stored row, the footer
// check box, the export button's presence, and printing a page range to a PDF file (the path the
// window takes when the system has no printer), checked with poppler's pdfinfo.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "client/store/kestdb.h"
#include "preview_testkit.h"
#include "print/page_output.h"
#include "print/print_preview_form.h"
#include "ui/dialog_seam.h"
#include "ui/string_grid.h"

namespace {

using kest::DialogScript;

// The canvas starts with one page, so pages - 1 calls to newPage give the count asked for;
// FormShow then fills the status panels and button states. The caller owns the returned form.
TPrintPreviewForm* formWithPages(int pages) {
    auto* form = new TPrintPreviewForm(nullptr);
    for (int i = 1; i < pages; ++i) {
        form->document().canvas().newPage();
    }
    form->FormShow();
    return form;
}

// Expected state after a move: the 1-based page, whether First and Previous are enabled, and
// whether Next and Last are.
struct NavState {
    int page;
    bool back;
    bool forward;
};

void expectNav(const TPrintPreviewForm& form, const NavState& state) {
    // currentPage() counts from 0, the status panel from 1.
    EXPECT_EQ(form.canvas().currentPage() + 1, state.page);
    EXPECT_EQ(form.statusPanel(1), QStringLiteral("第 %1 頁").arg(state.page));
    EXPECT_EQ(form.uFirst->isEnabled(), state.back);
    EXPECT_EQ(form.uPrevious->isEnabled(), state.back);
    EXPECT_EQ(form.uNext->isEnabled(), state.forward);
    EXPECT_EQ(form.uLast->isEnabled(), state.forward);
}

TEST(PreviewForm, ShowingAndNavigation) {
    std::unique_ptr<TPrintPreviewForm> form(formWithPages(3));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("列印報表"));
    EXPECT_EQ(form->statusPanel(0), QStringLiteral("總 3 頁"));
    // The to-page edit starts filled with the page total, 3.
    EXPECT_EQ(form->toPage->text(), QStringLiteral("3"));
    expectNav(*form, {1, false, true});
    form->uNextClick();
    expectNav(*form, {2, true, true});
    form->uLastClick();
    expectNav(*form, {3, true, false});
    form->uPreviousClick();
    expectNav(*form, {2, true, true});
    form->uPreviousClick();
    expectNav(*form, {1, false, true});
    form->uFirstClick();
    // First on page 1 changes nothing and leaves the back buttons disabled.
    expectNav(*form, {1, false, true});

    std::unique_ptr<TPrintPreviewForm> single(formWithPages(1));
    // With a single page, every navigation button is disabled.
    expectNav(*single, {1, false, false});
}

TEST(PreviewForm, PageJump) {
    std::unique_ptr<TPrintPreviewForm> form(formWithPages(3));
    // Starts from page 2, so a refused jump shows up as staying on 2.
    form->uNextClick();
    DialogScript script;
    struct Case {
        const char* typed;
        const char* warning;  // null: none
        int page;             // current page afterwards
    };
    // Zero and negatives get one warning, numbers past the total another; a non-number is ignored
    // silently; each refused entry leaves the page where it was.
    const Case cases[] = {
        {"0", "頁數不能少過零.", 2},
        {"-3", "頁數不能少過零.", 2},
        {"4", "頁數不能太過總頁數.", 2},
        {"abc", nullptr, 2},
        {"3", nullptr, 3},
        {"1", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        script.shown.clear();
        form->fromPage->setText(QString::fromUtf8(c.typed));
        // Dropping the selection first means the check below sees only what the handler selected.
        form->fromPage->deselect();
        form->fromPageKeyPress();
        if (c.warning != nullptr) {
            EXPECT_EQ(script.warnings(), QStringList({QString::fromUtf8(c.warning)}));
        } else {
            EXPECT_TRUE(script.shown.empty());
        }
        EXPECT_EQ(form->canvas().currentPage() + 1, c.page);
        // After a number, accepted or not, the handler selects the edit's whole text; after a
        // non-number nothing is selected.
        if (QByteArray(c.typed) != "abc") {
            EXPECT_EQ(form->fromPage->selectedText(), QString::fromUtf8(c.typed));
        } else {
            EXPECT_FALSE(form->fromPage->hasSelectedText());
        }
    }
    EXPECT_EQ(form->statusPanel(1), QStringLiteral("第 1 頁"));
    // The navigation buttons keep the states they had before the jump.
    EXPECT_TRUE(form->uFirst->isEnabled());
    EXPECT_TRUE(script.problems().isEmpty());
}

TEST(PreviewForm, EnterKeysReachTheirHandlersOnly) {
    std::unique_ptr<TPrintPreviewForm> form(formWithPages(3));
    DialogScript script;
    form->fromPage->setText(QStringLiteral("3"));
    // A real Return key event through the edit, rather than a direct handler call, checks that the
    // key is routed to the jump.
    QTest::keyClick(form->fromPage, Qt::Key_Return);
    EXPECT_EQ(form->canvas().currentPage(), 2);
    EXPECT_EQ(form->result(), 0);  // Enter neither closes the window nor presses a button
    // The size edits are writable only with the custom paper, so it is chosen before typing.
    form->pageSize->setCurrentIndex(kest::print::kPaperCustom);
    form->pageSizeChange();
    form->pageWidth->setText(QStringLiteral("120"));
    // Both the keypad Enter and Return apply the typed size.
    QTest::keyClick(form->pageWidth, Qt::Key_Enter);
    EXPECT_DOUBLE_EQ(form->canvas().paperWidthMm(), 120);
    form->pageHeight->setText(QStringLiteral("180"));
    QTest::keyClick(form->pageHeight, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(form->canvas().paperHeightMm(), 180);
    EXPECT_TRUE(script.shown.empty());
}

TEST(PreviewForm, ZoomStepsAndFloor) {
    std::unique_ptr<TPrintPreviewForm> form(formWithPages(1));
    // Zoom starts at 80 and moves in steps of 10.
    EXPECT_EQ(form->zoom(), 80);
    const QSize at80 = form->GmPreview1->size();
    form->zoomInClick();
    EXPECT_EQ(form->zoom(), 90);
    EXPECT_GT(form->GmPreview1->width(), at80.width());
    // Seven steps down from 90 give 20; one more gives 10, and 10 is the floor.
    for (int i = 0; i < 7; ++i) {
        form->zoomOutClick();
    }
    EXPECT_EQ(form->zoom(), 20);
    form->zoomOutClick();
    EXPECT_EQ(form->zoom(), 10);
    form->zoomOutClick();
    EXPECT_EQ(form->zoom(), 10);
}

TEST(PreviewForm, PaperSizes) {
    std::unique_ptr<TPrintPreviewForm> form(formWithPages(1));
    // Nine papers are listed, and A4 is selected when nothing is stored.
    EXPECT_EQ(form->pageSize->count(), 9);
    EXPECT_EQ(form->pageSize->currentText(), QStringLiteral("A4"));
    struct Case {
        int index;
        const char* height;
        const char* width;
    };
    // Heights and widths are shown in millimetres without trailing zeros; index 6 is Letter, 2 is
    // A5, 0 is 420 by 297, and 1 is A4.
    const Case cases[] = {{6, "279.4", "215.9"},
                          {4, "249.936", "175.768"},
                          {2, "210", "148.5"},
                          {0, "420", "297"},
                          {1, "297", "210"}};
    for (const Case& c : cases) {
        form->pageSize->setCurrentIndex(c.index);
        form->pageSizeChange();
        EXPECT_EQ(form->pageHeight->text(), QString::fromUtf8(c.height));
        EXPECT_EQ(form->pageWidth->text(), QString::fromUtf8(c.width));
        // Listed papers lock both edits, so the size shown is always the paper's own.
        EXPECT_TRUE(form->pageHeight->isReadOnly());
        EXPECT_TRUE(form->pageWidth->isReadOnly());
        EXPECT_DOUBLE_EQ(form->canvas().paperHeightMm(), QString::fromUtf8(c.height).toDouble());
    }

    // Custom: the edits become editable and Enter applies them.
    form->pageSize->setCurrentIndex(kest::print::kPaperCustom);
    form->pageSizeChange();
    EXPECT_FALSE(form->pageHeight->isReadOnly());
    EXPECT_FALSE(form->pageWidth->isReadOnly());
    // A comma thousands separator is accepted: "1,000" becomes 1000.
    form->pageHeight->setText(QStringLiteral("1,000"));
    form->pageWidth->setText(QStringLiteral("150"));
    DialogScript script;
    // The height edit's Enter handler applies both edits at once.
    form->pageHeightKeyPress();
    EXPECT_TRUE(script.shown.empty());
    EXPECT_DOUBLE_EQ(form->canvas().paperHeightMm(), 1000);
    EXPECT_DOUBLE_EQ(form->canvas().paperWidthMm(), 150);
    form->pageWidth->setText(QStringLiteral("寬"));
    form->pageHeightKeyPress();
    form->pageWidth->setText(QStringLiteral("0"));
    form->pageHeightKeyPress();
    // A non-number and a zero width each give one warning and leave the paper width as it was.
    EXPECT_EQ(script.warnings().size(), 2);
    EXPECT_DOUBLE_EQ(form->canvas().paperWidthMm(), 150);  // unchanged by either

    form->pageSize->setCurrentIndex(kest::print::kPaperA4);
    form->pageSizeChange();
    EXPECT_TRUE(form->pageHeight->isReadOnly());
    EXPECT_EQ(form->pageHeight->text(), QStringLiteral("297"));
    EXPECT_EQ(form->pageWidth->text(), QStringLiteral("210"));
}

// A landscape report shows a listed paper as printed (A4: height 210, width 297), so choosing
// 自定 without typing keeps the landscape sheet instead of turning it to portrait.
TEST(PreviewForm, LandscapePaperEditsShowTheSheetAsPrinted) {
    std::unique_ptr<TPrintPreviewForm> form(formWithPages(1));
    // Landscape swaps the shown edits: A4 reads height 210 and width 297.
    form->setLandscape(true);
    EXPECT_EQ(form->pageHeight->text(), QStringLiteral("210"));
    EXPECT_EQ(form->pageWidth->text(), QStringLiteral("297"));
    const double wide = form->canvas().pageWidthPx();
    const double high = form->canvas().pageHeightPx();
    ASSERT_GT(wide, high);
    form->pageSize->setCurrentIndex(kest::print::kPaperCustom);
    form->pageSizeChange();
    // Choosing custom without typing takes the shown sizes as they are, so the sheet keeps its
    // pixel size.
    EXPECT_DOUBLE_EQ(form->canvas().pageWidthPx(), wide);
    EXPECT_DOUBLE_EQ(form->canvas().pageHeightPx(), high);
    form->pageSize->setCurrentIndex(2);  // A5
    form->pageSizeChange();
    EXPECT_EQ(form->pageHeight->text(), QStringLiteral("148.5"));
    EXPECT_EQ(form->pageWidth->text(), QStringLiteral("210"));
    form->setLandscape(false);
    // Returning to portrait swaps the edits back.
    EXPECT_EQ(form->pageHeight->text(), QStringLiteral("210"));
    EXPECT_EQ(form->pageWidth->text(), QStringLiteral("148.5"));
}

TEST(PreviewForm, FooterAndExportButtonFollowWhatWasDrawn) {
    QWidget owner;
    kest::StringGrid* grid = preview_test::reportGrid(&owner, 2);
    {
        TPrintPreviewForm form(nullptr);
        auto* page = new QWidget;
        new QLabel(QStringLiteral("只有表單"), page);
        // printControls draws a widget page; the widget is deleted before FormShow, so the form
        // needs it only while drawing.
        form.printControls(page, 30, 50);
        delete page;
        form.FormShow();
        // With no grid drawn there is nothing to export and no footer to offer, so both controls
        // are hidden.
        EXPECT_TRUE(form.exportButton->isHidden());
        EXPECT_TRUE(form.printFooter->isHidden());
        EXPECT_FALSE(form.printFooter->isChecked());
    }
    TPrintPreviewForm form(nullptr);
    form.printGrid(50, 150, grid, -1);
    // A grid report with the footer switched on shows both controls and checks the box.
    form.setFooterVisible(true);
    form.FormShow();
    EXPECT_FALSE(form.exportButton->isHidden());
    EXPECT_FALSE(form.printFooter->isHidden());
    EXPECT_TRUE(form.printFooter->isChecked());
    // Checked, the footer caption carries the {DATE} placeholder; unchecked, only the page total
    // and page number remain.
    EXPECT_TRUE(form.canvas().footerCaption().contains(QStringLiteral("{DATE}")));
    form.printFooter->setChecked(false);
    form.printFooterClick();
    EXPECT_EQ(form.canvas().footerCaption(), QStringLiteral("總 {NUMPAGES} 頁   第 {PAGE} 頁"));
}

// The local store in a folder of its own; ends closed.
class StoredSetup : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Making the temporary folder current keeps the store's files inside it.
        ASSERT_TRUE(QDir::setCurrent(dir_.path()));
        kestdbDatabase& store = kestdbStore();
        store.dropAllowed = 1;
        ASSERT_TRUE(store.open("KestCRMClient"));
    }
    void TearDown() override {
        kestdbDatabase& store = kestdbStore();
        if (store.isOpen) {
            // Commits before closing, so a test that leaves the store open ends with its writes
            // kept.
            store.commit();
            store.close();
        }
    }
    QTemporaryDir dir_;
};

TEST_F(StoredSetup, ReadAtCreationWrittenAtClosing) {
    kestdbDatabase& store = kestdbStore();
    // A fresh store holds no setup row.
    EXPECT_FALSE(readPrintPreviewSetup(store).has_value());
    {
        TPrintPreviewForm form(nullptr);
        EXPECT_EQ(form.pageSize->currentIndex(), kest::print::kPaperA4);
        form.pageSize->setCurrentIndex(kest::print::kPaperCustom);
        form.pageSizeChange();
        form.pageHeight->setText(QStringLiteral("1,200.5"));
        form.pageWidth->setText(QStringLiteral("80"));
        // Closing the form, here by reject(), writes the paper setup; "1,200.5" is stored as
        // 1200.5.
        form.reject();
    }
    auto row = readPrintPreviewSetup(store);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->pageSize, kest::print::kPaperCustom);
    EXPECT_DOUBLE_EQ(row->pageHeight, 1200.5);
    EXPECT_DOUBLE_EQ(row->pageWidth, 80);
    {
        TPrintPreviewForm form(nullptr);
        EXPECT_EQ(form.pageSize->currentIndex(), kest::print::kPaperCustom);
        // A new form reads the row at creation and shows the height without the separator.
        EXPECT_EQ(form.pageHeight->text(), QStringLiteral("1200.5"));
        EXPECT_FALSE(form.pageHeight->isReadOnly());
        EXPECT_DOUBLE_EQ(form.canvas().paperHeightMm(), 1200.5);
        // A height that is not a number: told, and the stored row is kept.
        form.pageHeight->setText(QStringLiteral("高"));
        DialogScript script;
        // The non-number height is reported at closing, and the row from before stays.
        form.reject();
        EXPECT_EQ(script.warnings().size(), 1);
    }
    row = readPrintPreviewSetup(store);
    ASSERT_TRUE(row.has_value());
    EXPECT_DOUBLE_EQ(row->pageHeight, 1200.5);
    {
        TPrintPreviewForm form(nullptr);
        form.pageSize->setCurrentIndex(6);  // Letter
        form.pageSizeChange();
        // done(Rejected) saves too, and a listed paper stores its own height and width.
        form.done(QDialog::Rejected);
    }
    row = readPrintPreviewSetup(store);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->pageSize, 6);
    EXPECT_DOUBLE_EQ(row->pageHeight, 279.4);
    EXPECT_DOUBLE_EQ(row->pageWidth, 215.9);
    dbCursor<PrintPreviewSetup> rows(dbCursorViewOnly);
    EXPECT_EQ(rows.select(), 1);  // one row, never more
}

TEST_F(StoredSetup, ClosedStoreGivesA4AndStoresNothing) {
    kestdbDatabase& store = kestdbStore();
    // Stores Letter, then closes the store before any form is created.
    savePrintPreviewSetup(store, {6, 279.4, 215.9});
    store.commit();
    store.close();
    {
        TPrintPreviewForm form(nullptr);
        // With the store closed, the form falls back to A4 rather than the stored Letter.
        EXPECT_EQ(form.pageSize->currentText(), QStringLiteral("A4"));
        EXPECT_EQ(form.pageHeight->text(), QStringLiteral("297"));
        EXPECT_EQ(form.pageWidth->text(), QStringLiteral("210"));
        form.pageSize->setCurrentIndex(0);
        form.pageSizeChange();
        form.reject();
    }
    // Reopened, the store still holds Letter: the choice of index 0 above was not written.
    ASSERT_TRUE(store.open("KestCRMClient"));
    const auto row = readPrintPreviewSetup(store);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->pageSize, 6);
}

// ---- printing ---------------------------------------------------------------------------------

int pdfPages(const QString& path) {
    QString out;
    QString error;
    if (!preview_test::runTool(QStringLiteral("pdfinfo"), {path}, 60, &out, &error)) {
        ADD_FAILURE() << error.toStdString();
        return -1;
    }
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(out);
    return m.hasMatch() ? m.captured(1).toInt() : -1;
}

TEST(PreviewPrint, RangeAboveTheTotalPrintsToTheLastPage) {
    QTemporaryDir dir;
    QWidget owner;
    kest::StringGrid* grid = preview_test::reportGrid(&owner, 120);
    TPrintPreviewForm form(nullptr);
    form.printTitle(QStringLiteral("報表"), QString(), QString());
    form.printGrid(50, 150, grid, -1);
    form.FormShow();
    // With no printer, the print buttons write a PDF file named through the save dialog answered
    // below.
    form.printer->clear();  // no printer: printing writes a PDF file the user names
    // At least three pages, so a range can start at 2 and still run past the end.
    const int total = form.canvas().pageCount();
    ASSERT_GE(total, 3);

    struct Case {
        const char* from;
        const char* to;
        int pages;  // -1: nothing printed
        int warnings;
    };
    // A to-page past the total is cut to the last page, so 2 to 999 prints total - 1 pages;
    // non-integers and a zero from-page warn and write nothing, and each printed file is announced
    // by one warning.
    const Case cases[] = {
        {"2", "999", total - 1, 1},                     // the PDF's name is told
        {"1", "1", 1, 1},           {"x", "3", -1, 1},  // not an integer: told, nothing printed
        {"2", "y", -1, 1},          {"0", "3", -1, 1},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.from) + ".." + c.to);
        const QString path = dir.filePath(QStringLiteral("range%1.pdf").arg(++n));
        // Each case has its own file name, so a file left by one case cannot satisfy another.
        kest::ModalHandlerScope save(preview_test::answerSaveDialog(path));
        DialogScript script;
        form.fromPage->setText(QString::fromUtf8(c.from));
        form.toPage->setText(QString::fromUtf8(c.to));
        form.printButtonClick();
        EXPECT_EQ(script.warnings().size(), c.warnings)
            << script.warnings().join('|').toStdString();
        if (c.pages < 0) {
            EXPECT_FALSE(QFile::exists(path));
        } else {
            EXPECT_EQ(pdfPages(path), c.pages);
        }
    }
    // The current page alone.
    const QString current = dir.filePath(QStringLiteral("current.pdf"));
    kest::ModalHandlerScope save(preview_test::answerSaveDialog(current));
    DialogScript script;
    // Moves to the last page; printing the current page writes that page alone.
    form.uLastClick();
    form.printCurrentButtonClick();
    EXPECT_EQ(pdfPages(current), 1);
}

TEST(PreviewPrint, CancelledPrintLeavesNoFile) {
    QTemporaryDir dir;
    kest::print::PageCanvas canvas;
    for (int i = 0; i < 4; ++i) {
        // Text before each of the four newPage calls, plus the empty page the last call opens,
        // makes the five pages the callback sees.
        canvas.textAt(100, 100, QStringLiteral("第%1頁").arg(i + 1));
        canvas.newPage();
    }
    const QString path = dir.filePath(QStringLiteral("cancel.pdf"));
    int calls = 0;
    // The range 1 to 99 is cut to the 5 pages. The callback returns false once done reaches 2,
    // which the test expects on its third call.
    const auto result = kest::print::writePdf(canvas, path, 1, 99, [&calls](int done, int total) {
        EXPECT_EQ(total, 5);
        ++calls;
        return done < 2;
    });
    EXPECT_EQ(result, kest::print::PrintResult::Cancelled);
    EXPECT_EQ(calls, 3);
    // A cancelled run leaves no partial file behind.
    EXPECT_FALSE(QFile::exists(path));
}

}  // namespace
