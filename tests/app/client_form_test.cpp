// The customer list window against a real kestd: the condition texts, paging and its labels,
// the double-click rule, permissions, deletes, the link check with its reconnection, and the
// local store at start.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <optional>

#include "app/login_form.h"
#include "client/store/local_store.h"
#include "client_test_support.h"
#include "link/requests.h"
#include "tests/ui/gui_testkit.h"
#include "ui/action_button.h"
#include "ui/date_pickers.h"
#include "ui/line_edit.h"
#include "ui/string_grid.h"

using clienttest::LoggedInClient;
using clienttest::LoginScript;
using clienttest::ServerLink;
using clienttest::TestFolder;
using kest::DialogScript;
using kest::testkit::KestdServer;

namespace {

// ---------------------------------------------------------------- the condition text

struct ConditionCase {
    // Becomes the test-name suffix through the instantiation's name lambda.
    const char* name;
    int category;  // entry of `category`: 0 "所有", 1 "A"
    const char* id;
    const char* text;  // `name`
    int employee;      // entry of `employee`: 0 "所有", 3 is the employee with oid 57
    // The exact condition text expected, or empty when no filter applies.
    const char* condition;
};

class SearchCondition : public ::testing::TestWithParam<ConditionCase> {};

TEST_P(SearchCondition, IsBuiltFromTheFilters) {
    TClientForm form;
    form.category->addItems({"所有", "A", "B"});
    form.employee->addItems({"所有", "甲", "乙", "丙"});
    // `employeeOids` runs alongside the employee entries after the all entry: entry i maps to
    // `employeeOids[i - 1]`, so entry 3 gives 57 and entry 1 gives 12.
    form.employeeOids = {12, 34, 57};
    const ConditionCase& c = GetParam();
    form.category->setCurrentIndex(c.category);
    form.id->setText(c.id);
    form.name->setText(c.text);
    form.employee->setCurrentIndex(c.employee);
    EXPECT_EQ(form.searchCondition(), c.condition);
}

// Texts are trimmed (blanks alone add nothing, and `" 12 "` becomes `12`), parts are joined with
// `and`, and each single quote is doubled, so `O'1` becomes `O''1`.
INSTANTIATE_TEST_SUITE_P(
    Filters, SearchCondition,
    ::testing::Values(ConditionCase{"Empty", 0, "", "", 0, ""},
                      ConditionCase{"BlanksAreEmpty", 0, "   ", " ", 0, ""},
                      ConditionCase{"CategoryAndNumber", 1, " 12 ", "", 0,
                                    "category.name='A' and id like '%12%'"},
                      ConditionCase{"NameAndEmployee", 0, "", "x", 3,
                                    "name like '%x%' and (employee=57 or followEmployee=57)"},
                      ConditionCase{"EmployeeAlone", 0, "", "", 1,
                                    "(employee=12 or followEmployee=12)"},
                      ConditionCase{"QuotesAreDoubled", 0, "O'1", "O'Neil 貿易", 0,
                                    "id like '%O''1%' and name like '%O''Neil 貿易%'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SearchConditionExpiry, SpansTheWholeDaysOfTheRange) {
    TClientForm form;
    form.category->addItem("所有");
    form.employee->addItem("所有");
    form.fromDate->setPickedDateTime(QDateTime(QDate(2016, 9, 1), QTime(0, 0, 0)));
    form.toDate->setPickedDateTime(QDateTime(QDate(2016, 9, 30), QTime(23, 59, 59)));
    // With the expiry box unchecked, the dates add nothing to the condition.
    EXPECT_EQ(form.searchCondition(), "");
    form.expireDate->setChecked(true);
    // The bounds are the picked local times as epoch seconds: the start of the first day through
    // the end of the last.
    const qint64 from = QDateTime(QDate(2016, 9, 1), QTime(0, 0, 0)).toSecsSinceEpoch();
    const qint64 to = QDateTime(QDate(2016, 9, 30), QTime(23, 59, 59)).toSecsSinceEpoch();
    EXPECT_EQ(form.searchCondition(),
              QString("expireDate.stamp>=%1 and expireDate.stamp<=%2").arg(from).arg(to));
}

TEST(ClientFormConstruction, CaptionColumnsAndDefaults) {
    TClientForm form;
    EXPECT_EQ(form.windowTitle(), "KestDB客戶管理系統 (2016.10)");
    EXPECT_EQ(form.grid->rowTexts(0),
              QStringList({"ID", "類別", "客戶編號", "客戶名稱", "聯絡電話", "傳真", "地址", "備註",
                           "負責員工", "到期日期"}));
    // A width of at most 1 keeps the ID column out of sight while its cells still carry the
    // customer id.
    EXPECT_LE(form.grid->colWidth(0), 1);
    EXPECT_EQ(form.grid->colWidth(3), 250);
    EXPECT_FALSE(form.previousButton->isEnabled());
    EXPECT_FALSE(form.nextButton->isEnabled());
    // The link check ticks every 30 s but starts only after a login; `Paging` shows it running
    // after a start.
    EXPECT_EQ(form.Timer1->interval(), 30000);
    EXPECT_FALSE(form.Timer1->isActive());
    // The date range defaults to end at the last second of today.
    EXPECT_EQ(form.toDate->pickedDateTime(), QDateTime(QDate::currentDate(), QTime(23, 59, 59)));
    EXPECT_EQ(form.fromDate->pickedDateTime().time(), QTime(0, 0, 0));
}

TEST(ClientFormConstruction, FunctionKeysAndCaptions) {
    TClientForm form;
    const struct {
        const char* action;
        const char* caption;
        Qt::Key key;
    } keys[] = {
        {"insertAction", "加入 F2", Qt::Key_F2},   {"updateAction", "更改 F3", Qt::Key_F3},
        {"deleteAction", "刪除 F4", Qt::Key_F4},   {"eventAction", "事項 F6", Qt::Key_F6},
        {"employeeAction", "員工 F7", Qt::Key_F7}, {"settingAction", "設定 F8", Qt::Key_F8},
        {"reportAction", "報表 F9", Qt::Key_F9},   {"closeAction", "關閉 F12", Qt::Key_F12}};
    for (const auto& k : keys) {
        // Actions are found by object name, so renaming one breaks this lookup before any check
        // runs.
        auto* action = form.findChild<QAction*>(k.action);
        ASSERT_NE(action, nullptr) << k.action;
        EXPECT_EQ(action->text(), k.caption);
        EXPECT_EQ(action->shortcut(), QKeySequence(k.key)) << k.action;
    }
}

TEST(ClientFormConstruction, F4WithoutSelectionSaysNothingIsSelected) {
    TClientForm form;
    // With this off, showing the window does not start the login, so the key reaches a window with
    // an empty grid.
    form.startOnFirstShow = false;
    ASSERT_TRUE(kest::testkit::showActive(form));
    DialogScript dialogs;
    // In the main window F4 is delete; with no row selected it only warns.
    QTest::keyClick(&form, Qt::Key_F4);
    EXPECT_EQ(dialogs.warnings(), QStringList{"沒有選擇資料."});
}

// ---------------------------------------------------------------- paging

struct PagingCase {
    int customers;
    const char* total;
    const char* shown;
    bool next;
    // Data rows expected on the first page, never more than 25.
    int rows;
};

class Paging : public ::testing::TestWithParam<PagingCase> {};

TEST_P(Paging, FirstPageLabelsAndButtons) {
    TestFolder folder;
    KestdServer server;
    const PagingCase& c = GetParam();
    // Zero customers means no `--demo` argument, so the server starts empty.
    const QStringList demo =
        c.customers > 0 ? QStringList{"--demo", QString::number(c.customers)} : QStringList{};
    ASSERT_TRUE(server.start(demo)) << qPrintable(server.error());
    // Created before the login so that any warning raised while starting is caught.
    DialogScript dialogs;
    LoggedInClient client(folder, server);
    ASSERT_TRUE(client.started());
    client.showAllCustomers();
    TClientForm& form = client.form;
    EXPECT_EQ(form.totalRecord->text(), c.total);
    EXPECT_EQ(form.displayRecord->text(), c.shown);
    EXPECT_EQ(form.nextButton->isEnabled(), c.next);
    EXPECT_FALSE(form.previousButton->isEnabled());
    // With no customers the label reads `1-0`: from `startOffset + 1` to `startOffset` plus the
    // rows shown.
    EXPECT_EQ(form.grid->dataRowCount(), c.rows);
    if (c.rows > 0) {
        // After a load the first data row is selected.
        EXPECT_EQ(form.grid->selectedRows(), std::vector<int>{1});
    }
    EXPECT_TRUE(form.Timer1->isActive());
    EXPECT_TRUE(dialogs.warnings().isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Totals, Paging,
                         ::testing::Values(PagingCase{60, "總數: 60", "顯示: 1-25", true, 25},
                                           PagingCase{25, "總數: 25", "顯示: 1-25", false, 25},
                                           PagingCase{0, "總數: 0", "顯示: 1-0", false, 0}));

// Sixty demo customers give three pages: 1-25, 26-50 and 51-60.
class DemoServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.start({"--demo", "60"})) << qPrintable(server.error());
    }
    // Where most tests here begin: the window logged in as ADMIN, showing all customers.
    // Call through ASSERT_NO_FATAL_FAILURE; the window is then adminForm().
    void openAllCustomers() {
        admin_.emplace(folder, server);
        ASSERT_TRUE(admin_->started());
        admin_->showAllCustomers();
    }
    TClientForm& adminForm() { return admin_->form; }

    TestFolder folder;
    KestdServer server;

  private:
    // Constructed in `openAllCustomers`, so tests that need another login build their own client
    // instead.
    std::optional<LoggedInClient> admin_;
};

TEST_F(DemoServer, PagingForwardToTheLastPageAndBack) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    form.nextButtonClick();
    EXPECT_EQ(form.displayRecord->text(), "顯示: 26-50");
    EXPECT_TRUE(form.previousButton->isEnabled());
    EXPECT_TRUE(form.nextButton->isEnabled());
    form.nextButtonClick();
    EXPECT_EQ(form.displayRecord->text(), "顯示: 51-60");
    EXPECT_FALSE(form.nextButton->isEnabled());
    EXPECT_EQ(form.grid->dataRowCount(), 10);
    form.previousButtonClick();
    form.previousButtonClick();
    // Two steps back return to offset 0, where the previous button turns off again.
    EXPECT_EQ(form.startOffset, 0);
    EXPECT_EQ(form.displayRecord->text(), "顯示: 1-25");
    EXPECT_FALSE(form.previousButton->isEnabled());
    // A filter change starts again from the first page.
    form.nextButtonClick();
    form.searchButtonClick();
    // `searchButtonClick` resets the offset even when the filters are unchanged.
    EXPECT_EQ(form.startOffset, 0);
}

