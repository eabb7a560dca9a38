// Customer export and import of TClientForm. The export asks kestd for every page of the
// window's search (its condition, page after page, so kestd continues each page from the one
// before) and collects the rows in a workbook sheet; the import reads the first
// worksheet, checks each row whole before it sends anything for it, then sends the category
// (when new) and the customer.
// Invariant: the busy cursor and the progress dialog never outlive the operation, and a
// refused row is reported with its data row number (sheet row - 1) and the cause.
#include "customer_io.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QProgressDialog>
#include <QPushButton>
#include <QSaveFile>
#include <algorithm>
#include <ctime>
#include <memory>

#include "client_form.h"
#include "duplicate_form.h"
#include "link/requests.h"
#include "print/kest_excel_grid.h"
#include "print/workbook.h"
#include "ui/big5_validator.h"
#include "ui/busy_cursor.h"
#include "ui/dialogs.h"
#include "ui/modal.h"
#include "ui/qt_text.h"
#include "ui/string_grid.h"

using kest::utf8;

namespace customerio {

namespace {

namespace wb = kest::workbook;

constexpr int kColumns = 9;  // sheet columns A..I, grid columns 1..9
const char* const kColumnTitles[kColumns] = {"類別", "客戶編號", "客戶名稱", "聯絡電話", "傳真",
                                             "地址", "備註",     "負責員工", "到期日期"};
// The import reads at most this many data rows: beyond it a sheet is refused before anything
// is sent (a sheet of a million rows would otherwise take hours and most of the memory).
constexpr int64_t kMaxImportRows = 200'000;

ProgressObserver& observer() {
    static ProgressObserver o;
    return o;
}

// The progress dialog of a long run; none for a short one. step() is false once cancelled.
class Progress {
  public:
    Progress(QWidget* owner, const QString& label, int total) {
        if (total <= kProgressRows) {
            return;
        }
        dialog_ = std::make_unique<QProgressDialog>(label, "取消", 0, total, owner);
        dialog_->setObjectName("progress");
        dialog_->setWindowTitle(owner->windowTitle());
        dialog_->setWindowModality(Qt::WindowModal);
        dialog_->setMinimumDuration(0);
        dialog_->setAutoClose(false);
        dialog_->setAutoReset(false);
        dialog_->setValue(0);
    }
    // The dialog is drawn again (and the user's click on 取消 taken) at most every 100 ms: an
    // export steps once a page of 25 customers, and drawing each step cost more than the page.
    bool step(int done, const QString& text) {
        if (!dialog_) {
            return true;
        }
        if (!shown_.isValid() || shown_.hasExpired(kRedrawMs) || done >= dialog_->maximum()) {
            dialog_->setValue(std::min(done, dialog_->maximum()));
            dialog_->setLabelText(text);
            QCoreApplication::processEvents();
            shown_.start();
        }
        if (observer()) {
            observer()(*dialog_);
        }
        return !dialog_->wasCanceled();
    }
    void close() { dialog_.reset(); }

