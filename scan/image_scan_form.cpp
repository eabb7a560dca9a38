// TImageScanForm and TScannerSelectForm. Read from top to bottom: construction, showing, the
// file steps, the scanner steps, saving, printing, and the device list.
#include "image_scan_form.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QShowEvent>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "client/store/settings.h"
#include "picture.h"
#include "print/print_actions.h"
#include "resize.h"
#include "ui/action_button.h"
#include "ui/big5_validator.h"
#include "ui/dialogs.h"
#include "ui/line_edit.h"
#include "ui/modal.h"
#include "ui/qt_text.h"
#include "ui/widget_kind.h"

using kest::qt;

namespace {

// One filter for both file dialogs; the save dialog adds the suffix "jpg" when the typed name has
// none, and saveCopy then ignores any path whose kind kest::scan::pictureFileKind reports as
// Other.
constexpr const char* kFileFilter = "JPeg Image (*.jpg);;Bitmap (*.bmp)";

// The default chooseOpenFile; cancelling the dialog gives an empty string, which imageButtonClick
// treats as doing nothing.
QString openFileDialog(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), kFileFilter);
}

QString saveFileDialog(QWidget* parent) {
    QFileDialog dialog(parent, QString(), QString(), kFileFilter);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix("jpg");
    // A dialog object is used instead of the static helper so the accept mode and default suffix
    // can be set; a rejected dialog returns an empty path, the same cancel signal the open dialog
    // gives.
    if (kest::execModal(dialog) != QDialog::Accepted) {
        return QString();
    }
    // value(0) gives an empty QString when the list is empty, which callers again read as a
    // cancel.
    return dialog.selectedFiles().value(0);
}

}  // namespace

// ============================================================================ construction

