// TReportForm: the report window. Read from top to bottom: construction, the category list,
// the condition text and the two listings, the double click, print, export and close. See
// report_form.h.
#include "report_form.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <QAction>
#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStatusBar>
#include <QVBoxLayout>

#include <cstdint>
#include <optional>
#include <unordered_map>

#include "client/query/condition_builder.h"
#include "event_form.h"
#include "event_period.h"
#include "link/requests.h"
#include "print/kest_excel_grid.h"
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

constexpr const char* kAll = "所有";

constexpr kest::GridColumn kEventColumns[] = {
    {"ID", 1},        {"事項日期", 110}, {"客戶編號", 60},  {"客戶名稱", 200},
    {"負責員工", 60}, {"事項類別", 60},  {"事項標題", 220}, {"事項摘要", 300},
};
constexpr kest::GridColumn kCustomerColumns[] = {
    {"ID", 1},        {"建立日期", 110}, {"客戶編號", 60}, {"客戶名稱", 200}, {"負責員工", 60},
    {"客戶類別", 60}, {"到期日期", 80},  {"更改日期", 80}, {"客戶備註", 200},
};
static_assert(std::size(kEventColumns) == wire::kEventReportColumns);
static_assert(std::size(kCustomerColumns) == wire::kCustomerReportColumns);
constexpr int colOid = 0;
constexpr int colNumber = 2;
constexpr int colName = 3;

void setColumns(kest::StringGrid* grid, std::span<const kest::GridColumn> columns) {
    grid->clearToTitle();
    grid->setColumns(columns);
}

// One cell of a listing: its text and nothing else. A plain grid item keeps a list of role
// values per cell; a listing of a hundred thousand rows has near a million cells, so they hold
// only the text, and equal texts share one copy (a customer's number, name and employee repeat
// on each of his events, categories and employees on many rows).
class ListingItem final : public QTableWidgetItem {
  public:
    explicit ListingItem(QString text)
        : QTableWidgetItem(QTableWidgetItem::UserType), text_(std::move(text)) {
        setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    }
    QVariant data(int role) const override {
        if (role == Qt::DisplayRole || role == Qt::EditRole) {
            return text_;
        }
        return QTableWidgetItem::data(role);
    }
    void setData(int role, const QVariant& value) override {
        if (role != Qt::DisplayRole && role != Qt::EditRole) {
            QTableWidgetItem::setData(role, value);
            return;
        }
        text_ = value.toString();
        if (QTableWidget* table = tableWidget()) {
            const QModelIndex index = table->model()->index(row(), column());
            emit table->model()->dataChanged(index, index);
        }
    }
    QTableWidgetItem* clone() const override { return new ListingItem(text_); }

  private:
    QString text_;
};

// The rows of a listing into the grid (reduced to its title row before), each row put into its
// cells as the reply is read, so the reply's rows are never held as a list beside the grid's
// cells. The grid gets its rows at once, from the count of the reply's rows. The model would
// announce every cell as it is set and the view handle each announcement; instead the cells are
// filled in silence and the whole block announced once.
// The cells of a large listing are well over a hundred MiB of new heap. Filled page by page, each
// 4 KiB costs a page fault, which on a virtual machine takes longer than the cell itself. While a
// listing fills, the heap grows in steps of 64 MiB and each step is marked for huge pages
// (transparent huge pages in "madvise" mode, Debian's default), so the kernel fills it 2 MiB at a
// time; without huge pages the mark does nothing. At the end the heap grows as before.
class HeapInLargeSteps {
  public:
    HeapInLargeSteps() : marked_(sbrk(0)) { mallopt(M_TOP_PAD, kStep); }
    ~HeapInLargeSteps() { mallopt(M_TOP_PAD, kDefaultTopPad); }
    HeapInLargeSteps(const HeapInLargeSteps&) = delete;
    HeapInLargeSteps& operator=(const HeapInLargeSteps&) = delete;

    // After some allocations: marks what the heap grew by since the last call.
    void grown() {
        void* end = sbrk(0);  // the break as the C library keeps it: no system call
        if (end == reinterpret_cast<void*>(-1) || end <= marked_) {
            return;
        }
        const auto page = static_cast<uintptr_t>(kHugePage);
        const uintptr_t from = (reinterpret_cast<uintptr_t>(marked_) + page - 1) & ~(page - 1);
        const auto to = reinterpret_cast<uintptr_t>(end);
        if (to > from) {
            madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
        }
        marked_ = end;
    }

  private:
    static constexpr int kStep = 64 << 20;
    static constexpr int kDefaultTopPad = 128 << 10;  // the C library's own
    static constexpr size_t kHugePage = size_t(2) << 20;
    void* marked_;
};

