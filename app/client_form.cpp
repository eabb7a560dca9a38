// TClientForm: the customer list window. Read from top to bottom it follows the window's life:
// construction, start-up (store, login, lists, first search), searching and paging, the
// customer actions, the other windows, the link check and reconnection, and the close.
#include "client_form.h"

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDate>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include "admin/employee_list_form.h"
#include "admin/event_list_form.h"
#include "admin/report_form.h"
#include "admin/setting_form.h"
#include "client/query/condition_builder.h"
#include "client/store/local_store.h"
#include "client/store/settings.h"
#include "customer_form.h"
#include "customer_io.h"
#include "expiry_range.h"
#include "link/requests.h"
#include "link/socket.h"
#include "link/tls.h"
#include "login_form.h"
#include "recycle_bin_form.h"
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

constexpr const char* kDesignCaption = "KestDB客戶管理系統 (2016.";
constexpr int kLinkCheckMs = 30000;
// While a lost link waits for a modal window to close before asking, the timer looks this often.
constexpr int kAskAgainMs = 500;
constexpr int kConnectPasses = 5;
constexpr int kHandshakeSeconds = 15;  // a server that does not finish the handshake by then

// The one TLS context of the program (the system's authorities are read once).
tls::ClientContext* clientTlsContext() {
    static std::unique_ptr<tls::ClientContext> ctx = [] {
        std::string error;
        auto c = tls::ClientContext::create(error);
        if (!c) {
            fprintf(stderr, "kestcrm: %s\n", error.c_str());
        }
        return c;
    }();
    return ctx.get();
}

// The fingerprint, two lines of sixteen pairs, easier to compare by eye.
QString fingerprintLines(const std::string& fingerprint) {
    QString text = QString::fromStdString(fingerprint);
    return text.size() > 48 ? text.left(47) + "\n" + text.mid(48) : text;
}
constexpr const char* kAll = "所有";
constexpr const char* kUpdater = "KestUpdate";
constexpr const char* kLinkLostText = "與伺服器的連線已中斷, 請按 [重新連線] 鈕重新連線.";

// Grid columns: the oid, then what the Query of "Customer" sends, in its order.
enum Column {
    colOid,
    colCategory,
    colNumber,
    colName,
    colTel,
    colFax,
    colAddress,
    colNotes,
    colEmployee,
    colExpiry,
    kColumns
};
constexpr kest::GridColumn kColumnLayout[kColumns] = {
    {"ID", 1},     {"類別", 100}, {"客戶編號", 100}, {"客戶名稱", 250}, {"聯絡電話", 100},
    {"傳真", 100}, {"地址", 100}, {"備註", 100},     {"負責員工", 100}, {"到期日期", 80},
};

}  // namespace

// ============================================================================ construction

TClientForm::TClientForm(LocalStore* store, QWidget* parent)
    : QMainWindow(parent),
      serverTrust(&kest::store::storeServerTrust()),
      store_(store),
      clientFolder_(QDir::currentPath()) {
    setObjectName("TClientForm");
    designCaption_ = QString(kDesignCaption) + QString::number(wire::kClientVersion) + ")";
    setWindowTitle(designCaption_);
    resize(1024, 700);
    buildControls();

    const ExpiryRange range = defaultExpiryRange(QDate::currentDate());
    fromDate->setPickedDateTime(range.from);
    fromDate->setTimeOfDay(range.from.time());
    toDate->setPickedDateTime(range.to);
    toDate->setTimeOfDay(range.to.time());

    // Filter changes start a search; they are connected after the defaults are in place.
    connect(category, &QComboBox::activated, this, [this] { searchButtonClick(); });
    connect(employee, &QComboBox::activated, this, [this] { searchButtonClick(); });
    connect(expireDate, &QCheckBox::clicked, this, [this] { searchButtonClick(); });
    // A date is searched for when it is complete (editing finished, or a day chosen in the
    // calendar), not at every keystroke while it is typed.
    for (kest::DatePicker* picker : {fromDate, toDate}) {
        connect(picker, &QDateEdit::editingFinished, this, [this] { expiryDatesChanged(); });
        connect(picker->calendarWidget(), &QCalendarWidget::clicked, this,
                [this] { expiryDatesChanged(); });
    }
    searchedFrom_ = fromDate->date();
    searchedTo_ = toDate->date();
    connect(id, &QLineEdit::returnPressed, this, [this] { searchKeyPress(); });
    connect(name, &QLineEdit::returnPressed, this, [this] { searchKeyPress(); });
    connect(searchButton, &QPushButton::clicked, this, [this] { searchButtonClick(); });
    connect(previousButton, &QPushButton::clicked, this, [this] { previousButtonClick(); });
    connect(nextButton, &QPushButton::clicked, this, [this] { nextButtonClick(); });
    connect(grid, &kest::StringGrid::gridDoubleClicked, this,
            [this](int col, int row) { gridDblClick(col, row); });
    connect(Timer1, &QTimer::timeout, this, [this] { Timer1Timer(); });
}