TImageScanForm::TImageScanForm(QWidget* owner, kest::store::ScannerSettings* settings)
    : QDialog(owner), settings_(settings ? *settings : kest::store::storeScannerSettings()) {
    setObjectName("TImageScanForm");
    setWindowTitle("圖案文件資料");
    resize(631, 600);
    // The file dialogs go into the std::function seams; tests replace them after construction,
    // before any click handler runs.
    chooseOpenFile = openFileDialog;
    chooseSaveFile = saveFileDialog;

    saveAction = kest::makeAction(this, "saveAction", "儲存 F4", Qt::Key_F4);
    // Starts disabled; only openImageFile after a successful load and a completed scan enable it,
    // and saveActionExecute returns at once while it is disabled, so F4 cannot close the window
    // before a picture source was used.
    saveAction->setEnabled(false);
    Action1 = kest::makeAction(this, "Action1", "退出 Esc", Qt::Key_Escape);
    connect(saveAction, &QAction::triggered, this, [this] { saveActionExecute(); });
    connect(Action1, &QAction::triggered, this, [this] { Action1Execute(); });

    Image = new QLabel(this);
    Image->setObjectName("Image");
    Image->setScaledContents(true);  // stretched over the area, proportions not kept
    // An Ignored size policy keeps a large pixmap's size hint from growing the window; the 400 x
    // 400 minimum keeps the area usable.
    Image->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    Image->setFrameShape(QFrame::StyledPanel);
    Image->setMinimumSize(400, 400);
    kest::setWidgetKind(Image, kest::kind::image);

    size = new kest::LineEdit(this);
    size->setObjectName("size");
    // "0" means no shrink; FormShow replaces it with the stored size when the store has one.
    size->setText("0");
    name = new kest::LineEdit(this);
    name->setObjectName("name");

    // All plain buttons share the 32-pixel minimum height that uSave and cCancel set by hand
    // below.
    auto button = [this](const char* caption, const char* hint, const char* objectName) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(objectName);
        b->setToolTip(hint);
        b->setMinimumHeight(32);
        return b;
    };
    imageButton = button("選擇", "開啟圖案", "imageButton");
    saveButton = button("另外儲存", "儲存咭片", "saveButton");
    selectScanerButton = button("選擇掃瞄機", "掃描圖案", "selectScanerButton");
    scanButton = button("掃描文件", "掃描圖案", "scanButton");
    cPrint = button("列印", "列印", "cPrint");
    cPrint->setEnabled(false);  // until there is a picture
    uSave = new kest::ActionButton(saveAction, this);
    uSave->setObjectName("uSave");
    uSave->setMinimumHeight(32);
    cCancel = new kest::ActionButton(Action1, this);
    cCancel->setObjectName("cCancel");
    cCancel->setMinimumHeight(32);
    connect(imageButton, &QPushButton::clicked, this, [this] { imageButtonClick(); });
    connect(saveButton, &QPushButton::clicked, this, [this] { saveButtonClick(); });
    connect(selectScanerButton, &QPushButton::clicked, this, [this] { selectScanerButtonClick(); });
    connect(scanButton, &QPushButton::clicked, this, [this] { scanButtonClick(); });
    connect(cPrint, &QPushButton::clicked, this, [this] { cPrintClick(); });
    recognizeButton = button("辨識名片", "由圖案辨識名片上的客戶資料", "recognizeButton");
    // Disabled, like cPrint, until setPicture receives a non-null picture.
    recognizeButton->setEnabled(false);
    connect(recognizeButton, &QPushButton::clicked, this, [this] { recognizeButtonClick(); });

    status = new QLabel(this);
    status->setObjectName("status");
    status->setWordWrap(true);

    auto* side = new QVBoxLayout;
    // The side column is narrow: the caption wraps instead of being cut.
    auto* sizeCaption = new QLabel("縮小到寬度 (像素, 0 不縮小):", this);
    sizeCaption->setObjectName("sizeCaption");
    sizeCaption->setWordWrap(true);
    side->addWidget(sizeCaption);
    side->addWidget(size);
    side->addWidget(new QLabel("名稱:", this));
    side->addWidget(name);
    side->addSpacing(12);
    for (QPushButton* b :
         {imageButton, saveButton, selectScanerButton, scanButton, cPrint, recognizeButton}) {
        side->addWidget(b);
    }
    side->addStretch();
    side->addWidget(uSave);
    side->addWidget(cCancel);
    side->addWidget(status);

    auto* layout = new QHBoxLayout(this);
    layout->addWidget(Image, 1);
    auto* sideWidget = new QWidget(this);
    sideWidget->setLayout(side);
    // The fixed side width, together with stretch factor 1 on Image, sends every extra pixel of
    // window width to the picture.
    sideWidget->setFixedWidth(170);
    layout->addWidget(sideWidget);

    installBig5Guard(this);
}

TImageScanForm::~TImageScanForm() = default;

void TImageScanForm::setPicture(const QImage& picture) {
    // Every picture, from a file, a scan or the caller, is converted to Format_RGB888, so
    // picture() always holds 3 bytes per pixel (a 32-bit scan loses its alpha); a null input
    // clears the picture instead.
    picture_ = picture.isNull() ? QImage() : picture.convertToFormat(QImage::Format_RGB888);
    Image->setPixmap(picture_.isNull() ? QPixmap() : QPixmap::fromImage(picture_));
    // Both picture-dependent buttons follow the new picture, including a null one, which disables
    // them again.
    recognizeButton->setEnabled(!picture_.isNull());
    cPrint->setEnabled(!picture_.isNull());
}

// The card in the picture read into fields; what the user takes is kept for the editor, and
// an unnamed picture is named after what it is.
void TImageScanForm::recognizeButtonClick() {
    // The method is public and callable directly, so it checks again rather than relying on the
    // disabled button.
    if (!hasPicture()) {
        return;
    }
    TCardProposalForm proposal(picture_, this);
    // A cancelled form or one that took no field leaves the previous cardProposal_ untouched.
    if (kest::execModal(proposal) != kest::mrOk || proposal.taken().empty()) {
        return;
    }
    cardProposal_ = proposal.taken();
    status->setText("名片資料已採用, 將填入客戶資料.");
    // Only a visible, blank name is filled in, so a name the user typed, or a name field that is
    // hidden, stays as it was.
    if (name->isVisible() && name->text().trimmed().isEmpty()) {
        name->setText("名片");
    }
}