TEST_F(DemoServer, TheServerFiltersByTheConditionTexts) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    const QString someName = form.grid->cells(3, 1);
    ASSERT_FALSE(someName.isEmpty());
    form.name->setText(someName);
    form.searchKeyPress();
    // `mid(4)` skips the four characters of the total label's prefix, leaving the number.
    const int matched = form.totalRecord->text().mid(4).toInt();
    EXPECT_GE(matched, 1);
    // Below 60 shows the filter narrowed the result; each name on the page contains the searched
    // text.
    EXPECT_LT(matched, 60);
    for (int row = 1; row < form.grid->gridRowCount(); ++row) {
        EXPECT_TRUE(form.grid->cells(3, row).contains(someName));
    }
}

TEST_F(DemoServer, ANameWithAnApostropheIsFound) {
    ServerLink other(server);
    ASSERT_TRUE(other.ok());
    wire::Customer c;
    c.name = "O'Neil 貿易";
    c.category = 0;
    // Inserted through another link before this window logs in, so its first load already holds
    // it.
    ASSERT_GE(wire::insertCustomer(other.channel, c).status, wire::kStatusOk);
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    form.name->setText("O'Neil");
    form.searchKeyPress();
    // Exactly one match shows the doubled quote reached the server as a literal apostrophe.
    EXPECT_EQ(form.totalRecord->text(), "總數: 1");
    EXPECT_EQ(form.grid->cells(3, 1), "O'Neil 貿易");
}

