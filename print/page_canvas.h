// PageCanvas: the pages of one printout as recorded drawing operations. Every coordinate is in
// page pixels (1/96 inch) from the top-left corner of the paper, so a test can read back exactly
// where a text, line or box went, and the same pages render unchanged on the screen (at any
// zoom), on a printer and into a PDF file (paintPage scales page pixels to the device).
// Invariants: there is always at least one page; pages only grow; currentPage() is a valid
// index; an operation never changes once recorded (a later paper change does not move it).
#pragma once

#include <QColor>
#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QRectF>
#include <QString>
#include <vector>

class QPainter;
class QFont;
class QWidget;

namespace kest::print {

// Page pixels per millimetre (96 per inch).
inline constexpr double kPxPerMm = 96.0 / 25.4;
inline double mmToPx(double mm) {
    return mm * kPxPerMm;
}
inline double pxToMm(double px) {
    return px / kPxPerMm;
}

// A font in page terms: the face, its height in page pixels (character height, as a form's
// font states it), bold and italic.
struct PageFont {
    QString family;
    double pixelHeight = 13;
    bool bold = false;
    bool italic = false;

    bool operator==(const PageFont&) const = default;

    // The font a widget shows, in page pixels (a form prints at its size on a 96-dpi screen).
    static PageFont fromWidget(const QWidget* widget);
    // "新細明體" at `points` printer's points (1/72 inch).
    static PageFont clientFace(double points, bool bold = false);
    // The QFont that draws this font at its page size on a device of `dpi` logical dots per
    // inch once the painter scales page pixels by device dpi / 96.
    QFont qfont(double deviceDpi) const;
};

// One recorded drawing operation.
struct PageOp {
    enum Kind { Text, Line, Rect, RoundRect, Ellipse, Image };
    Kind kind = Text;
    // Text: the box the text is aligned in; a zero-width box anchors the text at box.left()
    // (left-aligned starts there, right-aligned ends there, centred is centred on it) and the
    // text is not clipped. Line: from box.topLeft() to box.bottomRight(). Shapes and images:
    // the box they fill.
    QRectF box;
    QString text;
    int font = 0;            // Text: index into PageCanvas::fonts()
    int align = 0;           // Text: Qt::Alignment flags
    bool opaque = false;     // Text: the text's own rectangle is filled with white first
    bool lines = false;      // Text: several lines, one per '\n', already broken to the box
    QColor pen = Qt::black;  // outline / text colour; invalid = no outline
    QColor brush;            // fill; invalid = not filled
    double radius = 0;       // RoundRect: corner size (width and height of the corner ellipse)
    QImage image;            // Image

    QPointF from() const { return box.topLeft(); }
    QPointF to() const { return box.bottomRight(); }
};

struct Page {
    std::vector<PageOp> ops;
};

// One entry of the paper-size list: its name and size as the edits show them (height first).
struct PaperSize {
    const char* name;
    double heightMm;
    double widthMm;
};
// A3, A4, A5, A6, B5, C5, Letter, Legal, then "自定" (custom, size 0 × 0).
const std::vector<PaperSize>& paperSizes();
inline constexpr int kPaperA4 = 1;
inline constexpr int kPaperCustom = 8;

class PageCanvas {
  public:
    PageCanvas();

    // ---- paper -------------------------------------------------------------------------------
    // The paper in portrait terms (height × width as the paper-size list gives them).
    void setPaperMm(double heightMm, double widthMm);
    double paperHeightMm() const { return paperHeightMm_; }
    double paperWidthMm() const { return paperWidthMm_; }
    void setLandscape(bool landscape) { landscape_ = landscape; }
    bool landscape() const { return landscape_; }
    // The page as drawn: the paper turned by the orientation, in page pixels.
    double pageWidthPx() const;
    double pageHeightPx() const;
    // The QPageSize/QPageLayout for a printer or PDF: a standard size when the paper matches one
    // within 10^-6 mm, else a custom size; margins 5 mm.
    QPageSize qpageSize() const;
    QPageLayout qpageLayout() const;