// saveButton, cPrint and recognizeButton stay available; saveAction is not enabled here, so F4
// cannot close a view with mrOk.
void TImageScanForm::prepareViewMode(const QString& pictureName, const QImage& picture) {
    imageButton->hide();
    scanButton->hide();
    uSave->hide();
    selectScanerButton->hide();
    name->setText(pictureName);
    setPicture(picture);
}

// ============================================================================ showing

void TImageScanForm::keyPressEvent(QKeyEvent* event) {
    // QDialog would turn Enter into a press of the default button; swallowing it here keeps a
    // typed name or size from triggering a button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TImageScanForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // showEvent arrives again each time the window is shown after being hidden; shown_ makes
    // FormShow run only once.
    if (!shown_) {
        shown_ = true;
        // After the window is on screen, so a scan's dialogs appear over it.
        QTimer::singleShot(0, this, [this] { FormShow(); });
    }
}

void TImageScanForm::FormShow() {
    // With nothing stored, size keeps "0" and no scan starts by itself.
    const auto setup = settings_.readScanner();
    if (!setup) {
        return;
    }
    size->setText(QString::number(setup->size));
    // An automatic scan needs a remembered scanner and no picture yet, so a view prepared with a
    // non-null picture never scans.
    if (!setup->scanner.empty() && !hasPicture()) {
        scanButtonClick();
    }
}

// ============================================================================ files

void TImageScanForm::imageButtonClick() {
    const QString path = chooseOpenFile(this);
    if (path.isEmpty()) {
        return;
    }
    openImageFile(path);
}

void TImageScanForm::openImageFile(const QString& path) {
    QImage loaded;
    QString error;
    if (!kest::scan::loadPictureFile(path, loaded, error)) {
        // The library's own words go to the log; the user reads ours.
        std::fprintf(stderr, "kestcrm: %s: %s\n", qPrintable(path), qPrintable(error));
        status->setText("無法開啟 " + path);
        showWarning("無法開啟圖案檔案 " + path + ": 不是可讀的 JPEG 或 BMP 圖案, 或圖案太大.",
                    this);
        return;
    }
    if (!loaded.isNull()) {
        setPicture(loaded);
        status->setText("已開啟 " + path);
    }
    saveAction->setEnabled(true);
}

void TImageScanForm::saveButtonClick() {
    const QString path = chooseSaveFile(this);
    if (path.isEmpty()) {
        return;
    }
    saveCopy(path);
}

void TImageScanForm::saveCopy(const QString& path) {
    // The kind check comes first and is silent, so a path with an unsupported kind shows no
    // message even when there is no picture.
    if (kest::scan::pictureFileKind(path) == kest::scan::PictureFileKind::Other) {
        return;
    }
    if (!hasPicture()) {
        showWarning("請輸入圖案.", this);
        return;
    }
    bool written = false;
    QString error;
    if (!kest::scan::savePictureFile(path, picture_, written, error)) {
        std::fprintf(stderr, "kestcrm: %s: %s\n", qPrintable(path), qPrintable(error));
        showWarning("無法儲存圖案檔案 " + path + ": 請確認資料夾存在, 可以寫入, 且磁碟未滿.", this);
        return;
    }
    // Success is also reported through showWarning, as a message box naming the path.
    showWarning("咭片已儲存在" + path, this);
}

// ============================================================================ scanner

