// StringGrid over QTableWidget: grid row r (r >= 1) is Qt row r - 1, the title row is the
// horizontal header. See string_grid.h.
#include "string_grid.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <algorithm>

#include "widget_kind.h"

namespace kest {

// Builds a read-only, row-selecting grid that always has at least one column and the title row.
StringGrid::StringGrid(QWidget* parent) : QTableWidget(parent) {
    setWidgetKind(this, kind::grid);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // The user cannot edit cells; texts change only through setCells.
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the grid for the next control, as in a form; the arrow keys move in it.
    setTabKeyNavigation(false);
    setWordWrap(false);
    verticalHeader()->hide();
    // The row height follows the font, six pixels taller than a line.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    // A minimum of 1 lets hideIdColumn shrink column 0 to a single pixel.
    horizontalHeader()->setMinimumSectionSize(1);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    horizontalHeader()->setStretchLastSection(false);
    // Starts with one column that has an empty header item, so the title row exists from the
    // start.
    setColCount(1);
    // Qt rows are converted to grid rows here, and a header double-click reports row 0.
    connect(this, &QTableWidget::cellDoubleClicked, this,
            [this](int qtRow, int col) { emit gridDoubleClicked(col, qtRow + 1); });
    connect(horizontalHeader(), &QHeaderView::sectionDoubleClicked, this,
            [this](int col) { emit gridDoubleClicked(col, 0); });
}

// The count is clamped to at least 1. Only newly added columns get an empty header item, so their
// title reads as "" and does not show Qt's default section number.
void StringGrid::setColCount(int count) {
    const int old = columnCount();
    setColumnCount(std::max(count, 1));
    for (int c = old; c < columnCount(); ++c) {
        if (horizontalHeaderItem(c) == nullptr) {
            setHorizontalHeaderItem(c, new QTableWidgetItem(QString()));
        }
    }
}

// An empty list still leaves one column, and that column's old title is kept.
void StringGrid::setTitles(const QStringList& titles) {
    setColCount(static_cast<int>(titles.size()));
    for (int c = 0; c < titles.size(); ++c) {
        setCells(c, 0, titles[c]);
    }
}

// A width of 0 or less becomes 1, so a column is never zero wide.
void StringGrid::setColWidth(int col, int width) {
    setColumnWidth(col, std::max(width, 1));
}

void StringGrid::setColumns(std::span<const GridColumn> columns) {
    QStringList titles;
    for (const GridColumn& c : columns) {
        // Titles are read as UTF-8.
        titles << QString::fromUtf8(c.title);
    }
    setTitles(titles);
    // Widths are set after the titles, because setTitles fixes the column count first.
    for (size_t col = 0; col < columns.size(); ++col) {
        setColWidth(static_cast<int>(col), columns[col].width);
    }
}

int StringGrid::colWidth(int col) const {
    return columnWidth(col);
}

void StringGrid::hideIdColumn() {
    setColWidth(0, 1);
}

// For example, 5 grid rows become 4 Qt rows, and 0 or a negative count leaves the title row alone.
void StringGrid::setGridRowCount(int rows) {
    QTableWidget::setRowCount(std::max(rows, 1) - 1);
}

QString StringGrid::cells(int col, int row) const {
    if (col < 0 || col >= columnCount() || row < 0 || row >= gridRowCount()) {
        return {};
    }
    // Row 0 reads the header item; other rows shift to Qt numbering, and a cell that was never
    // written reads as "".
    const QTableWidgetItem* it = row == 0 ? horizontalHeaderItem(col) : item(row - 1, col);
    return it != nullptr ? it->text() : QString();
}

// Items are created lazily, only enabled and selectable, never editable.
QTableWidgetItem* StringGrid::ensureItem(int qtRow, int col) {
    QTableWidgetItem* it = item(qtRow, col);
    if (it == nullptr) {
        it = new QTableWidgetItem();
        it->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        setItem(qtRow, col, it);
    }
    return it;
}

void StringGrid::setCells(int col, int row, const QString& text) {
    if (col < 0 || col >= columnCount() || row < 0 || row >= gridRowCount()) {
        return;
    }
    if (row == 0) {
        QTableWidgetItem* it = horizontalHeaderItem(col);
        // A missing header item is created here rather than ignored.
        if (it == nullptr) {
            setHorizontalHeaderItem(col, new QTableWidgetItem(text));
        } else {
            it->setText(text);
        }
        return;
    }
    ensureItem(row - 1, col)->setText(text);
}

QStringList StringGrid::rowTexts(int row) const {
    QStringList out;
    for (int c = 0; c < columnCount(); ++c) {
        out << cells(c, row);
    }
    return out;
}

void StringGrid::setRowTexts(int row, const QStringList& texts) {
    // Texts beyond the column count are dropped, and columns beyond the texts keep their contents.
    for (int c = 0; c < texts.size() && c < columnCount(); ++c) {
        setCells(c, row, texts[c]);
    }
}

// With 3 data rows this inserts Qt row 3, gridRowCount becomes 5 and the call returns 4.
int StringGrid::appendRow() {
    insertRow(QTableWidget::rowCount());
    return gridRowCount() - 1;
}

void StringGrid::insertRowBelowTitle() {
    // Qt row 0 is grid row 1.
    insertRow(0);
}

void StringGrid::removeGridRow(int row) {
    // Row 0 and rows out of range are ignored.
    if (row >= 1 && row < gridRowCount()) {
        QTableWidget::removeRow(row - 1);
    }
}

void StringGrid::clearToTitle() {
    clearSelection();
    // Deletes the data rows' items only. Header items, so the titles and column widths, remain.
    QTableWidget::setRowCount(0);
}

std::vector<int> StringGrid::selectedRows() const {
    std::vector<int> rows;
    if (selectionModel() == nullptr) {
        return rows;
    }
    // Qt returns one index per fully selected row, so duplicates are unlikely; sorting and
    // dropping duplicates still make the result ascending and unique.
    for (const QModelIndex& index : selectionModel()->selectedRows()) {
        rows.push_back(index.row() + 1);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

int StringGrid::topSelectedRow() const {
    const std::vector<int> rows = selectedRows();
    // The first element of the sorted list is the topmost row.
    return rows.empty() ? 0 : rows.front();
}

void StringGrid::selectGridRow(int row) {
    clearSelection();
    if (row >= 1 && row < gridRowCount()) {
        setRowSelected(row, true);
        // NoUpdate moves the current cell without touching the selection just made, and keeps the
        // current column, or 0 when there is none.
        setCurrentCell(row - 1, currentColumn() < 0 ? 0 : currentColumn(),
                       QItemSelectionModel::NoUpdate);
    }
}

void StringGrid::setRowSelected(int row, bool selected) {
    if (row < 1 || row >= gridRowCount() || selectionModel() == nullptr) {
        return;
    }
    // Selecting column 0 with the Rows flag covers the whole row.
    const QModelIndex index = model()->index(row - 1, 0);
    selectionModel()->select(
        index, (selected ? QItemSelectionModel::Select : QItemSelectionModel::Deselect) |
                   QItemSelectionModel::Rows);
}

int StringGrid::rowAtPos(const QPoint& viewportPos) const {
    const int qtRow = rowAt(viewportPos.y());
    // rowAt gives -1 below the last row, and that value is passed through unchanged.
    return qtRow < 0 ? -1 : qtRow + 1;
}

std::vector<QStringList> StringGrid::allRows() const {
    std::vector<QStringList> rows;
    // The first element holds the titles, and the result has gridRowCount() entries.
    rows.reserve(static_cast<size_t>(gridRowCount()));
    for (int r = 0; r < gridRowCount(); ++r) {
        rows.push_back(rowTexts(r));
    }
    return rows;
}

}  // namespace kest
