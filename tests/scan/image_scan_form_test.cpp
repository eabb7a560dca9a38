// TImageScanForm on the offscreen platform: opening files by their ending, bad files, saving a
// copy, the save checks and the shrink, the scanner choice and the stored ScannerSetup, scanning
// through SANE's test backend (also at once on showing), its failures said in Chinese, and the
// printed picture's placement.
#include <gtest/gtest.h>

#include <unistd.h>
#include <QAction>
#include <QDir>
#include <QFile>
#include <QImageWriter>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "client/store/kestdb.h"
#include "client/store/settings.h"
#include "sane_test_config.h"
#include "scan/image_scan_form.h"
#include "scan/picture.h"
#include "tests/ui/gui_testkit.h"
#include "ui/action_button.h"
#include "ui/dialog_seam.h"
#include "ui/line_edit.h"
#include "ui/modal.h"

using kest::DialogScript;

namespace {

// Red grows with x and green with y, so a picture that was scaled, flipped or cropped compares
// unequal; for w = 40 the last column gets 39 * 255 / 40 = 248 red.
QImage sample(int w, int h) {
    QImage img(w, h, QImage::Format_RGB888);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            img.setPixelColor(x, y, QColor(x * 255 / w, y * 255 / h, 90));
        }
    }
    return img;
}

// Each test in its own folder with its own open local store.
class ScanForm : public ::testing::Test {
  protected:
    QTemporaryDir dir;
    // Taken when the fixture is built, before SetUp changes folders, so TearDown can go back.
    QString previous = QDir::currentPath();
    kestdbDatabase& store = kestdbStore();

    // The store is opened after the move into the temporary folder, so its files are created there
    // and vanish with it; dropAllowed is set to 1 before opening.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir::setCurrent(dir.path());
        store.dropAllowed = 1;
        ASSERT_TRUE(store.open("KestCRMClient"));
    }
    // Only a store that opened is committed and closed, since a failed ASSERT in SetUp can leave
    // it shut.
    void TearDown() override {
        if (store.isOpen) {
            store.commit();
            store.close();
        }
        QDir::setCurrent(previous);
    }
    QString file(const QString& name) const { return dir.filePath(name); }
    // The JPEG comes from the application's own encoder, so the files are ones the form should
    // read.
    void writeJpeg(const QString& path, const QImage& img) {
        std::vector<uint8_t> jpeg;
        QString error;
        ASSERT_TRUE(kest::scan::encodePicture(img, jpeg, error)) << error.toStdString();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size()));
    }
    // Answers the scanner list by choosing `device` (empty: cancel).
    static kest::ModalHandler chooseDevice(const QString& device, int* shown = nullptr) {
        // Each dialog shown is counted; anything that is not the scanner list, an empty device, or
        // a device selectDevice cannot pick is answered with Cancel.
        return [device, shown](QDialog& d) {
            auto* select = qobject_cast<TScannerSelectForm*>(&d);
            if (shown) {
                ++*shown;
            }
            if (!select || device.isEmpty()) {
                return int(kest::mrCancel);
            }
            return select->selectDevice(device) ? int(kest::mrOk) : int(kest::mrCancel);
        };
    }
};

// ---------------------------------------------------------------- files