  private:
    static constexpr qint64 kRedrawMs = 100;
    std::unique_ptr<QProgressDialog> dialog_;
    QElapsedTimer shown_;
};

// Why row `r` cannot be imported, or empty when it can.
QString rowProblem(const wb::Table& table, int r) {
    const auto cell = [&](int c) {
        return c < static_cast<int>(table.rows[r].size()) ? QString::fromStdString(table.rows[r][c])
                                                          : QString();
    };
    if (cell(0).isEmpty()) {
        return "「類別」是空的.";
    }
    for (int c = 0; c < 7; ++c) {
        const QString text = cell(c);
        const long bytes = kest::big5Length(text);
        if (bytes < 0) {
            QString bad;
            for (const char32_t cp : text.toUcs4()) {
                const QString one = QString::fromUcs4(&cp, 1);
                if (!kest::representableInBig5(one)) {
                    bad = one;
                    break;
                }
            }
            return QString("「%1」有 Big5 無法表示的字元 (%2).").arg(kColumnTitles[c], bad);
        }
        if (static_cast<size_t>(bytes) > kFieldBytes[c]) {
            return QString("「%1」有 %2 個位元組, 最多 %3 個.")
                .arg(kColumnTitles[c])
                .arg(bytes)
                .arg(kFieldBytes[c]);
        }
    }
    if (!parseExpiry(cell(8))) {
        return QString("「到期日期」'%1' 不是 NA 也不是日期.").arg(cell(8));
    }
    return {};
}

// Why row 1 is not the title row the export writes: the first column whose title differs and
// what belongs there; empty when all nine titles are in place.
QString titleProblem(const wb::Table& table) {
    const std::vector<std::string> none;
    const std::vector<std::string>& row = table.rows.empty() ? none : table.rows[0];
    for (int c = 0; c < kColumns; ++c) {
        const QString title =
            c < static_cast<int>(row.size()) ? QString::fromStdString(row[c]).trimmed() : QString();
        if (title != kColumnTitles[c]) {
            return QString(
                       "第 1 行不是匯出時的標題: %1 欄是「%2」, 應該是「%3」.\n"
                       "各欄的次序必須是: %4. 沒有匯入任何資料.")
                .arg(QChar('A' + c))
                .arg(title, kColumnTitles[c],
                     QStringList(std::begin(kColumnTitles), std::end(kColumnTitles)).join(", "));
        }
    }
    return {};
}

// Why kestd refused to add `customer`, as far as the client can tell: kestd answers a refused
// insert with its status alone, so the customer number is looked up again.
QString insertRefusal(TClientForm& form, const wire::Customer& customer) {
    const wire::DuplicateReply d = wire::queryCustomerDuplicates(form.channel, customer, 0);
    if (!d.ok) {
        return "伺服器沒有回答, 連線可能已中斷.";
    }
    for (const wire::DuplicateRow& row : d.rows) {
        if ((row.matched & wire::kMatchNumber) != 0 && row.number == customer.id) {
            return QString("「客戶編號」%1 已經有客戶使用.").arg(kest::qt(customer.id));
        }
    }
    return "伺服器拒絕了這一行 (類別或負責員工已不存在, 或沒有新增客戶的權限).";
}

// The summary's list of skipped rows: the first ten by number, then how many more.
QString skippedText(const QStringList& skipped) {
    QString text = QString("\n略過 %1 行可能重複的客戶: 第 %2 行")
                       .arg(skipped.size())
                       .arg(skipped.mid(0, kListedSkips).join(", "));
    if (skipped.size() > kListedSkips) {
        text += QString(" 及其他 %1 行").arg(skipped.size() - kListedSkips);
    }
    return text + ".";
}

}  // namespace

ProgressObserver setProgressObserver(ProgressObserver o) {
    ProgressObserver previous = std::move(observer());
    observer() = std::move(o);
    return previous;
}

std::optional<wire::Stamp> parseExpiry(const QString& text) {
    if (text == "NA") {
        return wire::Stamp{0};
    }
    QString t = text;
    t.replace('-', '/');
    static const char* const kFormats[] = {"yyyy/M/d", "yyyy/M/d H:mm", "yyyy/M/d H:mm:ss"};
    for (const char* f : kFormats) {
        const QDateTime when = QDateTime::fromString(t, f);
        if (when.isValid()) {
            const qint64 s = when.toSecsSinceEpoch();
            if (s < INT32_MIN || s > INT32_MAX) {
                return std::nullopt;
            }
            return static_cast<wire::Stamp>(s);
        }
    }
    return std::nullopt;
}

// ============================================================================ export

void exportCustomers(TClientForm& form) {
    kest::StringGrid& grid = *form.grid;
    if (!grid.hasData()) {
        showWarning("沒有資料.", &form);
        return;
    }
    const QString path = kest::askSaveWorkbookName(&form);
    if (path.isEmpty()) {
        return;
    }
    // An existing file is replaced only by a complete new one (the writers write beside it
    // and rename), so declining, a lost link or a failed write all leave it as it was.
    if (QFileInfo::exists(path) && !confirmYesNo("檔案存在, 取代它嗎?", &form)) {
        return;
    }
    kest::BusyCursor busy;
    std::unique_ptr<Progress> progress;
    // Nothing is written when a page does not arrive whole: the user's file stays as it was.
    const auto linkFailed = [&](int done, int total) {
        if (progress) {
            progress->close();
        }
        busy.restore();
        form.showLinkLost();
        showWarning(QString("匯出失敗: 與伺服器的連線中斷 (已收到 %1 / %2 個客戶), 沒有寫入檔案.")
                        .arg(done)
                        .arg(total),
                    &form);
    };

    // The titles, then every page of the window's search, fetched here and not through the
    // window, which keeps showing what it showed.
    wb::Workbook book;
    book.sheets.emplace_back("客戶");
    wb::Sheet& sheet = book.sheets.back();
    const int columns = grid.colCount();
    for (int c = 1; c < columns; ++c) {
        sheet.setText(0, c - 1, utf8(grid.cells(c, 0)), {.bold = true});
        sheet.setColumnWidth(c - 1, std::max(8, grid.colWidth(c) / 7));
    }
    const std::string condition = utf8(form.searchCondition());
    wire::CustomerPage page = wire::queryCustomers(form.channel, condition, 0);
    if (!page.ok) {
        linkFailed(0, 0);
        return;
    }
    const int total = page.total;
    if (wb::formatForPath(utf8(path)) == wb::Format::Xls && total >= wb::kXlsMaxRows) {
        busy.restore();
        showWarning(QString("共 %1 個客戶, 超過 .xls 檔的上限 %2 個; 請用 .xlsx 檔名匯出.")
                        .arg(total)
                        .arg(wb::kXlsMaxRows - 1),
                    &form);
        return;
    }
    sheet.reserveRows(total + 1);
    QStringList cut;  // the cells longer than a cell holds
    progress = std::make_unique<Progress>(&form, "匯出中...", total);
    for (;;) {
        for (const wire::Row& reply : page.rows) {
            const int row = sheet.rowCount();
            // The reply's columns after the oid are the grid's columns 1..9.
            const QString number = reply.size() > 2 ? kest::qt(reply[2]) : QString();
            for (int c = 1; c < columns && c < static_cast<int>(reply.size()); ++c) {
                // A text of N bytes of UTF-8 has at most N characters: most cells need no count
                // and go into the sheet as they came.
                if (reply[c].size() <= static_cast<size_t>(kCellChars)) {
                    sheet.setText(row, c - 1, reply[c]);
                    continue;
                }
                QString text = kest::qt(reply[c]);
                if (text.size() > kCellChars) {
                    // A cell holds no more: cut here, and named before anything is written.
                    cut << QString("  第 %1 行 (客戶編號 %2) 的「%3」: %4 個字元")
                               .arg(row)
                               .arg(number, grid.cells(c, 0))
                               .arg(text.size());
                    text.truncate(kCellChars);
                }
                sheet.setText(row, c - 1, utf8(text));
            }
        }
        const int done = sheet.rowCount() - 1;
        if (!progress->step(done, QString("已匯出 %1 / %2 個客戶").arg(done).arg(total))) {
            progress->close();
            busy.restore();
            showWarning("匯出已取消, 沒有寫入檔案.", &form);
            return;
        }
        // The last page is a short one (customers may come and go meanwhile: kestd goes on
        // after the last customer of the page before).
        if (page.rows.size() < static_cast<size_t>(wire::kCustomerPageSize)) {
            break;
        }
        page = wire::queryCustomers(form.channel, condition, done);
        if (!page.ok) {
            linkFailed(done, total);
            return;
        }
    }
    progress->close();
    if (!cut.isEmpty()) {
        busy.restore();
        const QString list =
            cut.mid(0, kListedSkips).join("\n") +
            (cut.size() > kListedSkips ? QString("\n  ...共 %1 格").arg(cut.size()) : QString());
        if (!confirmYesNo(QString("一格最多 %1 個字元, 這些文字放不下, 只能輸出前 %1 個字元:\n")
                                  .arg(kCellChars) +
                              list + "\n仍要輸出嗎? (否: 不寫入檔案)",
                          &form)) {
            showWarning("匯出已取消, 沒有寫入檔案.", &form);
            return;
        }
    }

    std::string error;
    const bool written = wb::writeWorkbook(book, utf8(path), &error);
    busy.restore();
    if (!written) {
        showWarning("檔案無法寫入: " + path + "\n" + QString::fromStdString(error), &form);
        return;
    }
    if (confirmYesNo(
            QString::number(sheet.rowCount() - 1) + "資料已成功輸出到" + path + ", 開啟嗎?",
            &form)) {
        kest::openWithDesktop(path);
    }
}

// ============================================================================ import

namespace {

// The question about row `row` of the sheet and its likely duplicates (at most five listed).
QString duplicateQuestion(int row, const std::vector<wire::DuplicateRow>& duplicates) {
    QString text = QString("第 %1 行可能與現有客戶重複:").arg(row);
    const size_t listed = std::min<size_t>(duplicates.size(), 5);
    for (size_t i = 0; i < listed; ++i) {
        const wire::DuplicateRow& d = duplicates[i];
        text += QString("\n  %1  %2 (相同: %3)")
                    .arg(QString::fromStdString(d.number), QString::fromStdString(d.name),
                         TDuplicateForm::matchedText(d.matched));
    }
    if (duplicates.size() > listed) {
        text += QString("\n  ...共 %1 個").arg(duplicates.size());
    }
    return text + "\n仍要匯入這一行嗎? (否: 略過這一行)";
}

// How the rows that are likely duplicates are treated: asked about one by one, or all imported
// or all left out after the user said so once.
enum class DuplicateStanding { Ask, AskEach, ImportAll, SkipAll };

// Whether data row `row` (already in `customer`) is sent: true unless kestd names likely
// duplicates of it and the user (or the standing answer) leaves it out. The first time it
// asks, with more rows to come, it also asks whether the answer holds for the rest.
bool importLikelyDuplicate(TClientForm& form, const wire::Customer& customer, int row,
                           bool moreRows, DuplicateStanding& standing) {
    if (standing == DuplicateStanding::ImportAll) {
        return true;
    }
    const wire::DuplicateReply d = wire::queryCustomerDuplicates(form.channel, customer, 0);
    if (!d.ok || d.rows.empty()) {
        return true;
    }
    if (standing == DuplicateStanding::SkipAll) {
        return false;
    }
    const bool import = confirmYesNo(duplicateQuestion(row, d.rows), &form);
    if (standing == DuplicateStanding::Ask && moreRows) {
        const bool forTheRest = confirmYesNo(import ? "以後可能重複的行也都匯入, 不再詢問嗎?"
                                                    : "以後可能重複的行也都略過, 不再詢問嗎?",
                                             &form);
        standing = !forTheRest ? DuplicateStanding::AskEach
                   : import    ? DuplicateStanding::ImportAll
                               : DuplicateStanding::SkipAll;
    }
    return import;
}

}  // namespace

namespace {

// Saves the numbers of the skipped rows, one a line, beside the imported sheet (a save dialog
// offers "<sheet>_略過.txt").
void saveSkippedRows(TClientForm& form, const QString& sheetPath, const QStringList& skipped) {
    QFileDialog dialog(&form);
    dialog.setObjectName("SaveSkipped");
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters({"文字檔 (*.txt)"});
    dialog.setDefaultSuffix("txt");
    const QFileInfo sheet(sheetPath);
    dialog.selectFile(sheet.dir().filePath(sheet.completeBaseName() + "_略過.txt"));
    if (kest::execModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return;
    }
    const QString target = dialog.selectedFiles().front();
    QSaveFile file(target);
    QByteArray text = ("略過的行 (可能重複的客戶), 共 " + QString::number(skipped.size()) +
                       " 行:\n" + skipped.join("\n") + "\n")
                          .toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        showWarning("檔案無法寫入: " + target + "\n" + file.errorString(), &form);
    }
}

}  // namespace