TEST_F(DemoServer, PageDownAndPageUpPageFromTheGrid) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    ASSERT_TRUE(kest::testkit::showActive(form));
    form.grid->setFocus();
    // The grid must have focus for Page Down and Page Up to page.
    QTest::keyClick(form.grid, Qt::Key_PageDown);
    EXPECT_EQ(form.displayRecord->text(), "顯示: 26-50");
    QTest::keyClick(form.grid, Qt::Key_PageDown);
    QTest::keyClick(form.grid, Qt::Key_PageDown);  // the last page: nothing further
    EXPECT_EQ(form.displayRecord->text(), "顯示: 51-60");
    QTest::keyClick(form.grid, Qt::Key_PageUp);
    EXPECT_EQ(form.displayRecord->text(), "顯示: 26-50");
    // The paging keys are named in the buttons' tooltips.
    EXPECT_TRUE(form.nextButton->toolTip().contains("Page Down"));
    EXPECT_TRUE(form.previousButton->toolTip().contains("Page Up"));
}

TEST_F(DemoServer, EveryButtonIsReachedWithTab) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    for (QPushButton* b : form.findChildren<QPushButton*>()) {
        // Tab focus is a bit in the focus policy, so this accepts `TabFocus` and `StrongFocus`.
        EXPECT_TRUE(b->focusPolicy() & Qt::TabFocus) << qPrintable(b->objectName());
    }
}

