// PreviewDocument: titles, controls and grids laid out on the pages. See preview_document.h.
#include "preview_document.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTextDocument>
#include <QTextEdit>
#include <algorithm>
#include <cmath>

#include "ui/string_grid.h"
#include "ui/widget_kind.h"

namespace kest::print {

namespace {

// Frame and rule colour for panels, groups and check lists.
const QColor kSilver(192, 192, 192);
// Labels drawn in exactly this colour are left off the page.
const QColor kGrey(128, 128, 128);
// Distance a grid keeps from the paper's bottom edge.
constexpr double kGridBottomMarginMm = 5;
constexpr double kPaperMarginMm = 5;  // the printer's margin on every side
// Top of a grid continued on a new page, below where a title would stand.
constexpr double kGridContinuationTopMm = 15;
// The least a printed grid's columns are narrowed to: half their width on screen.
constexpr double kLeastNarrowing = 0.5;
constexpr double kCellInset = 2;  // text keeps this distance from a cell's left and right edge

// A button caption as shown: "&" marks a mnemonic, "&&" is a literal ampersand.
QString shownCaption(const QString& text) {
    // A "&" followed by any character is dropped and that character kept. For example, "&Save"
    // gives "Save" and "A&&B" gives "A&B"; a trailing "&" stays.
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) {
            ++i;
        }
        out += text[i];
    }
    return out;
}

QString labelText(const QLabel* label) {
    const QString text = label->text();
    // Auto-format labels are treated as rich only when their text looks like markup.
    const bool rich = label->textFormat() == Qt::RichText ||
                      (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(text));
    if (!rich) {
        return text;
    }
    // Rich text is converted to plain text so tags never print.
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

// A control's own text colour, as it is set: the colour of the active group, so a disabled
// control (the editors' creation date, last editor and the like) prints in its colour and not
// in the grey the screen dims it to.
QColor foreground(const QWidget* widget) {
    return widget->palette().color(QPalette::Active, widget->foregroundRole());
}

// Width of a grid column in page pixels (columns are measured on the screen).
double columnWidthPx(const QTableWidget* grid, int col) {
    // Screen pixels are converted to page pixels. For example, a 150-pixel column on a 120-dpi
    // screen becomes 120 page pixels; a dpi of 0 or below counts as 96.
    const double dpi = grid->logicalDpiX() > 0 ? grid->logicalDpiX() : 96;
    return grid->columnWidth(col) * 96.0 / dpi;
}

bool hasTitleRow(const QTableWidget* grid) {
    // A StringGrid always prints its title row; any other grid prints one only while its header is
    // shown.
    return qobject_cast<const StringGrid*>(grid) != nullptr ||
           !grid->horizontalHeader()->isHidden();
}

}  // namespace

// Row 0 is the title row, so a grid with 10 rows has 11 printed rows.
int gridRowCount(const QTableWidget* grid) {
    return grid->rowCount() + 1;
}

// Row 0 reads the header items; every later row reads the grid's row one above it. A missing item
// gives an empty text.
QString gridCell(const QTableWidget* grid, int col, int row) {
    if (row == 0) {
        const QTableWidgetItem* item = grid->horizontalHeaderItem(col);
        return item != nullptr ? item->text() : QString();
    }
    const QTableWidgetItem* item = grid->item(row - 1, col);
    return item != nullptr ? item->text() : QString();
}

PreviewDocument::PreviewDocument() {
    // The default fill is white, so shapes drawn without their own brush cover what lies behind
    // them.
    canvas_.setBrush(Qt::white);
}

int PreviewDocument::memoBottomLimit() const {
    // Memo text continues on a new page once a line passes 80 pixels above the page's bottom edge.
    return static_cast<int>(canvas_.pageHeightPx() - 80);
}

// ---- printTitle -------------------------------------------------------------------------------

void PreviewDocument::record(std::function<void()> draw) {
    // Only calls made outside any recorded drawing, and not during a relayout, are stored. This
    // keeps relayout from growing calls_ while it iterates over it, and keeps nested calls from
    // being stored twice.
    if (depth_ == 0 && !replaying_) {
        calls_.push_back(draw);
    }
    ++depth_;
    draw();
    --depth_;
}

