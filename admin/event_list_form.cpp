// TEventListForm: the event list of one customer. Read from top to bottom: construction, the
// category list and the search, then add, change, delete, print and close. See
// event_list_form.h.
#include "event_list_form.h"

#include <QAction>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>
#include <optional>

#include "client/query/condition_builder.h"
#include "event_form.h"
#include "event_period.h"
#include "link/requests.h"
#include "print/print_actions.h"
#include "ui/action_button.h"
#include "ui/big5_validator.h"
#include "ui/date_pickers.h"
#include "ui/dialogs.h"
#include "ui/line_edit.h"
#include "ui/modal.h"
#include "ui/qt_text.h"
#include "ui/string_grid.h"

using kest::qt;
using kest::utf8;

namespace {

// This is the first item of the category box. It means no category filter, and categoryNames
// leaves it out.
constexpr const char* kAll = "所有";

// Grid columns: the oid, then what the Query of "Event" sends, in its order.
enum Column { colOid, colDate, colCategory, colTitle, colDescription, colEmployee, kColumns };
// The ID column is 1 pixel wide and hidden. The other widths fit date, category, title, summary
// and employee.
constexpr kest::GridColumn kColumnLayout[kColumns] = {
    {"ID", 1}, {"日期", 130}, {"類別", 100}, {"標題", 250}, {"摘要", 500}, {"員工", 50},
};

}  // namespace

// ============================================================================ construction

TEventListForm::TEventListForm(const EventListContext& context, QWidget* parent)
    : QDialog(parent), context_(context), channel(context.channel) {
    setObjectName("TEventListForm");
    setWindowTitle("事項資料列表");
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    // The window opens maximized; the resize gives it a size for when it is not maximized.
    setWindowState(windowState() | Qt::WindowMaximized);
    resize(1024, 700);
    buildControls();

    // Both pickers are set to the default period before any search, because searchButtonClick
    // reads them.
    admin::showDefaultPeriod(fromDate, toDate);

    // Choosing a category, pressing Enter in the title or summary, and clicking the search button
    // all run the same search.
    connect(category, &QComboBox::activated, this, [this] { searchButtonClick(); });
    connect(title, &QLineEdit::returnPressed, this, [this] { searchButtonClick(); });
    connect(description, &QLineEdit::returnPressed, this, [this] { searchButtonClick(); });
    connect(searchButton, &QPushButton::clicked, this, [this] { searchButtonClick(); });
    // Row 0 is the title row, so a double-click on it does nothing.
    connect(grid, &kest::StringGrid::gridDoubleClicked, this, [this](int, int row) {
        if (row > 0) {
            updateActionExecute();
        }
    });
    id->setText("客戶編號: " + context_.customerNumber);
    name->setText("客戶名稱: " + context_.customerName);
    // This flag decides whether delete is available and whether the change editor can save.
    setEventChange(context_.eventChange);
}

void TEventListForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

void TEventListForm::FormShow() {
    if (shown_) {
        return;
    }
    shown_ = true;
    // A list that could not be loaded opens anyway and says the link is lost.
    noCategories_ = loadCategories() && category->count() <= 1;
    if (!noCategories_) {
        searchButtonClick();
    }
}