namespace {

// The library's own words of a failure, kept for whoever reads the log.
void logScanFailure(const QString& device, const std::string& detail) {
    // The space appears only with a device name: "kestcrm: scan: detail" without one, "kestcrm:
    // scan dev: detail" with one.
    std::fprintf(stderr, "kestcrm: scan%s%s: %s\n", device.isEmpty() ? "" : " ", qPrintable(device),
                 detail.c_str());
}

// Why a session is not available: a library that is missing, or one that would not start.
QString sessionFailureText(const kest::scan::SaneSession& session) {
    // The missing-library text already says what failed, so only other failures get the "could not
    // start" prefix.
    const QString why = TImageScanForm::failureText(session.failure());
    return session.failure() == kest::scan::ScanFailure::NoLibrary
               ? why
               : "SANE掃描程式庫無法啟動: " + why;
}

}  // namespace

QString TImageScanForm::failureText(kest::scan::ScanFailure failure) {
    using kest::scan::ScanFailure;
    // Other, and any value not named in the switch, falls out to the generic text after it.
    switch (failure) {
        case ScanFailure::None:
            return {};
        case ScanFailure::NoLibrary:
            return "找不到SANE掃描程式庫.";
        case ScanFailure::Unsupported:
            return "掃描器不支援這項操作.";
        case ScanFailure::Busy:
            return "掃描器正在使用中, 請稍後再試.";
        case ScanFailure::Invalid:
            return "找不到這台掃描器, 或它不接受這些設定; 請重新選擇掃描器.";
        case ScanFailure::Jammed:
            return "掃描器卡紙, 請取出紙張後再試.";
        case ScanFailure::NoDocuments:
            return "掃描器中沒有文件, 請放入文件後再試.";
        case ScanFailure::CoverOpen:
            return "掃描器的蓋子開著, 請蓋上後再試.";
        case ScanFailure::IoError:
            return "無法與掃描器通訊, 請檢查連接線與電源.";
        case ScanFailure::NoMemory:
            return "記憶體不足.";
        case ScanFailure::AccessDenied:
            return "沒有使用這台掃描器的權限.";
        case ScanFailure::BadPage:
            return "掃描器傳回的頁面格式不支援或太大.";
        case ScanFailure::NoData:
            return "掃描器沒有傳回資料.";
        case ScanFailure::Other:
            break;
    }
    return "掃描器發生錯誤.";
}

void TImageScanForm::scanButtonClick() {
    // A fresh session is opened on every click and ends when the method returns, so the device
    // list and the scan run in one session; toLocal8Bit turns the library name into the C string
    // the session takes.
    kest::scan::SaneSession session(saneLibrary.toLocal8Bit().constData());
    if (!session.available()) {
        logScanFailure({}, session.error());
        status->setText(sessionFailureText(session));
        showWarning(sessionFailureText(session), this);
        return;
    }
    QString device;
    // A remembered scanner is used without asking; only when none is stored is the list shown, and
    // the choice is saved so the next scan skips it.
    if (const auto setup = settings_.readScanner()) {
        device = qt(setup->scanner);
    }
    if (device.isEmpty()) {
        device = chooseScanner(session);
        if (device.isEmpty()) {
            return;
        }
        settings_.saveScannerName(device.toStdString());
    }
    scan(session, device);
}

