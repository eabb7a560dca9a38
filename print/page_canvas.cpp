// PageCanvas: recording and painting. See page_canvas.h.
#include "page_canvas.h"

#include <QDateTime>
#include <QFont>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QTextLayout>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "ui/client_font.h"

namespace kest::print {

namespace {

// The margin on every side of the printed page, in millimetres; the footer sits just above the
// bottom one.
constexpr double kMarginMm = 5;
// The footer's font height in pixels; its box is twice this tall.
constexpr double kFooterHeightPx = 13;

// A 96-dpi device for text measurement, so widths do not depend on the screen.
const QImage& measureDevice() {
    // 96 / 0.0254 is 3779.5, rounded to 3780 dots per metre, which the image reports back as 96
    // dpi.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        image.setDotsPerMeterX(static_cast<int>(std::lround(96 / 0.0254)));
        image.setDotsPerMeterY(static_cast<int>(std::lround(96 / 0.0254)));
        return image;
    }();
    return device;
}

}  // namespace

// ---- PageFont ---------------------------------------------------------------------------------

PageFont PageFont::fromWidget(const QWidget* widget) {
    // A font sized in pixels keeps its pixel height; one sized in points is converted at 96 dpi,
    // so 9 pt becomes 12 px.
    const QFont f = widget->font();
    PageFont font;
    font.family = f.family();
    font.pixelHeight = f.pixelSize() > 0 ? f.pixelSize() : f.pointSizeF() * 96.0 / 72.0;
    font.bold = f.bold();
    font.italic = f.italic();
    return font;
}

PageFont PageFont::clientFace(double points, bool bold) {
    PageFont font;
    font.family = QString::fromUtf8(kClientFace);
    font.pixelHeight = points * 96.0 / 72.0;
    font.bold = bold;
    return font;
}

// The pixel height goes back to points for the target device, so the font is pixelHeight device
// pixels tall: 12 px gives 9 pt at 96 dpi and 1.44 pt at 600 dpi. A height below 1 px is raised to
// 1.
QFont PageFont::qfont(double deviceDpi) const {
    QFont f(family);
    f.setPointSizeF(std::max(pixelHeight, 1.0) * 72.0 / deviceDpi);
    f.setBold(bold);
    f.setItalic(italic);
    return f;
}

// ---- paper sizes ------------------------------------------------------------------------------

const std::vector<PaperSize>& paperSizes() {
    // Each entry gives the paper's height before its width, in millimetres, the order setPaperMm
    // takes: A4 is 297 by 210. The last entry has no size.
    static const std::vector<PaperSize> sizes = {
        {"A3", 420, 297},         {"A4", 297, 210},         {"A5", 210, 148.5},
        {"A6", 148, 105},         {"B5", 249.936, 175.768}, {"C5", 229.108, 162.052},
        {"Letter", 279.4, 215.9}, {"Legal", 355.6, 215.9},  {"自定", 0, 0},
    };
    return sizes;
}

// ---- PageCanvas -------------------------------------------------------------------------------

PageCanvas::PageCanvas() : pages_(1), fonts_{PageFont::clientFace(9)} {}

// The size is held in portrait terms; landscape_ swaps the sides only when the page size in pixels
// is asked for.
void PageCanvas::setPaperMm(double heightMm, double widthMm) {
    paperHeightMm_ = heightMm;
    paperWidthMm_ = widthMm;
}

// In landscape the paper's height becomes the page width, so A4 landscape is 297 mm wide.
double PageCanvas::pageWidthPx() const {
    return mmToPx(landscape_ ? paperHeightMm_ : paperWidthMm_);
}

double PageCanvas::pageHeightPx() const {
    return mmToPx(landscape_ ? paperWidthMm_ : paperHeightMm_);
}