void TEventListForm::buildControls() {
    insertAction = kest::makeAction(this, "insertAction", "加入 F2", Qt::Key_F2);
    insertAction->setToolTip("加入資料");
    updateAction = kest::makeAction(this, "updateAction", "更改 F3", Qt::Key_F3);
    updateAction->setToolTip("更改資料");
    deleteAction = kest::makeAction(this, "deleteAction", "刪除 F4", Qt::Key_F4);
    deleteAction->setToolTip("刪除資料");
    // Delete starts disabled, and setEventChange enables it when changes are allowed.
    deleteAction->setEnabled(false);
    printAction = kest::makeAction(this, "printAction", "列印 F11", Qt::Key_F11);
    printAction->setToolTip("列印資料");
    closeAction = kest::makeAction(this, "closeAction", "關閉 Esc", Qt::Key_Escape);
    connect(insertAction, &QAction::triggered, this, [this] { insertActionExecute(); });
    connect(updateAction, &QAction::triggered, this, [this] { updateActionExecute(); });
    connect(deleteAction, &QAction::triggered, this, [this] { deleteActionExecute(); });
    connect(printAction, &QAction::triggered, this, [this] { printActionExecute(); });
    connect(closeAction, &QAction::triggered, this, [this] { closeActionExecute(); });

    // The buttons take no focus, so keys keep going to the search fields and the grid. With
    // auto-default off, Enter never presses one.
    auto button = [this](QAction* action, const char* objectName) {
        auto* b = new kest::ActionButton(action, this);
        b->setObjectName(objectName);
        b->setFocusPolicy(Qt::NoFocus);
        b->setMinimumHeight(36);
        b->setAutoDefault(false);
        return b;
    };
    insertButton = button(insertAction, "insertButton");
    updateButton = button(updateAction, "updateButton");
    deleteButton = button(deleteAction, "deleteButton");
    printButton = button(printAction, "printButton");
    closeButton = button(closeAction, "closeButton");
    id = new QLabel("客戶編號: ", this);
    id->setObjectName("id");
    name = new QLabel("客戶名稱: ", this);
    name->setObjectName("name");

    auto* actionPanel = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{insertButton, updateButton, deleteButton,
                                                      printButton, closeButton}) {
        actionPanel->addWidget(w);
    }
    actionPanel->addSpacing(24);
    auto* customer = new QVBoxLayout;
    customer->addWidget(id);
    customer->addWidget(name);
    actionPanel->addLayout(customer);
    actionPanel->addStretch();

    fromDate = new kest::DatePicker(this);
    fromDate->setObjectName("fromDate");
    toDate = new kest::DatePicker(this);
    toDate->setObjectName("toDate");
    category = new QComboBox(this);
    category->setObjectName("category");
    category->setMinimumContentsLength(10);
    title = new kest::LineEdit(this);
    title->setObjectName("title");
    title->setMaximumWidth(180);
    description = new kest::LineEdit(this);
    description->setObjectName("description");
    description->setMaximumWidth(180);
    searchButton = new QPushButton("尋找", this);
    searchButton->setObjectName("searchButton");
    searchButton->setFocusPolicy(Qt::NoFocus);
    // Enter in the title or summary searches once; no button acts as the dialog's default.
    searchButton->setAutoDefault(false);

    auto* Panel2 = new QHBoxLayout;
    // Each filter gets a label whose buddy is the field, followed by the field, all in one row.
    auto label = [this, Panel2](const char* text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        Panel2->addWidget(l);
        Panel2->addWidget(buddy);
    };
    label("日期由:", fromDate);
    label("至", toDate);
    label("類別:", category);
    label("標題:", title);
    label("摘要:", description);
    Panel2->addWidget(searchButton);
    Panel2->addStretch();

    grid = new kest::StringGrid(this);
    grid->setObjectName("grid");
    grid->setColumns(kColumnLayout);
    grid->hideIdColumn();
    grid->verticalHeader()->setDefaultSectionSize(20);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    statusText = new QLabel(this);
    statusText->setObjectName("statusText");
    StatusBar1->addWidget(statusText, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(actionPanel);
    layout->addLayout(Panel2);
    layout->addWidget(grid, 1);
    layout->addWidget(StatusBar1);

    installBig5Guard(this);
}

void TEventListForm::setEventChange(bool allowed) {
    // The flag is stored as well as applied to the action, because updateActionExecute and
    // deleteActionExecute read it.
    eventChange_ = allowed;
    deleteAction->setEnabled(allowed);
}

// ============================================================================ categories, search