TClientForm::~TClientForm() {
    channel.socket = nullptr;
}

void TClientForm::buildControls() {
    // Actions with their function keys; each button below is bound to one.
    insertAction = kest::makeAction(this, "insertAction", "加入 F2", Qt::Key_F2);
    updateAction = kest::makeAction(this, "updateAction", "更改 F3", Qt::Key_F3);
    deleteAction = kest::makeAction(this, "deleteAction", "刪除 F4", Qt::Key_F4);
    eventAction = kest::makeAction(this, "eventAction", "事項 F6", Qt::Key_F6);
    employeeAction = kest::makeAction(this, "employeeAction", "員工 F7", Qt::Key_F7);
    settingAction = kest::makeAction(this, "settingAction", "設定 F8", Qt::Key_F8);
    reportAction = kest::makeAction(this, "reportAction", "報表 F9", Qt::Key_F9);
    closeAction = kest::makeAction(this, "closeAction", "關閉 F12", Qt::Key_F12);
    connect(insertAction, &QAction::triggered, this, [this] { insertActionExecute(); });
    connect(updateAction, &QAction::triggered, this, [this] { updateActionExecute(); });
    connect(deleteAction, &QAction::triggered, this, [this] { deleteActionExecute(); });
    connect(eventAction, &QAction::triggered, this, [this] { eventActionExecute(); });
    connect(employeeAction, &QAction::triggered, this, [this] { employeeActionExecute(); });
    connect(settingAction, &QAction::triggered, this, [this] { settingActionExecute(); });
    connect(reportAction, &QAction::triggered, this, [this] { reportActionExecute(); });
    connect(closeAction, &QAction::triggered, this, [this] { closeActionExecute(); });

    auto* central = new QWidget(this);
    setCentralWidget(central);
    // Buttons are reached with Tab (a click does not take the focus from the grid).
    auto button = [central](QAction* action, const char* objectName) {
        auto* b = new kest::ActionButton(action, central);
        b->setObjectName(objectName);
        b->setFocusPolicy(Qt::TabFocus);
        b->setMinimumHeight(36);
        return b;
    };
    auto plainButton = [central](const QString& caption, const char* objectName) {
        auto* b = new QPushButton(caption, central);
        b->setObjectName(objectName);
        b->setFocusPolicy(Qt::TabFocus);
        b->setMinimumHeight(36);
        return b;
    };
    insertButton = button(insertAction, "insertButton");
    updateButton = button(updateAction, "updateButton");
    deleteButton = button(deleteAction, "deleteButton");
    repairButton = button(eventAction, "repairButton");
    empButton = button(employeeAction, "empButton");
    BitBtn1 = button(settingAction, "BitBtn1");
    BitBtn2 = button(reportAction, "BitBtn2");
    exportButton = plainButton("匯出", "exportButton");
    ImportButton = plainButton("匯入", "ImportButton");
    recycleButton = plainButton("資源回收筒", "recycleButton");
    recycleButton->setVisible(false);  // shown to an employee with the employees right
    reconnectButton = plainButton("重新連線", "reconnectButton");
    closeButton = button(closeAction, "closeButton");
    connect(exportButton, &QPushButton::clicked, this, [this] { exportButtonClick(); });
    connect(ImportButton, &QPushButton::clicked, this, [this] { ImportButtonClick(); });
    connect(recycleButton, &QPushButton::clicked, this, [this] { recycleButtonClick(); });
    connect(reconnectButton, &QPushButton::clicked, this, [this] { reconnectButtonClick(); });

    auto* toolBar = new QHBoxLayout;
    for (QPushButton* b : std::initializer_list<QPushButton*>{
             insertButton, updateButton, deleteButton, repairButton, empButton, BitBtn1, BitBtn2,
             exportButton, ImportButton, recycleButton, reconnectButton}) {
        toolBar->addWidget(b);
    }
    toolBar->addStretch();
    toolBar->addWidget(closeButton);

    // Filters.
    category = new QComboBox(central);
    category->setObjectName("category");
    category->setMinimumContentsLength(10);
    id = new kest::UpperCaseEdit(central);
    id->setObjectName("id");
    id->setMaximumWidth(120);
    name = new kest::LineEdit(central);
    name->setObjectName("name");
    name->setMaximumWidth(180);
    employee = new QComboBox(central);
    employee->setObjectName("employee");
    employee->setMinimumContentsLength(10);
    expireDate = new QCheckBox("到期日期由", central);
    expireDate->setObjectName("expireDate");
    fromDate = new kest::DatePicker(central);
    fromDate->setObjectName("fromDate");
    toDate = new kest::DatePicker(central);
    toDate->setObjectName("toDate");
    searchButton = plainButton("尋找", "searchButton");

    auto* filters = new QHBoxLayout;
    auto label = [central, filters](const char* text, QWidget* buddy) {
        auto* l = new QLabel(text, central);
        l->setBuddy(buddy);
        filters->addWidget(l);
        filters->addWidget(buddy);
    };
    label("類別:", category);
    label("客戶編號:", id);
    label("客戶名稱:", name);
    label("員工:", employee);
    filters->addSpacing(8);
    filters->addWidget(expireDate);
    filters->addWidget(fromDate);
    filters->addWidget(new QLabel("至", central));
    filters->addWidget(toDate);
    filters->addWidget(searchButton);
    filters->addStretch();

    // Paging.
    previousButton = plainButton("前頁", "previousButton");
    previousButton->setToolTip("前一頁 (Page Up)");
    previousButton->setEnabled(false);
    nextButton = plainButton("後頁", "nextButton");
    nextButton->setToolTip("後一頁 (Page Down)");
    nextButton->setEnabled(false);
    // Page Up/Page Down page through the list from anywhere in the window, as the buttons do
    // when they are enabled.
    previousPageAction = new QAction(this);
    previousPageAction->setObjectName("previousPageAction");
    previousPageAction->setShortcut(QKeySequence(Qt::Key_PageUp));
    addAction(previousPageAction);
    connect(previousPageAction, &QAction::triggered, this, [this] {
        if (previousButton->isEnabled()) {
            previousButtonClick();
        }
    });
    nextPageAction = new QAction(this);
    nextPageAction->setObjectName("nextPageAction");
    nextPageAction->setShortcut(QKeySequence(Qt::Key_PageDown));
    addAction(nextPageAction);
    connect(nextPageAction, &QAction::triggered, this, [this] {
        if (nextButton->isEnabled()) {
            nextButtonClick();
        }
    });
    totalRecord = new QLabel("總數: 0", central);
    totalRecord->setObjectName("totalRecord");
    totalRecord->setMinimumWidth(120);
    displayRecord = new QLabel("顯示: ", central);
    displayRecord->setObjectName("displayRecord");
    displayRecord->setMinimumWidth(140);
    auto* paging = new QHBoxLayout;
    paging->addWidget(previousButton);
    paging->addWidget(nextButton);
    paging->addSpacing(16);
    paging->addWidget(totalRecord);
    paging->addWidget(displayRecord);
    paging->addStretch();

    // The customer page.
    grid = new kest::StringGrid(central);
    grid->setObjectName("grid");
    grid->setColumns(kColumnLayout);
    grid->hideIdColumn();

    auto* layout = new QVBoxLayout(central);
    layout->addLayout(toolBar);
    layout->addLayout(filters);
    layout->addLayout(paging);
    layout->addWidget(grid, 1);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    statusPanel = new QLabel("總數: 0", StatusBar1);
    statusPanel->setObjectName("statusPanel");
    statusPanel->setFixedWidth(200);
    StatusBar1->addWidget(statusPanel);
    linkPanel = new QLabel(StatusBar1);
    linkPanel->setObjectName("linkPanel");
    StatusBar1->addWidget(linkPanel, 1);
    setStatusBar(StatusBar1);

    Timer1 = new QTimer(this);
    Timer1->setObjectName("Timer1");
    Timer1->setInterval(kLinkCheckMs);

    installBig5Guard(this);
}

