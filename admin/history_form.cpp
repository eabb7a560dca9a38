// THistoryForm: the grid of history rows with kestd's codes turned into the labels of the
// windows that edit those records, and the three requests that fill it.
#include "history_form.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "employee_form.h"
#include "print/print_actions.h"
#include "ui/action_button.h"
#include "ui/dialogs.h"
#include "ui/modal.h"
#include "ui/qt_text.h"
#include "ui/string_grid.h"

using kest::qt;

namespace {

// One row of kFields; fieldText matches on the record and field pair together, because the same
// field code means different labels in different records.
struct Label {
    const char* record;
    const char* field;
    const char* text;
};

// The fields as their windows label them.
constexpr Label kFields[] = {
    {"customer", "id", "客戶編號"},         {"customer", "category", "客戶類別"},
    {"customer", "name", "客戶名稱"},       {"customer", "employee", "負責員工"},
    {"customer", "email", "地址"},          {"customer", "info", "客戶備註"},
    {"customer", "tel", "聯絡電話"},        {"customer", "fax", "傳真"},
    {"customer", "expireDate", "到期日期"}, {"customer", "followEmployee", "跟進員工"},
    {"event", "category", "事項類別"},      {"event", "transDate", "日期"},
    {"event", "title", "事項標題"},         {"event", "description", "事項內容"},
    {"picture", "picture", "圖案"},         {"employee", "id", "員工編號"},
    {"employee", "name", "員工名稱"},       {"employee", "permission", "權限"},
    {"employee", "password", "密碼"},       {"customerCategory", "name", "名稱"},
    {"eventCategory", "name", "名稱"},
};

struct Word {
    const char* code;
    const char* text;
};

constexpr Word kRecords[] = {
    {"customer", "客戶"},
    {"event", "事項"},
    {"picture", "圖案"},
    {"employee", "員工"},
    {"customerCategory", "客戶類別"},
    {"eventCategory", "事項類別"},
};

constexpr Word kActions[] = {
    {"insert", "新增"},  {"change", "更改"},    {"delete", "刪除"},
    {"restore", "還原"}, {"purge", "永久刪除"},
};

// A linear scan; a code missing from the table is shown as the code itself, so an unlisted server
// code still reads as something.
QString wordFor(const Word* begin, const Word* end, const std::string& code) {
    for (const Word* w = begin; w != end; ++w) {
        if (code == w->code) {
            return w->text;
        }
    }
    return qt(code);
}

// The names of the rights among `bits`, bit 0 first.
QStringList rightNames(qlonglong bits) {
    QStringList names;
    // Bit i names kRights[i]; set bits at or above the table's size have no name and are skipped.
    // Shifting a qlonglong keeps shifts past bit 31 defined.
    for (int i = 0; i < int(std::size(TEmployeeForm::kRights)); ++i) {
        if (bits & (qlonglong{1} << i)) {
            names << TEmployeeForm::kRights[i];
        }
    }
    return names;
}

// An employee's rights as stored (a decimal number), or none when the text is no such number.
std::optional<qlonglong> rightBits(const std::string& value) {
    bool ok = false;
    const qlonglong bits = qt(value).toLongLong(&ok);
    // A text that is not a number, or a negative one such as "-1", gives none. Example: "5" sets
    // bits 0 and 2, which rightNames turns into kRights[0] and kRights[2].
    return ok && bits >= 0 ? std::optional<qlonglong>(bits) : std::nullopt;
}

// An employee's rights by name; a text that is no number stays as it is.
QString rightsText(const std::string& value) {
    const std::optional<qlonglong> bits = rightBits(value);
    if (!bits) {
        return qt(value);
    }
    const QStringList names = rightNames(*bits);
    // Zero, or bits beyond the table only, give no names and read "(無)".
    return names.isEmpty() ? QString("(無)") : names.join("、");
}

// What a change of rights did, for a reader who would otherwise compare two long lists:
// "加上: 報表; 取消: 刪除客戶". Empty when either value is no number.
QString rightsChange(const std::string& oldValue, const std::string& newValue) {
    const std::optional<qlonglong> before = rightBits(oldValue);
    const std::optional<qlonglong> after = rightBits(newValue);
    if (!before || !after) {
        return {};
    }
    QStringList parts;
    // Bits set after but not before. Trace: before 5 (101) and after 6 (110) give added bit 1 and
    // taken bit 0.
    if (const QStringList added = rightNames(*after & ~*before); !added.isEmpty()) {
        parts << "加上: " + added.join("、");
    }
    if (const QStringList taken = rightNames(*before & ~*after); !taken.isEmpty()) {
        parts << "取消: " + taken.join("、");
    }
    // When both values carry the same named bits, both parts are empty and so is the result, and
    // the grid adds no extra line.
    return parts.join("; ");
}

}  // namespace