TEST_F(ScanForm, OpensByTheLastFourCharactersInAnyCase) {
    // card.Jpg ends in ".Jpg" and card.BMP in ".BMP", which match in any case; card.jpeg ends in
    // "jpeg", which does not.
    writeJpeg(file("card.Jpg"), sample(40, 30));
    writeJpeg(file("card.jpeg"), sample(40, 30));
    QImageWriter(file("card.BMP"), "bmp").write(sample(20, 10));

    TImageScanForm form;
    EXPECT_FALSE(form.saveAction->isEnabled());
    DialogScript dialogs;
    form.openImageFile(file("card.jpeg"));  // not an ending it reads: nothing, but save enabled
    EXPECT_FALSE(form.hasPicture());
    EXPECT_TRUE(form.saveAction->isEnabled());
    form.name->setText("名片");
    // A name with no picture is refused, and result 0 means the window was not accepted.
    form.saveActionExecute();
    EXPECT_EQ(dialogs.warnings(), QStringList{"請輸入圖案."});
    EXPECT_EQ(form.result(), 0);

    form.openImageFile(file("card.Jpg"));
    ASSERT_TRUE(form.hasPicture());
    EXPECT_EQ(form.picture().size(), QSize(40, 30));
    form.openImageFile(file("card.BMP"));
    EXPECT_EQ(form.picture().size(), QSize(20, 10));
    // Opening the JPG and the BMP added no warning to the one from the refused save.
    EXPECT_EQ(dialogs.warnings().size(), 1);
}

// Every caption of the window shows whole at its size: the side column is narrow.
TEST_F(ScanForm, NoCaptionIsCut) {
    TImageScanForm form;
    form.show();
    // The wait lets the layout settle before labels are measured.
    QTest::qWait(20);
    EXPECT_EQ(kest::testkit::cutLabels(form), QStringList());
}

TEST_F(ScanForm, BadFilesLeaveThePictureAndSayWhy) {
    // The temporary QFile closes at once, leaving a zero-byte file.
    QFile(file("empty.jpg")).open(QIODevice::WriteOnly);
    {
        QFile text(file("notes.jpg"));
        ASSERT_TRUE(text.open(QIODevice::WriteOnly));
        text.write("this is not a picture");
    }
    {
        // A BMP whose header claims 20000 x 20000 pixels.
        QImageWriter(file("huge.bmp"), "bmp").write(sample(8, 8));
        // Width and height are the 4-byte fields at offsets 18 and 22 of the BMP header; the whole
        // file is read, patched and written back from the start.
        QFile bmp(file("huge.bmp"));
        ASSERT_TRUE(bmp.open(QIODevice::ReadWrite));
        QByteArray bytes = bmp.readAll();
        const qint32 side = 20000;
        std::memcpy(bytes.data() + 18, &side, 4);
        std::memcpy(bytes.data() + 22, &side, 4);
        bmp.seek(0);
        bmp.write(bytes);
    }
    TImageScanForm form;
    // A known 10 x 10 picture shows that every failed open leaves it in place.
    form.setPicture(sample(10, 10));
    for (const char* name : {"empty.jpg", "notes.jpg", "huge.bmp", "missing.bmp"}) {
        DialogScript dialogs;
        form.openImageFile(file(name));
        ASSERT_EQ(dialogs.warnings().size(), 1) << name;
        const QString said = "無法開啟圖案檔案 " + file(name) + ": ";
        EXPECT_TRUE(dialogs.warnings()[0].startsWith(said)) << name;
        // Our own Chinese words after the name; the library's English goes to the log only.
        EXPECT_FALSE(
            dialogs.warnings()[0].mid(said.size()).contains(QRegularExpression("[a-z]{3}")))
            << qPrintable(dialogs.warnings()[0]);
        EXPECT_EQ(form.picture().size(), QSize(10, 10)) << name;
        EXPECT_FALSE(form.saveAction->isEnabled()) << name;
    }
}

TEST_F(ScanForm, SavesACopyOnlyAsBmpOrJpg) {
    TImageScanForm form;
    form.setPicture(sample(64, 48));
    DialogScript dialogs;
    // An ending other than bmp or jpg writes nothing and shows nothing.
    form.saveCopy(file("copy.png"));
    EXPECT_FALSE(QFile::exists(file("copy.png")));
    EXPECT_TRUE(dialogs.warnings().isEmpty());

    form.saveCopy(file("copy.JPG"));
    form.saveCopy(file("copy.bmp"));
    // Each saved copy is confirmed through the warning channel with its full path.
    EXPECT_EQ(dialogs.warnings(),
              QStringList({"咭片已儲存在" + file("copy.JPG"), "咭片已儲存在" + file("copy.bmp")}));
    QImage back;
    QString error;
    ASSERT_TRUE(kest::scan::loadPictureFile(file("copy.JPG"), back, error));
    // JPEG is lossy, so only the size is checked; the BMP must match pixel for pixel.
    EXPECT_EQ(back.size(), QSize(64, 48));
    ASSERT_TRUE(kest::scan::loadPictureFile(file("copy.bmp"), back, error));
    EXPECT_EQ(back, form.picture());
}

