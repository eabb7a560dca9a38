// TImageScanForm, the picture window: in add mode the user opens a BMP or JPG file or scans a
// page (SANE), names the picture, optionally has it shrunk, and saves, which closes the window
// with OK; in view mode the caller puts a stored picture and its name in and hides the acquiring
// controls. The window sends no request; it remembers the scanner and the shrink size in the
// local store's ScannerSetup. TScannerSelectForm is the device list the scanner choice shows.
// Invariant: the window closes with mrOk only from saveActionExecute, and then name holds a
// non-blank text (when shown) and picture() a picture; saveAction, once enabled, stays enabled.
#pragma once

#include <QDialog>
#include <QImage>
#include <QString>
#include <functional>
#include <vector>

#include "sane_scanner.h"
#include "scan/card/card_proposal_form.h"

class QAction;
class QLabel;
class QPushButton;
class QTableWidget;

namespace kest {
namespace store {
class ScannerSettings;
}
class ActionButton;
class LineEdit;
}  // namespace kest

class TImageScanForm : public QDialog {
    Q_OBJECT

  public:
    // `settings` keeps the chosen scanner and the last shrink size; null uses the local
    // store's (kest::store::storeScannerSettings()).
    explicit TImageScanForm(QWidget* owner = nullptr,
                            kest::store::ScannerSettings* settings = nullptr);
    ~TImageScanForm() override;

    kest::LineEdit* size;      // "縮小到寬度", the longer side after the shrink; 0 keeps it
    kest::LineEdit* name;      // "名稱:"
    QLabel* Image;             // the picture, stretched over its area
    QPushButton* imageButton;  // "選擇": open a file
    QPushButton* saveButton;   // "另外儲存": save a copy
    QPushButton* selectScanerButton;  // "選擇掃瞄機"
    QPushButton* scanButton;          // "掃描文件"
    QPushButton* cPrint;              // "列印": enabled while there is a picture
    QPushButton* recognizeButton;     // "辨識名片": the fields of the card in the picture
    kest::ActionButton* uSave;        // saveAction
    kest::ActionButton* cCancel;      // Action1
    QAction* saveAction;              // "儲存 F4"
    QAction* Action1;                 // "退出 Esc"
    QLabel* status;                   // what the last scan or file operation did

    // The picture (always a 24-bit bitmap, whatever it came from); null when none.
    const QImage& picture() const { return picture_; }
    void setPicture(const QImage& picture);
    bool hasPicture() const { return !picture_.isNull(); }

    // What the user took from the card in the picture with 辨識名片 (empty: nothing); the
    // editor that opened the window fills its fields with it.
    const CardProposal& cardProposal() const { return cardProposal_; }
    void recognizeButtonClick();

    // View mode, prepared by the caller before showing: the acquiring controls hidden, the name
    // and the picture put in.
    void prepareViewMode(const QString& pictureName, const QImage& picture);

    // ---- Handlers.
    void FormShow();  // the stored size; a scan at once when a scanner is remembered
    void imageButtonClick();
    void saveButtonClick();
    void selectScanerButtonClick();
    void scanButtonClick();
    // Prints the picture through kest::print::printPicture (the printer the other print actions
    // use, or a PDF file the user names when there is none).
    void cPrintClick();
    void saveActionExecute();
    void Action1Execute();

    // The file steps behind imageButtonClick and saveButtonClick, after the file dialog.
    void openImageFile(const QString& path);
    void saveCopy(const QString& path);

    // What the status line says of a failed scan or a SANE that cannot start, in the client's
    // own words (the library's English goes to the log).
    static QString failureText(kest::scan::ScanFailure failure);

    // ---- Seams, replaced by tests and tools.
    // The file dialogs; an empty result is a cancel.
    std::function<QString(QWidget*)> chooseOpenFile;
    std::function<QString(QWidget*)> chooseSaveFile;
    // The SANE library and what a scan asks of the device.
    QString saneLibrary = QStringLiteral("libsane.so.1");
    kest::scan::ScanRequest scanRequest;

  protected:
    void showEvent(QShowEvent* event) override;
    // Enter in 名稱 or the size field does nothing: it never presses 選擇 or another button.
    void keyPressEvent(QKeyEvent* event) override;

  public slots:
    void reject() override;  // Esc, the title-bar close button: mrCancel

  private:
    // Runs the device list and returns the chosen device name; empty when cancelled or when
    // there is none (then the user has been told).
    QString chooseScanner(kest::scan::SaneSession& session);
    void scan(kest::scan::SaneSession& session, const QString& device);

    kest::store::ScannerSettings& settings_;
    QImage picture_;
    CardProposal cardProposal_;
    bool shown_ = false;
};

// The scanner list: vendor, model and device name of every device SANE finds.
class TScannerSelectForm : public QDialog {
    Q_OBJECT

  public:
    TScannerSelectForm(const std::vector<kest::scan::ScannerDevice>& devices, QWidget* owner);

    QTableWidget* list;
    QPushButton* okButton;
    QPushButton* cancelButton;

    // Selects the row of device `name` (false when not listed).
    bool selectDevice(const QString& name);
    // The device of the selected row; empty when none.
    QString chosenDevice() const;
};
