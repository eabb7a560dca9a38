/*
 * Lists one customer's change history from kestd in a read-only dialog that can be printed.
 * showCustomerHistory asks kestd for the rows, shows a warning and no dialog when that fails, and
 * otherwise runs THistoryForm modally. The constructor fills one grid row per change, turning
 * kestd's record, action and field names into the labels the windows use through the static text
 * helpers; any name these do not know is shown as kestd sent it. Printing previews the grid with
 * the customer's number and name as header lines.
 */
#include "history_form.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "print/print_actions.h"
#include "ui/action_button.h"
#include "ui/dialogs.h"
#include "ui/modal.h"
#include "ui/qt_text.h"
#include "ui/string_grid.h"

using kest::qt;

namespace {

// One entry of the field label table: the pair (record, field) as kestd names it, and the label
// shown for it.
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
    {"picture", "picture", "圖案"},
};

}  // namespace

THistoryForm::THistoryForm(const std::vector<wire::HistoryRow>& rows, const QString& number,
                           const QString& name, QWidget* parent)
    : QDialog(parent), number_(number), name_(name) {
    setObjectName("THistoryForm");
    setWindowTitle("客戶歷史");
    resize(980, 520);

    caption = new QLabel(this);
    caption->setObjectName("caption");
    // The count is the number of rows kestd returned; an empty reply still opens the dialog,
    // showing 共 0 項更改.
    caption->setText("客戶編號: " + number + "   客戶名稱: " + name + "   共 " +
                     QString::number(rows.size()) + " 項更改");

    grid = new kest::StringGrid(this);
    grid->setObjectName("grid");
    // The ID column holds the changed record's oid at a width of one pixel.
    static constexpr kest::GridColumn kColumns[] = {
        {"ID", 1},    {"時間", 140}, {"員工", 110}, {"位址", 100},
        {"項目", 90}, {"欄位", 80},  {"舊值", 180}, {"新值", 180},
    };
    grid->setColumns(kColumns);
    grid->horizontalHeader()->setStretchLastSection(true);
    for (const wire::HistoryRow& h : rows) {
        const int r = grid->appendRow();
        // Column 項目 joins record and action, e.g. record "event" with action "delete" gives "事項
        // 刪除".
        QString what = recordText(h.record) + " " + actionText(h.action);
        grid->setRowTexts(
            r, {QString::number(h.recordOid), whenText(h.when), qt(h.employee), qt(h.address), what,
                fieldText(h.record, h.field), qt(h.oldValue), qt(h.newValue)});
    }
    // Selects the first data row (row 1) when there is one; 0 leaves nothing selected.
    grid->selectGridRow(grid->hasData() ? 1 : 0);

    // F11 and Esc work as shortcuts as well as through the two buttons below.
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
    if (record == "customer") {
        return "客戶";
    }
    if (record == "event") {
        return "事項";
    }
    if (record == "picture") {
        return "圖案";
    }
    // Unknown record kinds are shown as kestd sent them, converted by qt.
    return qt(record);
}

QString THistoryForm::actionText(const std::string& action) {
    if (action == "insert") {
        return "新增";
    }
    if (action == "change") {
        return "更改";
    }
    if (action == "delete") {
        return "刪除";
    }
    if (action == "restore") {
        return "還原";
    }
    if (action == "purge") {
        return "永久刪除";
    }
    // Unknown actions are shown as kestd sent them.
    return qt(action);
}

QString THistoryForm::fieldText(const std::string& record, const std::string& field) {
    // Linear search over kFields; the field name alone is not enough, since "category" exists for
    // both customer and event.
    for (const Label& l : kFields) {
        if (record == l.record && field == l.field) {
            return l.text;
        }
    }
    // A pair not in kFields shows the raw field name.
    return qt(field);
}

// Only picture values are rewritten; e.g. "logo.png (2048 bytes)" loses its last 7 characters "
// bytes)" and becomes "logo.png (2048 位元組)". Other values, and picture values without that ending,
// pass through qt unchanged.
QString THistoryForm::valueText(const std::string& record, const std::string& value) {
    QString text = qt(value);
    // kestd gives a picture as "name (size bytes)".
    if (record == "picture" && text.endsWith(" bytes)")) {
        text.chop(7);
        text += " 位元組)";
    }
    return text;
}

QString THistoryForm::whenText(wire::Stamp when) {
    // The stamp is seconds since the epoch, shown in local time with zero-padded month, day and
    // 24-hour clock.
    return QDateTime::fromSecsSinceEpoch(when).toString("yyyy/MM/dd HH:mm:ss");
}

void THistoryForm::printActionExecute() {
    // Previews the grid as shown, titled 客戶歷史, with the number and name kept from construction as
    // its two header lines.
    kest::print::previewGrid(grid, windowTitle(), "客戶編號: " + number_, "客戶名稱: " + name_,
                             this);
}

void THistoryForm::closeActionExecute() {
    // The dialog has no other result; closing it only ends the modal run.
    done(kest::mrCancel);
}

void showCustomerHistory(QWidget* parent, WWWconnection& channel, wire::Oid oid,
                         const QString& number, const QString& name) {
    const wire::HistoryReply reply = wire::queryCustomerHistory(channel, oid);
    // On a failed query the user gets a warning and no dialog; the constructor never sees a failed
    // reply.
    if (!reply.ok) {
        showWarning("無法讀取客戶歷史.", parent);
        return;
    }
    THistoryForm form(reply.rows, number, name, parent);
    kest::execModal(form);
}