class RowFiller {
  public:
    explicit RowFiller(kest::StringGrid* grid)
        : grid_(grid),
          columns_(grid->colCount()),
          shared_(static_cast<size_t>(columns_)),
          sharing_(static_cast<size_t>(columns_), true) {}

    void expect(size_t rows) {
        grid_->setUpdatesEnabled(false);
        grid_->setGridRowCount(static_cast<int>(rows) + 1);
        heap_.grown();
        expected_ = static_cast<int>(rows);
        silence_.emplace(grid_->model());
    }

    void take(wire::Row& row) {
        if (filled_ >= expected_) {
            return;
        }
        for (int col = 0; col < columns_ && col < static_cast<int>(row.size()); ++col) {
            grid_->setItem(filled_, col, new ListingItem(cell(col, row[col])));
        }
        ++filled_;
        heap_.grown();
    }

    // After the last row. With `whole` false the rows are dropped: a listing is shown whole or
    // not at all.
    void finish(bool whole) {
        silence_.reset();
        if (!whole) {
            grid_->setGridRowCount(1);
        } else if (filled_ > 0) {
            QAbstractItemModel* model = grid_->model();
            emit model->dataChanged(model->index(0, 0), model->index(filled_ - 1, columns_ - 1));
        }
        grid_->setUpdatesEnabled(true);
    }

  private:
    // Per column, the texts met so far, while they are few: a column of categories or employees
    // shares a handful of copies; one of oids or dates stops being looked up.
    QString cell(int col, const std::string& text) {
        constexpr size_t kShareLimit = 256;
        const auto c = static_cast<size_t>(col);
        if (!sharing_[c]) {
            return qt(text);
        }
        auto [it, added] = shared_[c].try_emplace(text);
        if (added) {
            it->second = qt(text);
        }
        QString shared = it->second;
        if (shared_[c].size() > kShareLimit) {
            sharing_[c] = false;
            shared_[c].clear();
        }
        return shared;
    }

    kest::StringGrid* grid_;
    int columns_;
    int expected_ = 0;
    int filled_ = 0;
    std::vector<std::unordered_map<std::string, QString>> shared_;
    std::vector<bool> sharing_;
    std::optional<QSignalBlocker> silence_;
    HeapInLargeSteps heap_;
};

}  // namespace

// ============================================================================ construction

TReportForm::TReportForm(const ReportContext& context, QWidget* parent)
    : QDialog(parent), context_(context), channel(context.channel) {
    setObjectName("TReportForm");
    setWindowTitle("事項報表");
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    setWindowState(windowState() | Qt::WindowMaximized);
    resize(1024, 700);
    buildControls();
    employee->addItems(context_.employees);
    employee->setCurrentIndex(0);
    employee->setEnabled(context_.employeeFilter);

    admin::showDefaultPeriod(fromDate, toDate);

    connect(category, &QComboBox::activated, this, [this] { searchActionExecute(); });
    connect(employee, &QComboBox::activated, this, [this] { searchActionExecute(); });
    connect(id, &QLineEdit::returnPressed, this, [this] { idKeyPress(); });
    connect(name, &QLineEdit::returnPressed, this, [this] { idKeyPress(); });
    connect(newCustomerReport, &QPushButton::clicked, this, [this] { newCustomerReportClick(); });
    connect(grid, &kest::StringGrid::gridDoubleClicked, this, [this](int, int row) {
        if (row > 0) {
            gridDblClick();
        }
    });
}