QPageSize PageCanvas::qpageSize() const {
    // Width then height as stored, whatever the orientation; qpageLayout applies the orientation.
    const QSizeF size(paperWidthMm_, paperHeightMm_);
    // A standard Qt size is used only when both sides match within 1e-6 mm; any other paper
    // becomes a custom size with ExactMatch, so Qt does not round it to a nearby standard.
    for (int id = 0; id < QPageSize::LastPageSize; ++id) {
        const QSizeF standard = QPageSize::size(QPageSize::PageSizeId(id), QPageSize::Millimeter);
        if (std::abs(standard.width() - size.width()) < 1e-6 &&
            std::abs(standard.height() - size.height()) < 1e-6) {
            return QPageSize(QPageSize::PageSizeId(id));
        }
    }
    return QPageSize(size, QPageSize::Millimeter, QString(), QPageSize::ExactMatch);
}

QPageLayout PageCanvas::qpageLayout() const {
    return QPageLayout(qpageSize(), landscape_ ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(kMarginMm, kMarginMm, kMarginMm, kMarginMm),
                       QPageLayout::Millimeter);
}

void PageCanvas::setCurrentPage(int index) {
    // Clamped into the existing pages: index 7 with 3 pages selects index 2, and -1 selects index
    // 0.
    current_ = std::clamp(index, 0, pageCount() - 1);
}

void PageCanvas::newPage() {
    // The new page becomes current, so later drawing calls land on it.
    pages_.emplace_back();
    current_ = pageCount() - 1;
}

void PageCanvas::clearPages() {
    // One empty page and the default colours and font index again; fonts_ is kept, so index 0
    // still names the default font added by the constructor.
    pages_.assign(1, Page{});
    current_ = 0;
    fontIndex_ = 0;
    textColor_ = Qt::black;
    pen_ = Qt::black;
    // An invalid colour means no fill when painted.
    brush_ = QColor();
}

QString PageCanvas::documentTitle() const {
    // A title that is empty or only blanks falls back to the default title.
    return documentTitle_.trimmed().isEmpty() ? QStringLiteral("列印報表") : documentTitle_;
}

void PageCanvas::setFont(const PageFont& font) {
    // Equal fonts share one entry, so each op stores a small index and paintPage builds each
    // distinct QFont once per page.
    const auto found = std::find(fonts_.begin(), fonts_.end(), font);
    if (found != fonts_.end()) {
        fontIndex_ = static_cast<int>(found - fonts_.begin());
        return;
    }
    fonts_.push_back(font);
    fontIndex_ = static_cast<int>(fonts_.size()) - 1;
}

void PageCanvas::add(PageOp op) {
    // Every drawing call appends to the current page in call order, which is the order paintPage
    // draws them in, later ones on top.
    pages_[static_cast<size_t>(current_)].ops.push_back(std::move(op));
}

void PageCanvas::textAt(double x, double y, const QString& text, Qt::Alignment horizontal,
                        bool opaque) {
    PageOp op;
    op.kind = PageOp::Text;
    // A zero-width box marks anchored text: paintPage draws it unclipped from x according to
    // `horizontal`, one font height tall, with its top at y.
    op.box = QRectF(x, y, 0, currentFont().pixelHeight);
    op.text = text;
    op.font = fontIndex_;
    op.align = static_cast<int>(horizontal | Qt::AlignTop);
    op.opaque = opaque;
    op.pen = textColor_;
    add(std::move(op));
}

void PageCanvas::textIn(const QRectF& box, const QString& text, Qt::Alignment align) {
    PageOp op;
    op.kind = PageOp::Text;
    op.box = box;
    op.text = text;
    op.font = fontIndex_;
    // Without the lines flag this is painted as one line, clipped to the box.
    op.align = static_cast<int>(align);
    op.pen = textColor_;
    add(std::move(op));
}

void PageCanvas::linesIn(const QRectF& box, const QStringList& lines, Qt::Alignment align) {
    PageOp op;
    op.kind = PageOp::Text;
    op.box = box;
    op.text = lines.join(QLatin1Char('\n'));
    op.font = fontIndex_;
    op.align = static_cast<int>(align);
    op.pen = textColor_;
    // The flag makes paintPage draw the joined lines as several lines without clipping.
    op.lines = true;
    add(std::move(op));
}

