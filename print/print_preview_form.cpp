// TPrintPreviewForm: layout, paging, zoom, paper, printing and the export. See
// print_preview_form.h.
#include "print_preview_form.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStatusBar>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>

#include "client/store/settings.h"
#include "page_output.h"
#include "preview_export.h"
#include "print_actions.h"
#include "ui/action_button.h"
#include "ui/busy_cursor.h"
#include "ui/client_font.h"
#include "ui/dialogs.h"
#include "ui/line_edit.h"
#include "ui/modal.h"

using namespace kest::print;

namespace {

// The full footer adds the print date and time. The short footer, used when the checkbox is
// cleared, keeps only the page total and the page number.
const QString kFooterFull =
    QStringLiteral("總 {NUMPAGES} 頁   第 {PAGE} 頁  列印日期: {DATE} {TIME}");
const QString kFooterShort = QStringLiteral("總 {NUMPAGES} 頁   第 {PAGE} 頁");
// Zoom is a percentage. It moves in steps of 10, zoom-in caps it at 400, and zoom-out stops
// lowering it once it is at 10 or below.
constexpr int kZoomStep = 10;
constexpr int kZoomMin = 10;
constexpr int kZoomMax = 400;

// Uses up to 15 significant digits with no trailing zeros, so 297 shows as "297" and 215.9 as
// "215.9".
QString mmText(double mm) {
    return QString::number(mm, 'g', 15);
}

// A number as an edit holds it: thousands separators removed, empty counting as 0.
bool editNumber(const QLineEdit* edit, double& value) {
    // For example, "1,234.5" reads as 1234.5 and a blank edit as 0. "abc" fails, and so does any
    // infinite result, which std::isfinite rejects.
    QString text = edit->text();
    text.remove(QLatin1Char(','));
    if (text.trimmed().isEmpty()) {
        value = 0;
        return true;
    }
    bool ok = false;
    value = text.trimmed().toDouble(&ok);
    return ok && std::isfinite(value);
}

// Restores the normal cursor however the export ends.

}  // namespace

// ---- PreviewSurface ---------------------------------------------------------------------------

namespace kest::print {

PreviewSurface::PreviewSurface(const PageCanvas& canvas, QWidget* parent)
    : QWidget(parent), canvas_(canvas) {
    setObjectName(QStringLiteral("GmPreview1"));
    setAutoFillBackground(false);
}

double PreviewSurface::scale() const {
    // A reported DPI of 0 falls back to 96. At 96 DPI and zoom 100 the scale is 1.0; at 120 DPI
    // and zoom 150 it is 1.5 × 1.25 = 1.875.
    const double dpi = logicalDpiX() > 0 ? logicalDpiX() : 96;
    return zoom_ / 100.0 * dpi / 96.0;
}

void PreviewSurface::setZoom(int percent) {
    zoom_ = percent;
    refresh();
}

void PreviewSurface::refresh() {
    // Resizing to the new hint lets the enclosing scroll area adjust its scrollbars to the zoomed
    // page.
    resize(sizeHint());
    update();
}

QSize PreviewSurface::sizeHint() const {
    // The 40 pixels are the 20-pixel grey border on each side of the paper.
    return QSize(static_cast<int>(std::ceil(canvas_.pageWidthPx() * scale())) + 40,
                 static_cast<int>(std::ceil(canvas_.pageHeightPx() * scale())) + 40);
}

void PreviewSurface::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(128, 128, 128));
    const double s = scale();
    const QRectF paper(20, 20, canvas_.pageWidthPx() * s, canvas_.pageHeightPx() * s);
    // A dark shadow offset by 4 pixels is drawn first, then the white sheet over it. Clipping and
    // translating to the sheet let the page paint from its own origin.
    painter.fillRect(paper.translated(4, 4), QColor(64, 64, 64));
    painter.fillRect(paper, Qt::white);
    painter.setClipRect(paper);
    painter.translate(paper.topLeft());
    // The current time is passed at each paint, so a footer's date and time are those of the
    // repaint.
    canvas_.paintPage(painter, canvas_.currentPage(), s, QDateTime::currentDateTime());
}

}  // namespace kest::print