// ---------------------------------------------------------------- saving

TEST_F(ScanForm, SaveChecksTheNameThePictureAndTheSize) {
    TImageScanForm form;
    form.saveAction->setEnabled(true);
    DialogScript dialogs;
    // Checked in order: a name of only spaces, then no picture, then a size that is not a number,
    // then a size too large; only the first two texts are fixed here.
    form.name->setText("   ");
    form.saveActionExecute();
    form.name->setText("卡");
    form.saveActionExecute();
    form.setPicture(sample(20, 10));
    form.size->setText("abc");
    form.saveActionExecute();
    form.size->setText("100000");  // 100000 x 50000: too large
    form.saveActionExecute();
    ASSERT_EQ(dialogs.warnings().size(), 4);
    EXPECT_EQ(dialogs.warnings()[0], "請輸入名稱2.");
    EXPECT_EQ(dialogs.warnings()[1], "請輸入圖案.");
    EXPECT_EQ(form.result(), 0);
    // No refused save leaves a ScannerSetup row.
    EXPECT_FALSE(readScannerSetup(store).has_value());  // nothing stored

    // In view mode the name is hidden: no name needed (and F4 is off anyway).
    TImageScanForm view;
    // View mode hides the add, scan and scanner buttons and the save control, and disables the
    // save action.
    view.prepareViewMode("", sample(5, 5));
    EXPECT_TRUE(view.imageButton->isHidden());
    EXPECT_TRUE(view.scanButton->isHidden());
    EXPECT_TRUE(view.selectScanerButton->isHidden());
    EXPECT_TRUE(view.uSave->isHidden());
    EXPECT_FALSE(view.saveAction->isEnabled());
}

TEST_F(ScanForm, SaveShrinksStoresTheSizeAndKeepsTheScanner) {
    // A scanner is stored first, so each save must write the size while keeping the scanner name.
    saveScannerName(store, "test:1");
    for (const auto& [size, expected] :
         {std::pair{"0", QSize(2000, 1000)}, std::pair{"800", QSize(800, 400)}}) {
        TImageScanForm form;
        form.setPicture(sample(2000, 1000));
        form.saveAction->setEnabled(true);
        form.name->setText("合約");
        form.size->setText(size);
        form.saveActionExecute();
        EXPECT_EQ(form.result(), kest::mrOk);
        EXPECT_EQ(form.picture().size(), expected);
        const auto setup = readScannerSetup(store);
        ASSERT_TRUE(setup.has_value());
        EXPECT_EQ(setup->scanner, "test:1");
        EXPECT_EQ(setup->size, QString(size).toInt());
    }
}

// With no row stored yet, saving creates one with an empty scanner and the typed size.
TEST_F(ScanForm, SaveWithoutARowCreatesOneWithAnEmptyScanner) {
    TImageScanForm form;
    form.setPicture(sample(30, 30));
    form.saveAction->setEnabled(true);
    form.name->setText("x");
    form.size->setText("0");
    form.saveActionExecute();
    const auto setup = readScannerSetup(store);
    ASSERT_TRUE(setup.has_value());
    EXPECT_EQ(setup->scanner, "");
    EXPECT_EQ(setup->size, 0);
}