TEST_F(DemoServer, ATypedExpiryDateSearchesOnceItIsComplete) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    ASSERT_TRUE(kest::testkit::showActive(form));
    form.nextButtonClick();
    // Page two, so a search shows as the offset falling back to 0.
    ASSERT_EQ(form.startOffset, 25);
    form.fromDate->setFocus();
    form.fromDate->setSelectedSection(QDateTimeEdit::YearSection);
    QTest::keyClicks(form.fromDate, "2015");  // each keystroke changes the date
    EXPECT_EQ(form.fromDate->date().year(), 2015);
    EXPECT_EQ(form.startOffset, 25);                 // no search while typing
    QTest::keyClick(form.fromDate, Qt::Key_Return);  // editing finished: one search
    EXPECT_EQ(form.startOffset, 0);
    form.nextButtonClick();
    QTest::keyClick(form.fromDate, Qt::Key_Return);  // finished again, unchanged: no search
    EXPECT_EQ(form.startOffset, 25);
}

// ---------------------------------------------------------------- double-click

TEST_F(DemoServer, DoubleClickOnColumnZeroOrTheTitleDoesNothing) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    // The customer of row 2 disappears meanwhile, so opening it would say "不能更改.".
    ServerLink other(server);
    ASSERT_TRUE(other.ok());
    // Column 0 holds the customer id, read from the hidden ID column.
    ASSERT_EQ(wire::deleteCustomer(other.channel, form.grid->cells(0, 2).toInt()), wire::kStatusOk);
    form.grid->selectGridRow(2);
    DialogScript dialogs;
    // Column 0 and the title row are ignored, so no open is tried and no warning appears.
    form.gridDblClick(0, 2);
    form.gridDblClick(3, 0);
    EXPECT_TRUE(dialogs.warnings().isEmpty());
    // A click on a data cell tries to open the deleted customer and warns.
    form.gridDblClick(3, 2);
    EXPECT_EQ(dialogs.warnings(), QStringList{"不能更改."});
}

// ---------------------------------------------------------------- permissions

