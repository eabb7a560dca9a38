// TPrintPreviewForm ("列印報表"): every printout of the client. The caller creates it, draws with
// printTitle / printControls / printGrid, shows it modally (execModal) and destroys it. The user
// pages, jumps to a page, zooms, chooses a printer and the paper, prints all pages, a range or
// the current page (with progress and a cancel button), and, when a grid was printed, exports
// it (csv, htm, doc, xls). With no printer installed, printing writes a PDF file the user names.
// The paper setting is read from the paper settings (the local store's by default) at creation
// and written back at closing; with the store closed the window works with A4 and stores nothing.
// Invariants: zoom() >= 10; the status bar shows "總 n 頁" and "第 n 頁" of the pages shown; the
// stored row is replaced only by a valid paper setting (never lost to a bad edit).
#pragma once

#include <QDialog>
#include <functional>

#include "preview_document.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStatusBar;
class QTableWidget;

namespace kest::store {
class PaperSettings;
}

namespace kest::print {

// The page on the screen: the current page of a canvas at a zoom, on a grey desk.
class PreviewSurface : public QWidget {
    Q_OBJECT

  public:
    PreviewSurface(const PageCanvas& canvas, QWidget* parent);
    void setZoom(int percent);
    void refresh();  // after a page, paper or zoom change
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    double scale() const;
    const PageCanvas& canvas_;
    int zoom_ = 80;
};

}  // namespace kest::print

class TPrintPreviewForm : public QDialog {
    Q_OBJECT

  public:
    // `paper` keeps the paper setting; null uses the local store's
    // (kest::store::storePaperSettings()).
    explicit TPrintPreviewForm(QWidget* owner, kest::store::PaperSettings* paper = nullptr);
    ~TPrintPreviewForm() override;

    // ---- what callers use --------------------------------------------------------------------
    void setLandscape(bool landscape);
    void printTitle(const QString& title, const QString& subtitle, const QString& detail);
    void printControls(QWidget* container, int dx, int dy);
    void printControl(QWidget* control, int dx, int dy);
    void printGrid(int dx, int dy, QTableWidget* grid, int lastTextColumn);
    // The page footer ("總 {NUMPAGES} 頁   第 {PAGE} 頁  列印日期: {DATE} {TIME}"); hidden
    // unless a caller shows it.
    void setFooterVisible(bool visible);

    kest::print::PreviewDocument& document() { return document_; }
    const kest::print::PageCanvas& canvas() const { return document_.canvas(); }
    int zoom() const { return zoom_; }
    QString statusPanel(int index) const;

    // Opens an exported file with the desktop's default program; tests replace it.
    static std::function<bool(const QString& path)>& fileOpener();

    // ---- controls ----------------------------------------------------------------------------
    QPushButton* uFirst;
    QPushButton* uPrevious;
    QPushButton* uNext;
    QPushButton* uLast;
    QPushButton* zoomIn;
    QPushButton* zoomOut;
    QPushButton* printCurrentButton;
    QComboBox* printer;  // empty (its placeholder says so) when the system has no printer
    QLineEdit* fromPage;
    QLineEdit* toPage;
    QComboBox* pageSize;
    QLineEdit* pageHeight;
    QLineEdit* pageWidth;
    QCheckBox* printFooter;
    QPushButton* printButton;
    QPushButton* exportButton;
    QPushButton* Button1;
    QStatusBar* StatusBar1;
    QScrollArea* previewArea;
    kest::print::PreviewSurface* GmPreview1;

    // ---- handlers ----------------------------------------------------------------------------
    void FormShow();
    void uFirstClick();
    void uPreviousClick();
    void uNextClick();
    void uLastClick();
    void zoomInClick();
    void zoomOutClick();
    void fromPageKeyPress();  // Enter in fromPage
    void pageSizeChange();
    void pageHeightKeyPress();  // Enter in pageHeight or pageWidth
    void printFooterClick();
    void printButtonClick();
    void printCurrentButtonClick();
    void exportButtonClick();

    void done(int result) override;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void navigated(bool backEnabled, bool forwardEnabled);
    void setPanel(int index, const QString& text);
    void setEditsEditable(bool editable);
    // A custom sheet as the edits give it (height as printed) on the current orientation.
    void setCustomPaper(double heightMm, double widthMm);
    // A listed paper's size in the edits as printed: height and width swap in landscape, so
    // that choosing 自定 next keeps the sheet as it is.
    void showPaperEdits(const kest::print::PaperSize& paper);
    // After a change of paper or orientation: the document laid out again, the page count and
    // range updated, page 1 shown.
    void paperChanged();
    void printRange(int from, int to);
    void FormClose();
    bool readInt(const QLineEdit* edit, int& value, bool report);

    kest::store::PaperSettings& paper_;
    kest::print::PreviewDocument document_;
    QLabel* panels_[2];
    int zoom_ = 80;
    bool shown_ = false;
    bool closed_ = false;
};
