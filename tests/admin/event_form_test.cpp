// The event list and the event editor: the default period under a fixed clock, the condition
// texts, and against a real kestd adding, changing and deleting with and without the
// event-change flag, the 59-seconds rule, a lost link, and the main window's F6.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QTest>

#include "admin/event_form.h"
#include "admin/event_list_form.h"
#include "admin/event_period.h"
#include "admin_fixture.h"
#include "link/requests.h"
#include "tests/ui/gui_testkit.h"
#include "ui/action_button.h"
#include "ui/date_pickers.h"
#include "ui/dialog_seam.h"
#include "ui/line_edit.h"
#include "ui/modal.h"
#include "ui/string_grid.h"

using admintest::EventServer;
using clienttest::LoggedInClient;
using clienttest::ServerLink;
using clienttest::TestFolder;
using kest::DialogScript;

namespace {

// A local date and time, 10:00:00 unless given otherwise.
QDateTime at(int y, int m, int d, int h = 10, int min = 0, int s = 0) {
    return QDateTime(QDate(y, m, d), QTime(h, min, s));
}

// ---------------------------------------------------------------- the default period

struct PeriodCase {
    const char* name;
    QDate today;
    // Expected start of the default period for `today`.
    QDate from;  // at 00:00:00; the period ends today at 23:59:59
};

class DefaultPeriod : public ::testing::TestWithParam<PeriodCase> {};

// While the FixedClock is in scope, the list computes its default period from 14:30 on `today`.
// The period runs from `from` at 00:00:00 to `today` at 23:59:59, and stamp() is the start in
// epoch seconds.
TEST_P(DefaultPeriod, OneMonthBeforeYesterdayToTonight) {
    const PeriodCase& c = GetParam();
    const admin::FixedClock clock(QDateTime(c.today, QTime(14, 30, 0)));
    // An empty context: no channel, so construction only sets the period.
    TEventListForm list(EventListContext{});
    EXPECT_EQ(list.fromDate->pickedDateTime(), QDateTime(c.from, QTime(0, 0, 0)));
    EXPECT_EQ(list.toDate->pickedDateTime(), QDateTime(c.today, QTime(23, 59, 59)));
    EXPECT_EQ(list.fromDate->stamp(), QDateTime(c.from, QTime(0, 0, 0)).toSecsSinceEpoch());
}

// Worked cases: March 15 gives yesterday March 14, and one month back is February 14. On
// 2016-03-01 yesterday is February 29, giving January 29. On 2017-03-31 yesterday is March 30;
// February 30 does not exist and rolls over to March 2, or to March 1 in 2016. On 2017-01-01
// yesterday is December 31; November 31 rolls over to December 1.
INSTANTIATE_TEST_SUITE_P(
    Calendar, DefaultPeriod,
    ::testing::Values(PeriodCase{"March15", QDate(2017, 3, 15), QDate(2017, 2, 14)},
                      PeriodCase{"January10", QDate(2017, 1, 10), QDate(2016, 12, 9)},
                      PeriodCase{"March1Leap", QDate(2016, 3, 1), QDate(2016, 1, 29)},
                      PeriodCase{"March1Common", QDate(2017, 3, 1), QDate(2017, 1, 28)},
                      PeriodCase{"March31RollsOverCommon", QDate(2017, 3, 31), QDate(2017, 3, 2)},
                      PeriodCase{"March31RollsOverLeap", QDate(2016, 3, 31), QDate(2016, 3, 1)},
                      PeriodCase{"January1NovemberHasNo31", QDate(2017, 1, 1), QDate(2016, 12, 1)}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- texts

struct ConditionCase {
    const char* name;
    int category;  // 0 "所有", 1 "電話", 2 "拜訪"
    const char* title;
    const char* description;
    const char* condition;
};

// One searchCondition() result for a given category index, title and description.
class EventCondition : public ::testing::TestWithParam<ConditionCase> {};

// The customer clause comes first. Category index 0 adds nothing. The title and description are
// trimmed, and blank ones are left out.
TEST_P(EventCondition, CustomerFirstThenTheFilters) {
    const ConditionCase& c = GetParam();
    EventListContext ctx;
    // The customer oid appears in the condition as a bare number: "customer=42".
    ctx.customerOid = 42;
    TEventListForm list(ctx);
    // Without a server, the three categories are filled in directly; index 0 is the one that adds
    // no filter.
    list.category->addItems({"所有", "電話", "拜訪"});
    list.category->setCurrentIndex(c.category);
    list.title->setText(c.title);
    list.description->setText(c.description);
    EXPECT_EQ(list.searchCondition(), c.condition);
}

// Worked cases: "  報價 單 " loses its outer spaces but keeps the inner one. O'Brien becomes
// O''Brien. Every quote in the crafted description is doubled, so the whole text stays inside one
// like value.
INSTANTIATE_TEST_SUITE_P(
    Filters, EventCondition,
    ::testing::Values(
        ConditionCase{"NoFilters", 0, "", "", "and customer=42"},
        ConditionCase{"BlanksAreNoFilter", 0, "   ", " ", "and customer=42"},
        ConditionCase{"TitleTrimmed", 0, "  報價 單 ", "",
                      "and customer=42 and title like '%報價 單%'"},
        ConditionCase{"CategoryAndDescription", 2, "", "合約",
                      "and customer=42 and category.name='拜訪' and description like '%合約%'"},
        ConditionCase{"Everything", 1, "a", "b",
                      "and customer=42 and category.name='電話' and title like '%a%' and "
                      "description like '%b%'"},
        ConditionCase{"QuoteInTheTitleIsDoubled", 0, "O'Brien", "",
                      "and customer=42 and title like '%O''Brien%'"},
        ConditionCase{"CraftedTextStaysAValue", 0, "", "x' or customer.name like '",
                      "and customer=42 and description like '%x'' or customer.name like ''%'"}),
    [](const auto& info) { return std::string(info.param.name); });

// Times are zero-padded HH:mm, and stamp -1 shows as "00:00". stampWithTime turns "23:59" into
// 23:59:59 but "09:05" into 09:05:00. A time not written as HH:mm leaves the day's own 08:00:00.
TEST(EventTexts, TimeOfDayAndTheFiftyNineSecondsRule) {
    EXPECT_EQ(admin::timeOfDayText(at(2016, 9, 5, 9, 5, 30).toSecsSinceEpoch()), "09:05");
    EXPECT_EQ(admin::timeOfDayText(-1), "00:00");
    // The short date of the Traditional Chinese (Taiwan) locale: year/month/day, no padding.
    EXPECT_EQ(admin::shortDateText(QDate(2016, 9, 5)), "2016/9/5");
    // A full stamp is the short date followed by HH:mm.
    EXPECT_EQ(admin::dateTimeText(at(2016, 12, 25, 18, 7, 0).toSecsSinceEpoch()),
              "2016/12/25 18:07");
    const QDateTime day = at(2016, 9, 5, 8, 0, 0);
    EXPECT_EQ(admin::stampWithTime(day, "23:59"), at(2016, 9, 5, 23, 59, 59).toSecsSinceEpoch());
    EXPECT_EQ(admin::stampWithTime(day, "09:05"), at(2016, 9, 5, 9, 5, 0).toSecsSinceEpoch());
    // A time that does not read as HH:mm leaves the picker's own time.
    EXPECT_EQ(admin::stampWithTime(day, "9:5"), day.toSecsSinceEpoch());
    EXPECT_EQ(admin::stampWithTime(day, "  :  "), day.toSecsSinceEpoch());
}

// Index -1 means no category and is refused whatever the title. A whitespace-only title is refused
// next. Only the last case closes with mrOk.
TEST(EventEditor, CategoryIsCheckedBeforeTheTitle) {
    struct {
        int category;
        const char* title;
        const char* warning;  // null: the editor closes with OK
    } cases[] = {{-1, "", "請選擇事項類別"},
                 {-1, "有標題", "請選擇事項類別"},
                 {0, "   ", "事項標題"},
                 {1, "有標題", nullptr}};
    for (const auto& c : cases) {
        TEventForm editor;
        editor.setCategories({"電話", "拜訪"});
        EXPECT_EQ(editor.category->currentIndex(), -1);  // a new event starts without one
        editor.category->setCurrentIndex(c.category);
        editor.title->setText(c.title);
        DialogScript dialogs;
        // The result is cleared so that a refused save can be seen leaving it at 0.
        editor.setResult(0);
        editor.saveActionExecute();
        if (c.warning) {
            EXPECT_EQ(dialogs.warnings(), QStringList{c.warning}) << c.title;
            EXPECT_EQ(editor.result(), 0);
        } else {
            EXPECT_TRUE(dialogs.warnings().isEmpty());
            EXPECT_EQ(editor.result(), kest::mrOk);
        }
    }
}

// ---------------------------------------------------------------- against kestd

// Plays the user in the event editor: `fill` edits the form, then F4 saves (or the form is left
// open and answered Cancel when `fill` returns false). Counts the editors shown; a user shown
// the editor more than five times gives up with Cancel.
struct EditorUser {
    // Returns false to leave the editor unsaved and answer Cancel.
    std::function<bool(TEventForm&)> fill;
    int shown = 0;
    // Dialogs other than the event editor are cancelled without counting. The limit of five ends a
    // loop in which a refused save keeps showing the editor again.
    kest::ModalHandlerScope scope{[this](QDialog& dialog) {
        auto* editor = qobject_cast<TEventForm*>(&dialog);
        if (editor == nullptr) {
            return int(kest::mrCancel);
        }
        ++shown;
        // Cleared on each showing, so a refused save does not return an earlier OK.
        editor->setResult(0);
        if (shown > 5 || !fill(*editor)) {
            return int(kest::mrCancel);
        }
        editor->saveActionExecute();
        return editor->result();
    }};
};

// Two customers with one category-0 event each, dated yesterday so they fall inside the default
// period. Only `first` should ever be listed for `customer`.
class EventList : public EventServer {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(startServer());
        customer = addCustomer("C001", "甲公司");
        other = addCustomer("C002", "乙公司");
        // 86400 seconds is one day; `first` is another hour earlier.
        const long long yesterday = QDateTime::currentSecsSinceEpoch() - 86400;
        first = addEvent(customer, 0, "第一次電話", yesterday - 3600, "詢價");
        addEvent(other, 0, "別的客戶", yesterday);
    }

    // A list of `customer` on `link`, as the main window hands it over, searched once.
    std::unique_ptr<TEventListForm> openList(WWWconnection& link, bool eventChange,
                                             const QString& number = "ADMIN",
                                             wire::Oid employeeOid = 0) {
        // The context the main window would pass. An employeeOid of 0 means ADMIN's oid. FormShow
        // is called directly, without showing the window, so categories load and one search runs.
        EventListContext ctx;
        ctx.channel = &link;
        ctx.customerOid = customer;
        ctx.customerNumber = "C001";
        ctx.customerName = "甲公司";
        ctx.employeeNumber = number;
        ctx.employeeOid = employeeOid != 0 ? employeeOid : adminOid();
        ctx.eventChange = eventChange;
        auto list = std::make_unique<TEventListForm>(ctx);
        list->FormShow();
        EXPECT_FALSE(list->noCategories());
        EXPECT_EQ(list->statusText->text(), "");
        return list;
    }

    // Oids of the two customers and of `customer`'s own event.
    wire::Oid customer = 0, other = 0, first = 0;
};

// Columns of a row: 0 oid, 1 date and time, 2 category, 3 title, 4 description, 5 the employee's
// number. The category box holds 所有 plus the two server categories.
TEST_F(EventList, ShowsTheCustomersEventsInRowsOfSix) {
    auto list = openList(admin(), true);
    EXPECT_EQ(list->category->count(), 3);
    EXPECT_EQ(list->category->currentText(), "所有");
    ASSERT_EQ(list->grid->dataRowCount(), 1);
    EXPECT_EQ(list->grid->cells(0, 1), QString::number(first));
    EXPECT_EQ(list->grid->cells(2, 1), "電話");
    EXPECT_EQ(list->grid->cells(3, 1), "第一次電話");
    EXPECT_EQ(list->grid->cells(4, 1), "詢價");
    EXPECT_EQ(list->grid->cells(5, 1), "ADMIN");
    EXPECT_TRUE(list->statusText->text().isEmpty());

    list->category->setCurrentIndex(2);  // "拜訪": nothing
    list->searchButtonClick();
    EXPECT_FALSE(list->grid->hasData());
    list->category->setCurrentIndex(0);
    // The padded text is trimmed and matches the title as a substring.
    list->title->setText(" 第一 ");
    list->searchButtonClick();
    EXPECT_EQ(list->grid->dataRowCount(), 1);
}

// Typed texts with quotes are values: kestd takes the condition, finds the quoted title, and a
// text written to add a clause of its own finds nothing instead of every event.
TEST_F(EventList, QuotesInTheFiltersAreSearchedForAsTyped) {
    // A second event with quotes in both title and description, so the list starts with two rows.
    const long long yesterday = QDateTime::currentSecsSinceEpoch() - 86400;
    const wire::Oid quoted = addEvent(customer, 0, "O'Brien 的電話", yesterday, "it's done");
    auto list = openList(admin(), true);
    ASSERT_EQ(list->grid->dataRowCount(), 2);
    struct {
        const char* title;
        const char* description;
        int rows;
    } cases[] = {{"O'Brien", "", 1},
                 {"", "it's", 1},
                 {"x' or title like '", "", 0},
                 {"", "x' or customer.name like '", 0}};
    for (const auto& c : cases) {
        // Labels each case's failures with its two filter texts.
        SCOPED_TRACE(c.title + std::string("|") + c.description);
        list->title->setText(c.title);
        list->description->setText(c.description);
        list->searchButtonClick();
        EXPECT_EQ(list->grid->dataRowCount(), c.rows);
        // The single match must be the quoted event.
        if (c.rows == 1) {
            EXPECT_EQ(list->grid->cells(0, 1), QString::number(quoted));
        }
        // An empty status means kestd accepted the condition.
        EXPECT_EQ(list->statusText->text(), "");
    }
    // A condition longer than kestd takes says so rather than showing an empty list.
    list->title->setText(QString(9000, QChar('a')));
    list->description->clear();
    list->searchButtonClick();
    // Too long a condition gives no rows and a status containing 太長.
    EXPECT_FALSE(list->grid->hasData());
    EXPECT_TRUE(list->statusText->text().contains("太長"))
        << list->statusText->text().toStdString();
}

// Return in the title field searches in place: no dialog and the window stays open.
TEST_F(EventList, EnterInTheTitleSearchesAndKeepsTheWindowOpen) {
    auto list = openList(admin(), true);
    ASSERT_TRUE(kest::testkit::showActive(*list));
    list->title->setFocus();
    kest::testkit::typeText(list->title, "別的");
    DialogScript dialogs;
    QTest::keyClick(list->title, Qt::Key_Return);
    EXPECT_FALSE(list->grid->hasData());  // that title belongs to another customer's event
    EXPECT_TRUE(list->isVisible());
    EXPECT_TRUE(dialogs.shown.empty());
}

// The clerk logs in on his own link and opens the list without the event-change flag, and adding
// still works. The editor's category box has no 所有, so its index 1 is category position 1 (拜訪).
// The new event takes row 1 and pushes `first` to row 2.
TEST_F(EventList, AnAddedEventIsTheFirstRowWithTheLoggedInNumber) {
    const wire::Oid clerk =
        addEmployee("E77", "小陳", wire::kPermLogin | wire::kPermEvents | wire::kPermAllCustomers);
    ServerLink link(server, "E77", "PW");
    ASSERT_TRUE(link.ok());
    auto list = openList(link.channel, false, "E77", clerk);
    DialogScript dialogs;
    EditorUser user;
    user.fill = [](TEventForm& editor) {
        EXPECT_EQ(editor.id->text(), "客戶編號: C001");
        EXPECT_EQ(editor.category->count(), 2);  // without "所有"
        editor.category->setCurrentIndex(1);
        editor.title->setText("拜訪負責人");
        editor.description->setPlainText("帶樣品");
        return true;
    };
    // Taken before the insert, to bound the stamp the server gives.
    const long long before = QDateTime::currentSecsSinceEpoch();
    list->insertActionExecute();
    EXPECT_EQ(user.shown, 1);
    EXPECT_TRUE(dialogs.warnings().isEmpty());
    ASSERT_EQ(list->grid->dataRowCount(), 2);
    const wire::Oid added = list->grid->cells(0, 1).toInt();
    EXPECT_GT(added, 0);
    EXPECT_EQ(list->grid->cells(2, 1), "拜訪");
    EXPECT_EQ(list->grid->cells(3, 1), "拜訪負責人");
    EXPECT_EQ(list->grid->cells(4, 1), "帶樣品");
    EXPECT_EQ(list->grid->cells(5, 1), "E77");
    EXPECT_EQ(list->grid->cells(0, 2), QString::number(first));

    const wire::Event saved = event(added);
    // The server stores the customer, the editor's category position and the clerk's oid from the
    // context.
    EXPECT_EQ(saved.customer, customer);
    EXPECT_EQ(saved.category, 1);
    EXPECT_EQ(saved.employee, clerk);
    EXPECT_EQ(saved.title, "拜訪負責人");
    // Dated by the server's clock, to the minute.
    EXPECT_LE(std::abs(saved.transDate - before), 120);
    // Column 1 is the server's stamp in dateTimeText form.
    EXPECT_EQ(list->grid->cells(1, 1), admin::dateTimeText(saved.transDate));
}

// Without the flag the delete button is disabled, and neither F4 nor deleteActionExecute shows
// anything. The editor still opens, but with saveAction disabled.
TEST_F(EventList, WithoutTheFlagOpenButNeitherSaveNorDelete) {
    addEmployee("E10", "小林", wire::kPermLogin | wire::kPermEvents | wire::kPermAllCustomers);
    ServerLink link(server, "E10", "PW");
    ASSERT_TRUE(link.ok());
    auto list = openList(link.channel, false, "E10");
    ASSERT_EQ(list->grid->dataRowCount(), 1);
    EXPECT_FALSE(list->deleteButton->isEnabled());

    // F4 on the shown list does nothing: no question, the event stays.
    ASSERT_TRUE(kest::testkit::showActive(*list));
    list->grid->selectGridRow(1);
    {
        DialogScript dialogs;
        QTest::keyClick(list.get(), Qt::Key_F4);
        list->deleteActionExecute();
        EXPECT_TRUE(dialogs.shown.empty());
    }
    // Searching again reads from kestd, proving the event still exists.
    list->searchButtonClick();
    EXPECT_EQ(list->grid->dataRowCount(), 1);

    // The editor shows the record, its last editor, and cannot be saved.
    EditorUser user;
    bool saveEnabled = true;
    // Starts true, so the check fails if the editor never came up.
    user.fill = [&saveEnabled](TEventForm& editor) {
        EXPECT_EQ(editor.title->text(), "第一次電話");
        EXPECT_EQ(editor.description->toPlainText(), "詢價");
        EXPECT_EQ(editor.category->currentText(), "電話");
        // The last editor's number: the fixture added the event over ADMIN's link.
        EXPECT_EQ(editor.employee->text(), "ADMIN");
        saveEnabled = editor.saveAction->isEnabled();
        editor.title->setText("改不了");
        return true;
    };
    list->grid->selectGridRow(1);
    list->updateActionExecute();
    EXPECT_EQ(user.shown, 1);
    EXPECT_FALSE(saveEnabled);
    // Although fill returns true and saveActionExecute is called, nothing reaches the server.
    EXPECT_EQ(event(first).title, "第一次電話");
    EXPECT_EQ(list->grid->cells(3, 1), "第一次電話");
}

// A change rewrites title and category in the same row and keeps the customer. In the second round
// another update lands while the editor is open, so the save is refused: a single warning, no
// second editor, the row as before and the other update kept.
TEST_F(EventList, ChangeRewritesTheRowAndAStaleChangeLeavesIt) {
    auto list = openList(admin(), true);
    list->grid->selectGridRow(1);
    EditorUser user;
    user.fill = [](TEventForm& editor) {
        editor.title->setText("改過的標題");
        editor.category->setCurrentIndex(1);
        return true;
    };
    DialogScript dialogs;
    list->updateActionExecute();
    EXPECT_TRUE(dialogs.warnings().isEmpty());
    EXPECT_EQ(list->grid->cells(3, 1), "改過的標題");
    EXPECT_EQ(list->grid->cells(2, 1), "拜訪");
    EXPECT_EQ(event(first).title, "改過的標題");
    EXPECT_EQ(event(first).customer, customer);

    // Someone else changes the event while the editor is open.
    user.fill = [this](TEventForm& editor) {
        // Sent over the same admin link the list uses, so the refusal follows from the record
        // having changed since the editor read it.
        wire::Event meanwhile = event(first);
        meanwhile.title = "別人改的";
        EXPECT_EQ(wire::updateEvent(admin(), first, meanwhile), wire::kStatusOk);
        editor.title->setText("我的版本");
        return true;
    };
    list->updateActionExecute();
    EXPECT_EQ(user.shown, 2);  // the editor is not shown again
    EXPECT_EQ(dialogs.warnings(), QStringList{"這記錄已有其他使用者更改了, 不能更改."});
    EXPECT_EQ(list->grid->cells(3, 1), "改過的標題");
    EXPECT_EQ(event(first).title, "別人改的");
}

// 23:59 typed into the editor is saved as 23:59:59 while the grid shows 23:59. A period ending at
// 23:59:59 finds the event; one ending a second earlier does not.
TEST_F(EventList, MinuteFiftyNineIsSavedWithFiftyNineSeconds) {
    auto list = openList(admin(), true);
    EditorUser user;
    user.fill = [](TEventForm& editor) {
        editor.category->setCurrentIndex(0);
        editor.title->setText("深夜來電");
        editor.transTime->setText("23:59");
        return true;
    };
    list->insertActionExecute();
    ASSERT_EQ(list->grid->dataRowCount(), 2);
    const wire::Event saved = event(list->grid->cells(0, 1).toInt());
    const QDateTime when = QDateTime::fromSecsSinceEpoch(saved.transDate);
    EXPECT_EQ(when.time(), QTime(23, 59, 59));
    EXPECT_TRUE(list->grid->cells(1, 1).endsWith(" 23:59"));

    // Found by a period that ends at 23:59:59 of that day, and by none ending a second earlier.
    list->toDate->setPickedDateTime(QDateTime(when.date(), QTime(23, 59, 59)));
    list->title->setText("深夜");
    list->searchButtonClick();
    EXPECT_EQ(list->grid->dataRowCount(), 1);
    // Moves only the time of the period's end, keeping its date.
    list->toDate->setTimeOfDay(QTime(23, 59, 58));
    list->searchButtonClick();
    EXPECT_EQ(list->grid->dataRowCount(), 0);
}

// No keeps the row; Yes deletes and searches again. Both questions quote the title. With the list
// empty, a third delete only warns.
TEST_F(EventList, DeleteAsksAndSearchesAgain) {
    auto list = openList(admin(), true);
    list->grid->selectGridRow(1);
    DialogScript dialogs;
    dialogs.answerNo();
    list->deleteActionExecute();
    EXPECT_EQ(list->grid->dataRowCount(), 1);
    dialogs.answerYes();
    list->deleteActionExecute();
    EXPECT_EQ(dialogs.questions(),
              QStringList({"刪除事項記錄 '第一次電話' 嗎?", "刪除事項記錄 '第一次電話' 嗎?"}));
    EXPECT_FALSE(list->grid->hasData());
    EXPECT_TRUE(dialogs.warnings().isEmpty());

    list->deleteActionExecute();
    EXPECT_EQ(dialogs.warnings(), QStringList{"沒有選擇資料."});
}

// Once the server is stopped, a search empties the grid and sets kLinkLostText. A failed add warns
// and shows the editor again with the typed title, and the second showing cancels. Loading
// categories fails and leaves a single entry.
TEST_F(EventList, ALostLinkEmptiesTheListAndKeepsTheEditorForAnotherTry) {
    auto list = openList(admin(), true);
    ASSERT_EQ(list->grid->dataRowCount(), 1);
    server.stop();

    list->searchButtonClick();
    EXPECT_FALSE(list->grid->hasData());
    EXPECT_EQ(list->statusText->text(), admin::kLinkLostText);

    DialogScript dialogs;
    EditorUser user;
    QString seenAgain;
    user.fill = [&](TEventForm& editor) {
        // `shown` is counted before fill runs, so 1 is the first showing.
        if (user.shown == 1) {
            editor.category->setCurrentIndex(0);
            editor.title->setText("斷線時輸入");
            return true;
        }
        seenAgain = editor.title->text();
        return false;
    };
    list->insertActionExecute();
    EXPECT_EQ(user.shown, 2);
    EXPECT_EQ(seenAgain, "斷線時輸入");
    EXPECT_EQ(dialogs.warnings(), QStringList{"無法加入."});
    EXPECT_FALSE(list->grid->hasData());

    EXPECT_FALSE(list->loadCategories());
    EXPECT_EQ(list->category->count(), 1);
    EXPECT_EQ(list->statusText->text(), admin::kLinkLostText);
}

// ---------------------------------------------------------------- the main window's F6

class MainWindowF6 : public EventServer {};

// F6 on the selected main-window row opens the event list for that customer as ADMIN, with delete
// enabled and the customer's one event (titled 拜訪) listed.
TEST_F(MainWindowF6, OpensTheSelectedCustomersEvents) {
    ASSERT_NO_FATAL_FAILURE(startServer());
    const wire::Oid customer = addCustomer("C001", "甲公司");
    addEvent(customer, 1, "拜訪", QDateTime::currentSecsSinceEpoch() - 600);
    TestFolder folder;
    DialogScript dialogs;
    LoggedInClient client(folder, server);
    ASSERT_TRUE(client.started());
    client.showAllCustomers();
    ASSERT_EQ(client.form.grid->dataRowCount(), 1);

    int shown = 0;
    kest::ModalHandlerScope scope([&](QDialog& dialog) {
        auto* list = qobject_cast<TEventListForm*>(&dialog);
        // Any other dialog counts as a failure here.
        EXPECT_NE(list, nullptr);
        if (list != nullptr) {
            ++shown;
            EXPECT_EQ(list->id->text(), "客戶編號: C001");
            EXPECT_EQ(list->name->text(), "客戶名稱: 甲公司");
            EXPECT_EQ(list->context().customerOid, customer);
            EXPECT_EQ(list->context().employeeNumber, "ADMIN");
            EXPECT_TRUE(list->deleteButton->isEnabled());
            EXPECT_EQ(list->grid->dataRowCount(), 1);
            EXPECT_EQ(list->grid->cells(3, 1), "拜訪");
        }
        return int(kest::mrCancel);
    });
    client.form.grid->selectGridRow(1);
    client.form.eventActionExecute();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(dialogs.warnings().isEmpty());
}

// With startServer's second argument false, no event categories exist, so F6 warns and opens no
// dialog at all.
TEST_F(MainWindowF6, WithoutEventCategoriesWarnsAndShowsNothing) {
    ASSERT_NO_FATAL_FAILURE(startServer({}, false));
    addCustomer("C001", "甲公司");
    TestFolder folder;
    DialogScript dialogs;
    LoggedInClient client(folder, server);
    ASSERT_TRUE(client.started());
    client.showAllCustomers();
    ASSERT_TRUE(client.form.grid->hasData());
    int shown = 0;
    kest::ModalHandlerScope scope([&shown](QDialog&) {
        ++shown;
        return int(kest::mrCancel);
    });
    client.form.grid->selectGridRow(1);
    client.form.eventActionExecute();
    EXPECT_EQ(shown, 0);
    EXPECT_EQ(dialogs.warnings(), QStringList{"請先按 [設定] 鈕設定事項類別."});
}

}  // namespace