TEST_F(DemoServer, AnEmployeeWithoutBit9IsHeldToHimself) {
    ServerLink admin(server);
    ASSERT_TRUE(admin.ok());
    wire::Employee clerk;
    clerk.id = "CLERK";
    clerk.name = "王小明";
    clerk.password = "PW";
    // Login, events and changing events only; no permission to manage customers, employees,
    // settings or reports.
    clerk.permission = wire::kPermLogin | wire::kPermEvents | wire::kPermChangeEvents;
    const int32_t oid = wire::insertEmployee(admin.channel, clerk);
    ASSERT_GE(oid, 0);

    LoggedInClient client(folder, server, "CLERK", "PW");
    ASSERT_TRUE(client.started());
    TClientForm& form = client.form;
    // The window keeps the logged-in employee's oid, the same one the insert returned.
    EXPECT_EQ(form.login.employeeOid, oid);
    EXPECT_FALSE(form.employee->isEnabled());
    EXPECT_EQ(form.employee->currentText(), "王小明");
    const QString own = QString("(employee=%1 or followEmployee=%1)").arg(oid);
    // The clerk's own clause is always in the condition, with other filters joined in front of it.
    EXPECT_EQ(form.searchCondition(), own);
    form.name->setText("x");
    EXPECT_EQ(form.searchCondition(), "name like '%x%' and " + own);

    EXPECT_FALSE(form.insertAction->isEnabled());
    EXPECT_FALSE(form.deleteAction->isEnabled());
    EXPECT_TRUE(form.eventAction->isEnabled());
    EXPECT_FALSE(form.employeeAction->isEnabled());
    EXPECT_FALSE(form.settingAction->isEnabled());
    EXPECT_FALSE(form.reportAction->isEnabled());
    EXPECT_TRUE(form.eventChange);
    EXPECT_EQ(form.statusPanel->text(), "員工: CLERK 王小明");
    // The buttons follow their actions.
    EXPECT_FALSE(form.insertButton->isEnabled());
}

TEST_F(DemoServer, AdminSeesEverythingAndIsPreselected) {
    LoggedInClient client(folder, server);
    ASSERT_TRUE(client.started());
    TClientForm& form = client.form;
    EXPECT_TRUE(form.employee->isEnabled());
    EXPECT_EQ(form.employee->itemText(0), "所有");
    // One entry fewer than the box, because of the all entry at 0.
    EXPECT_EQ(int(form.employeeOids.size()), form.employee->count() - 1);
    // The selected entry maps to the logged-in employee, so the admin's own customers are
    // preselected.
    EXPECT_EQ(form.employeeOids[form.employee->currentIndex() - 1], form.login.employeeOid);
    EXPECT_EQ(form.category->itemText(0), "所有");
    EXPECT_EQ(form.category->currentIndex(), 0);
    for (QAction* a : {form.insertAction, form.deleteAction, form.eventAction, form.employeeAction,
                       form.settingAction, form.reportAction}) {
        EXPECT_TRUE(a->isEnabled()) << qPrintable(a->objectName());
    }
}

// ---------------------------------------------------------------- deletes

TEST_F(DemoServer, SingleDeleteAsksByNameAndNoKeepsTheCustomer) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    const QString customer = form.grid->cells(3, 1);
    DialogScript dialogs;
    dialogs.answerNo();
    form.deleteActionExecute();
    // The question names the customer from column 3 of the selected row.
    EXPECT_EQ(dialogs.questions(), QStringList{"刪除客戶 '" + customer + "' 嗎?"});
    // After a no, the page is not reloaded and the total stays at 60.
    EXPECT_EQ(form.totalRecord->text(), "總數: 60");
    dialogs.answerYes();
    form.deleteActionExecute();
    EXPECT_EQ(form.totalRecord->text(), "總數: 59");
    EXPECT_TRUE(dialogs.warnings().isEmpty());
}