    // ---- pages -------------------------------------------------------------------------------
    int pageCount() const { return static_cast<int>(pages_.size()); }
    int currentPage() const { return current_; }  // 0-based
    void setCurrentPage(int index);               // clamped to the pages
    // Adds a page after the last one and makes it current.
    void newPage();
    // Back to one blank current page with the drawing state of a new canvas (the paper, the
    // footer and the document title stay): the pages are about to be drawn again.
    void clearPages();
    // The title a printer job and a PDF carry (a report's title); empty: "列印報表".
    void setDocumentTitle(const QString& title) { documentTitle_ = title; }
    QString documentTitle() const;
    const Page& page(int index) const { return pages_.at(static_cast<size_t>(index)); }
    const std::vector<PageFont>& fonts() const { return fonts_; }
    const PageFont& font(int index) const { return fonts_.at(static_cast<size_t>(index)); }

    // ---- drawing state (what the next operations use) ---------------------------------------
    void setFont(const PageFont& font);
    const PageFont& currentFont() const { return fonts_.at(static_cast<size_t>(fontIndex_)); }
    void setTextColor(const QColor& color) { textColor_ = color; }
    QColor textColor() const { return textColor_; }
    void setPen(const QColor& color) { pen_ = color; }  // invalid: no outline
    QColor pen() const { return pen_; }
    void setBrush(const QColor& color) { brush_ = color; }  // invalid: no fill
    QColor brush() const { return brush_; }

    // ---- drawing on the current page ---------------------------------------------------------
    // Text anchored at x (see PageOp::box), top at y, in the current font and text colour.
    void textAt(double x, double y, const QString& text, Qt::Alignment horizontal = Qt::AlignLeft,
                bool opaque = false);
    // Text aligned inside a box and clipped to it (grid cells).
    void textIn(const QRectF& box, const QString& text, Qt::Alignment align);
    // Lines (from wrapText) aligned as a block inside a box; never clipped.
    void linesIn(const QRectF& box, const QStringList& lines, Qt::Alignment align);
    void line(double x1, double y1, double x2, double y2);  // current pen
    void rect(double x1, double y1, double x2, double y2);  // current pen and brush
    void roundRect(double x1, double y1, double x2, double y2, double corner);
    void ellipse(double x1, double y1, double x2, double y2);
    void image(const QRectF& box, const QImage& picture);

    // Width of `text` in page pixels in `font` (for centring).
    static double textWidth(const PageFont& font, const QString& text);
    // One paragraph broken into the lines it takes at `width` page pixels in `font`: at word
    // boundaries, and anywhere inside a word wider than the line (Chinese text breaks between
    // any two characters). A line end inside `text` also ends a line; an empty text is one
    // empty line. Lines are measured a little narrower than `width`, so a printer's own font
    // metrics never push a character past it.
    static QStringList wrapText(const PageFont& font, const QString& text, double width);
    // The distance from one printed line to the next in `font`, in page pixels.
    static double lineSpacing(const PageFont& font);

    // ---- footer ------------------------------------------------------------------------------
    // Drawn on every page, centred near the bottom edge, in "新細明體" 13 px black; the fields
    // {NUMPAGES}, {PAGE}, {DATE} and {TIME} are replaced when a page is painted.
    void setFooterVisible(bool visible) { footerVisible_ = visible; }
    bool footerVisible() const { return footerVisible_; }
    void setFooterCaption(const QString& caption) { footerCaption_ = caption; }
    QString footerCaption() const { return footerCaption_; }
    // The caption with its fields filled for page `index` (0-based) at `when`.
    QString footerText(int index, const QDateTime& when) const;

    // ---- rendering ---------------------------------------------------------------------------
    // Paints page `index` with the painter's origin at the paper's top-left corner, `scale`
    // device pixels per page pixel, `when` the printing time for the footer.
    void paintPage(QPainter& painter, int index, double scale, const QDateTime& when) const;

  private:
    void add(PageOp op);

    std::vector<Page> pages_;
    std::vector<PageFont> fonts_;
    int current_ = 0;
    int fontIndex_ = 0;
    QColor textColor_ = Qt::black;
    QColor pen_ = Qt::black;
    QColor brush_;
    double paperHeightMm_ = 297;
    double paperWidthMm_ = 210;
    bool landscape_ = false;
    bool footerVisible_ = false;
    QString footerCaption_;
    QString documentTitle_;
};

}  // namespace kest::print