void PreviewDocument::relayout() {
    // The pages are emptied and the state that drawing changes is reset to what a new document
    // has. The stored calls then run again in their order on the canvas's present paper.
    canvas_.clearPages();
    canvas_.setBrush(Qt::white);
    exportGrid_ = nullptr;
    lastTextColumn_ = -1;
    replaying_ = true;
    for (const auto& call : calls_) {
        call();
    }
    replaying_ = false;
}

void PreviewDocument::printTitle(const QString& title, const QString& subtitle,
                                 const QString& detail) {
    // The texts are captured by value so that relayout can redraw them after the caller's strings
    // are gone.
    record([this, title, subtitle, detail] { drawTitle(title, subtitle, detail); });
}

void PreviewDocument::printControls(QWidget* container, int dx, int dy) {
    // A QPointer lets a replay skip a container that has been deleted since it was recorded.
    record([this, widget = QPointer<QWidget>(container), dx, dy] {
        if (widget != nullptr) {
            drawControls(widget, dx, dy);
        }
    });
}

void PreviewDocument::printControl(QWidget* control, int dx, int dy) {
    record([this, widget = QPointer<QWidget>(control), dx, dy] {
        if (widget != nullptr) {
            drawControl(widget, dx, dy);
        }
    });
}

void PreviewDocument::printGrid(int dx, int dy, QTableWidget* grid, int lastTextColumn) {
    record([this, table = QPointer<QTableWidget>(grid), dx, dy, lastTextColumn] {
        if (table != nullptr) {
            drawGrid(dx, dy, table, lastTextColumn);
        }
    });
}

void PreviewDocument::drawTitle(const QString& title, const QString& subtitle,
                                const QString& detail) {
    // The title also names the printer job and the PDF.
    canvas_.setDocumentTitle(title);
    title_ = title;
    subtitle_ = subtitle;
    detail_ = detail;
    const double pageWidth = canvas_.pageWidthPx();
    canvas_.setTextColor(Qt::black);
    // Each line is centred across the page. For example, on portrait A4 (about 793.7 pixels wide)
    // a 200-pixel text starts at about 296.9.
    auto centred = [&](double points, double y, const QString& text) {
        const PageFont font = PageFont::clientFace(points);
        canvas_.setFont(font);
        canvas_.textAt((pageWidth - PageCanvas::textWidth(font, text)) / 2, y, text);
    };
    centred(18, 50, title);
    const bool hasSubtitle = !subtitle.trimmed().isEmpty();
    const bool hasDetail = !detail.trimmed().isEmpty();
    if (hasSubtitle) {
        centred(14, 75, subtitle);
    }
    if (hasDetail) {
        centred(12, 100, detail);
    }
    // The double rule sits at 120 with both subtitle and detail, at 100 with a subtitle only, and
    // otherwise at 80.
    const double y = hasSubtitle && hasDetail ? 120 : hasSubtitle ? 100 : 80;
    const QColor pen = canvas_.pen();
    canvas_.setPen(Qt::black);
    // Two rules 5 pixels apart, each 50 pixels in from both sides of the page; the caller's pen is
    // restored afterwards.
    canvas_.line(50, y, pageWidth - 50, y);
    canvas_.line(50, y + 5, pageWidth - 50, y + 5);
    canvas_.setPen(pen);
}

// ---- printControls ----------------------------------------------------------------------------

void PreviewDocument::drawControls(QWidget* container, int dx, int dy) {
    // children() is the container's stacking order, back to front.
    const QObjectList children = container->children();
    // Controls are drawn back to front, so later ones print over earlier ones.
    for (QObject* child : children) {
        auto* widget = qobject_cast<QWidget*>(child);
        // Child windows such as dialogs are not part of the form and are skipped.
        if (widget != nullptr && !widget->isWindow()) {
            drawControl(widget, dx, dy);
        }
    }
}