TEST_F(DemoServer, SingleDeleteRefusedWarnsAndDoesNotRefresh) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    ServerLink other(server);
    // Another link deletes row 1's customer, so the delete below is refused by the server.
    ASSERT_EQ(wire::deleteCustomer(other.channel, form.grid->cells(0, 1).toInt()), wire::kStatusOk);
    const QString customer = form.grid->cells(3, 1);
    DialogScript dialogs;
    dialogs.answerYes();
    form.deleteActionExecute();
    EXPECT_EQ(dialogs.warnings(), QStringList{"無法刪除 '" + customer});
    // A refused single delete does not reload the page.
    EXPECT_EQ(form.totalRecord->text(), "總數: 60");  // the page as it was
}

TEST_F(DemoServer, ThreeDeletesWithOneRefused) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    // Read before the other link deletes it, since the refusal warning names it.
    const QString refusedName = form.grid->cells(3, 4);
    ServerLink other(server);
    ASSERT_EQ(wire::deleteCustomer(other.channel, form.grid->cells(0, 4).toInt()), wire::kStatusOk);
    form.grid->selectGridRow(2);
    form.grid->setRowSelected(4, true);
    form.grid->setRowSelected(6, true);
    DialogScript dialogs;
    dialogs.answerYes();
    form.deleteActionExecute();
    // Several selected rows give one question by count rather than by name.
    EXPECT_EQ(dialogs.questions(), QStringList{"刪除 3 個客戶嗎?"});
    EXPECT_EQ(dialogs.warnings(), QStringList{"無法刪除 '" + refusedName});
    // 60, minus the customer deleted by the other link, minus the two accepted deletes, leaves 57;
    // a multiple delete reloads even when one was refused.
    EXPECT_EQ(form.totalRecord->text(), "總數: 57");
}

TEST_F(DemoServer, EmptyingTheLastPageShowsThePageBefore) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    form.nextButtonClick();
    form.nextButtonClick();
    // The third page holds customers 51 to 60.
    ASSERT_EQ(form.grid->dataRowCount(), 10);
    for (int row = 1; row <= 10; ++row) {
        form.grid->setRowSelected(row, true);
    }
    DialogScript dialogs;
    dialogs.answerYes();
    form.deleteActionExecute();
    // After the deletes the offset 50 points past the end, so the window steps back a page and
    // shows 26-50 with 25 rows.
    EXPECT_EQ(form.totalRecord->text(), "總數: 50");
    EXPECT_EQ(form.displayRecord->text(), "顯示: 26-50");
    EXPECT_EQ(form.grid->dataRowCount(), 25);
}

TEST_F(DemoServer, ActionsThatNeedARowSayWhenNoneIsSelected) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    // Selecting the title row counts as no selection.
    form.grid->selectGridRow(0);
    DialogScript dialogs;
    form.updateActionExecute();
    form.deleteActionExecute();
    form.eventActionExecute();
    EXPECT_EQ(dialogs.warnings(), QStringList({"沒有選擇資料.", "沒有選擇資料.", "沒有選擇資料."}));
}

TEST(NoCategories, NewCustomerAsksForCategoriesFirst) {
    TestFolder folder;
    KestdServer server;
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    LoggedInClient client(folder, server);
    ASSERT_TRUE(client.started());
    // A fresh server has no customer categories, so the filter holds only its all entry.
    EXPECT_EQ(client.form.category->count(), 1);
    DialogScript dialogs;
    client.form.insertActionExecute();
    EXPECT_EQ(dialogs.warnings(), QStringList{"請先按 [設定] 鈕設定客戶類別."});
}

// ---------------------------------------------------------------- the link check

// Runs the link check, up to 20 times 20 ms apart, until the window asks a question. The first
// send on a dead connection may still leave; the peer's reset fails the next.
void tickUntilAsked(TClientForm& form, const DialogScript& dialogs) {
    // Stops at the first question; each wait lets the socket's reset arrive before the next tick.
    for (int tick = 0; tick < 20 && dialogs.questions().isEmpty(); ++tick) {
        form.Timer1Timer();
        QTest::qWait(20);
    }
}

