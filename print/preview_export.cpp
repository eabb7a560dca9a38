// The export buffer and the csv, htm and doc (RTF) writers. See preview_export.h.
#include "preview_export.h"

#include <QDir>
#include <QSaveFile>
#include <QTableWidget>

#include "preview_document.h"

namespace kest::print {

namespace {

constexpr int kHiddenWidth = 5;  // a column this wide or narrower is hidden

// Writes through QSaveFile, so the target only takes the new bytes when commit() succeeds; a
// failed open, a short write or a failed commit all return false with the file's own error text,
// leaving any earlier file at `path` in place.
bool writeFile(const QString& path, const QByteArray& bytes, QString* error) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error != nullptr) {
            *error = file.errorString();
        }
        return false;
    }
    return true;
}

// Text without a comma, quote, CR or LF passes through unchanged; otherwise each quote is doubled
// and the whole field wrapped, e.g. a"b becomes "a""b".
QString csvField(const QString& text) {
    if (!text.contains(QLatin1Char(',')) && !text.contains(QLatin1Char('"')) &&
        !text.contains(QLatin1Char('\n')) && !text.contains(QLatin1Char('\r'))) {
        return text;
    }
    QString quoted = text;
    quoted.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// RTF text: the control characters escaped, everything beyond ASCII as \uN? (UTF-16 units,
// signed), line ends as \line.
QByteArray rtfText(const QString& text) {
    QByteArray out;
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == '\\' || u == '{' || u == '}') {
            out += '\\';
            out += static_cast<char>(u);
        } else if (u == '\n') {
            out += "\\line ";
        } else if (u == '\r') {
            continue;
        } else if (u == '\t') {
            out += "\\tab ";
        } else if (u >= 0x20 && u < 0x80) {
            out += static_cast<char>(u);
        } else {
            out += "\\u" + QByteArray::number(static_cast<int16_t>(u)) + '?';
        }
    }
    return out;
}

}  // namespace

ExportBuffer buildExportBuffer(const QString& title, const QString& subtitle, const QString& detail,
                               const QTableWidget* grid, int lastTextColumn) {
    ExportBuffer buffer;
    const int cols = grid->columnCount();
    buffer.columns = cols;
    buffer.widths.assign(static_cast<size_t>(cols), 0);
    // Each non-empty title text becomes its own row with the text in the first cell; empty texts
    // add no row.
    for (const QString& line : {title, subtitle, detail}) {
        if (!line.isEmpty()) {
            QStringList row(cols);
            row[0] = line;
            buffer.rows.push_back(row);
        }
    }
    // The two blank separator rows are added only when at least one title line exists, so
    // headerRows is 0 or the title count plus 2.
    if (!buffer.rows.empty()) {
        buffer.rows.emplace_back(cols);
        buffer.rows.emplace_back(cols);
    }
    buffer.headerRows = static_cast<int>(buffer.rows.size());

    std::vector<int> kept;
    int hiddenUpToLastText = 0;
    for (int c = 0; c < cols; ++c) {
        // Kept columns are packed to the left: widths and cells use the kept index, so the
        // trailing slots stay width 0 and empty. E.g. 4 columns with column 1 three pixels wide
        // and lastTextColumn 2 give kept {0,2,3}, widths [w0,w2,w3,0] and hiddenUpToLastText 1.
        if (grid->columnWidth(c) > kHiddenWidth) {
            buffer.widths[kept.size()] = grid->columnWidth(c);
            kept.push_back(c);
        } else if (c <= lastTextColumn) {
            ++hiddenUpToLastText;
        }
    }
    const int rows = gridRowCount(grid);
    buffer.rows.reserve(buffer.rows.size() + static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        QStringList row(cols);
        for (size_t k = 0; k < kept.size(); ++k) {
            row[static_cast<qsizetype>(k)] = gridCell(grid, kept[k], r);
        }
        buffer.rows.push_back(std::move(row));
    }
    // Continuing the example, lastTextColumn 2 becomes 1; a value of -1 or not above the hidden
    // count is left as it is.
    buffer.lastTextColumn =
        lastTextColumn > hiddenUpToLastText ? lastTextColumn - hiddenUpToLastText : lastTextColumn;
    return buffer;
}

ExportKind exportKindOf(const QString& fileName) {
    // Compared case-sensitively on the last three characters only, so "a.XLS" and "a.html" both
    // give None.
    const QString last = fileName.right(3);
    if (last == QLatin1String("xls")) {
        return ExportKind::Xls;
    }
    if (last == QLatin1String("csv")) {
        return ExportKind::Csv;
    }
    if (last == QLatin1String("htm")) {
        return ExportKind::Htm;
    }
    if (last == QLatin1String("doc")) {
        return ExportKind::Doc;
    }
    return ExportKind::None;
}