// ============================================================================ start-up

void TClientForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!started_ && startOnFirstShow) {
        // After the window is on screen, so the login dialog appears over it.
        QTimer::singleShot(0, this, [this] { FormShow(); });
    }
}

bool TClientForm::FormShow() {
    if (started_) {
        return true;
    }
    started_ = true;
    if (store_ && !store_->open()) {
        showWarning("資料庫開啟錯誤.", this);
        close();
        return false;
    }
    if (!startupLogin()) {
        close();
        return false;
    }
    loadLists();
    search();
    Timer1->start();
    return true;
}

// Shows the login dialog until a login succeeds or the user gives up. True when logged in.
bool TClientForm::startupLogin() {
    TLoginForm dialog(clientFolder_, this);
    dialog.serverTrust = serverTrust;
    for (;;) {
        dialog.setWindowTitle(windowTitle());
        if (execModal(dialog) != kest::mrOk) {
            return false;
        }
        const LoginSettings& settings = dialog.settings;
        login.serverAddress = settings.serverIp + ":" + QString::number(settings.port);
        login.serverHost = settings.domainName.trimmed().isEmpty() ? settings.serverIp
                                                                   : settings.domainName.trimmed();
        login.encrypted = settings.encrypted;
        const ConnectOutcome connected = connectSocket();
        if (connected != ConnectOutcome::Connected) {
            if (connected == ConnectOutcome::NoConnection && !connectCancelled_) {
                showWarning("無法連線", this);
            }
            continue;
        }
        login.loginId = dialog.id->text();
        login.loginPassword = dialog.password->text();
        channel.resetRequest();
        wire::LoginReply reply;
        const LoginOutcome outcome = sendLogin("密碼錯誤", reply);
        if (outcome == LoginOutcome::Updater) {
            return false;
        }
        if (outcome == LoginOutcome::Failed) {
            continue;
        }
        login.employeeOid = reply.employeeOid;
        setWindowTitle(windowTitle() + " 註冊公司: " + qt(reply.company));

        const wire::EmployeeReply me = wire::getEmployee(channel, login.employeeOid);
        if (me.status == wire::kStatusOk) {
            applyEmployee(me.employee);
        }
        return true;
    }
}

