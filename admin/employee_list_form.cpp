// TEmployeeListForm: layout, loading, and the add, change and delete procedures. Each editor
// lives for one operation, across any number of attempts the server refuses, so the user gets
// back exactly what he typed.
#include "employee_list_form.h"

#include <QAction>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QVBoxLayout>

#include "employee_form.h"
#include "event_period.h"
#include "history_form.h"
#include "link/requests.h"
#include "link/www_connection.h"
#include "ui/action_button.h"
#include "ui/dialogs.h"
#include "ui/line_edit.h"
#include "ui/modal.h"
#include "ui/qt_text.h"
#include "ui/string_grid.h"

using kest::qt;

namespace {

// Column 0 holds the oid and is hidden; kColumns is the count. Data rows start at grid row 1,
// under the title row.
enum Column { colOid, colNumber, colName, kColumns };

}  // namespace

TEmployeeListForm::TEmployeeListForm(WWWconnection& channel, QWidget* owner)
    : QDialog(owner), channel_(channel) {
    setObjectName("TEmployeeListForm");
    setWindowTitle("員工資料列表");
    setModal(true);
    resize(520, 480);

    insertAction = kest::makeAction(this, "insertAction", "加入 F2", Qt::Key_F2);
    updateAction = kest::makeAction(this, "updateAction", "更改 F3", Qt::Key_F3);
    deleteAction = kest::makeAction(this, "deleteAction", "刪除 F4", Qt::Key_F4);
    historyAction = kest::makeAction(this, "historyAction", "歷史 F5", Qt::Key_F5);
    closeAction = kest::makeAction(this, "closeAction", "關閉 Esc", Qt::Key_Escape);
    insertAction->setToolTip("加入資料");
    updateAction->setToolTip("更改資料");
    deleteAction->setToolTip("刪除資料");
    historyAction->setToolTip("誰在何時更改了這個員工的什麼");
    connect(insertAction, &QAction::triggered, this, [this] { insertActionExecute(); });
    connect(updateAction, &QAction::triggered, this, [this] { updateActionExecute(); });
    connect(deleteAction, &QAction::triggered, this, [this] { deleteActionExecute(); });
    connect(historyAction, &QAction::triggered, this, [this] { historyActionExecute(); });
    connect(closeAction, &QAction::triggered, this, [this] { closeActionExecute(); });

    actionPanel = new QFrame(this);
    actionPanel->setObjectName("actionPanel");
    auto* bar = new QHBoxLayout(actionPanel);
    bar->setContentsMargins(0, 0, 0, 0);
    // Each toolbar button takes no focus, so keys keep going to the grid. Each button copies its
    // tooltip from its action, and auto-default is off so Enter never presses one.
    auto button = [this, bar](QAction* action, const char* objectName) {
        auto* b = new kest::ActionButton(action, actionPanel);
        b->setObjectName(objectName);
        b->setToolTip(action->toolTip());
        b->setFocusPolicy(Qt::NoFocus);
        b->setAutoDefault(false);
        b->setMinimumHeight(36);
        bar->addWidget(b);
        return b;
    };
    insertButton = button(insertAction, "insertButton");
    updateButton = button(updateAction, "updateButton");
    deleteButton = button(deleteAction, "deleteButton");
    historyButton = button(historyAction, "historyButton");
    closeButton = button(closeAction, "closeButton");
    bar->addStretch();

    grid = new kest::StringGrid(this);
    grid->setObjectName("grid");
    grid->setTitles({"ID", "員工編號", "名稱"});
    grid->setColWidth(colNumber, 100);
    grid->setColWidth(colName, 300);
    // The oid column stays in the grid for lookups, because update, delete and history read it,
    // but it is not shown.
    grid->hideIdColumn();
    grid->verticalHeader()->setDefaultSectionSize(20);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Only the row is used, and gridDblClick ignores the title row.
    connect(grid, &kest::StringGrid::gridDoubleClicked, this,
            [this](int col, int row) { gridDblClick(col, row); });

    statusText = new QLabel(this);
    statusText->setObjectName("statusText");
    statusText->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->addWidget(actionPanel);
    layout->addWidget(grid, 1);
    layout->addWidget(statusText);
}

void TEmployeeListForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TEmployeeListForm::FormShow() {
    // shown_ makes this run once even though every showEvent calls it, so hiding and showing the
    // window again does not reload.
    if (shown_) {
        return;
    }
    shown_ = true;
    loadList();
}

