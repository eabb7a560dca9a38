// PreviewDocument: what a caller draws into the print preview. It owns the pages (PageCanvas)
// and the state the export reads afterwards: the three title texts, the export source grid and
// lastTextColumn. The drawing operations are the ones every print action uses:
//   printTitle    a centred three-line title with two rules under it
//   printControls a data-entry window redrawn control by control at the controls' own positions
//                 (what a control is comes from widgetKind, app/shared/widget_kind.h)
//   printGrid     a string grid spread over as many pages as it needs, header row repeated
// How controls print beyond their kind: a date picker prints its date as yyyy/MM/dd (the client's
// short date format); an edit prints what it shows (a password edit its mask characters, never the
// password); a picture label with scaled contents prints scaled by one factor to fit its box,
// otherwise at the picture's own size; a plain QWidget prints the controls it holds (a layout's
// container); a QFrame line prints as a line.
// Pages fit the paper: a memo's paragraphs are wrapped at the printed width and break pages by
// printed lines; a grid wider than the room between its left offset and the right margin has
// its columns narrowed to fit, and a cell text wider than its printed column wraps inside the
// cell (the row grows); a row taller than a page goes on over the next pages by whole lines,
// below the repeated header row, so no character is lost at a cell or paper edge. The
// document keeps the calls it was given (printTitle, printControls, printControl, printGrid)
// and relayout() draws them again for a new paper or orientation.
//
// Invariants: lastTextColumn is -1 until a grid is printed; exportGrid() is the grid last
// printed (null once that grid is destroyed); drawing only adds to the pages, except relayout(),
// which draws every kept call again from one blank page.
#pragma once

#include <QPointer>
#include <QString>
#include <QTableWidget>
#include <functional>
#include <vector>

#include "page_canvas.h"

class QWidget;

namespace kest::print {

// A shape control has the widget kind "shape" (setWidgetKind(widget, kShapeKind)) and says
// which shape in the property "shape": "rectangle", "square", "roundrect", "roundsquare",
// "ellipse" or "circle" (default rectangle). Its pen colour is the property "penColor" (default
// black) and its fill the property "brushColor" (default white; an invalid colour: not filled).
inline constexpr char kShapeKind[] = "shape";

// Text-cell texts of a QTableWidget in grid numbering (row 0 = the title row, i.e. the header),
// as StringGrid numbers them; works for any QTableWidget.
int gridRowCount(const QTableWidget* grid);
QString gridCell(const QTableWidget* grid, int col, int row);

class PreviewDocument {
  public:
    PreviewDocument();

    PageCanvas& canvas() { return canvas_; }
    const PageCanvas& canvas() const { return canvas_; }

    void printTitle(const QString& title, const QString& subtitle, const QString& detail);
    void printControls(QWidget* container, int dx, int dy);
    void printControl(QWidget* control, int dx, int dy);
    // `lastTextColumn` -1: every column is text.
    void printGrid(int dx, int dy, QTableWidget* grid, int lastTextColumn);

    QString title() const { return title_; }
    QString subtitle() const { return subtitle_; }
    QString detail() const { return detail_; }
    QTableWidget* exportGrid() const { return exportGrid_.data(); }
    int lastTextColumn() const { return lastTextColumn_; }

    // The bottom limit of memo lines: page height - 80, truncated.
    int memoBottomLimit() const;

    // Every drawing call so far drawn again on the current paper and orientation (controls and
    // grids destroyed since are left out).
    void relayout();

  private:
    // Keeps `draw` as a call to repeat on relayout (only the caller's own calls, not the ones a
    // call makes inside) and runs it.
    void record(std::function<void()> draw);
    void drawTitle(const QString& title, const QString& subtitle, const QString& detail);
    void drawControls(QWidget* container, int dx, int dy);
    void drawControl(QWidget* control, int dx, int dy);
    void drawGrid(int dx, int dy, QTableWidget* grid, int lastTextColumn);
    void printLines(const QStringList& lines, double left, double top, double step);
    void printCheckList(QWidget* control, double L, double T, double W, double H);
    void printShape(QWidget* control, double L, double T, double W, double H);
    void printImage(QWidget* control, double L, double T, double W, double H);

    PageCanvas canvas_;
    QString title_;
    QString subtitle_;
    QString detail_;
    QPointer<QTableWidget> exportGrid_;
    int lastTextColumn_ = -1;
    std::vector<std::function<void()>> calls_;
    int depth_ = 0;
    bool replaying_ = false;
};

}  // namespace kest::print