QByteArray csvBytes(const ExportBuffer& buffer) {
    QString text;
    for (const QStringList& row : buffer.rows) {
        for (qsizetype c = 0; c < row.size(); ++c) {
            if (c > 0) {
                text += QLatin1Char(',');
            }
            text += csvField(row[c]);
        }
        text += QLatin1String("\r\n");
    }
    // The byte-order mark goes before the UTF-8 text; every row, the last included, ends in CRLF.
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QByteArray htmlBytes(const ExportBuffer& buffer) {
    QString html = QStringLiteral(
        "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n</head>\n<body>\n"
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"2\">\n");
    for (const QStringList& row : buffer.rows) {
        html += QLatin1String("<tr>");
        for (const QString& cell : row) {
            // A line end inside a cell stays a line end on the page: <br> after escaping.
            QString escaped = cell.toHtmlEscaped();
            // CRLF is folded first so it yields one <br>, not two; escaping runs before the <br>
            // insertion so the tag itself is not escaped.
            escaped.replace(QLatin1String("\r\n"), QLatin1String("\n"));
            escaped.replace(QLatin1Char('\r'), QLatin1Char('\n'));
            escaped.replace(QLatin1Char('\n'), QLatin1String("<br>"));
            html += QLatin1String("<td>") + escaped + QLatin1String("</td>");
        }
        html += QLatin1String("</tr>\n");
    }
    html += QLatin1String("</table>\n</body>\n</html>\n");
    return html.toUtf8();
}

QByteArray rtfBytes(const ExportBuffer& buffer) {
    QByteArray rtf =
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1"
        "{\\fonttbl{\\f0\\fnil\\fcharset136 PMingLiU;}}\n"
        "\\paperw11906\\paperh16838\\margl567\\margr567\\margt567\\margb567\\f0\\fs20\n";
    // Cell right edges in twips (15 per pixel); an empty trailing column keeps a small width.
    QByteArray cellx;
    int edge = 0;
    for (int c = 0; c < buffer.columns; ++c) {
        const int width = buffer.widths[static_cast<size_t>(c)];
        // Edges accumulate, and a 0 width counts as 20 pixels, e.g. widths [100, 0] give
        // \cellx1500 and \cellx1800.
        edge += (width > 0 ? width : 20) * 15;
        cellx += "\\cellx" + QByteArray::number(edge);
    }
    for (const QStringList& row : buffer.rows) {
        // The same cell definitions are repeated before every row, since each RTF table row
        // carries its own \trowd.
        rtf += "\\trowd\\trgaph60" + cellx + '\n';
        for (const QString& cell : row) {
            rtf += "\\pard\\intbl " + rtfText(cell) + "\\cell\n";
        }
        rtf += "\\row\n";
    }
    rtf += "\\pard\n}\n";
    return rtf;
}

bool writeCsv(const ExportBuffer& buffer, const QString& path, QString* error) {
    return writeFile(path, csvBytes(buffer), error);
}

bool writeHtml(const ExportBuffer& buffer, const QString& path, QString* error) {
    return writeFile(path, htmlBytes(buffer), error);
}

bool writeRtf(const ExportBuffer& buffer, const QString& path, QString* error) {
    return writeFile(path, rtfBytes(buffer), error);
}

bool writeExport(ExportKind kind, const ExportBuffer& buffer, const QString& path, QString* error) {
    switch (kind) {
        case ExportKind::Xls:
            return writeXlsExport(buffer, path, error);
        case ExportKind::Csv:
            return writeCsv(buffer, path, error);
        case ExportKind::Htm:
            return writeHtml(buffer, path, error);
        case ExportKind::Doc:
            return writeRtf(buffer, path, error);
        case ExportKind::None:
            break;
    }
    // Only ExportKind::None reaches here; the other kinds return from the switch.
    if (error != nullptr) {
        *error = QStringLiteral("檔案名稱必須以 xls, csv, htm 或 doc 結尾.");
    }
    return false;
}

ExportBuffer bufferOfRows(std::vector<QStringList> rows, std::vector<int> widths) {
    ExportBuffer buffer;
    buffer.columns = static_cast<int>(widths.size());
    // Each row is padded with empty cells or cut to the width count, keeping the
    // rows-have-`columns`-cells rule; headerRows stays 0 and lastTextColumn -1.
    for (QStringList& row : rows) {
        row.resize(buffer.columns);
    }
    buffer.rows = std::move(rows);
    buffer.widths = std::move(widths);
    return buffer;
}

QString exportDoneQuestion(int dataRows, const QString& path) {
    // The path is shown with the platform's separators, e.g. backslashes on Windows.
    return QString::number(dataRows) + QStringLiteral(" 個資料已成功輸出到") +
           QDir::toNativeSeparators(path) + QStringLiteral(", 開啟嗎?");
}

}  // namespace kest::print