void PreviewDocument::drawControl(QWidget* control, int dx, int dy) {
    // isHidden, unlike isVisible, is false for a control whose form is not on screen, so only
    // controls hidden themselves are left out.
    if (control->isHidden()) {
        return;
    }
    const QString kind = widgetKind(control);
    // Positions are relative to the container, offset by the container's own place on the page;
    // nested containers add their offsets in turn.
    const double L = dx + control->x();
    const double T = dy + control->y();
    const double W = control->width();
    const double H = control->height();
    if (kind.isEmpty()) {
        // A plain QWidget only holds other controls (a layout's container): print what it holds.
        if (qstrcmp(control->metaObject()->className(), "QWidget") == 0) {
            drawControls(control, static_cast<int>(L), static_cast<int>(T));
        }
        return;
    }
    // Panels and groups draw their captions in whatever font and colour the previous control left.
    const bool keepsCanvasFont =
        kind == QLatin1String(kind::panel) || kind == QLatin1String(kind::group);
    if (!keepsCanvasFont) {
        canvas_.setFont(PageFont::fromWidget(control));
        canvas_.setTextColor(foreground(control));
    }

    if (kind == QLatin1String(kind::label)) {
        const auto* label = qobject_cast<const QLabel*>(control);
        const QString text =
            label != nullptr ? labelText(label) : control->property("text").toString();
        const QColor color = foreground(control);
        // An empty label prints nothing, and neither does a label whose colour is exactly the grey
        // (alpha ignored).
        if (text.isEmpty() || color.rgb() == kGrey.rgb()) {
            return;
        }
        const Qt::Alignment align = label != nullptr ? label->alignment() : Qt::AlignLeft;
        // Right-aligned text ends at the control's right edge; centred text is centred on the
        // floor of half its width.
        if (align & Qt::AlignRight) {
            canvas_.textAt(L + W, T, text, Qt::AlignRight);
        } else if (align & Qt::AlignHCenter) {
            canvas_.textAt(L + std::floor(W / 2), T, text, Qt::AlignHCenter);
        } else {
            canvas_.textAt(L, T, text);
        }
    } else if (kind == QLatin1String(kind::edit)) {
        const auto* edit = qobject_cast<const QLineEdit*>(control);
        const QString text =
            edit != nullptr ? edit->displayText() : control->property("text").toString();
        if (text.isEmpty()) {
            return;
        }
        if (edit != nullptr && (edit->alignment() & Qt::AlignRight)) {
            canvas_.textAt(L + W, T, text, Qt::AlignRight);
        } else {
            canvas_.textAt(L, T, text);
        }
    } else if (kind == QLatin1String(kind::combo)) {
        if (const auto* combo = qobject_cast<const QComboBox*>(control)) {
            if (!combo->currentText().isEmpty()) {
                canvas_.textAt(L, T, combo->currentText());
            }
        }
    } else if (kind == QLatin1String(kind::memo)) {
        // Lines step the font height plus 3 pixels in a plain memo and the font height alone in a
        // rich edit.
        const double height = canvas_.currentFont().pixelHeight;
        QString text;
        double step = height + 3;  // a memo's lines
        if (const auto* plain = qobject_cast<const QPlainTextEdit*>(control)) {
            text = plain->toPlainText();
        } else if (const auto* rich = qobject_cast<const QTextEdit*>(control)) {
            text = rich->toPlainText();
            step = height;  // a rich edit's lines
        }
        if (!text.isEmpty()) {
            // Each paragraph wrapped as the control wraps it, at the control's width, and never
            // past the right margin of the paper.
            const double right = canvas_.pageWidthPx() - mmToPx(kPaperMarginMm);
            // The control's width is used, cut at the paper's right margin; when that leaves 20
            // pixels or less, the room up to the margin is used, and never less than 20. For
            // example, with the right margin at 775.1, L 700 and W 200 give 75.1.
            const double width = std::min(W, right - L) > 20 ? std::min(W, right - L) : right - L;
            printLines(PageCanvas::wrapText(canvas_.currentFont(), text, std::max(width, 20.0)), L,
                       T, step);
        }
    } else if (kind == QLatin1String(kind::check)) {
        const auto* box = qobject_cast<const QAbstractButton*>(control);
        if (box == nullptr) {
            return;
        }
        // The 20×20 box is centred on the control's left edge, and the caption starts 10 pixels
        // past the box.
        canvas_.textAt(L + 20, T, shownCaption(box->text()));
        const QColor pen = canvas_.pen();
        canvas_.setPen(Qt::black);
        canvas_.rect(L - 10, T, L + 10, T + 20);
        if (box->isChecked()) {
            // The tick is drawn as two strokes.
            canvas_.line(L - 7, T + 7, L - 3, T + 17);
            canvas_.line(L - 3, T + 17, L + 7, T + 3);
        }
        canvas_.setPen(pen);
    } else if (kind == QLatin1String(kind::radio)) {
        const auto* button = qobject_cast<const QAbstractButton*>(control);
        if (button == nullptr) {
            return;
        }
        // The outer circle is filled with the current brush; a checked button gets a black dot
        // inside it.
        canvas_.textAt(L + 23, T, shownCaption(button->text()));
        canvas_.ellipse(L + 3, T + 3, L + 17, T + 17);
        if (button->isChecked()) {
            const QColor brush = canvas_.brush();
            // The black fill is only for the dot; the previous brush is restored right after it.
            canvas_.setBrush(Qt::black);
            canvas_.ellipse(L + 7, T + 7, L + 13, T + 13);
            canvas_.setBrush(brush);
        }
    } else if (kind == QLatin1String(kind::date)) {
        if (const auto* picker = qobject_cast<const QDateTimeEdit*>(control)) {
            canvas_.textAt(L, T, picker->date().toString(QStringLiteral("yyyy/MM/dd")));
        }
    } else if (kind == QLatin1String(kind::grid)) {
        if (auto* grid = qobject_cast<QTableWidget*>(control)) {
            // A grid met among controls uses the text-column limit of the last printGrid, or -1
            // after a relayout.
            drawGrid(static_cast<int>(L), static_cast<int>(T), grid, lastTextColumn_);
        }
    } else if (kind == QLatin1String(kind::panel) || kind == QLatin1String(kind::group)) {
        const auto* frame = qobject_cast<const QFrame*>(control);
        const auto* group = qobject_cast<const QGroupBox*>(control);
        const QColor pen = canvas_.pen();
        // Frames and rules are silver; the caller's pen is restored once they are drawn.
        canvas_.setPen(kSilver);
        if (group != nullptr) {
            canvas_.rect(L, T, L + W, T + H);
        } else if (frame != nullptr && frame->frameShape() == QFrame::HLine) {
            // A horizontal line runs through the frame's vertical middle; a vertical line runs
            // through its horizontal middle.
            canvas_.line(L, T + std::floor(H / 2), L + W, T + std::floor(H / 2));
        } else if (frame != nullptr && frame->frameShape() == QFrame::VLine) {
            canvas_.line(L + std::floor(W / 2), T, L + std::floor(W / 2), T + H);
        } else if (frame != nullptr && frame->frameShape() != QFrame::NoFrame) {
            canvas_.rect(L, T, L + W, T + H);
        }
        canvas_.setPen(pen);
        // A group box always shows its title; a panel only a caption it was given.
        const QString caption = group != nullptr ? shownCaption(group->title())
                                                 : control->property("caption").toString();
        if (group != nullptr || !caption.isEmpty()) {
            // The caption, padded with spaces, is drawn opaque 7 pixels above the top edge, so
            // white covers the frame line behind it.
            canvas_.textAt(L + 20, T - 7, QLatin1Char(' ') + caption + QLatin1Char(' '),
                           Qt::AlignLeft, true);
        }
        // The children are drawn after the frame so that they print on top of it.
        drawControls(control, static_cast<int>(L), static_cast<int>(T));
    } else if (kind == QLatin1String(kind::checklist)) {
        printCheckList(control, L, T, W, H);
    } else if (kind == QLatin1String(kShapeKind)) {
        printShape(control, L, T, W, H);
    } else if (kind == QLatin1String(kind::image)) {
        printImage(control, L, T, W, H);
    }
}