// Sends the login of login.loginId/loginPassword over the connected socket. A login that could
// not be sent, or that the server turned down for the number or password (warned about with
// `wrongPassword`), drops the socket and is Failed; a client version the server refuses drops
// the socket and hands over to the updater.
TClientForm::LoginOutcome TClientForm::sendLogin(const QString& wrongPassword,
                                                 wire::LoginReply& reply) {
    reply = wire::login(channel, utf8(login.loginId), utf8(login.loginPassword));
    // Connected, but the login could not be sent or had no reply: not a wrong password, the
    // server ended the connection (busy, restarting, or it takes encrypted connections only and
    // reset a clear one at its first bytes, before or while the request was written).
    if (!reply.sent || !reply.answered) {
        showWarning(login.encrypted ? QStringLiteral("伺服器關閉了連線, 請稍後再試.")
                                    : QStringLiteral("伺服器關閉了連線, 請稍後再試. 若伺服器只接受"
                                                     "加密連線, 請在伺服器設定中勾選「加密連線」."),
                    this);
        dropSocket();
        return LoginOutcome::Failed;
    }
    if (reply.status == wire::kStatusRefused) {
        dropSocket();
        handOverToUpdater();
        return LoginOutcome::Updater;
    }
    if (reply.status < wire::kStatusOk) {  // -2: wrong number or password, or link lost
        showWarning(wrongPassword, this);
        dropSocket();
        return LoginOutcome::Failed;
    }
    return LoginOutcome::LoggedIn;
}

// The logged-in employee's permission bits decide what this window offers.
void TClientForm::applyEmployee(const wire::Employee& e) {
    login.employee = e;
    const auto allowed = [&e](wire::Permission p) { return wire::hasPermission(e.permission, p); };
    insertAction->setEnabled(allowed(wire::kPermInsertCustomer));
    deleteAction->setEnabled(allowed(wire::kPermDeleteCustomer));
    eventAction->setEnabled(allowed(wire::kPermEvents));
    employeeAction->setEnabled(allowed(wire::kPermEmployees));
    recycleButton->setVisible(allowed(wire::kPermEmployees));
    settingAction->setEnabled(allowed(wire::kPermSettings));
    reportAction->setEnabled(allowed(wire::kPermReports));
    eventChange = allowed(wire::kPermChangeEvents);
    employee->setEnabled(allowed(wire::kPermAllCustomers));
    statusPanel->setText("員工: " + qt(e.id) + " " + qt(e.name));
    login.employeeNumber = qt(e.id);
}

// The category and employee filters. An employee who may not see every customer finds
// himself selected (and the box disabled), so each of his searches carries his own oid.
void TClientForm::loadLists() {
    const wire::List<std::string> categories = wire::queryCustomerCategories(channel);
    category->clear();
    category->addItem(kAll);
    for (const std::string& c : categories) {
        category->addItem(qt(c));
    }
    category->setCurrentIndex(0);

    pageSize = wire::kCustomerPageSize;

    const wire::List<wire::EmployeeRow> employees = wire::queryEmployees(channel);
    if (!categories.whole || !employees.whole) {
        showLinkLost();
    }
    employee->clear();
    employeeOids.clear();
    employee->addItem(kAll);
    int mine = 0;
    for (const wire::EmployeeRow& row : employees) {
        const wire::Oid oid = qt(row.oid).toInt();
        employeeOids.push_back(oid);
        if (oid == login.employeeOid) {
            mine = employee->count();
        }
        employee->addItem(qt(row.name));
    }
    employee->setCurrentIndex(mine);
}