// Settings handed to the window are the ones it reads and writes; the local store is not
// touched, and a write the settings refuse does not stop the picture from being saved.
TEST_F(ScanForm, TheSettingsItIsGivenAreTheOnesItUses) {
    // Kept in memory; refuse makes both saves return false and leave kept unchanged, and each save
    // carries over the field it does not set.
    struct MemorySettings : kest::store::ScannerSettings {
        std::optional<kest::store::ScannerChoice> kept;
        bool refuse = false;
        std::optional<kest::store::ScannerChoice> readScanner() override { return kept; }
        bool saveScannerName(const std::string& scanner) override {
            if (!refuse) {
                kept = kest::store::ScannerChoice{scanner, kept ? kept->size : 0};
            }
            return !refuse;
        }
        bool saveScannerSize(int32_t size) override {
            if (!refuse) {
                kept = kest::store::ScannerChoice{kept ? kept->scanner : "", size};
            }
            return !refuse;
        }
    };
    for (const bool refuse : {false, true}) {
        MemorySettings settings;
        // FormShow fills the size field from readScanner; with an empty scanner name it starts no
        // scan.
        settings.kept = kest::store::ScannerChoice{"", 640};
        settings.refuse = refuse;
        TImageScanForm form(nullptr, &settings);
        form.FormShow();
        EXPECT_EQ(form.size->text(), "640");
        form.setPicture(sample(1280, 640));
        form.saveAction->setEnabled(true);
        form.name->setText("合約");
        form.size->setText("320");
        form.saveActionExecute();
        EXPECT_EQ(form.result(), kest::mrOk) << "refuse " << refuse;
        // 1280 x 640 shrunk to 320 gives 320 x 160 even when the settings refuse the write.
        EXPECT_EQ(form.picture().size(), QSize(320, 160));
        EXPECT_EQ(settings.kept->size, refuse ? 640 : 320);
        // Given settings are used in place of the local store, which stays empty.
        EXPECT_FALSE(readScannerSetup(store).has_value());
    }
}

// ---------------------------------------------------------------- scanner

TEST_F(ScanForm, ChoosingAScannerCreatesTheRowAndCancelStoresNone) {
    // SaneTestConfig sets up SANE's test backend, which offers test:0 and test:1.
    SaneTestConfig sane;
    TImageScanForm form;
    {
        // The handler answers every modal dialog opened while the scope lives.
        kest::ModalHandlerScope answer(chooseDevice("test:1"));
        form.selectScanerButtonClick();
    }
    auto setup = readScannerSetup(store);
    ASSERT_TRUE(setup.has_value());
    EXPECT_EQ(setup->scanner, "test:1");
    EXPECT_EQ(setup->size, 0);
    {
        // Choosing a scanner creates exactly one row and sets its used flag.
        dbCursor<ScannerSetup> rows(dbCursorViewOnly);
        EXPECT_EQ(rows.select(), 1);
        EXPECT_TRUE(rows->used);
    }
    {
        kest::ModalHandlerScope answer(chooseDevice(""));
        form.selectScanerButtonClick();
    }
    // Cancelling is how a user stops the scan that opening the window would start.
    EXPECT_EQ(readScannerSetup(store)->scanner, "");
    EXPECT_EQ(form.status->text(), "未選擇掃描器; 加入圖案時不會自動掃描.");
    {
        kest::ModalHandlerScope answer(chooseDevice("test:0"));
        form.selectScanerButtonClick();
    }
    // A later choice updates that same row rather than adding one.
    dbCursor<ScannerSetup> rows(dbCursorViewOnly);
    EXPECT_EQ(rows.select(), 1);  // still one row
    EXPECT_STREQ(rows->scanner, "test:0");
}