void TImageScanForm::scan(kest::scan::SaneSession& session, const QString& device) {
    // The bar runs 0..100 and appears only if the scan lasts over 300 ms; autoClose and autoReset
    // are off so the dialog stays until close() below.
    QProgressDialog progress("掃描中 " + device + " ...", "取消", 0, 100, this);
    progress.setWindowTitle(windowTitle());
    progress.setWindowModality(Qt::WindowModal);
    progress.setMinimumDuration(300);
    progress.setAutoClose(false);
    progress.setAutoReset(false);
    status->setText("掃描中 " + device + " ...");
    // Example: done 3,000,000 of 4,000,000 bytes gives 75; the value is capped at 99, and an
    // unknown total (0) leaves the bar unchanged. processEvents keeps 取消 responsive, and returning
    // false asks the scan to stop.
    const auto onProgress = [&progress](int64_t done, int64_t total) {
        if (total > 0) {
            progress.setValue(int(std::min<int64_t>(99, done * 100 / total)));
        }
        QApplication::processEvents();
        return !progress.wasCanceled();
    };
    // The scan blocks this thread; only the progress callback lets the window repaint.
    kest::scan::ScanResult result = session.scan(device.toStdString(), scanRequest, onProgress);
    progress.close();
    switch (result.outcome) {
        case kest::scan::ScanOutcome::Done: {
            const QImage scanned = kest::scan::toQImage(result.image);
            // A conversion that yields no image is reported as lack of memory.
            if (scanned.isNull()) {
                status->setText("掃描失敗: 記憶體不足.");
                return;
            }
            setPicture(scanned);
            saveAction->setEnabled(true);
            status->setText(QString("已掃描 %1 x %2.").arg(scanned.width()).arg(scanned.height()));
            return;
        }
        case kest::scan::ScanOutcome::Cancelled:
            status->setText("掃描已取消.");
            return;
        case kest::scan::ScanOutcome::Failed:
            logScanFailure(device, result.detail);
            status->setText("掃描失敗 (" + device + "): " + failureText(result.failure));
            return;
    }
}

QString TImageScanForm::chooseScanner(kest::scan::SaneSession& session) {
    const std::vector<kest::scan::ScannerDevice> devices = session.devices();
    // With no device the user is told in both the status line and a warning, and the empty result
    // makes callers stop.
    if (devices.empty()) {
        status->setText("找不到掃描器.");
        showWarning("找不到掃描器.", this);
        return QString();
    }
    TScannerSelectForm select(devices, this);
    // Preselects the remembered scanner; a name not listed leaves row 0, which the list selected
    // itself.
    if (const auto setup = settings_.readScanner()) {
        select.selectDevice(qt(setup->scanner));
    }
    if (kest::execModal(select) != kest::mrOk) {
        return QString();
    }
    return select.chosenDevice();
}

void TImageScanForm::selectScanerButtonClick() {
    kest::scan::SaneSession session(saneLibrary.toLocal8Bit().constData());
    if (!session.available()) {
        logScanFailure({}, session.error());
        // Unlike scanButtonClick, a failed session here only updates the status line, without a
        // warning box.
        status->setText(sessionFailureText(session));
        return;
    }
    const QString device = chooseScanner(session);
    // A cancelled choice is stored too, as no scanner: it is how a user stops the scan that
    // every 加入 would otherwise start at once.
    settings_.saveScannerName(device.toStdString());
    status->setText(device.isEmpty() ? QString("未選擇掃描器; 加入圖案時不會自動掃描.")
                                     : "掃描器: " + device);
}

// ============================================================================ saving

void TImageScanForm::saveActionExecute() {
    // Guards direct calls; the action itself is only triggered while enabled.
    if (!saveAction->isEnabled()) {
        return;
    }
    // isHidden is true only for an explicitly hidden field, so the name is checked unless it was
    // hidden with hide().
    if (!name->isHidden() && name->text().trimmed().isEmpty()) {
        showWarning("請輸入名稱2.", this);
        name->setFocus();
        return;
    }
    if (!hasPicture()) {
        showWarning("請輸入圖案.", this);
        return;
    }
    bool ok = false;
    // "abc" fails toInt and "-5" fails the sign test; both keep the window open with focus on
    // size.
    const int w = size->text().trimmed().toInt(&ok);
    if (!ok || w < 0) {
        showWarning("'" + size->text() + "' 不是有效的大小.", this);
        size->setFocus();
        return;
    }
    const kest::scan::PictureSize target =
        kest::scan::shrinkSize(w, picture_.width(), picture_.height());
    // The limit is checked before anything changes, so a rejected size neither updates the
    // settings nor touches the picture.
    if (!kest::scan::pictureSizeAllowed(target.width, target.height)) {
        showWarning(QString("圖案太大 (%1 x %2), 最多 %3 像素.")
                        .arg(target.width)
                        .arg(target.height)
                        .arg(kest::scan::kMaxPicturePixels),
                    this);
        size->setFocus();
        return;
    }
    // The size is stored before shrinking, so it is remembered even if the shrink below runs out
    // of memory.
    settings_.saveScannerSize(w);
    if (w != 0) {
        const QImage shrunk = kest::scan::shrinkPicture(picture_, w);
        if (shrunk.isNull()) {
            showWarning("記憶體不足, 無法縮小圖案.", this);
            return;
        }
        // setPicture replaces picture_, so picture() after mrOk returns the shrunk version.
        setPicture(shrunk);
    }
    // The only path that closes the window with mrOk.
    done(kest::mrOk);
}