// ============================================================================ searching

QString TClientForm::searchCondition() const {
    kest::query::Condition condition;
    if (category->currentIndex() > 0) {
        condition.textEquals("category.name", utf8(category->currentText()));
    }
    if (const QString number = id->text().trimmed(); !number.isEmpty()) {
        condition.textContains("id", utf8(number));
    }
    if (const QString text = name->text().trimmed(); !text.isEmpty()) {
        condition.textContains("name", utf8(text));
    }
    if (const int k = employee->currentIndex(); k > 0 && k <= int(employeeOids.size())) {
        condition.numberEither("employee", "followEmployee", employeeOids[k - 1]);
    }
    if (expireDate->isChecked()) {
        condition.numberBetween("expireDate.stamp", fromDate->stamp(), toDate->stamp());
    }
    return qt(condition.text());
}

void TClientForm::searchButtonClick() {
    startOffset = 0;
    search();
}

void TClientForm::expiryDatesChanged() {
    if (fromDate->date() == searchedFrom_ && toDate->date() == searchedTo_) {
        return;
    }
    searchedFrom_ = fromDate->date();
    searchedTo_ = toDate->date();
    searchButtonClick();
}

void TClientForm::searchKeyPress() {
    searchButtonClick();
}

void TClientForm::previousButtonClick() {
    startOffset = std::max(0, startOffset - pageSize);
    search();
}

void TClientForm::nextButtonClick() {
    startOffset += pageSize;
    search();
}

// One page from startOffset: the labels, the paging buttons and the rows.
void TClientForm::search() {
    const std::string condition = utf8(searchCondition());
    if (!kest::query::fitsServer(condition)) {
        showWarning(kest::query::kTooLongText, this);
        return;
    }
    const wire::CustomerPage page = wire::queryCustomers(channel, condition, startOffset);
    // A lost link reads as an empty result rather than as a total of -2, and the status bar
    // says at once what happened.
    const int total = page.ok ? page.total : 0;
    if (!page.ok) {
        showLinkLost();
    }

    totalRecord->setText("總數: " + QString::number(total));
    const bool more = startOffset + pageSize < total;
    const int last = more ? startOffset + pageSize : total;
    displayRecord->setText("顯示: " + QString::number(startOffset + 1) + "-" +
                           QString::number(last));
    nextButton->setEnabled(more);
    previousButton->setEnabled(startOffset != 0);

    grid->clearToTitle();
    for (const wire::Row& row : page.rows) {
        const int r = grid->appendRow();
        for (int col = 0; col < kColumns && col < int(row.size()); ++col) {
            grid->setCells(col, r, qt(row[col]));
        }
    }
    if (grid->hasData()) {
        grid->selectGridRow(1);
    }
}

// ============================================================================ customers

void TClientForm::insertActionExecute() {
    if (category->count() <= 1) {
        showWarning("請先按 [設定] 鈕設定客戶類別.", this);
        return;
    }
    const CustomerEditorResult result = insertCustomerWithEditor(this, customerEditorContext());
    if (result.saved) {
        grid->insertRowBelowTitle();
        grid->setRowTexts(1, result.row);
    }
}

// What the customer editor needs of this window: the channel, the lists after "所有", the
// preselections for a new customer and the logged-in employee with his permissions.
CustomerEditorContext TClientForm::customerEditorContext() {
    CustomerEditorContext ctx;
    ctx.channel = &channel;
    for (int i = 1; i < category->count(); ++i) {
        ctx.categories << category->itemText(i);
    }
    ctx.categoryIndex = category->currentIndex() - 1;
    for (int i = 1; i < employee->count(); ++i) {
        ctx.employees << employee->itemText(i);
    }
    ctx.employeeOids = employeeOids;
    if (employee->currentIndex() > 0) {
        ctx.employeeIndex = employee->currentIndex() - 1;
    } else {
        const auto mine = std::find(employeeOids.begin(), employeeOids.end(), login.employeeOid);
        ctx.employeeIndex = mine == employeeOids.end() ? 0 : int(mine - employeeOids.begin());
    }
    ctx.employeeEnabled = employee->isEnabled();
    ctx.loggedInEmployee = login.employeeOid;
    ctx.permission = login.employee.permission;
    ctx.otherSaved = [this](const QStringList& saved) {
        for (int r = 1; r < grid->gridRowCount() && !saved.isEmpty(); ++r) {
            if (grid->cells(colOid, r) == saved[colOid]) {
                for (int col = colCategory; col < kColumns && col < int(saved.size()); ++col) {
                    grid->setCells(col, r, saved[col]);
                }
            }
        }
    };
    ctx.reconnect = [this] {
        reconnectButtonClick();
        return channel.socket != nullptr && linkPanel->text().isEmpty();
    };
    return ctx;
}