void TEmployeeListForm::loadList() {
    const wire::List<wire::EmployeeRow> rows = wire::queryEmployees(channel_);
    // The grid is emptied down to its title row before filling, so a reload replaces rows rather
    // than adding to them.
    grid->clearToTitle();
    // The label is cleared when the whole list arrived and otherwise shows the link-lost text.
    statusText->setText(rows.whole ? QString() : QString(admin::kLinkLostText));
    for (const wire::EmployeeRow& e : rows) {
        grid->setRowTexts(grid->appendRow(), {qt(e.oid), qt(e.id), qt(e.name)});
    }
    // Row 1 is selected only when a data row exists. An empty list leaves nothing selected, and
    // the update, delete and history handlers then warn.
    if (grid->hasData()) {
        grid->selectGridRow(1);
    }
}

void TEmployeeListForm::insertActionExecute() {
    // The editor is built once, before the loop, so after a refusal it is shown again with
    // everything the user typed.
    TEmployeeForm editor(this);
    for (;;) {
        if (execModal(editor) != kest::mrOk) {
            return;
        }
        // On success the returned status is the new employee's oid, which is written into the
        // hidden column.
        const int32_t status = wire::insertEmployee(channel_, editor.record());
        if (!wire::insertSucceeded(status)) {  // a number in use, or the link lost
            showWarning("編號已存在.", this);
            continue;
        }
        // The new employee goes in at the top as row 1 without a reload. Its texts come from the
        // editor, not from the server.
        grid->insertRowBelowTitle();
        grid->setRowTexts(1, {QString::number(status), editor.id->text(), editor.name->text()});
        grid->selectGridRow(1);
        return;
    }
}

void TEmployeeListForm::updateActionExecute() {
    const int row = grid->topSelectedRow();
    // Row 0 is the title, so a value below 1 means no data row is selected.
    if (row < 1) {
        showWarning("沒有選擇資料.", this);
        return;
    }
    const wire::Oid oid = grid->cells(colOid, row).toInt();
    TEmployeeForm editor(this);
    // The record is fetched before the editor is shown, and a refusal ends the change without
    // opening it.
    const wire::EmployeeReply reply = wire::getEmployee(channel_, oid);
    if (reply.status != wire::kStatusOk) {
        showWarning("不能更改.", this);
        return;
    }
    editor.showEmployee(reply.employee);
    // Only a failed status loops back to the editor, keeping what was typed; any other non-OK
    // status ends the change.
    for (;;) {
        if (execModal(editor) != kest::mrOk) {
            return;
        }
        const int32_t status = wire::updateEmployee(channel_, oid, editor.record());
        if (status == wire::kStatusFailed) {  // a number in use, or the link lost
            showWarning("編號已存在.", this);
            continue;
        }
        if (status != wire::kStatusOk) {  // any other refusal: the row keeps what is stored
            showWarning("不能更改.", this);
            return;
        }
        // The grid shows only number and name, so only these two cells change and the oid stays.
        grid->setCells(colNumber, row, editor.id->text());
        grid->setCells(colName, row, editor.name->text());
        return;
    }
}

void TEmployeeListForm::deleteActionExecute() {
    const int row = grid->topSelectedRow();
    if (row < 1) {
        showWarning("沒有選擇資料.", this);
        return;
    }
    // The question quotes the name cell, and answering no leaves everything as it is.
    if (!confirmYesNo("刪除員工 '" + grid->cells(colName, row) + "' 嗎?", this)) {
        return;
    }
    if (wire::deleteEmployee(channel_, grid->cells(colOid, row).toInt()) != wire::kStatusOk) {
        showWarning("無法刪除 '" + grid->cells(colNumber, row), this);
        return;
    }
    // After a delete the whole list is fetched again instead of one row being removed, so the grid
    // matches the server's list and the first row is selected again.
    loadList();
}

void TEmployeeListForm::historyActionExecute() {
    const int row = grid->topSelectedRow();
    if (row < 1) {
        showWarning("沒有選擇資料.", this);
        return;
    }
    // The history window receives the oid, plus the number and name as the grid shows them.
    showEmployeeHistory(this, channel_, grid->cells(colOid, row).toInt(),
                        grid->cells(colNumber, row), grid->cells(colName, row));
}

void TEmployeeListForm::closeActionExecute() {
    done(kest::mrCancel);
}

void TEmployeeListForm::gridDblClick(int /*col*/, int row) {
    if (row > 0) {  // not on the title row
        updateActionExecute();
    }
}