bool TEventListForm::loadCategories() {
    // The box is rebuilt from scratch: "所有" first, then the server's names in their order.
    category->clear();
    category->addItem(kAll);
    bool whole = false;
    // Without a channel nothing is asked, so whole stays false and the status shows the link-lost
    // text.
    if (channel != nullptr) {
        const wire::List<std::string> names = wire::queryEventCategories(*channel);
        whole = names.whole;
        for (const std::string& n : names) {
            category->addItem(qt(n));
        }
    }
    // With "所有" selected, the first search has no category filter.
    category->setCurrentIndex(0);
    statusText->setText(whole ? QString() : QString(admin::kLinkLostText));
    return whole;
}

QStringList TEventListForm::categoryNames() const {
    QStringList names;
    // The loop starts at 1 to skip "所有", so editor position i matches list position i + 1.
    for (int i = 1; i < category->count(); ++i) {
        names << category->itemText(i);
    }
    return names;
}

QString TEventListForm::searchCondition() const {
    // kestd reads this condition after its own; it begins with "and".
    kest::query::Condition condition;
    // Every search is limited to this window's customer. Further parts are added only for a chosen
    // category (index above 0) and for non-blank title and summary texts.
    condition.numberEquals("customer", context_.customerOid);
    if (category->currentIndex() > 0) {
        condition.textEquals("category.name", utf8(category->currentText()));
    }
    if (const QString text = title->text().trimmed(); !text.isEmpty()) {
        condition.textContains("title", utf8(text));
    }
    if (const QString text = description->text().trimmed(); !text.isEmpty()) {
        condition.textContains("description", utf8(text));
    }
    return "and " + qt(condition.text());
}

void TEventListForm::searchButtonClick() {
    // The grid is emptied first, so a search that cannot run leaves an empty list instead of the
    // rows of the last search.
    grid->clearToTitle();
    if (channel == nullptr) {
        return;
    }
    const std::string condition = utf8(searchCondition());
    // A condition too long for the server is not sent, and the status line says so instead.
    if (!kest::query::fitsServer(condition)) {
        statusText->setText(kest::query::kTooLongText);
        return;
    }
    const wire::List<wire::Row> rows = wire::queryEvents(
        *channel, context_.customerOid, static_cast<wire::Stamp>(fromDate->stamp()),
        static_cast<wire::Stamp>(toDate->stamp()), condition);
    statusText->setText(rows.whole ? QString() : QString(admin::kLinkLostText));
    // There is one row per result plus the title row. For example, 3 results make 4 rows, with
    // data in rows 1 to 3.
    grid->setGridRowCount(static_cast<int>(rows.size()) + 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        const wire::Row& row = rows[i];
        // Columns are filled up to the smaller of the grid's count and the row's size, so a short
        // row leaves its last cells empty and extra values are ignored.
        for (int col = 0; col < kColumns && col < static_cast<int>(row.size()); ++col) {
            grid->setCells(col, static_cast<int>(i) + 1, qt(row[col]));
        }
    }
}

// ============================================================================ add, change, delete

void TEventListForm::fillRow(int row, const TEventForm& editor) {
    // Cells are filled from the editor's controls, not from the server. The employee column shows
    // the logged-in employee, who made the change.
    grid->setCells(colDate, row, admin::dateTimeText(editor.transDate->stamp()));
    grid->setCells(colCategory, row, editor.category->currentText());
    grid->setCells(colTitle, row, editor.title->text());
    grid->setCells(colDescription, row, editor.description->toPlainText());
    grid->setCells(colEmployee, row, context_.employeeNumber);
}