void TClientForm::updateActionExecute() {
    const int row = grid->topSelectedRow();
    if (row < 1) {
        showWarning("沒有選擇資料.", this);
        return;
    }
    const CustomerEditorResult result =
        openCustomerEditor(this, customerEditorContext(), grid->cells(colOid, row).toInt());
    if (result.saved) {
        for (int col = colCategory; col < kColumns && col < int(result.row.size()); ++col) {
            grid->setCells(col, row, result.row[col]);
        }
    }
}

void TClientForm::gridDblClick(int col, int row) {
    if (row > 0 && col > 0) {
        updateActionExecute();
    }
}

void TClientForm::deleteActionExecute() {
    const int top = grid->topSelectedRow();
    if (top < 1) {
        showWarning("沒有選擇資料.", this);
        return;
    }
    const std::vector<int> rows = grid->selectedRows();
    if (rows.size() < 2) {
        const QString customer = grid->cells(colName, top);
        if (!confirmYesNo("刪除客戶 '" + customer + "' 嗎?", this)) {
            return;
        }
        if (wire::deleteCustomer(channel, grid->cells(colOid, top).toInt()) != wire::kStatusOk) {
            showWarning("無法刪除 '" + customer, this);
            return;
        }
    } else {
        if (!confirmYesNo("刪除 " + QString::number(rows.size()) + " 個客戶嗎?", this)) {
            return;
        }
        for (int row : rows) {
            if (wire::deleteCustomer(channel, grid->cells(colOid, row).toInt()) !=
                wire::kStatusOk) {
                showWarning("無法刪除 '" + grid->cells(colName, row), this);
            }
        }
    }
    afterDeleteRefresh();
}

// The same page again; when the deletes emptied the last page, the page before it, so the
// user never faces an empty list while customers remain.
void TClientForm::afterDeleteRefresh() {
    search();
    if (!grid->hasData() && startOffset > 0) {
        previousButtonClick();
    }
}

// ============================================================================ other windows

void TClientForm::eventActionExecute() {
    const int row = grid->topSelectedRow();
    if (row < 1) {
        showWarning("沒有選擇資料.", this);
        return;
    }
    EventListContext ctx;
    ctx.channel = &channel;
    ctx.customerOid = grid->cells(colOid, row).toInt();
    ctx.customerNumber = grid->cells(colNumber, row);
    ctx.customerName = grid->cells(colName, row);
    ctx.employeeNumber = login.employeeNumber;
    ctx.employeeOid = login.employeeOid;
    ctx.eventChange = eventChange;
    TEventListForm list(ctx, this);
    list.FormShow();
    if (list.noCategories()) {
        showWarning("請先按 [設定] 鈕設定事項類別.", this);
        return;
    }
    execModal(list);
}

// Employees added or changed here reach the employee filter at the next start.
void TClientForm::employeeActionExecute() {
    TEmployeeListForm list(channel, this);
    list.FormShow();
    execModal(list);
}

// When customer categories changed, the filter is rebuilt from the settings window's list and
// the search runs again, so the rows show the categories under their new names.
void TClientForm::settingActionExecute() {
    TSettingForm settings(channel, this);
    execModal(settings);
    if (settings.flag) {
        rebuildCategoryFilter(settings.customerCategories());
    }
}

void TClientForm::rebuildCategoryFilter(const QStringList& names) {
    category->clear();
    category->addItem(kAll);
    category->addItems(names);
    category->setCurrentIndex(0);
    searchButtonClick();
}

void TClientForm::reportActionExecute() {
    ReportContext ctx;
    ctx.channel = &channel;
    ctx.eventChange = eventChange;
    ctx.employeeOid = login.employeeOid;
    ctx.employees.clear();
    for (int i = 0; i < employee->count(); ++i) {
        ctx.employees << employee->itemText(i);
    }
    ctx.employeeFilter = employee->isEnabled();
    // A row of the new-customer listing opens that customer in the customer editor; without
    // the right to change customers it is shown for reading only.
    TReportForm* opened = nullptr;
    ctx.openCustomer = [this, &opened](wire::Oid oid) {
        CustomerEditorContext editor = customerEditorContext();
        editor.readOnly =
            !wire::hasPermission(login.employee.permission, wire::kPermChangeCustomer);
        openCustomerEditor(opened, editor, oid);
    };
    TReportForm report(ctx, this);
    opened = &report;
    report.FormShow();
    execModal(report);
}