void PreviewDocument::printLines(const QStringList& lines, double left, double top, double step) {
    // A line is drawn first; if it lies below the limit and more lines follow, a new page starts
    // at 50. For example, on A4 (limit 1042) with step 16 from 1000, the line at 1048 prints and
    // the next line starts a new page at 50.
    const int limit = memoBottomLimit();
    double baseY = top;
    qsizetype baseLine = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const double y = baseY + static_cast<double>(i - baseLine) * step;
        canvas_.textAt(left, y, lines[i]);
        if (y > limit && i != lines.size() - 1) {
            canvas_.newPage();
            baseY = 50;
            baseLine = i;
        }
    }
}

void PreviewDocument::printCheckList(QWidget* control, double L, double T, double W, double H) {
    const QColor pen = canvas_.pen();
    canvas_.setPen(kSilver);
    canvas_.rect(L, T, L + W, T + H);
    canvas_.setPen(pen);
    const auto* list = qobject_cast<const QListWidget*>(control);
    const QVariant columnsSet = control->property("columns");
    // Without a "columns" property the items are laid out in one column.
    const int columns = columnsSet.isValid() ? columnsSet.toInt() : 1;
    if (list == nullptr || columns <= 0) {
        return;  // no columns to lay the items out in: the frame alone
    }
    const int count = list->count();
    // Items fill the columns top to bottom, count / columns + 1 per column. For example, 7 items
    // in 3 columns go 3, 3 and 1.
    const int cw = static_cast<int>(W) / columns;
    const int perColumn = count / columns + 1;
    const double step = 2 + canvas_.currentFont().pixelHeight;
    canvas_.setPen(Qt::black);
    int k = 0;
    for (int c = 0; c < columns; ++c) {
        const double x = L + cw * c;
        // Each column starts 1 pixel below the frame's top and steps 2 pixels more than the font
        // height.
        for (double y = 1; k < perColumn * (c + 1) && k < count; y += step, ++k) {
            const QListWidgetItem* item = list->item(k);
            canvas_.textAt(x + 30, T + y, item->text());
            canvas_.rect(x + 5, T + y, x + 20, T + y + 15);
            if (item->checkState() == Qt::Checked) {
                canvas_.line(x + 6, T + y + 5, x + 10, T + y + 15);
                canvas_.line(x + 10, T + y + 15, x + 16, T + y + 1);
            }
        }
    }
    canvas_.setPen(pen);
}