TEST_F(DemoServer, ServerGoneUnderTheWindowTimerAsksAndReconnects) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    form.Timer1Timer();  // a live link: nothing to say
    ASSERT_NE(form.channel.socket, nullptr);

    // Restarting the server leaves this window's socket dead while a reconnect can succeed.
    server.stop();
    ASSERT_TRUE(server.start({"--demo", "60"})) << qPrintable(server.error());
    DialogScript dialogs;
    dialogs.answerYes();
    tickUntilAsked(form, dialogs);
    EXPECT_EQ(dialogs.questions(), QStringList{"斷線了, 從新連線嗎?"});
    // The yes leads to a reconnect, which reports success, and the timer keeps running.
    EXPECT_EQ(dialogs.warnings(), QStringList{"己成功連線"});
    EXPECT_TRUE(form.Timer1->isActive());
    ASSERT_NE(form.channel.socket, nullptr);
    // The new link serves a search with the full total again.
    form.searchButtonClick();
    EXPECT_EQ(form.totalRecord->text(), "總數: 60");
}

// Under a modal window the check still goes out; a lost link shows in the status bar at once,
// and the question waits until the modal window has closed.
TEST_F(DemoServer, UnderAModalWindowTheCheckGoesOutAndTheQuestionWaits) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    DialogScript dialogs;
    dialogs.answerNo();
    {
        // A modal child of the main window, so the check runs while it is open.
        QDialog editor(&form);
        editor.setModal(true);
        editor.show();
        ASSERT_EQ(QApplication::activeModalWidget(), &editor);
        form.Timer1Timer();  // a live link: nothing to say
        EXPECT_TRUE(form.linkPanel->text().isEmpty());
        server.stop();
        // Ticks until the window notices the dead link and drops its socket.
        for (int tick = 0; tick < 20 && form.channel.socket != nullptr; ++tick) {
            form.Timer1Timer();
            QTest::qWait(20);
        }
        EXPECT_EQ(form.channel.socket, nullptr);
        // The lost link shows in the status bar at once, while the modal window is still open.
        EXPECT_FALSE(form.linkPanel->text().isEmpty());
        form.Timer1Timer();
        // No reconnect question while a modal window is open; the timer stays on so a later tick
        // can ask.
        EXPECT_TRUE(dialogs.questions().isEmpty());
        EXPECT_TRUE(form.Timer1->isActive());
    }
    tickUntilAsked(form, dialogs);  // the editor is gone: the next tick asks
    EXPECT_EQ(dialogs.questions(), QStringList{"斷線了, 從新連線嗎?"});
}

// The filters' lists that do not arrive say the link is lost, not "no categories"; loading
// them again on a live link gives each employee once.
TEST_F(DemoServer, ListsThatDoNotArriveSayTheLinkIsLost) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    const int categories = form.category->count();
    const int employees = form.employee->count();
    ASSERT_GT(categories, 1);
    // A reload on a live link replaces the entries rather than adding to them, so the counts stay
    // the same.
    form.loadLists();
    EXPECT_EQ(form.category->count(), categories);
    EXPECT_EQ(form.employee->count(), employees);
    EXPECT_EQ(form.employeeOids.size(), size_t(employees - 1));
    EXPECT_TRUE(form.linkPanel->text().isEmpty());

    // Each `loadLists` call sends; the loop stops once the status bar reports the lost link.
    server.stop();
    // The first send on a dead connection may still leave; the peer's reset fails the next.
    for (int tick = 0; tick < 20 && form.linkPanel->text().isEmpty(); ++tick) {
        form.loadLists();
        QTest::qWait(20);
    }
    EXPECT_FALSE(form.linkPanel->text().isEmpty());
    EXPECT_EQ(form.category->count(), 1);  // "所有" alone, and the status bar says why
}