// Enter in 名稱 or the size field presses no button: no file dialog, no scanner list.
TEST_F(ScanForm, EnterInTheNameOrSizeOpensNothing) {
    TImageScanForm form;
    int fileDialogs = 0;
    // Any file dialog would be counted and return an empty path.
    form.chooseOpenFile = [&](QWidget*) {
        ++fileDialogs;
        return QString();
    };
    form.chooseSaveFile = form.chooseOpenFile;
    int lists = 0;
    kest::ModalHandlerScope answer(chooseDevice("", &lists));
    DialogScript dialogs;
    // The window must be active for key clicks to reach its fields.
    ASSERT_TRUE(kest::testkit::showActive(form));
    for (QWidget* field : {static_cast<QWidget*>(form.name), static_cast<QWidget*>(form.size)}) {
        field->setFocus();
        // Both the main Return key and the keypad Enter are tried.
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClick(field, Qt::Key_Enter);
    }
    EXPECT_EQ(fileDialogs, 0);
    EXPECT_EQ(lists, 0);
    EXPECT_TRUE(dialogs.shown.empty());
    // Enter must not close the window either.
    EXPECT_TRUE(form.isVisible());
}

TEST_F(ScanForm, ScanAsksForAScannerOnceAndDeliversThePage) {
    SaneTestConfig sane;
    TImageScanForm form;
    form.scanRequest.dpi = 254;  // 10 pixels per millimetre
    form.scanRequest.widthMm = 20;
    form.scanRequest.heightMm = 10;
    int lists = 0;
    kest::ModalHandlerScope answer(chooseDevice("test:0", &lists));
    form.scanButtonClick();
    // With no scanner stored, the scanner list is shown exactly once.
    EXPECT_EQ(lists, 1);
    ASSERT_TRUE(form.hasPicture()) << form.status->text().toStdString();
    // 254 dpi is 10 pixels per millimetre, since an inch is 25.4 mm, so 20 x 10 mm gives 200 x 100
    // pixels.
    EXPECT_EQ(form.picture().size(), QSize(200, 100));
    EXPECT_TRUE(form.saveAction->isEnabled());
    EXPECT_EQ(readScannerSetup(store)->scanner, "test:0");

    // The remembered scanner is used without asking; showing an empty add window scans at once.
    TImageScanForm again;
    again.scanRequest = form.scanRequest;
    again.FormShow();
    EXPECT_EQ(lists, 1);
    EXPECT_EQ(again.picture().size(), QSize(200, 100));

    TImageScanForm view;
    // A window opened with a picture to view does not scan when shown; the 7 x 7 picture stays.
    view.prepareViewMode("舊圖", sample(7, 7));
    view.FormShow();
    EXPECT_EQ(view.picture().size(), QSize(7, 7));
}

TEST_F(ScanForm, ShownInAddModeItScansAtOnceAndF4Saves) {
    SaneTestConfig sane;
    // With a stored scanner, showing the window scans without a list.
    saveScannerName(store, "test:0");
    TImageScanForm form;
    form.scanRequest.dpi = 254;
    form.scanRequest.widthMm = 30;
    form.scanRequest.heightMm = 20;
    QSize scanned;
    // The callback runs once the window is modal; it polls up to 100 times 20 ms for the scan,
    // then F4 saves and closes.
    kest::ModalHandlerScope answer(kest::testkit::playUser([&](QDialog&) {
        for (int i = 0; i < 100 && !form.hasPicture(); ++i) {
            QTest::qWait(20);  // the scan starts once the window is on screen
        }
        scanned = form.picture().size();
        form.name->setText("掃描");
        QTest::keyClick(&form, Qt::Key_F4);
    }));
    EXPECT_EQ(kest::execModal(form), kest::mrOk);
    // 30 x 20 mm at 10 pixels per millimetre is 300 x 200.
    EXPECT_EQ(scanned, QSize(300, 200));
    EXPECT_EQ(readScannerSetup(store)->scanner, "test:0");
}

// A failed scan is said in the status line in our words, the device named; SANE's English
// stays out of it.
struct FailureCase {
    // Text written into the test backend's test.conf; empty leaves the backend's defaults.
    const char* testOptions;  // the test backend's test.conf
    const char* device;
    const char* status;
};

// Lets gtest name a failing case by its device and options.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.device << " " << c.testOptions;
}