void importCustomers(TClientForm& form) {
    const QString path = kest::askOpenWorkbookName(&form);
    if (path.isEmpty()) {
        return;
    }
    wb::Table table;
    {
        kest::BusyCursor busy;
        std::string error;
        wb::ReadLimits limits;
        limits.maxRows = kMaxImportRows + 1;  // the title row and the data rows
        if (!wb::readWorkbook(utf8(path), table, &error, limits)) {
            busy.restore();
            const bool tooLarge = error.rfind(wb::kTooLarge, 0) == 0;
            showWarning("無法讀取檔案 " + path + ": " +
                            (tooLarge ? QString("資料太多, 一次最多匯入 %1 行.").arg(kMaxImportRows)
                                      : QString("不是 Excel 檔 (.xls / .xlsx), 或檔案已損壞.")) +
                            "\n" + QString::fromStdString(error),
                        &form);
            return;
        }
    }

    // Columns are read by position, so a sheet whose columns are in another order would put
    // each text into the wrong field: row 1 must hold the export's titles, in order.
    if (const QString problem = titleProblem(table); !problem.isEmpty()) {
        showWarning("無法匯入 " + path + ": " + problem, &form);
        return;
    }

    wire::Customer customer;
    customer.createDate = customer.updateDate = static_cast<wire::Stamp>(std::time(nullptr));
    int count = 0;
    const int rows = static_cast<int>(table.rows.size());
    Progress progress(&form, "匯入中...", rows - 1);
    bool cancelled = false;
    QStringList skipped;  // row numbers left out as likely duplicates
    DuplicateStanding standing = DuplicateStanding::Ask;
    for (int r = 1; r < rows; ++r) {
        if (const QString problem = rowProblem(table, r); !problem.isEmpty()) {
            progress.close();
            showWarning(QString::number(r) + "行無法加入, 匯入停止.\n" + problem, &form);
            break;
        }
        const auto cell = [&](int c) {
            return c < static_cast<int>(table.rows[r].size())
                       ? QString::fromStdString(table.rows[r][c])
                       : QString();
        };
        customer.id = utf8(cell(1));
        customer.name = utf8(cell(2));
        customer.tel = utf8(cell(3));
        customer.fax = utf8(cell(4));
        // A row that is probably a customer already stored (or one imported a few rows
        // earlier) is imported only when the user says so; nothing of it is sent otherwise.
        // After the first such row the user may answer once for all the rows that follow.
        if (!importLikelyDuplicate(form, customer, r, r + 1 < rows, standing)) {
            skipped << QString::number(r);
            if (!progress.step(r, QString("已匯入 %1 / %2 個客戶").arg(r).arg(rows - 1))) {
                cancelled = true;
                break;
            }
            continue;
        }
        // Category: matched exactly (case included), or created and added to the filter.
        const QString categoryName = cell(0);
        int item = -1;
        for (int i = 1; i < form.category->count(); ++i) {
            if (form.category->itemText(i) == categoryName) {
                item = i;
                break;
            }
        }
        if (item < 0) {
            if (wire::insertCustomerCategory(form.channel, utf8(categoryName)) < wire::kStatusOk) {
                progress.close();
                showWarning("這客戶類別已存在.", &form);
                return;
            }
            form.category->addItem(categoryName);
            item = form.category->count() - 1;
        }
        form.category->setCurrentIndex(item);
        customer.category = item - 1;
        customer.email = utf8(cell(5));
        customer.info = utf8(cell(6));
        customer.employee = customer.followEmployee = form.login.employeeOid;
        for (int j = 1; j < form.employee->count(); ++j) {
            if (form.employee->itemText(j) == cell(7) &&
                j - 1 < static_cast<int>(form.employeeOids.size())) {
                customer.employee = form.employeeOids[j - 1];
                break;
            }
        }
        customer.expireDate = *parseExpiry(cell(8));
        if (wire::insertCustomer(form.channel, customer).status < wire::kStatusOk) {
            progress.close();
            showWarning(
                QString::number(r) + "行無法加入, 匯入停止.\n" + insertRefusal(form, customer),
                &form);
            break;
        }
        ++count;
        if (!progress.step(r, QString("已匯入 %1 / %2 個客戶").arg(r).arg(rows - 1))) {
            cancelled = true;
            break;
        }
    }
    progress.close();
    QString summary =
        (cancelled ? "匯入已取消. " : "") + QString::number(count) + "個資料已成功匯入.";
    if (skipped.size() > kListedSkips) {
        // Too many to read in a message: the full list can go to a text file.
        summary += skippedText(skipped) + "\n要把全部略過的行號存成文字檔嗎?";
        if (confirmYesNo(summary, &form)) {
            saveSkippedRows(form, path, skipped);
        }
    } else {
        if (!skipped.isEmpty()) {
            summary += skippedText(skipped);
        }
        showWarning(summary, &form);
    }
    form.searchButtonClick();
}

}  // namespace customerio