THistoryForm::THistoryForm(const std::vector<wire::HistoryRow>& rows, const QString& number,
                           const QString& name, QWidget* parent)
    : THistoryForm(rows, HistorySubject{"客戶歷史", "客戶編號: " + number, "客戶名稱: " + name},
                   parent) {}

THistoryForm::THistoryForm(const std::vector<wire::HistoryRow>& rows, HistorySubject subject,
                           QWidget* parent)
    : QDialog(parent), subject_(std::move(subject)) {
    setObjectName("THistoryForm");
    setWindowTitle(subject_.title);
    resize(980, 520);

    caption = new QLabel(this);
    caption->setObjectName("caption");
    // removeAll drops empty parts, so a category subject with no second line gets no doubled gap
    // before the count.
    QStringList parts{subject_.first, subject_.second,
                      "共 " + QString::number(rows.size()) + " 項更改"};
    parts.removeAll(QString());
    caption->setText(parts.join("   "));

    grid = new kest::StringGrid(this);
    grid->setObjectName("grid");
    static constexpr kest::GridColumn kColumns[] = {
        {"ID", 1},     {"時間", 140}, {"員工", 140}, {"位址", 100},
        {"項目", 110}, {"欄位", 80},  {"舊值", 200}, {"新值", 180},
    };
    grid->setColumns(kColumns);
    grid->horizontalHeader()->setStretchLastSection(true);
    for (const wire::HistoryRow& h : rows) {
        const int r = grid->appendRow();
        QString what = recordText(h.record) + " " + actionText(h.action);
        QString newText = valueText(h.record, h.field, h.newValue);
        // The summary line is added only for a change; an insert has no earlier value to compare
        // against.
        if (h.record == "employee" && h.field == "permission" && h.action == "change") {
            if (const QString change = rightsChange(h.oldValue, h.newValue); !change.isEmpty()) {
                newText += "\n(" + change + ")";
            }
        }
        grid->setRowTexts(
            r, {QString::number(h.recordOid), whenText(h.when), qt(h.employee), qt(h.address), what,
                fieldText(h.record, h.field), valueText(h.record, h.field, h.oldValue), newText});
    }
    // A long value (notes, an employee's rights) wraps in its cell, up to six lines; the whole
    // text is the cell's tool tip.
    grid->setWordWrap(true);
    // Rows are first sized to their whole text, then clamped to six lines plus 6 pixels of margin;
    // a shorter row keeps its own height.
    grid->resizeRowsToContents();
    const int tallest = grid->fontMetrics().lineSpacing() * 6 + 6;
    for (int i = 0; i < grid->rowCount(); ++i) {
        grid->setRowHeight(i, std::min(grid->rowHeight(i), tallest));
        // Columns 6 and 7 hold the old and new values; a value clipped by the clamp can still be
        // read in full from the tool tip.
        for (int c : {6, 7}) {
            if (QTableWidgetItem* item = grid->item(i, c)) {
                item->setToolTip(item->text());
            }
        }
    }
    grid->selectGridRow(grid->hasData() ? 1 : 0);

    printAction = kest::makeAction(this, "printAction", "列印 F11", Qt::Key_F11);
    closeAction = kest::makeAction(this, "closeAction", "關閉 Esc", Qt::Key_Escape);
    connect(printAction, &QAction::triggered, this, [this] { printActionExecute(); });
    connect(closeAction, &QAction::triggered, this, [this] { closeActionExecute(); });
    printButton = new kest::ActionButton(printAction, this);
    printButton->setObjectName("printButton");
    closeButton = new kest::ActionButton(closeAction, this);
    closeButton->setObjectName("closeButton");

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    for (kest::ActionButton* b : {printButton, closeButton}) {
        b->setMinimumHeight(34);
        buttons->addWidget(b);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(caption);
    layout->addWidget(grid, 1);
    layout->addLayout(buttons);
}

QString THistoryForm::recordText(const std::string& record) {
    return wordFor(std::begin(kRecords), std::end(kRecords), record);
}

QString THistoryForm::actionText(const std::string& action) {
    return wordFor(std::begin(kActions), std::end(kActions), action);
}

// The first entry whose record and field both match is used; an unmatched pair shows the raw field
// code.
QString THistoryForm::fieldText(const std::string& record, const std::string& field) {
    for (const Label& l : kFields) {
        if (record == l.record && field == l.field) {
            return l.text;
        }
    }
    return qt(field);
}

QString THistoryForm::valueText(const std::string& record, const std::string& field,
                                const std::string& value) {
    // An empty value stays empty for every record and field, before any rights or password rule is
    // tried.
    if (value.empty()) {
        return {};
    }
    if (record == "employee" && field == "permission") {
        return rightsText(value);
    }
    // Only the literal "changed" is translated; any other password value falls through and is
    // shown as it is.
    if (record == "employee" && field == "password" && value == "changed") {
        return "已更改";
    }
    QString text = qt(value);
    // kestd gives a picture as "name (size bytes)".
    if (record == "picture" && text.endsWith(" bytes)")) {
        // " bytes)" is seven characters. Trace: "a.png (120 bytes)" becomes "a.png (120" and then
        // gets " 位元組)" appended.
        text.chop(7);
        text += " 位元組)";
    }
    return text;
}

QString THistoryForm::whenText(wire::Stamp when) {
    // fromSecsSinceEpoch gives local time, so the same row reads differently on machines in
    // different time zones.
    return QDateTime::fromSecsSinceEpoch(when).toString("yyyy/MM/dd HH:mm:ss");
}

void THistoryForm::printActionExecute() {
    kest::print::previewGrid(grid, windowTitle(), subject_.first, subject_.second, this);
}

void THistoryForm::closeActionExecute() {
    done(kest::mrCancel);
}

namespace {

void showHistory(QWidget* parent, const wire::HistoryReply& reply, HistorySubject subject,
                 const char* refused) {
    // A refused or lost reply opens no window; only the given warning is shown.
    if (!reply.ok) {
        showWarning(refused, parent);
        return;
    }
    // The form lives on the stack; execModal blocks until it closes, so the rows are never read
    // after the reply is gone.
    THistoryForm form(reply.rows, std::move(subject), parent);
    kest::execModal(form);
}

}  // namespace

void showCustomerHistory(QWidget* parent, WWWconnection& channel, wire::Oid oid,
                         const QString& number, const QString& name) {
    showHistory(parent, wire::queryCustomerHistory(channel, oid),
                {"客戶歷史", "客戶編號: " + number, "客戶名稱: " + name}, "無法讀取客戶歷史.");
}

void showEmployeeHistory(QWidget* parent, WWWconnection& channel, wire::Oid oid,
                         const QString& number, const QString& name) {
    showHistory(parent, wire::queryEmployeeHistory(channel, oid),
                {"員工歷史", "員工編號: " + number, "員工名稱: " + name}, "無法讀取員工歷史.");
}

void showCategoryHistory(QWidget* parent, WWWconnection& channel, wire::CategoryList list,
                         const QString& name) {
    const bool customer = list == wire::CategoryList::Customer;
    // The name goes to the request as UTF-8. The empty third part leaves the caption with the name
    // and the count only.
    showHistory(parent, wire::queryCategoryHistory(channel, list, kest::utf8(name)),
                {customer ? "客戶類別歷史" : "事項類別歷史", "類別名稱: " + name, {}},
                "無法讀取類別歷史.");
}