class ScanFailures : public ScanForm, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(ScanFailures, AreSaidInChinese) {
    SaneTestConfig sane;
    // read-status-code makes the test backend fail the read with that SANE status.
    sane.setTestOptions(GetParam().testOptions);
    saveScannerName(store, GetParam().device);
    TImageScanForm form;
    form.scanRequest.dpi = 100;
    form.scanRequest.widthMm = 20;
    form.scanRequest.heightMm = 10;
    DialogScript dialogs;
    form.scanButtonClick();
    EXPECT_FALSE(form.hasPicture());
    EXPECT_FALSE(form.saveAction->isEnabled());
    const QString text = form.status->text();
    // The status line reads the failure prefix, the device in brackets, then a fixed Chinese
    // sentence.
    EXPECT_EQ(text, QString("掃描失敗 (") + GetParam().device + "): " + GetParam().status);
    const QString words = text.mid(text.indexOf("): ") + 3);
    // No Latin letter may follow "): ", so SANE's own English text never reaches the user.
    EXPECT_FALSE(words.contains(QRegularExpression("[A-Za-z]"))) << words.toStdString();
    // A failed scan shows no dialog; the status line alone reports it.
    EXPECT_TRUE(dialogs.shown.empty());
}

// Each SANE status has its own sentence; the last case asks for the device nosuch:9, which no
// backend offers.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ScanFailures,
    ::testing::Values(FailureCase{"read-status-code \"SANE_STATUS_JAMMED\"\n", "test:0",
                                  "掃描器卡紙, 請取出紙張後再試."},
                      FailureCase{"read-status-code \"SANE_STATUS_NO_DOCS\"\n", "test:0",
                                  "掃描器中沒有文件, 請放入文件後再試."},
                      FailureCase{"read-status-code \"SANE_STATUS_COVER_OPEN\"\n", "test:1",
                                  "掃描器的蓋子開著, 請蓋上後再試."},
                      FailureCase{"read-status-code \"SANE_STATUS_IO_ERROR\"\n", "test:0",
                                  "無法與掃描器通訊, 請檢查連接線與電源."},
                      FailureCase{"read-status-code \"SANE_STATUS_DEVICE_BUSY\"\n", "test:0",
                                  "掃描器正在使用中, 請稍後再試."},
                      FailureCase{"read-status-code \"SANE_STATUS_ACCESS_DENIED\"\n", "test:0",
                                  "沒有使用這台掃描器的權限."},
                      FailureCase{"", "nosuch:9",
                                  "找不到這台掃描器, 或它不接受這些設定; 請重新選擇掃描器."}));

TEST_F(ScanForm, MissingSaneOrNoDeviceIsSaidAndChangesNothing) {
    SaneTestConfig sane;
    TImageScanForm form;
    // A library name that cannot be loaded makes every SANE call fail.
    form.saneLibrary = "libsane-not-installed.so.1";
    DialogScript dialogs;
    form.scanButtonClick();
    EXPECT_EQ(form.status->text(), "找不到SANE掃描程式庫.");
    form.status->clear();
    form.selectScanerButtonClick();  // silent
    EXPECT_EQ(form.status->text(), "找不到SANE掃描程式庫.");
    // Across both calls exactly one warning was shown, while the status line was set again after
    // being cleared.
    EXPECT_EQ(dialogs.warnings(), QStringList{"找不到SANE掃描程式庫."});

    // A configuration that enables no backend finds no device.
    sane.setBackends("");
    form.saneLibrary = "libsane.so.1";
    form.scanButtonClick();
    EXPECT_EQ(dialogs.warnings().last(), "找不到掃描器.");
    EXPECT_FALSE(form.hasPicture());
    EXPECT_FALSE(form.saveAction->isEnabled());
    // A scan with no device leaves no picture, keeps save disabled and stores no row.
    EXPECT_FALSE(readScannerSetup(store).has_value());
}

}  // namespace