void PageCanvas::line(double x1, double y1, double x2, double y2) {
    PageOp op;
    op.kind = PageOp::Line;
    // The end points are stored as the box's corners, not normalised.
    op.box = QRectF(QPointF(x1, y1), QPointF(x2, y2));
    op.pen = pen_;
    add(std::move(op));
}

void PageCanvas::rect(double x1, double y1, double x2, double y2) {
    PageOp op;
    op.kind = PageOp::Rect;
    op.box = QRectF(QPointF(x1, y1), QPointF(x2, y2));
    op.pen = pen_;
    // Pen and brush are copied at the call, so changing them later does not alter shapes already
    // recorded.
    op.brush = brush_;
    add(std::move(op));
}

void PageCanvas::roundRect(double x1, double y1, double x2, double y2, double corner) {
    PageOp op;
    op.kind = PageOp::RoundRect;
    op.box = QRectF(QPointF(x1, y1), QPointF(x2, y2));
    op.pen = pen_;
    op.brush = brush_;
    // The corner is halved into both radii when painted.
    op.radius = corner;
    add(std::move(op));
}

void PageCanvas::ellipse(double x1, double y1, double x2, double y2) {
    PageOp op;
    op.kind = PageOp::Ellipse;
    op.box = QRectF(QPointF(x1, y1), QPointF(x2, y2));
    op.pen = pen_;
    op.brush = brush_;
    add(std::move(op));
}

void PageCanvas::image(const QRectF& box, const QImage& picture) {
    PageOp op;
    op.kind = PageOp::Image;
    op.box = box;
    op.image = picture;
    // An invalid pen: an image draws no outline.
    op.pen = QColor();
    add(std::move(op));
}

double PageCanvas::textWidth(const PageFont& font, const QString& text) {
    const QImage& device = measureDevice();
    // Measured on the fixed 96-dpi device, so a width is the same whichever screen the program
    // runs on.
    return QFontMetricsF(font.qfont(device.logicalDpiY()), &device).horizontalAdvance(text);
}

QStringList PageCanvas::wrapText(const PageFont& font, const QString& text, double width) {
    const QImage& device = measureDevice();
    const QFont qfont = font.qfont(device.logicalDpiY());
    // 3 % narrower than the box: a printer's hinted metrics are a little wider than these.
    const double lineWidth = std::max(width * 0.97, 1.0);
    QStringList lines;
    // Each '\n'-separated paragraph is wrapped on its own, with a trailing '\r' removed, so CRLF
    // text wraps like LF text.
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QString para = paragraph;
        if (para.endsWith(QLatin1Char('\r'))) {
            para.chop(1);
        }
        QTextLayout layout(para, qfont, &device);
        QTextOption option;
        // Breaks at blanks where it can, and inside a word only when the word alone is wider than
        // the line.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        const qsizetype before = lines.size();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(lineWidth);
            QString shown = para.mid(line.textStart(), line.textLength());
            while (!shown.isEmpty() && shown.back().isSpace()) {
                shown.chop(1);  // the blank a line was broken at
            }
            lines << shown;
        }
        layout.endLayout();
        // Every paragraph yields at least one entry, so blank lines in the text keep their place:
        // "a\n\nb" gives three lines.
        if (lines.size() == before) {
            lines << QString();
        }
    }
    return lines;
}

double PageCanvas::lineSpacing(const PageFont& font) {
    const QImage& device = measureDevice();
    // The same fixed device as textWidth, so the spacing does not vary with the screen.
    return QFontMetricsF(font.qfont(device.logicalDpiY()), &device).lineSpacing();
}