void TImageScanForm::Action1Execute() {
    done(kest::mrCancel);
}

// Overrides QDialog's Rejected result, so Esc and the close button give the same mrCancel as
// Action1.
void TImageScanForm::reject() {
    done(kest::mrCancel);
}

// ============================================================================ printing

void TImageScanForm::cPrintClick() {
    if (!hasPicture()) {
        return;
    }
    // The printer the other print actions use; a PDF file the user names when there is none.
    kest::print::printPicture(picture_, this);
}

// ============================================================================ device list

TScannerSelectForm::TScannerSelectForm(const std::vector<kest::scan::ScannerDevice>& devices,
                                       QWidget* owner)
    : QDialog(owner) {
    setObjectName("TScannerSelectForm");
    setWindowTitle("選擇掃瞄機");
    resize(560, 300);
    // One row per device; column 2 holds the device name that selectDevice and chosenDevice read.
    list = new QTableWidget(int(devices.size()), 3, this);
    list->setObjectName("list");
    list->setHorizontalHeaderLabels({"廠商", "型號", "裝置名稱"});
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    // With editing off, a double click reaches the cellDoubleClicked handler below instead of
    // opening an editor.
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->verticalHeader()->hide();
    list->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < int(devices.size()); ++r) {
        const auto& d = devices[size_t(r)];
        list->setItem(r, 0, new QTableWidgetItem(qt(d.vendor)));
        list->setItem(r, 1, new QTableWidgetItem(qt(d.model)));
        list->setItem(r, 2, new QTableWidgetItem(qt(d.name)));
    }
    list->resizeColumnsToContents();
    if (!devices.empty()) {
        // Row 0 is preselected so 確定 works at once.
        list->selectRow(0);
    }
    okButton = new QPushButton("確定", this);
    okButton->setObjectName("okButton");
    okButton->setDefault(true);
    cancelButton = new QPushButton("取消 Esc", this);
    cancelButton->setObjectName("cancelButton");
    connect(okButton, &QPushButton::clicked, this, [this] {
        // With no row selected, 確定 does nothing and the list stays open.
        if (!chosenDevice().isEmpty()) {
            done(kest::mrOk);
        }
    });
    connect(cancelButton, &QPushButton::clicked, this, [this] { done(kest::mrCancel); });
    // A double click accepts without the empty check that 確定 makes.
    connect(list, &QTableWidget::cellDoubleClicked, this, [this] { done(kest::mrOk); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list);
    layout->addLayout(buttons);
}

bool TScannerSelectForm::selectDevice(const QString& name) {
    for (int r = 0; r < list->rowCount(); ++r) {
        // Compares whole names exactly; with duplicate names the first matching row is selected.
        if (list->item(r, 2)->text() == name) {
            list->selectRow(r);
            return true;
        }
    }
    return false;
}

QString TScannerSelectForm::chosenDevice() const {
    // With row selection every cell of the chosen row is returned; the loop returns on the first
    // item, all from the same row, and falls through to an empty string when nothing is selected.
    const QList<QTableWidgetItem*> items = list->selectedItems();
    for (QTableWidgetItem* item : items) {
        return list->item(item->row(), 2)->text();
    }
    return QString();
}