void TReportForm::buildControls() {
    searchAction = kest::makeAction(this, "searchAction", "查詢事項 F2", Qt::Key_F2);
    searchAction->setToolTip("查詢");
    exportAction = kest::makeAction(this, "exportAction", "輸出 F5", Qt::Key_F5);
    exportAction->setToolTip("輸出資料");
    printAction = kest::makeAction(this, "printAction", "列印 F11", Qt::Key_F11);
    printAction->setToolTip("列印資料");
    closeAction = kest::makeAction(this, "closeAction", "關閉 Esc", Qt::Key_Escape);
    connect(searchAction, &QAction::triggered, this, [this] { searchActionExecute(); });
    connect(exportAction, &QAction::triggered, this, [this] { exportActionExecute(); });
    connect(printAction, &QAction::triggered, this, [this] { printActionExecute(); });
    connect(closeAction, &QAction::triggered, this, [this] { closeActionExecute(); });

    auto button = [this](QAction* action, const char* objectName) {
        auto* b = new kest::ActionButton(action, this);
        b->setObjectName(objectName);
        b->setMinimumHeight(36);
        // Enter in the number or name lists once; no button acts as the dialog's default.
        b->setAutoDefault(false);
        return b;
    };
    fromDate = new kest::DatePicker(this);
    fromDate->setObjectName("fromDate");
    toDate = new kest::DatePicker(this);
    toDate->setObjectName("toDate");
    searchButton = button(searchAction, "searchButton");
    newCustomerReport = new QPushButton("查詢新加客戶", this);
    newCustomerReport->setObjectName("newCustomerReport");
    newCustomerReport->setToolTip("查詢");
    newCustomerReport->setMinimumHeight(36);
    newCustomerReport->setAutoDefault(false);
    category = new QComboBox(this);
    category->setObjectName("category");
    category->setMinimumContentsLength(10);
    id = new kest::UpperCaseEdit(this);
    id->setObjectName("id");
    id->setMaximumWidth(120);
    name = new kest::LineEdit(this);
    name->setObjectName("name");
    name->setMaximumWidth(180);
    employee = new QComboBox(this);
    employee->setObjectName("employee");
    employee->setMinimumContentsLength(8);
    exportButton = button(exportAction, "exportButton");
    exportButton->setFocusPolicy(Qt::NoFocus);
    printButton = button(printAction, "printButton");
    closeButton = button(closeAction, "closeButton");

    auto* period = new QHBoxLayout;
    period->addWidget(new QLabel("日期由:", this));
    period->addWidget(fromDate);
    period->addWidget(new QLabel("至", this));
    period->addWidget(toDate);
    period->addSpacing(12);
    period->addWidget(searchButton);
    period->addWidget(newCustomerReport);
    period->addStretch();
    period->addWidget(exportButton);
    period->addWidget(printButton);
    period->addWidget(closeButton);

    auto* filters = new QHBoxLayout;
    auto label = [this, filters](const char* text, QWidget* buddy) {
        auto* l = new QLabel(text, this);
        l->setBuddy(buddy);
        filters->addWidget(l);
        filters->addWidget(buddy);
    };
    label("類別:", category);
    label("客戶編號:", id);
    label("客戶名稱:", name);
    label("員工:", employee);
    filters->addStretch();

    auto* Panel2 = new QVBoxLayout;
    Panel2->addLayout(period);
    Panel2->addLayout(filters);

    grid = new kest::StringGrid(this);
    grid->setObjectName("grid");
    grid->verticalHeader()->setDefaultSectionSize(21);

    StatusBar1 = new QStatusBar(this);
    StatusBar1->setObjectName("StatusBar1");
    StatusBar1->setSizeGripEnabled(false);
    statusPanel = new QLabel("總數: 0", this);
    statusPanel->setObjectName("statusPanel");
    statusPanel->setFixedWidth(200);
    statusText = new QLabel(this);
    statusText->setObjectName("statusText");
    StatusBar1->addWidget(statusPanel);
    StatusBar1->addWidget(statusText, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(Panel2);
    layout->addWidget(grid, 1);
    layout->addWidget(StatusBar1);

    installBig5Guard(this);
}

void TReportForm::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    FormShow();
}

// ============================================================================ categories

void TReportForm::FormShow() {
    if (shown_) {
        return;
    }
    shown_ = true;
    category->clear();
    category->addItem(kAll);
    bool whole = false;
    if (channel != nullptr) {
        const wire::List<std::string> names = wire::queryEventCategories(*channel);
        whole = names.whole;
        for (const std::string& n : names) {
            category->addItem(qt(n));
        }
    }
    category->setCurrentIndex(0);
    statusText->setText(whole ? QString() : QString(admin::kLinkLostText));
}

// ============================================================================ listings

QString TReportForm::searchCondition() const {
    kest::query::Condition condition;
    if (category->currentIndex() > 0) {
        condition.textEquals("category.name", utf8(category->currentText()));
    }
    if (employee->currentIndex() > 0) {
        condition.textEquals("customer.employee.name", utf8(employee->currentText()));
    }
    if (const QString number = id->text().trimmed(); !number.isEmpty()) {
        condition.textContains("customer.id", utf8(number));
    }
    if (const QString text = name->text().trimmed(); !text.isEmpty()) {
        condition.textContains("customer.name", utf8(text));
    }
    return qt(condition.text());
}

void TReportForm::searchActionExecute() {
    list(Listing::Events);
}

void TReportForm::newCustomerReportClick() {
    list(Listing::Customers);
}

void TReportForm::idKeyPress() {
    searchActionExecute();
}