void PreviewDocument::printShape(QWidget* control, double L, double T, double W, double H) {
    const QColor pen = canvas_.pen();
    const QColor brush = canvas_.brush();
    const QVariant penSet = control->property("penColor");
    const QVariant brushSet = control->property("brushColor");
    // A shape without its own colours prints with a black outline and a white fill.
    canvas_.setPen(penSet.isValid() ? penSet.value<QColor>() : QColor(Qt::black));
    canvas_.setBrush(brushSet.isValid() ? brushSet.value<QColor>() : QColor(Qt::white));
    const QString shape = control->property("shape").toString();
    if (shape == QLatin1String("roundrect")) {
        canvas_.roundRect(L, T, L + W, T + H, 10);
    } else if (shape == QLatin1String("ellipse") || shape == QLatin1String("circle")) {
        canvas_.ellipse(L, T, L + W, T + H);
    } else if (H == 1) {
        canvas_.line(L, T, L + W, T);
    } else {
        canvas_.rect(L, T, L + W, T + H);
    }
    canvas_.setPen(pen);
    canvas_.setBrush(brush);
}

void PreviewDocument::printImage(QWidget* control, double L, double T, double W, double H) {
    const auto* label = qobject_cast<const QLabel*>(control);
    if (label == nullptr || label->pixmap().isNull()) {
        return;
    }
    const QImage picture = label->pixmap().toImage();
    const double pw = picture.width();
    const double ph = picture.height();
    // An unscaled picture prints at its own pixel size from the control's corner, even where it is
    // larger than the control.
    if (!label->hasScaledContents()) {
        canvas_.image(QRectF(L, T, pw, ph), picture);  // the picture as the control shows it
        return;
    }
    // A scaled picture keeps its proportions and fits inside the control. For example, 400×200 in
    // a 100×100 control gives s 0.25 and a 100×50 image.
    const double s = std::min(W / pw, H / ph);
    canvas_.image(QRectF(L, T, pw * s, ph * s), picture);
}

// ---- printGrid --------------------------------------------------------------------------------