void TClientForm::exportButtonClick() {
    customerio::exportCustomers(*this);
}

void TClientForm::recycleButtonClick() {
    TRecycleBinForm form(channel, this);
    execModal(form);
    if (form.restoredAny()) {
        searchButtonClick();
    }
}

void TClientForm::ImportButtonClick() {
    customerio::importCustomers(*this);
}

void TClientForm::closeActionExecute() {
    close();
}

// ============================================================================ connection

// A new socket to login.serverAddress, made the channel's socket. NoConnection (and no socket)
// when the server cannot be reached or the user cancels the tries (connectCancelled_). Up to five
// passes with pauses between them; after a failed pass a progress dialog says which try is next and
// can cancel the rest.
TClientForm::ConnectOutcome TClientForm::connectSocket() {
    dropSocket();
    auto tcp = std::make_unique<win_socket>(utf8(login.serverAddress).c_str());
    connecting_ = true;
    connectCancelled_ = false;
    std::unique_ptr<QProgressDialog> progress;
    bool connected = false;
    for (int pass = 1; pass <= kConnectPasses && !connected; ++pass) {
        if (progress) {
            progress->setValue(pass - 1);
            progress->setLabelText(connectTryText(pass));
        }
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        connected = tcp->connect_ms(1, 0);
        QGuiApplication::restoreOverrideCursor();
        if (connected || pass == kConnectPasses) {
            break;
        }
        if (!progress) {
            progress = std::make_unique<QProgressDialog>(this);
            progress->setObjectName("connectProgress");
            progress->setWindowTitle("連線伺服器");
            progress->setCancelButtonText("取消");
            progress->setRange(0, kConnectPasses);
            progress->setMinimumDuration(0);
            progress->setAutoClose(false);
            progress->setAutoReset(false);
            progress->setWindowModality(Qt::WindowModal);
        }
        progress->setValue(pass);
        progress->setLabelText("第 " + QString::number(pass) + " 次連線失敗, " +
                               QString::number(connectPauseMs / 1000.0, 'g', 3) + " 秒後再試 (共 " +
                               QString::number(kConnectPasses) + " 次)...");
        progress->show();
        // The pause keeps the window alive: it repaints, and 取消 (or Esc) ends the tries.
        QEventLoop pause;
        QTimer::singleShot(connectPauseMs, &pause, &QEventLoop::quit);
        connect(progress.get(), &QProgressDialog::canceled, &pause, &QEventLoop::quit);
        if (!progress->wasCanceled()) {
            pause.exec();
        }
        if (progress->wasCanceled()) {
            connectCancelled_ = true;
            break;
        }
    }
    connecting_ = false;
    progress.reset();
    if (!connected) {
        return ConnectOutcome::NoConnection;
    }
    if (!login.encrypted) {
        socket_ = std::move(tcp);
        channel.socket = socket_.get();
        return ConnectOutcome::Connected;
    }
    tls::ClientContext* ctx = clientTlsContext();
    int error = 0;
    std::string why;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    std::unique_ptr<tls::TlsSocket> secure =
        ctx ? tls::TlsSocket::connect(*ctx, tcp, utf8(login.serverHost), kHandshakeSeconds, error,
                                      &why)
            : nullptr;
    QGuiApplication::restoreOverrideCursor();
    if (!secure) {
        if (!why.empty()) {
            fprintf(stderr, "kestcrm: TLS with %s: %s\n", utf8(login.serverAddress).c_str(),
                    why.c_str());
        }
        showWarning(
            "無法建立加密連線. 伺服器可能沒有啟用加密 (請洽系統管理員), "
            "或取消伺服器設定中的「加密連線」.",
            this);
        return ConnectOutcome::Refused;
    }
    const tls::PeerCertificate& cert = secure->peerCertificate();
    const std::string server = utf8(login.serverAddress);
    const std::optional<std::string> stored =
        cert.authoritySigned ? std::string() : serverTrust->trustedFingerprint(server);
    if (!stored) {
        // Without the fingerprints trusted before, a changed certificate would look like a
        // first meeting: refuse rather than ask.
        showWarning("無法讀取本機資料庫中已信任的憑證, 無法確認伺服器 " + login.serverAddress +
                        " 的身分, 連線已中止.",
                    this);
        return ConnectOutcome::Refused;
    }
    const std::string& known = *stored;
    switch (tls::decideTrust(cert, known)) {
        case tls::Trust::Trusted:
            break;
        case tls::Trust::Ask: {
            const QString question = "第一次以加密連線到伺服器 " + login.serverAddress +
                                     ".\n它的憑證不是由受信任的憑證機構簽發, SHA-256 指紋是:\n\n" +
                                     fingerprintLines(cert.fingerprint) +
                                     "\n\n請向系統管理員確認指紋完全相同. 信任這部伺服器嗎?";
            if (!confirmYesNo(question, this)) {
                return ConnectOutcome::Refused;
            }
            if (!serverTrust->trustFingerprint(server, cert.fingerprint)) {
                showWarning("無法記住這部伺服器的憑證, 下次連線會再詢問.", this);
            }
            break;
        }
        case tls::Trust::Changed:
            showWarning("警告: 伺服器 " + login.serverAddress +
                            " 的憑證與先前信任的不同, 連線已中止.\n\n先前信任的指紋:\n" +
                            fingerprintLines(known) + "\n\n現在的指紋:\n" +
                            fingerprintLines(cert.fingerprint) +
                            "\n\n可能有人冒充伺服器. 若系統管理員確實更換了憑證, "
                            "請在伺服器設定中按「清除已信任的憑證」後再連線.",
                        this);
            return ConnectOutcome::Refused;
    }
    socket_ = std::move(secure);
    channel.socket = socket_.get();
    return ConnectOutcome::Connected;
}