void TReportForm::list(Listing which) {
    listing_ = which;
    const bool events = which == Listing::Events;
    if (events) {
        setColumns(grid, kEventColumns);
    } else {
        setColumns(grid, kCustomerColumns);
    }
    grid->hideIdColumn();
    bool whole = false;
    const std::string condition = utf8(searchCondition());
    const bool fits = kest::query::fitsServer(condition);
    if (channel != nullptr && fits) {
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
        const auto from = static_cast<wire::Stamp>(fromDate->stamp());
        const auto to = static_cast<wire::Stamp>(toDate->stamp());
        RowFiller filler(grid);
        const wire::RowSink sink{[&filler](size_t rows) { filler.expect(rows); },
                                 [&filler](wire::Row& row) { filler.take(row); }};
        const bool read = events ? wire::reportEvents(*channel, from, to, condition, sink)
                                 : wire::reportCustomers(*channel, from, to, condition, sink);
        whole = read;
        filler.finish(whole);
        QGuiApplication::restoreOverrideCursor();
    }
    const int count = grid->dataRowCount();
    statusPanel->setText("總數: " + QString::number(count));
    if (!fits) {
        statusText->setText(kest::query::kTooLongText);
    } else if (!whole) {
        statusText->setText(admin::kLinkLostText);
    } else if (context_.rowLimit > 0 && count >= context_.rowLimit) {
        statusText->setText("已達伺服器的報表上限 " + QString::number(context_.rowLimit) +
                            " 筆, 只列出最早的 " + QString::number(count) +
                            " 筆; 請縮短日期範圍或加上條件.");
    } else {
        statusText->clear();
    }
}

// ============================================================================ double click

void TReportForm::gridDblClick() {
    if (listing_ == Listing::Customers) {
        // A row here is a customer, not an event: its oid goes to the customer editor.
        const int row = grid->topSelectedRow();
        if (row < 1) {
            showWarning("沒有選擇資料.", this);
            return;
        }
        if (context_.openCustomer) {
            context_.openCustomer(grid->cells(colOid, row).toInt());
        }
        return;
    }
    if (!context_.eventChange) {
        return;
    }
    const int row = grid->topSelectedRow();
    if (row < 1) {
        showWarning("沒有選擇資料.", this);
        return;
    }
    openEvent(row);
}

void TReportForm::openEvent(int row) {
    if (channel == nullptr) {
        return;
    }
    TEventForm editor(this);
    QStringList names;
    for (int i = 1; i < category->count(); ++i) {
        names << category->itemText(i);
    }
    editor.setCategories(names);
    editor.channel = channel;

    const wire::Oid oid = grid->cells(colOid, row).toInt();
    const wire::EventReply reply = wire::getEvent(*channel, oid);
    editor.id->setText("客戶編號: " + grid->cells(colNumber, row));
    editor.name->setText("客戶名稱: " + grid->cells(colName, row));
    if (reply.status != wire::kStatusOk) {
        showWarning("不能更改.", this);
        return;
    }
    editor.showRecord(reply.event);
    editor.showLastEditor(reply.event.employee);

    if (execModal(editor) != kest::mrOk) {
        return;
    }
    if (wire::updateEvent(*channel, oid, editor.record(0, context_.employeeOid)) !=
        wire::kStatusOk) {
        showWarning("這記錄已有其他使用者更改了, 不能更改.", this);
        return;
    }
    searchActionExecute();
}

// ============================================================================ print, export, close

void TReportForm::printActionExecute() {
    if (!grid->hasData()) {
        showWarning("沒有資料.", this);
        return;
    }
    kest::print::previewGrid(grid, windowTitle(), printSubtitle(), printDetail(), this);
}

void TReportForm::exportActionExecute() {
    if (!grid->hasData()) {
        showWarning("沒有資料.", this);
        return;
    }
    kest::exportReportGrid(*grid, this);
}

QString TReportForm::printSubtitle() const {
    return "由 " + admin::shortDateText(fromDate->date()) + " 至 " +
           admin::shortDateText(toDate->date());
}

QString TReportForm::printDetail() const {
    QString detail;
    const auto add = [&detail](const QString& part) {
        detail = detail.isEmpty() ? part : detail + "   " + part;
    };
    if (category->currentIndex() > 0) {
        add("類別: " + category->currentText());
    }
    if (const QString number = id->text().trimmed(); !number.isEmpty()) {
        add("客戶編號: " + number);
    }
    if (const QString text = name->text().trimmed(); !text.isEmpty()) {
        add("客戶名稱: " + text);
    }
    return detail;
}

void TReportForm::closeActionExecute() {
    close();
}