TEST_F(DemoServer, ASearchThatFindsTheLinkLostSaysSoAtOnce) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    EXPECT_TRUE(form.linkPanel->text().isEmpty());
    server.stop();
    // Up to three searches, stopping as soon as the status bar shows the lost link.
    for (int attempt = 0; attempt < 3 && form.linkPanel->text().isEmpty(); ++attempt) {
        form.searchButtonClick();  // the first send on a dead connection may still leave
    }
    // A search without a link shows a total of 0.
    EXPECT_EQ(form.totalRecord->text(), "總數: 0");
    EXPECT_TRUE(form.linkPanel->text().contains("重新連線"));
    ASSERT_TRUE(server.start({"--demo", "60"})) << qPrintable(server.error());
    DialogScript dialogs;
    // The reconnect button connects at once without asking, reports success and clears the status
    // bar.
    form.reconnectButtonClick();
    EXPECT_EQ(dialogs.warnings(), QStringList{"己成功連線"});
    EXPECT_TRUE(form.linkPanel->text().isEmpty());
}

TEST_F(DemoServer, DecliningTheReconnectLeavesTheWindowWithoutALink) {
    ASSERT_NO_FATAL_FAILURE(openAllCustomers());
    TClientForm& form = adminForm();
    server.stop();
    DialogScript dialogs;
    dialogs.answerNo();
    tickUntilAsked(form, dialogs);
    EXPECT_EQ(dialogs.questions(), QStringList{"斷線了, 從新連線嗎?"});
    // Declining leaves the window without a socket and stops the timer, so no more checks run.
    EXPECT_EQ(form.channel.socket, nullptr);
    EXPECT_FALSE(form.Timer1->isActive());
    // Searching without a link shows an empty list instead of a negative total.
    form.searchButtonClick();
    EXPECT_EQ(form.totalRecord->text(), "總數: 0");
    EXPECT_EQ(form.grid->dataRowCount(), 0);
}

TEST_F(DemoServer, ClosingDropsTheLink) {
    LoggedInClient client(folder, server);
    ASSERT_TRUE(client.started());
    client.form.close();
    // Closing drops the socket and stops the link check.
    EXPECT_EQ(client.form.channel.socket, nullptr);
    EXPECT_FALSE(client.form.Timer1->isActive());
}

// ---------------------------------------------------------------- the local store

TEST(LocalStoreAtStart, OpenedBeforeTheLoginAndClosedWithTheWindow) {
    TestFolder folder;
    KestdServer server;
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    // Writes the settings file pointing at this server, so the login can connect.
    folder.write("clientLogin.cfg", clienttest::configFor(server));
    KestdbLocalStore store;
    // The window is given the store and opens it before the login dialog appears.
    TClientForm form(&store);
    bool openAtLogin = false;
    // Records whether the store is already open while the login dialog is up, then logs in as the
    // admin.
    kest::ModalHandlerScope login([&](QDialog& dialog) {
        auto& form = dynamic_cast<TLoginForm&>(dialog);
        openAtLogin = store.isOpen();
        form.id->setText("ADMIN");
        form.password->setText("PLOVK");
        form.loginActionExecute();
        return form.result();
    });
    // `FormShow` returns true when the start completes.
    ASSERT_TRUE(form.FormShow());
    EXPECT_TRUE(openAtLogin);
    // The store's file is created in the test folder.
    EXPECT_TRUE(folder.exists("KestCRMClient.kst"));
    form.close();
    // Closing the window closes the store.
    EXPECT_FALSE(store.isOpen());
}

TEST(LocalStoreAtStart, AStoreThatCannotBeOpenedEndsTheStartBeforeTheLogin) {
    TestFolder folder;
    // A folder where the store file belongs: the engine cannot open it as its file.
    ASSERT_TRUE(QDir(folder.path()).mkdir("KestCRMClient.kst"));
    KestdbLocalStore store;
    TClientForm form(&store);
    DialogScript dialogs;
    // Counts the login dialogs shown, which must stay zero because the store fails first.
    LoginScript login{{"ADMIN", "PLOVK"}};
    // A store that cannot be opened makes `FormShow` return false and shows one warning.
    EXPECT_FALSE(form.FormShow());
    EXPECT_EQ(dialogs.warnings(), QStringList{"資料庫開啟錯誤."});
    EXPECT_EQ(login.loginDialogsShown, 0);
}

}  // namespace