QString TClientForm::connectTryText(int pass) const {
    return "正在連線伺服器 " + login.serverAddress + ": 第 " + QString::number(pass) + " 次 (共 " +
           QString::number(kConnectPasses) + " 次)...";
}

void TClientForm::dropSocket() {
    channel.socket = nullptr;
    socket_.reset();
}

// The server refused this client's version: the updater KestUpdate in the working folder
// takes over, or the user is told to update.
void TClientForm::handOverToUpdater() {
    const QString updater = clientFolder_ + "/" + kUpdater;
    if (QFileInfo(updater).isFile() && QProcess::startDetached(updater, {}, clientFolder_)) {
        return;
    }
    showWarning("版本錯誤, 請更新版本.", this);
}

void TClientForm::reconnectButtonClick() {
    if (channel.socket) {
        wire::logout(channel);
        dropSocket();
    }
    channel.resetRequest();
    const ConnectOutcome connected = connectSocket();
    if (connected != ConnectOutcome::Connected) {
        showLinkLost();
        if (connected == ConnectOutcome::NoConnection && !connectCancelled_) {
            showWarning("無法連線", this);
        }
        return;
    }
    wire::LoginReply reply;
    const LoginOutcome outcome = sendLogin("密碼錯誤.", reply);
    if (outcome == LoginOutcome::Updater) {
        close();
        return;
    }
    if (outcome == LoginOutcome::Failed) {
        return;
    }
    linkPanel->clear();
    askAfterModal_ = false;
    Timer1->setInterval(kLinkCheckMs);
    showWarning("己成功連線", this);
    Timer1->start();
}

void TClientForm::showLinkLost() {
    linkPanel->setText(kLinkLostText);
}

void TClientForm::Timer1Timer() {
    // The check goes out on every tick, whatever window is open: kestd ends a session that
    // stays silent, and an editor left open must find its session alive when it saves.
    if (connecting_) {
        return;  // a connection is being made under a progress dialog
    }
    if (!askAfterModal_) {
        if (channel.socket != nullptr && wire::empMsgCheck(channel, login.employeeOid)) {
            Timer1->setInterval(kLinkCheckMs);
            return;
        }
        dropSocket();
        showLinkLost();
    }
    // Never a question on top of another modal window (a question, an editor, a file dialog):
    // the status bar says it at once, and the question waits until the window closes.
    if (QApplication::activeModalWidget() != nullptr) {
        askAfterModal_ = true;
        Timer1->setInterval(kAskAgainMs);
        return;
    }
    askAfterModal_ = false;
    Timer1->setInterval(kLinkCheckMs);
    Timer1->stop();
    if (confirmYesNo("斷線了, 從新連線嗎?", this)) {
        reconnectButtonClick();
    }
}

// ============================================================================ close

void TClientForm::closeEvent(QCloseEvent* event) {
    FormClose();
    event->accept();
}

void TClientForm::FormClose() {
    if (closed_) {
        return;
    }
    closed_ = true;
    Timer1->stop();
    dropSocket();
    if (store_) {
        store_->close();
    }
}