void PreviewDocument::drawGrid(int dx, int dy, QTableWidget* grid, int lastTextColumn) {
    // The grid last printed and its text-column limit stay set for later use; relayout resets
    // both.
    exportGrid_ = grid;
    // A limit of -1 means every column is a text column.
    lastTextColumn_ = lastTextColumn == -1 ? grid->columnCount() - 1 : lastTextColumn;
    const PageFont font = PageFont::fromWidget(grid);
    canvas_.setFont(font);
    canvas_.setTextColor(Qt::black);

    const int cols = grid->columnCount();
    std::vector<double> screen(static_cast<size_t>(cols));  // the columns' widths on screen
    double total = 0;
    for (int c = 0; c < cols; ++c) {
        // A practically hidden first column (the oid) takes no room.
        const double w = c == 0 && grid->columnWidth(0) < 5 ? 0 : columnWidthPx(grid, c);
        screen[static_cast<size_t>(c)] = w;
        total += w;
    }
    // A grid wider than the room up to the right margin (as far from the right edge as the grid
    // is from the left one, at most 50 pixels) has every column narrowed by one factor; the texts
    // keep their size and wrap in the narrower cells. Narrowed to less than half, the columns
    // would be too thin to read: the columns are then printed in bands, as many as fit at half
    // their width or more, band after band, each band on pages of its own with every row, and
    // the first column repeated in each later band so that a row is found again.
    const double room = canvas_.pageWidthPx() - std::min(dx, 50) - dx;
    std::vector<std::vector<int>> bands;
    {
        // The key column is the first column with any width; it is the one repeated in later
        // bands.
        int key = -1;
        for (int c = 0; c < cols && key < 0; ++c) {
            key = screen[static_cast<size_t>(c)] > 0 ? c : -1;
        }
        std::vector<int> band;
        double bandWidth = 0;
        for (int c = 0; c < cols; ++c) {
            const double w = screen[static_cast<size_t>(c)];
            if (w <= 0) {
                continue;
            }
            // A new band starts when the present band would not fit at half width and the whole
            // grid would not fit at half width either. For example, with room 700 and five
            // 600-pixel columns, the bands hold two, two and one columns.
            if (!band.empty() && (bandWidth + w) * kLeastNarrowing > room && room > 0 &&
                total * kLeastNarrowing > room) {
                bands.push_back(band);
                band.clear();
                bandWidth = 0;
                // The key column is repeated only when it takes a quarter of the room or less.
                if (key >= 0 && screen[static_cast<size_t>(key)] * 4 <= room) {
                    band.push_back(key);
                    bandWidth = screen[static_cast<size_t>(key)];
                }
            }
            band.push_back(c);
            bandWidth += w;
        }
        bands.push_back(band);
    }
    std::vector<double> left(static_cast<size_t>(cols));
    std::vector<double> width(static_cast<size_t>(cols));
    // The columns of one band at their printed places; every other column is left out.
    const auto placeBand = [&](const std::vector<int>& band) {
        double bandWidth = 0;
        for (int c : band) {
            bandWidth += screen[static_cast<size_t>(c)];
        }
        // A band wider than the room is narrowed by one factor. For example, a 1200-pixel band in
        // a 700-pixel room gets 0.583.
        const double factor = bandWidth > room && room > 0 ? room / bandWidth : 1.0;
        std::fill(width.begin(), width.end(), 0.0);
        // Columns outside the band keep width 0 at dx, so layoutRow and drawRow skip them.
        std::fill(left.begin(), left.end(), static_cast<double>(dx));
        double x = dx;
        for (int c : band) {
            width[static_cast<size_t>(c)] = screen[static_cast<size_t>(c)] * factor;
            left[static_cast<size_t>(c)] = x;
            x += width[static_cast<size_t>(c)];
        }
    };
    const double dpiY = grid->logicalDpiY() > 0 ? grid->logicalDpiY() : 96;
    const double spacing = PageCanvas::lineSpacing(font);
    const bool title = hasTitleRow(grid);
    const int lastText = lastTextColumn_;
    // The texts of one row as printed lines, and the height the row needs: its own height, or
    // more when a text wraps to more lines than that holds.
    struct PrintedRow {
        std::vector<QStringList> cells;
        double height = 0;
    };
    auto layoutRow = [&](int row, double ownHeight) {
        PrintedRow printed;
        printed.cells.resize(static_cast<size_t>(cols));
        printed.height = ownHeight;
        for (int c = 0; c < cols; ++c) {
            const double w = width[static_cast<size_t>(c)];
            // Columns outside the band print no text and don't add to the row's height.
            const QString text = w > 0 ? gridCell(grid, c, row) : QString();
            if (text.isEmpty()) {
                continue;
            }
            // Text wraps at the cell width less the inset on both sides, and never at less than 1
            // pixel.
            QStringList lines = PageCanvas::wrapText(font, text, std::max(w - 2 * kCellInset, 1.0));
            printed.height =
                std::max(printed.height, static_cast<double>(lines.size()) * spacing + 2);
            printed.cells[static_cast<size_t>(c)] = std::move(lines);
        }
        return printed;
    };
    auto drawRow = [&](const PrintedRow& printed, double y) {
        for (int c = 0; c < cols; ++c) {
            const QStringList& lines = printed.cells[static_cast<size_t>(c)];
            if (lines.isEmpty()) {
                continue;
            }
            const double w = width[static_cast<size_t>(c)];
            const QRectF cell(left[static_cast<size_t>(c)] + kCellInset, y,
                              std::max(w - 2 * kCellInset, 1.0), printed.height);
            const Qt::Alignment align =
                c <= lastText ? Qt::AlignLeft | Qt::AlignTop : Qt::AlignRight | Qt::AlignVCenter;
            // A single line is clipped to its cell; several lines are never clipped.
            if (lines.size() == 1) {
                canvas_.textIn(cell, lines.front(), align);
            } else {
                canvas_.linesIn(cell, lines, align);
            }
        }
    };

    // Every row of the grid in the columns placed now, from `top` of the current page on.
    const auto drawBand = [&](double top) {
        // The title row is as tall as the header's actual height or its size hint, whichever is
        // more, in page pixels.
        const PrintedRow titleRow =
            title ? layoutRow(0, std::max(grid->horizontalHeader()->height(),
                                          grid->horizontalHeader()->sizeHint().height()) *
                                     96.0 / dpiY)
                  : PrintedRow{};
        // The bottom edge that rows must not pass.
        const double bottom = canvas_.pageHeightPx() - mmToPx(kGridBottomMarginMm);
        double y = top;
        if (title) {
            drawRow(titleRow, y);
            y += titleRow.height;
        }
        const auto nextPage = [&] {
            canvas_.newPage();
            y = mmToPx(kGridContinuationTopMm);
            if (title) {
                drawRow(titleRow, y);
                y += titleRow.height;
            }
        };
        // What a fresh page holds below the repeated title row.
        const double pageRoom = bottom - mmToPx(kGridContinuationTopMm) - titleRow.height;
        // A row taller than that is printed in slices of whole lines: as many as fit where it
        // starts, the rest on the next pages, each below the repeated title row.
        const auto drawSliced = [&](const PrintedRow& printed) {
            qsizetype lineCount = 0;
            for (const QStringList& lines : printed.cells) {
                lineCount = std::max(lineCount, lines.size());
            }
            qsizetype first = 0;
            while (first < lineCount) {
                // As many whole lines as fit between y and the bottom, and always at least one.
                // For example, with bottom 1103.6, y 1000 and spacing 18, 5 lines fit.
                const auto fit =
                    std::max<qsizetype>(1, static_cast<qsizetype>((bottom - y - 2) / spacing));
                PrintedRow slice;
                slice.cells.resize(printed.cells.size());
                for (size_t c = 0; c < printed.cells.size(); ++c) {
                    // Each cell gives its own lines from first on; a cell with fewer lines prints
                    // less or nothing in that slice.
                    slice.cells[c] = printed.cells[c].mid(first, fit);
                }
                const qsizetype shown = std::min(fit, lineCount - first);
                slice.height = static_cast<double>(shown) * spacing + 2;
                drawRow(slice, y);
                y += slice.height;
                first += shown;
                if (first < lineCount) {
                    nextPage();
                }
            }
        };
        bool rowOnPage = false;
        const int rows = grid->rowCount();
        for (int r = 0; r < rows; ++r) {
            if (grid->isRowHidden(r)) {
                continue;
            }
            const PrintedRow printed = layoutRow(r + 1, grid->rowHeight(r) * 96.0 / dpiY);
            if (printed.height > pageRoom) {
                // No page holds it whole: it starts here when a line of it fits, and goes on.
                if (y + spacing + 2 > bottom) {
                    nextPage();
                }
                drawSliced(printed);
            } else {
                // Only the band's first row is never moved on, even if it passes the bottom. Each
                // later row that doesn't fit starts a new page below a repeated title row.
                if (y + printed.height > bottom && rowOnPage) {
                    nextPage();
                }
                drawRow(printed, y);
                y += printed.height;
            }
            rowOnPage = true;
        }
    };
    // The first band starts at dy on the current page; each later band starts on a new page 15 mm
    // from the top.
    for (size_t b = 0; b < bands.size(); ++b) {
        placeBand(bands[b]);
        double top = dy;
        if (b > 0) {
            canvas_.newPage();
            top = mmToPx(kGridContinuationTopMm);
        }
        drawBand(top);
    }
}

}  // namespace kest::print