void TEventListForm::insertActionExecute() {
    if (channel == nullptr) {
        return;
    }
    TEventForm editor(this);
    editor.channel = channel;
    editor.setCategories(categoryNames());
    editor.id->setText(id->text());
    editor.name->setText(name->text());
    // The server's clock dates the event; without an answer the client's time stays.
    if (const std::optional<wire::Stamp> now = wire::queryServerTime(*channel)) {
        editor.setStamp(*now);
    }
    // The editor lives across the loop, so after a refused insert it reopens with what was typed.
    for (;;) {
        if (execModal(editor) != kest::mrOk) {
            return;
        }
        // A new editor has loaded no record, so record() uses this window's customer, with the
        // logged-in employee.
        const wire::Event record = editor.record(context_.customerOid, context_.employeeOid);
        const int32_t status = wire::insertEvent(*channel, record);
        // A status below kStatusOk is a refusal. Any other value is the new event's oid and goes
        // into the hidden column.
        if (status < wire::kStatusOk) {
            showWarning("無法加入.", this);
            continue;
        }
        // The new event is put at the top as row 1 instead of the search being run again.
        grid->insertRowBelowTitle();
        grid->setCells(colOid, 1, QString::number(status));
        // The row shows the time as saved (seconds aside), from the stamp the record carries.
        editor.transDate->setStamp(record.transDate);
        fillRow(1, editor);
        grid->selectGridRow(1);
        return;
    }
}

void TEventListForm::updateActionExecute() {
    const int row = grid->topSelectedRow();
    if (row < 1) {
        showWarning("沒有選擇資料.", this);
        return;
    }
    if (channel == nullptr) {
        return;
    }
    TEventForm editor(this);
    // Without the change flag the editor opens with save disabled, so the event can be viewed but
    // not saved.
    editor.saveAction->setEnabled(eventChange_);
    editor.channel = channel;
    editor.setCategories(categoryNames());
    editor.id->setText(id->text());
    editor.name->setText(name->text());

    // The oid is read from the hidden column of the selected row.
    const wire::Oid oid = grid->cells(colOid, row).toInt();
    const wire::EventReply reply = wire::getEvent(*channel, oid);
    if (reply.status != wire::kStatusOk) {
        showWarning("不能更改.", this);
        return;
    }
    editor.showRecord(reply.event);
    // Only after a successful fetch is the last editor's number looked up, with a second request.
    editor.showLastEditor(reply.event.employee);

    // Unlike insert, a change is tried once: a refused update shows a warning and the editor does
    // not reopen.
    if (execModal(editor) != kest::mrOk) {
        return;
    }
    const wire::Event record = editor.record(context_.customerOid, context_.employeeOid);
    if (wire::updateEvent(*channel, oid, record) != wire::kStatusOk) {
        showWarning("這記錄已有其他使用者更改了, 不能更改.", this);
        return;
    }
    // The date cell is built from transDate's stamp, so the stamp is set to the saved value first.
    editor.transDate->setStamp(record.transDate);
    fillRow(row, editor);
}

void TEventListForm::deleteActionExecute() {
    // This check repeats what the disabled action already enforces, so a direct call cannot delete
    // while changes are not allowed.
    if (!eventChange_) {
        return;
    }
    const int row = grid->topSelectedRow();
    if (row < 1) {
        showWarning("沒有選擇資料.", this);
        return;
    }
    // The title is read before deleting, for both the question and the failure message.
    const QString eventTitle = grid->cells(colTitle, row);
    if (!confirmYesNo("刪除事項記錄 '" + eventTitle + "' 嗎?", this)) {
        return;
    }
    if (channel != nullptr &&
        wire::deleteEvent(*channel, grid->cells(colOid, row).toInt()) == wire::kStatusOk) {
        // A successful delete runs the current search again, so the grid follows the server with
        // the same filters.
        searchButtonClick();
        return;
    }
    showWarning("無法刪除 '" + eventTitle, this);
}

// ============================================================================ print, close

void TEventListForm::printActionExecute() {
    if (!grid->hasData()) {
        showWarning("沒有資料.", this);
        return;
    }
    // The preview prints the grid under the window title, with the date range and the customer
    // line.
    kest::print::previewGrid(grid, windowTitle(), printSubtitle(), printDetail(), this);
}

QString TEventListForm::printSubtitle() const {
    return "由 " + admin::shortDateText(fromDate->date()) + " 至 " +
           admin::shortDateText(toDate->date());
}

// These are the customer's number and name lines as the two labels show them.
QString TEventListForm::printDetail() const {
    return id->text() + "   " + name->text();
}

void TEventListForm::closeActionExecute() {
    close();
}