// ---- construction -----------------------------------------------------------------------------

std::function<bool(const QString&)>& TPrintPreviewForm::fileOpener() {
    // A function-local static returned by reference, so callers can replace how a finished export
    // is opened. By default the desktop's handler opens it.
    static std::function<bool(const QString&)> opener = [](const QString& path) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    };
    return opener;
}

TPrintPreviewForm::TPrintPreviewForm(QWidget* owner, kest::store::PaperSettings* paper)
    : QDialog(owner), paper_(paper ? *paper : kest::store::storePaperSettings()) {
    setObjectName(QStringLiteral("TPrintPreviewForm"));
    setWindowTitle(QStringLiteral("列印報表"));
    setModal(true);
    setFont(kest::clientFont(14));
    resize(1024, 768);

    // Auto-default is off on every button so Enter in an edit reaches its returnPressed handler
    // instead of clicking a button.
    auto button = [this](const char* name, const QString& caption, const QString& hint) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setToolTip(hint);
        b->setAutoDefault(false);
        return b;
    };
    auto label = [this](const QString& text) { return new QLabel(text, this); };
    auto edit = [this](const char* name, const QString& text) {
        auto* e = new kest::LineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        e->setText(text);
        return e;
    };

    uFirst = button("uFirst", QStringLiteral("最前"), QStringLiteral("最前一頁"));
    uPrevious = button("uPrevious", QStringLiteral("前頁"), QStringLiteral("前一頁"));
    uNext = button("uNext", QStringLiteral("後頁"), QStringLiteral("後一頁"));
    uLast = button("uLast", QStringLiteral("最後"), QStringLiteral("最後一頁"));
    // Navigation stays disabled until the window is first shown and the first page decides which
    // directions exist.
    for (QPushButton* b : {uFirst, uPrevious, uNext, uLast}) {
        b->setEnabled(false);
    }
    zoomIn = button("zoomIn", QStringLiteral("放大T"), QString());
    zoomOut = button("zoomOut", QStringLiteral("縮小"), QString());
    printCurrentButton = button("printCurrentButton", QStringLiteral("列印此頁"), QString());
    printer = new QComboBox(this);
    printer->setObjectName(QStringLiteral("printer"));
    printer->setMinimumWidth(180);
    fromPage = edit("fromPage", QStringLiteral("1"));
    toPage = edit("toPage", QStringLiteral("1"));
    pageSize = new QComboBox(this);
    pageSize->setObjectName(QStringLiteral("pageSize"));
    // The combo's entries are in paperSizes() order, so a combo index is an index into
    // paperSizes(). The same index is stored in the paper settings.
    for (const PaperSize& paper : paperSizes()) {
        pageSize->addItem(QString::fromUtf8(paper.name));
    }
    // These are the numbers shown before any paper is applied.
    pageHeight = edit("pageHeight", QStringLiteral("297"));
    pageWidth = edit("pageWidth", QStringLiteral("210"));
    for (QLineEdit* e : {fromPage, toPage, pageHeight, pageWidth}) {
        e->setFixedWidth(60);
    }
    printFooter = new QCheckBox(QStringLiteral("列印日期"), this);
    printFooter->setObjectName(QStringLiteral("printFooter"));
    printButton = button("printButton", QStringLiteral("列印"), QString());
    exportButton = button("exportButton", QStringLiteral("輸出"), QString());
    // Esc runs this action, which rejects the dialog.
    QAction* noAction = kest::makeAction(this, "NoAction", QStringLiteral("關閉 Esc"),
                                         QKeySequence(Qt::Key_Escape));
    Button1 = new kest::ActionButton(noAction, this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setAutoDefault(false);
    for (QPushButton* big : {printButton, exportButton, Button1}) {
        big->setMinimumSize(76, 56);
        big->setMaximumWidth(90);
    }
    for (QPushButton* small : {uFirst, uPrevious, uNext, uLast, zoomIn, zoomOut}) {
        small->setMinimumWidth(0);
        small->setMaximumWidth(64);
    }

    // Two rows of controls on the left, the three large buttons on the right.
    auto* row1 = new QHBoxLayout;
    row1->setSpacing(6);
    for (QWidget* w : std::initializer_list<QWidget*>{uFirst, uPrevious, uNext, uLast, zoomIn,
                                                      zoomOut, printCurrentButton}) {
        row1->addWidget(w);
    }
    row1->addSpacing(8);
    row1->addWidget(label(QStringLiteral("列印機:")));
    row1->addWidget(printer, 1);
    auto* row2 = new QHBoxLayout;
    row2->setSpacing(6);
    row2->addWidget(label(QStringLiteral("頁數由:")));
    row2->addWidget(fromPage);
    row2->addWidget(label(QStringLiteral("至")));
    row2->addWidget(toPage);
    row2->addSpacing(8);
    row2->addWidget(label(QStringLiteral("紙張:")));
    row2->addWidget(pageSize);
    row2->addWidget(label(QStringLiteral("高度:")));
    row2->addWidget(pageHeight);
    row2->addWidget(label(QStringLiteral("寬度:")));
    row2->addWidget(pageWidth);
    row2->addWidget(label(QStringLiteral("(mm)")));
    row2->addSpacing(8);
    row2->addWidget(printFooter);
    row2->addStretch();
    auto* rows = new QVBoxLayout;
    rows->setSpacing(4);
    rows->addLayout(row1);
    rows->addLayout(row2);
    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    top->addLayout(rows, 1);
    top->addWidget(printButton);
    top->addWidget(exportButton);
    top->addWidget(Button1);

    previewArea = new QScrollArea(this);
    previewArea->setObjectName(QStringLiteral("previewArea"));
    previewArea->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    previewArea->setBackgroundRole(QPalette::Dark);
    GmPreview1 = new PreviewSurface(document_.canvas(), previewArea);
    previewArea->setWidget(GmPreview1);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setSizeGripEnabled(false);
    // Each status panel is 100 pixels wide. Panel 0 shows the page total and panel 1 the current
    // page.
    for (QLabel*& panel : panels_) {
        panel = new QLabel(this);
        panel->setFixedWidth(100);
        StatusBar1->addWidget(panel);
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 0);
    layout->setSpacing(6);
    layout->addLayout(top);
    layout->addWidget(previewArea, 1);
    layout->addWidget(StatusBar1);
    setTabOrder(fromPage, toPage);
    fromPage->setFocus();

    connect(uFirst, &QPushButton::clicked, this, [this] { uFirstClick(); });
    connect(uPrevious, &QPushButton::clicked, this, [this] { uPreviousClick(); });
    connect(uNext, &QPushButton::clicked, this, [this] { uNextClick(); });
    connect(uLast, &QPushButton::clicked, this, [this] { uLastClick(); });
    connect(zoomIn, &QPushButton::clicked, this, [this] { zoomInClick(); });
    connect(zoomOut, &QPushButton::clicked, this, [this] { zoomOutClick(); });
    connect(printCurrentButton, &QPushButton::clicked, this, [this] { printCurrentButtonClick(); });
    connect(printButton, &QPushButton::clicked, this, [this] { printButtonClick(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { exportButtonClick(); });
    connect(printFooter, &QCheckBox::clicked, this, [this] { printFooterClick(); });
    connect(noAction, &QAction::triggered, this, [this] { reject(); });
    connect(fromPage, &QLineEdit::returnPressed, this, [this] { fromPageKeyPress(); });
    connect(pageHeight, &QLineEdit::returnPressed, this, [this] { pageHeightKeyPress(); });
    // Enter in the width edit uses the same handler, which reads both edits.
    connect(pageWidth, &QLineEdit::returnPressed, this, [this] { pageHeightKeyPress(); });
    // activated fires only on a user's choice, not on setCurrentIndex, so the constructor calls
    // pageSizeChange itself after restoring a stored paper.
    connect(pageSize, &QComboBox::activated, this, [this] { pageSizeChange(); });

    // Construction: one blank page (the document starts so), the printers, the paper.
    const QStringList printers = systemPrinters();
    printer->addItems(printers);
    // indexOf gives -1 when the default printer is unnamed or not listed, and the first printer is
    // then chosen.
    const int current = printers.indexOf(defaultPrinter());
    if (current >= 0) {
        printer->setCurrentIndex(current);
    } else if (!printers.isEmpty()) {
        printer->setCurrentIndex(0);
    }
    // With no printer the list says where printing goes instead.
    printer->setPlaceholderText(QStringLiteral("沒有列印機: 存成 PDF"));
    printer->setEnabled(!printers.isEmpty());

    pageSize->setCurrentIndex(kPaperA4);
    setEditsEditable(false);
    // The full footer is the default; printFooterClick swaps the caption later.
    document_.canvas().setFooterCaption(kFooterFull);
    if (paper_.available()) {
        const std::optional<kest::store::PaperChoice> stored = paper_.readPaper();
        // A stored index outside the combo is ignored, and the paper keeps the defaults set above.
        // The stored height and width go into the edits before pageSizeChange, which reads them
        // for custom paper.
        if (stored && stored->pageSize >= 0 && stored->pageSize < pageSize->count()) {
            pageSize->setCurrentIndex(stored->pageSize);
            pageHeight->setText(mmText(stored->pageHeight));
            pageWidth->setText(mmText(stored->pageWidth));
            pageSizeChange();
        }
    }
    // Both stay hidden until FormShow knows whether there is a grid to export and a footer to
    // show.
    exportButton->setVisible(false);
    printFooter->setVisible(false);
}

TPrintPreviewForm::~TPrintPreviewForm() = default;

// ---- what callers use -------------------------------------------------------------------------

void TPrintPreviewForm::setLandscape(bool landscape) {
    // An unchanged orientation returns early, so neither the edits nor the layout are touched.
    if (landscape == document_.canvas().landscape()) {
        return;
    }
    document_.canvas().setLandscape(landscape);
    const int index = pageSize->currentIndex();
    if (index == kPaperCustom) {
        // A custom sheet keeps its typed height as the printed height.
        PageCanvas& canvas = document_.canvas();
        canvas.setPaperMm(canvas.paperWidthMm(), canvas.paperHeightMm());
    } else if (index >= 0) {
        // For a standard paper, the edits are refilled for the new orientation.
        showPaperEdits(paperSizes()[static_cast<size_t>(index)]);
    }
    // Also called after the orientation changes, so the drawn content is laid out again.
    paperChanged();
}

void TPrintPreviewForm::setCustomPaper(double heightMm, double widthMm) {
    // Taken as typed: the height is the sheet's height as printed, in either orientation.
    if (document_.canvas().landscape()) {
        document_.canvas().setPaperMm(widthMm, heightMm);
    } else {
        document_.canvas().setPaperMm(heightMm, widthMm);
    }
}

void TPrintPreviewForm::showPaperEdits(const kest::print::PaperSize& paper) {
    const bool landscape = document_.canvas().landscape();
    // The values are swapped in landscape, so a 297 × 210 sheet shows height 210 and width 297.
    pageHeight->setText(mmText(landscape ? paper.widthMm : paper.heightMm));
    pageWidth->setText(mmText(landscape ? paper.heightMm : paper.widthMm));
}

void TPrintPreviewForm::paperChanged() {
    // Everything drawn so far is laid out again for the new page, and the page count, the page
    // range and the current page follow it.
    document_.relayout();
    // Before the first show, FormShow fills these itself. After it, the total and range are
    // refreshed and the view returns to page 1, because the old page number may no longer exist.
    if (shown_) {
        const int total = canvas().pageCount();
        setPanel(0, QStringLiteral("總 %1 頁").arg(total));
        toPage->setText(QString::number(total));
        uFirstClick();
    }
    GmPreview1->refresh();
}

void TPrintPreviewForm::printTitle(const QString& title, const QString& subtitle,
                                   const QString& detail) {
    // A titled report opens maximized.
    setWindowState(windowState() | Qt::WindowMaximized);
    document_.printTitle(title, subtitle, detail);
}

void TPrintPreviewForm::printControls(QWidget* container, int dx, int dy) {
    document_.printControls(container, dx, dy);
}

void TPrintPreviewForm::printControl(QWidget* control, int dx, int dy) {
    document_.printControl(control, dx, dy);
}

void TPrintPreviewForm::printGrid(int dx, int dy, QTableWidget* grid, int lastTextColumn) {
    document_.printGrid(dx, dy, grid, lastTextColumn);
}

void TPrintPreviewForm::setFooterVisible(bool visible) {
    // Only a repaint is needed here; the layout is not redone.
    document_.canvas().setFooterVisible(visible);
    GmPreview1->update();
}

QString TPrintPreviewForm::statusPanel(int index) const {
    // Index 0 is the total panel. Any other index means the current-page panel.
    return panels_[index == 0 ? 0 : 1]->text();
}

void TPrintPreviewForm::setPanel(int index, const QString& text) {
    panels_[index == 0 ? 0 : 1]->setText(text);
}

// ---- showing and closing ----------------------------------------------------------------------

void TPrintPreviewForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A show event can come again after a hide, but the first-show setup runs once.
    if (!shown_) {
        FormShow();
    }
}

void TPrintPreviewForm::FormShow() {
    shown_ = true;
    const int total = canvas().pageCount();
    setPanel(0, QStringLiteral("總 %1 頁").arg(total));
    toPage->setText(QString::number(total));
    uFirstClick();
    // Export is offered only when the document has a grid to export.
    exportButton->setVisible(document_.exportGrid() != nullptr);
    // The checkbox appears only with a visible footer, and it starts checked to match the full
    // caption set in the constructor.
    printFooter->setVisible(canvas().footerVisible());
    printFooter->setChecked(canvas().footerVisible());
    GmPreview1->refresh();
}

void TPrintPreviewForm::done(int result) {
    // done can be reached more than once, for example by accept and then reject. The flag ensures
    // the paper is saved on the first close only.
    if (!closed_) {
        closed_ = true;
        FormClose();
    }
    QDialog::done(result);
}

void TPrintPreviewForm::FormClose() {
    // Without paper settings, nothing is saved on close.
    if (!paper_.available()) {
        return;
    }
    double height = 0;
    double width = 0;
    if (!editNumber(pageHeight, height) || !editNumber(pageWidth, width)) {
        // The row already stored stays as it is.
        kest::showWarning(QStringLiteral("紙張的高度或寬度不是數字, 紙張設定沒有儲存."), this);
        return;
    }
    // A refused write has been reported on standard error; the window still closes.
    paper_.savePaper({static_cast<int8_t>(pageSize->currentIndex()), height, width});
}

// ---- navigation and zoom ----------------------------------------------------------------------

void TPrintPreviewForm::navigated(bool backEnabled, bool forwardEnabled) {
    uFirst->setEnabled(backEnabled);
    uPrevious->setEnabled(backEnabled);
    uNext->setEnabled(forwardEnabled);
    uLast->setEnabled(forwardEnabled);
    // The panel is 1-based, so canvas page 0 shows as "第 1 頁".
    setPanel(1, QStringLiteral("第 %1 頁").arg(canvas().currentPage() + 1));
    // Scrolling back to the top means a new page is seen from its top.
    previewArea->ensureVisible(0, 0);  // a new page is seen from its top
    GmPreview1->update();
}

void TPrintPreviewForm::uFirstClick() {
    document_.canvas().setCurrentPage(0);
    // With a single page, both directions end up disabled.
    navigated(false, canvas().currentPage() + 1 != canvas().pageCount());
}

void TPrintPreviewForm::uPreviousClick() {
    document_.canvas().setCurrentPage(canvas().currentPage() - 1);
    // The 1-based page is read back after the move, and the button states come from it. For
    // example, page 3 of 3 disables forward.
    const int page = canvas().currentPage() + 1;
    navigated(page != 1, page != canvas().pageCount());
}

void TPrintPreviewForm::uNextClick() {
    document_.canvas().setCurrentPage(canvas().currentPage() + 1);
    const int page = canvas().currentPage() + 1;
    navigated(page != 1, page != canvas().pageCount());
}

void TPrintPreviewForm::uLastClick() {
    document_.canvas().setCurrentPage(canvas().pageCount() - 1);
    navigated(canvas().currentPage() != 0, false);
}

void TPrintPreviewForm::fromPageKeyPress() {
    bool ok = false;
    // Text that is not an integer is ignored without a warning. Zero or less, or a number above
    // the total (for example 7 of 5), gets a warning.
    const int n = fromPage->text().trimmed().toInt(&ok);
    if (!ok) {
        return;
    }
    if (n <= 0) {
        kest::showWarning(QStringLiteral("頁數不能少過零."), this);
    } else if (n > canvas().pageCount()) {
        kest::showWarning(QStringLiteral("頁數不能太過總頁數."), this);
    } else {
        document_.canvas().setCurrentPage(n - 1);
        setPanel(1, QStringLiteral("第 %1 頁").arg(n));
        previewArea->ensureVisible(0, 0);
        GmPreview1->update();
    }
    // Refocusing and selecting the text means the next number typed replaces it.
    fromPage->setFocus();
    fromPage->selectAll();
}

void TPrintPreviewForm::zoomInClick() {
    zoom_ = std::min(zoom_ + kZoomStep, kZoomMax);
    GmPreview1->setZoom(zoom_);
}

void TPrintPreviewForm::zoomOutClick() {
    if (zoom_ > kZoomMin) {
        zoom_ -= kZoomStep;
    }
    GmPreview1->setZoom(zoom_);
}

// ---- paper ------------------------------------------------------------------------------------

void TPrintPreviewForm::setEditsEditable(bool editable) {
    for (QLineEdit* e : {pageHeight, pageWidth}) {
        // Standard papers show read-only grey edits; custom paper makes them white and editable.
        e->setReadOnly(!editable);
        QPalette palette = e->palette();
        palette.setColor(QPalette::Base, editable ? QColor(Qt::white) : QColor(192, 192, 192));
        e->setPalette(palette);
    }
}

void TPrintPreviewForm::pageSizeChange() {
    const int index = pageSize->currentIndex();
    if (index < 0) {
        return;
    }
    if (index == kPaperCustom) {
        double height = 0;
        double width = 0;
        // Custom paper with an unreadable, zero or negative size is silently ignored, and the
        // previous page size and layout stay.
        if (!editNumber(pageHeight, height) || !editNumber(pageWidth, width) || height <= 0 ||
            width <= 0) {
            return;  // the page size stays as it is
        }
        setCustomPaper(height, width);
        setEditsEditable(true);
    } else {
        const PaperSize& paper = paperSizes()[static_cast<size_t>(index)];
        // A standard paper's size comes from the table, with the height first, and the edits are
        // then refilled from it.
        document_.canvas().setPaperMm(paper.heightMm, paper.widthMm);
        showPaperEdits(paper);
        setEditsEditable(false);
    }
    paperChanged();
}

void TPrintPreviewForm::pageHeightKeyPress() {
    double height = 0;
    double width = 0;
    // Both edits are checked before anything is applied. A non-number and a size of zero or less
    // get different warnings.
    if (!editNumber(pageHeight, height) || !editNumber(pageWidth, width)) {
        kest::showWarning(QStringLiteral("紙張的高度和寬度必須是數字."), this);
        return;
    }
    if (height <= 0 || width <= 0) {
        kest::showWarning(QStringLiteral("紙張的高度和寬度必須大於零."), this);
        return;
    }
    setCustomPaper(height, width);
    paperChanged();
}

// ---- footer -----------------------------------------------------------------------------------

void TPrintPreviewForm::printFooterClick() {
    // Checked gives the footer with the print date; unchecked gives the short footer.
    document_.canvas().setFooterCaption(printFooter->isChecked() ? kFooterFull : kFooterShort);
    GmPreview1->update();
}

// ---- printing ---------------------------------------------------------------------------------

bool TPrintPreviewForm::readInt(const QLineEdit* edit, int& value, bool report) {
    bool ok = false;
    value = edit->text().trimmed().toInt(&ok);
    // When `report` is set, a non-integer is shown to the user, quoting the text exactly as typed.
    if (!ok && report) {
        kest::showWarning(QStringLiteral("'%1' 不是正確的整數.").arg(edit->text()), this);
    }
    return ok;
}

void TPrintPreviewForm::printButtonClick() {
    int from = 0;
    int to = 0;
    if (!readInt(fromPage, from, true) || !readInt(toPage, to, true)) {
        return;
    }
    if (from <= 0) {
        kest::showWarning(QStringLiteral("頁數不能少過零."), this);
        return;
    }
    if (from > canvas().pageCount()) {
        kest::showWarning(QStringLiteral("頁數不能太過總頁數."), this);
        return;
    }
    // The end is clipped to the total, so pages 2..9 of 5 print 2..5. A `to` below `from`, such as
    // 0, goes through and is refused by printCanvas.
    printRange(from, std::min(to, canvas().pageCount()));
}

void TPrintPreviewForm::printCurrentButtonClick() {
    const int page = canvas().currentPage() + 1;
    printRange(page, page);
}

void TPrintPreviewForm::printRange(int from, int to) {
    // An empty printer name, when there are no printers, makes printCanvas ask for a PDF file.
    kest::print::printCanvas(canvas(), printer->currentText(), from, to, this);
}

// ---- export -----------------------------------------------------------------------------------

void TPrintPreviewForm::exportButtonClick() {
    QTableWidget* grid = document_.exportGrid();
    if (grid == nullptr) {
        kest::showWarning(QStringLiteral("無法使用這功能."), this);
        return;
    }
    // The default suffix is xls. It follows the filter the user picks, so a bare name gets the
    // chosen kind's extension.
    const QString path = kest::print::askSaveFileName(
        this, QStringLiteral("輸出"),
        QStringLiteral("Excel File (*.xls);;Comma 分隔檔案 (*.csv);;HTML (*.htm);;DOC (*.doc)"),
        QStringLiteral("xls"));
    if (path.isEmpty()) {
        return;
    }
    // The kind is checked before anything is replaced, so a refused name never costs a file.
    const ExportKind kind = exportKindOf(path);
    if (kind == ExportKind::None) {
        kest::showWarning(QStringLiteral("不能輸出到 ") + QDir::toNativeSeparators(path) +
                              QStringLiteral(": 檔案名稱必須以 xls, csv, htm 或 doc 結尾."),
                          this);
        return;
    }
    // Every writer writes beside the file and renames the complete new one into place, so the
    // old file is not removed here: a failed write leaves it as it was.
    if (QFileInfo::exists(path)) {
        if (!kest::confirmYesNo(QStringLiteral("檔案存在, 取代它嗎?"), this)) {
            return;
        }
        // The check for a folder comes after the confirmation, so an existing folder is reported
        // and left alone.
        if (!QFileInfo(path).isFile()) {
            kest::showWarning(QStringLiteral("無法取代 ") + QDir::toNativeSeparators(path) +
                                  QStringLiteral(": 這不是檔案 (是資料夾)."),
                              this);
            return;
        }
    }
    bool written = false;
    QString error;
    {
        // The busy cursor's scope ends here, so the normal cursor is back before any warning or
        // question appears.
        kest::BusyCursor busy;
        const ExportBuffer buffer =
            buildExportBuffer(document_.title(), document_.subtitle(), document_.detail(), grid,
                              document_.lastTextColumn());
        written = writeExport(kind, buffer, path, &error);
    }
    if (!written) {
        kest::showWarning(QStringLiteral("無法輸出到 ") + QDir::toNativeSeparators(path) +
                              QStringLiteral(": ") + error,
                          this);
        return;
    }
    // Declining the question leaves the written file unopened; a yes opens it through fileOpener.
    if (kest::confirmYesNo(exportDoneQuestion(gridRowCount(grid) - 1, path), this)) {
        fileOpener()(path);
    }
}