QString PageCanvas::footerText(int index, const QDateTime& when) const {
    // Each placeholder is replaced wherever it occurs: "{PAGE}/{NUMPAGES}" on index 1 of 3 pages
    // gives "2/3"; dates come as yyyy/MM/dd, times as HH:mm:ss.
    QString text = footerCaption_;
    text.replace(QStringLiteral("{NUMPAGES}"), QString::number(pageCount()));
    text.replace(QStringLiteral("{PAGE}"), QString::number(index + 1));
    text.replace(QStringLiteral("{DATE}"), when.toString(QStringLiteral("yyyy/MM/dd")));
    text.replace(QStringLiteral("{TIME}"), when.toString(QStringLiteral("HH:mm:ss")));
    return text;
}

void PageCanvas::paintPage(QPainter& painter, int index, double scale,
                           const QDateTime& when) const {
    // An index outside the pages paints nothing.
    if (index < 0 || index >= pageCount()) {
        return;
    }
    const double dpi = painter.device()->logicalDpiY();
    // Fonts are built for this painter's device dpi, so pixel heights are that device's pixels
    // before `scale` enlarges them.
    std::vector<QFont> qfonts;
    qfonts.reserve(fonts_.size());
    for (const PageFont& f : fonts_) {
        qfonts.push_back(f.qfont(dpi));
    }
    // save and restore leave the caller's painter state as it was, the scale included.
    painter.save();
    painter.scale(scale, scale);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    auto penOf = [](const QColor& color) {
        return color.isValid() ? QPen(color, 1) : QPen(Qt::NoPen);
    };
    auto brushOf = [](const QColor& color) {
        return color.isValid() ? QBrush(color) : QBrush(Qt::NoBrush);
    };
    for (const PageOp& op : page(index).ops) {
        switch (op.kind) {
            case PageOp::Text: {
                painter.setFont(qfonts[static_cast<size_t>(op.font)]);
                const bool anchored = op.box.width() == 0;
                // Text of linesIn never clips; single-line text clips to its box unless anchored,
                // where the box has no width to clip to.
                int flags = op.align | (op.lines ? Qt::TextDontClip : Qt::TextSingleLine);
                if (anchored) {
                    flags |= Qt::TextDontClip;
                }
                if (op.opaque) {
                    // The white fill covers the text's bounding rectangle, hiding whatever earlier
                    // ops drew beneath it.
                    const QRectF bound = painter.boundingRect(op.box, flags, op.text);
                    painter.fillRect(bound, Qt::white);
                }
                // An invalid colour gives Qt::NoPen.
                painter.setPen(penOf(op.pen));
                painter.drawText(op.box, flags, op.text);
                break;
            }
            case PageOp::Line:
                painter.setPen(penOf(op.pen));
                painter.drawLine(op.from(), op.to());
                break;
            case PageOp::Rect:
                painter.setPen(penOf(op.pen));
                painter.setBrush(brushOf(op.brush));
                painter.drawRect(op.box);
                break;
            case PageOp::RoundRect:
                painter.setPen(penOf(op.pen));
                painter.setBrush(brushOf(op.brush));
                painter.drawRoundedRect(op.box, op.radius / 2, op.radius / 2);
                break;
            case PageOp::Ellipse:
                painter.setPen(penOf(op.pen));
                painter.setBrush(brushOf(op.brush));
                painter.drawEllipse(op.box);
                break;
            case PageOp::Image:
                painter.drawImage(op.box, op.image);
                break;
        }
    }
    // The footer is painted after every op, so it lies on top; it uses the client face at a fixed
    // 13 px, centred in a full-width box two footer heights tall whose bottom is the lower margin.
    if (footerVisible_) {
        PageFont footer = PageFont::clientFace(9);
        footer.pixelHeight = kFooterHeightPx;
        painter.setFont(footer.qfont(dpi));
        painter.setPen(Qt::black);
        const double bottom = pageHeightPx() - mmToPx(kMarginMm);
        painter.drawText(
            QRectF(0, bottom - 2 * kFooterHeightPx, pageWidthPx(), 2 * kFooterHeightPx),
            Qt::AlignHCenter | Qt::AlignBottom | Qt::TextSingleLine, footerText(index, when));
    }
    painter.restore();
}

}  // namespace kest::print
