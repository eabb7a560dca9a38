// The report window: the condition texts, both listings with their columns and totals, the
// double click (event editor with the flag, customer for a new-customer row, nothing without
// the flag), the own-customers rule seen through the window, kestd's row limit, a lost link,
// and the main window's F9.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QTest>

#include "admin/event_form.h"
#include "admin/event_period.h"
#include "admin/report_form.h"
#include "admin_fixture.h"
#include "app/customer_form.h"
#include "link/requests.h"
#include "print/print_preview_form.h"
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

// ---------------------------------------------------------------- the condition text

struct ConditionCase {
    // Also used as the gtest parameter name by the lambda at the end of the suite.
    const char* name;
    int category;  // 0 "所有", 1 "A"
    int employee;  // 0 "所有", 1 "王小明"
    // id and text are typed into the customer number and name boxes as they are; condition is the
    // exact searchCondition expected.
    const char* id;
    const char* text;
    const char* condition;
};

class ReportCondition : public ::testing::TestWithParam<ConditionCase> {};

// Parts come in a fixed order (category, employee, number, name), joined with " and ", and parts
// for empty or "所有" choices are left out rather than leaving a stray " and ".
TEST_P(ReportCondition, PartsJoinedWithoutALeadingAnd) {
    const ConditionCase& c = GetParam();
    ReportContext ctx;
    ctx.employees = {"所有", "王小明"};
    TReportForm report(ctx);
    // The context carries no categories here, so the test fills the category box itself; "所有" at
    // index 0 means no category part.
    report.category->addItems({"所有", "A"});
    report.category->setCurrentIndex(c.category);
    report.employee->setCurrentIndex(c.employee);
    report.id->setText(c.id);
    report.name->setText(c.text);
    EXPECT_EQ(report.searchCondition(), c.condition);
}

// The cases show the number being trimmed and upper-cased ("  x1 " gives X1) while the name is
// only trimmed and keeps its case, and each typed quote being doubled so the whole text stays
// inside one like value.
INSTANTIATE_TEST_SUITE_P(
    Filters, ReportCondition,
    ::testing::Values(
        ConditionCase{"NoFilters", 0, 0, "", "", ""},
        ConditionCase{"CategoryAndName", 1, 0, "", "B",
                      "category.name='A' and customer.name like '%B%'"},
        ConditionCase{"NumberAloneUpperCasedAndTrimmed", 0, 0, "  x1 ", "",
                      "customer.id like '%X1%'"},
        ConditionCase{"EmployeeByName", 0, 1, "", "", "customer.employee.name='王小明'"},
        ConditionCase{"AllInOrder", 1, 1, "d", " 公司 ",
                      "category.name='A' and customer.employee.name='王小明' and customer.id like "
                      "'%D%' and customer.name like '%公司%'"},
        ConditionCase{"QuoteInTheNameIsDoubled", 0, 0, "", "O'Brien",
                      "customer.name like '%O''Brien%'"},
        ConditionCase{"QuoteInTheNumberIsDoubled", 0, 0, "a'1", "", "customer.id like '%A''1%'"},
        ConditionCase{"CraftedTextStaysAValue", 0, 0, "", "x' or customer.name like '",
                      "customer.name like '%x'' or customer.name like ''%'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReportTexts, DetailLineAndDefaultPeriod) {
    // With the clock fixed, the default period runs from midnight 32 days before the clock's day
    // to 23:59:59 on that day, whatever the time of day on the clock.
    const admin::FixedClock clock(QDateTime(QDate(2016, 3, 1), QTime(9, 0, 0)));
    ReportContext ctx;
    ctx.employees = {"所有", "王小明"};
    TReportForm report(ctx);
    EXPECT_EQ(report.fromDate->pickedDateTime(), QDateTime(QDate(2016, 1, 29), QTime(0, 0, 0)));
    EXPECT_EQ(report.toDate->pickedDateTime(), QDateTime(QDate(2016, 3, 1), QTime(23, 59, 59)));
    EXPECT_EQ(report.statusPanel->text(), "總數: 0");
    report.category->addItems({"所有", "拜訪"});
    report.employee->setCurrentIndex(1);
    // With an employee chosen but nothing else, the detail line is empty, so the employee choice
    // does not appear in it.
    EXPECT_EQ(report.printDetail(), "");
    report.name->setText(" 公司 ");
    EXPECT_EQ(report.printDetail(), "客戶名稱: 公司");
    report.category->setCurrentIndex(1);
    report.id->setText("d9");
    // The detail line uses the same trimming and upper-casing as the condition, labels each part,
    // and joins the parts with three spaces.
    EXPECT_EQ(report.printDetail(), "類別: 拜訪   客戶編號: D9   客戶名稱: 公司");
}

// ---------------------------------------------------------------- against kestd

class Reports : public EventServer {
  protected:
    // Subclasses override SetUp to pass server arguments to the same arrangement.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(arrange({})); }

    // Two employees' customers with events in the last days, and an older event outside the
    // default period.
    void arrange(const QStringList& serverArgs) {
        ASSERT_NO_FATAL_FAILURE(startServer(serverArgs));
        // The clerk has every right except kPermAllCustomers, which the own-customers test depends
        // on.
        clerk = addEmployee("E20", "小王", wire::kPermAll & ~wire::kPermAllCustomers);
        mine = addCustomer("C001", "甲公司", clerk);
        // C002 is given no employee, so it belongs to neither the clerk nor the E20 filter.
        theirs = addCustomer("C002", "乙公司");
        const long long now = QDateTime::currentSecsSinceEpoch();
        // Events two hours and one hour old fall in the default period in that order, so the event
        // listing shows 甲 before 乙.
        mineEvent = addEvent(mine, 0, "甲的電話", now - 7200, "甲摘要");
        theirEvent = addEvent(theirs, 1, "乙的拜訪", now - 3600, "乙摘要");
        // 400 days back lies outside the default period; the LL keeps the product in long long.
        addEvent(theirs, 1, "很久以前", now - 400 * 86400LL);
    }

    // Each window gets the given link and flag, the administrator's oid, and three employee names;
    // FormShow runs before anything is asked, as the main window does.
    std::unique_ptr<TReportForm> openReport(WWWconnection& link, bool eventChange,
                                            ReportContext ctx = {}) {
        ctx.channel = &link;
        ctx.eventChange = eventChange;
        ctx.employeeOid = adminOid();
        ctx.employees = {"所有", "系統管理員", "小王"};
        auto report = std::make_unique<TReportForm>(ctx);
        report->FormShow();
        return report;
    }

    // Starts at row 1 to skip the title row, so a listing with no data gives an empty list.
    static QStringList column(const kest::StringGrid& grid, int col) {
        QStringList texts;
        for (int r = 1; r < grid.gridRowCount(); ++r) {
            texts << grid.cells(col, r);
        }
        return texts;
    }

    // Stays 0 until arrange fills it from the server.
    wire::Oid clerk = 0, mine = 0, theirs = 0, mineEvent = 0, theirEvent = 0;
};

TEST_F(Reports, EventAndNewCustomerListingsWithTheirColumns) {
    auto report = openReport(admin(), true);
    EXPECT_EQ(report->category->count(), 3);

    report->searchActionExecute();
    EXPECT_EQ(report->listing(), TReportForm::Listing::Events);
    EXPECT_EQ(report->grid->rowTexts(0),
              QStringList({"ID", "事項日期", "客戶編號", "客戶名稱", "負責員工", "事項類別",
                           "事項標題", "事項摘要"}));
    // Column 0 holds the event ID at a width of at most one pixel, so it cannot be seen but still
    // backs the double click.
    EXPECT_LE(report->grid->colWidth(0), 1);
    EXPECT_EQ(report->grid->colWidth(7), 300);
    // The 400-day-old event is absent because the default period excludes it.
    EXPECT_EQ(column(*report->grid, 6), QStringList({"甲的電話", "乙的拜訪"}));
    EXPECT_EQ(report->grid->rowTexts(1).mid(2, 4), QStringList({"C001", "甲公司", "小王", "電話"}));
    EXPECT_EQ(report->statusPanel->text(), "總數: 2");
    EXPECT_TRUE(report->statusText->text().isEmpty());

    // The customer listing has nine columns, notes last, and its rows are ordered C001 then C002
    // here.
    report->newCustomerReportClick();
    EXPECT_EQ(report->listing(), TReportForm::Listing::Customers);
    EXPECT_EQ(report->grid->colCount(), 9);
    EXPECT_EQ(report->grid->cells(8, 0), "客戶備註");
    EXPECT_EQ(column(*report->grid, 2), QStringList({"C001", "C002"}));
    EXPECT_EQ(report->statusPanel->text(), "總數: 2");

    // Filters narrow both; an empty listing counts 0 and keeps its title row.
    report->name->setText("乙");
    // A key press in the number box lists events again with the current filters, even after the
    // customer listing was shown.
    report->idKeyPress();
    EXPECT_EQ(column(*report->grid, 6), QStringList{"乙的拜訪"});
    report->name->setText("丙");
    report->searchActionExecute();
    EXPECT_EQ(report->statusPanel->text(), "總數: 0");
    // An empty result leaves only the title row and the eight event columns.
    EXPECT_EQ(report->grid->gridRowCount(), 1);
    EXPECT_EQ(report->grid->colCount(), 8);
}

// Typed quotes are searched for as typed in both listings; a text written to add a clause of
// its own finds nothing; a condition too long for kestd says so instead of "總數: 0" alone.
TEST_F(Reports, QuotesInTheFiltersAreSearchedForAsTyped) {
    const wire::Oid obrien = addCustomer("O'1", "O'Brien 公司");
    // Ten minutes ago keeps this event inside the default period, so both listings can find the
    // quoted customer.
    addEvent(obrien, 0, "愛爾蘭", QDateTime::currentSecsSinceEpoch() - 600);
    auto report = openReport(admin(), true);
    struct {
        const char* id;
        const char* name;
        QStringList names;  // column 3 of both listings
    } cases[] = {{"", "O'Brien", {"O'Brien 公司"}},
                 {"o'1", "", {"O'Brien 公司"}},
                 {"", "x' or customer.name like '", {}},
                 {"x' or customer.id like '", "", {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id + std::string("|") + c.name);
        report->id->setText(c.id);
        report->name->setText(c.name);
        report->searchActionExecute();
        EXPECT_EQ(column(*report->grid, 3), c.names);
        // An empty status text means kestd accepted the condition.
        EXPECT_EQ(report->statusText->text(), "");
        report->newCustomerReportClick();
        EXPECT_EQ(column(*report->grid, 3), c.names);
        EXPECT_EQ(report->statusText->text(), "");
    }
    report->id->clear();
    // 9000 characters make the condition too long for kestd, which yields no rows and a message
    // containing 太長 rather than a bare count.
    report->name->setText(QString(9000, QChar('a')));
    report->searchActionExecute();
    EXPECT_EQ(report->grid->dataRowCount(), 0);
    EXPECT_TRUE(report->statusText->text().contains("太長"))
        << report->statusText->text().toStdString();
}

TEST_F(Reports, EnterInTheNameListsEventsAndKeepsTheWindowOpen) {
    auto report = openReport(admin(), true);
    // The window must be shown and active for typed keys and Return to reach the name box.
    ASSERT_TRUE(kest::testkit::showActive(*report));
    report->newCustomerReportClick();
    report->name->setFocus();
    kest::testkit::typeText(report->name, "甲");
    DialogScript dialogs;
    // Return in the name box lists events even from the customer listing, and neither closes the
    // window nor raises a dialog.
    QTest::keyClick(report->name, Qt::Key_Return);
    EXPECT_EQ(report->listing(), TReportForm::Listing::Events);
    EXPECT_EQ(column(*report->grid, 6), QStringList{"甲的電話"});
    EXPECT_TRUE(report->isVisible());
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Reports, AnEmployeeWithoutBitNineSeesOnlyHisCustomers) {
    ServerLink link(server, "E20", "PW");
    ASSERT_TRUE(link.ok());
    // E20 lacks kPermAllCustomers, so kestd limits both listings to C001, the customer given to
    // the clerk.
    auto report = openReport(link.channel, true);
    report->searchActionExecute();
    EXPECT_EQ(column(*report->grid, 2), QStringList{"C001"});
    EXPECT_EQ(report->statusPanel->text(), "總數: 1");
    report->newCustomerReportClick();
    EXPECT_EQ(column(*report->grid, 2), QStringList{"C001"});
}

TEST_F(Reports, AChangeThroughTheEditorListsEventsAgainWithTheFilters) {
    auto report = openReport(admin(), true);
    report->category->setCurrentIndex(2);  // "拜訪"
    report->searchActionExecute();
    ASSERT_EQ(report->grid->dataRowCount(), 1);
    report->grid->selectGridRow(1);

    int shown = 0;
    // Any dialog other than the event editor is cancelled; the editor must show the selected row's
    // customer, category and title before the title is changed and saved.
    kest::ModalHandlerScope scope([&](QDialog& dialog) {
        auto* editor = qobject_cast<TEventForm*>(&dialog);
        if (editor == nullptr) {
            return int(kest::mrCancel);
        }
        ++shown;
        EXPECT_EQ(editor->id->text(), "客戶編號: C002");
        EXPECT_EQ(editor->name->text(), "客戶名稱: 乙公司");
        EXPECT_EQ(editor->category->currentText(), "拜訪");
        EXPECT_EQ(editor->title->text(), "乙的拜訪");
        editor->title->setText("乙的拜訪(改)");
        // The result is cleared first, so what the handler returns is only what saveActionExecute
        // sets.
        editor->setResult(0);
        editor->saveActionExecute();
        return editor->result();
    });
    DialogScript dialogs;
    report->gridDblClick();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(dialogs.warnings().isEmpty());
    // After the editor closes, the window lists again with the same category filter and shows the
    // saved title.
    EXPECT_EQ(column(*report->grid, 6), QStringList{"乙的拜訪(改)"});
    EXPECT_EQ(report->category->currentText(), "拜訪");
    const wire::Event saved = event(theirEvent);
    EXPECT_EQ(saved.title, "乙的拜訪(改)");
    EXPECT_EQ(saved.customer, theirs);
    EXPECT_EQ(saved.employee, adminOid());
}

TEST_F(Reports, DoubleClickWithoutTheFlagDoesNothing) {
    // With eventChange false a double click opens no editor and asks nothing.
    auto report = openReport(admin(), false);
    report->searchActionExecute();
    report->grid->selectGridRow(1);
    int shown = 0;
    kest::ModalHandlerScope scope([&shown](QDialog&) {
        ++shown;
        return int(kest::mrCancel);
    });
    DialogScript dialogs;
    report->gridDblClick();
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Reports, ANewCustomerRowOpensThatCustomer) {
    std::vector<wire::Oid> opened;
    ReportContext ctx;
    // The callback records the oid in place of opening the customer editor.
    ctx.openCustomer = [&opened](wire::Oid oid) { opened.push_back(oid); };
    auto report = openReport(admin(), true, ctx);
    report->newCustomerReportClick();
    ASSERT_EQ(report->grid->dataRowCount(), 2);
    // Row 2 is C002 in the customer listing's order, so the expected oid is theirs.
    report->grid->selectGridRow(2);
    int shown = 0;
    kest::ModalHandlerScope scope([&shown](QDialog&) {
        ++shown;
        return int(kest::mrCancel);
    });
    DialogScript dialogs;
    // Without a link an event Get would fail with "不能更改."; nothing is asked of the server.
    WWWconnection* channel = report->context().channel;
    socket_t* socket = channel->socket;
    // With the socket removed, any request to kestd would fail and show a dialog, so an empty
    // dialog list proves the row is opened without asking the server; the socket is put back
    // before the fixture tears down.
    channel->socket = nullptr;
    report->gridDblClick();
    channel->socket = socket;
    EXPECT_EQ(opened, std::vector<wire::Oid>{theirs});
    EXPECT_EQ(shown, 0);
    EXPECT_TRUE(dialogs.shown.empty());
}

TEST_F(Reports, ALostLinkShowsAnEmptyListingAndSaysSo) {
    auto report = openReport(admin(), true);
    report->searchActionExecute();
    ASSERT_EQ(report->grid->dataRowCount(), 2);
    // After the server stops, the next listing clears the grid, counts 0 and shows the lost-link
    // text in place of a warning.
    server.stop();
    report->newCustomerReportClick();
    EXPECT_FALSE(report->grid->hasData());
    EXPECT_EQ(report->statusPanel->text(), "總數: 0");
    EXPECT_EQ(report->statusText->text(), admin::kLinkLostText);
}

class CappedReports : public Reports {
  protected:
    // kestd returns at most two rows per listing.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(arrange({"--max-report-rows", "2"})); }
};

TEST_F(CappedReports, AListingCutAtTheServersLimitSaysSo) {
    ReportContext ctx;
    // The window is told the same limit it compares the row count against.
    ctx.rowLimit = 2;
    auto report = openReport(admin(), true, ctx);
    report->searchActionExecute();
    // Exactly two events lie in the period, so reaching the limit of 2 is enough for the status to
    // say the listing may be cut.
    EXPECT_EQ(report->statusPanel->text(), "總數: 2");
    EXPECT_TRUE(report->statusText->text().contains("上限 2 筆"))
        << qPrintable(report->statusText->text());
    report->name->setText("甲");
    report->searchActionExecute();
    // One row is under the limit, so the message clears.
    EXPECT_EQ(report->statusPanel->text(), "總數: 1");
    EXPECT_TRUE(report->statusText->text().isEmpty());
}

// ---------------------------------------------------------------- the main window's F9

TEST_F(Reports, MainWindowF9CopiesTheEmployeeFilter) {
    TestFolder folder;
    DialogScript dialogs;
    // The main window is logged in as E20, who lacks kPermAllCustomers.
    LoggedInClient client(folder, server, "E20", "PW");
    ASSERT_TRUE(client.started());
    int shown = 0;
    // The report is opened modally from the main window, so its state is checked inside the
    // handler before it is cancelled.
    kest::ModalHandlerScope scope([&](QDialog& dialog) {
        auto* report = qobject_cast<TReportForm*>(&dialog);
        EXPECT_NE(report, nullptr);
        if (report != nullptr) {
            ++shown;
            QStringList names;
            for (int i = 0; i < report->employee->count(); ++i) {
                names << report->employee->itemText(i);
            }
            EXPECT_EQ(names.first(), "所有");
            EXPECT_TRUE(names.contains("小王"));
            EXPECT_EQ(report->employee->currentIndex(), 0);
            EXPECT_FALSE(report->employee->isEnabled());  // no bit 9
            EXPECT_TRUE(report->context().eventChange);
            EXPECT_EQ(report->category->count(), 3);
            EXPECT_EQ(report->statusPanel->text(), "總數: 0");  // nothing listed until asked
        }
        return int(kest::mrCancel);
    });
    client.form.reportActionExecute();
    EXPECT_EQ(shown, 1);
    EXPECT_TRUE(dialogs.warnings().isEmpty());
}

// ---------------------------------------------------------------- what the report opens

// Through the main window: a row of the new-customer listing opens that customer in the
// customer editor, for reading only when the employee may not change customers.
TEST_F(Reports, MainWindowOpensANewCustomerRowInTheCustomerEditor) {
    // E30 may do everything except change customers, so the customer editor should open with
    // saving disabled.
    const wire::Oid reader =
        addEmployee("E30", "小李", wire::kPermAll & ~wire::kPermChangeCustomer);
    (void)reader;
    struct Case {
        const char* id;
        bool readOnly;
    };
    for (const Case& c : {Case{"ADMIN", false}, Case{"E30", true}}) {
        SCOPED_TRACE(c.id);
        TestFolder folder;
        DialogScript dialogs;
        LoggedInClient client(folder, server, c.id, QString(c.id) == "ADMIN" ? "PLOVK" : "PW");
        ASSERT_TRUE(client.started());
        std::vector<wire::Oid> opened;
        // Starts at the opposite of the expected value, so the check fails if no editor ever
        // reports.
        bool savable = !c.readOnly;
        // The handler is entered twice: the report's double click opens the customer editor as a
        // nested modal, which this same handler records and cancels.
        kest::ModalHandlerScope scope([&](QDialog& dialog) {
            if (auto* report = qobject_cast<TReportForm*>(&dialog)) {
                report->newCustomerReportClick();
                EXPECT_GE(report->grid->dataRowCount(), 1);
                report->grid->selectGridRow(1);
                report->gridDblClick();
            } else if (auto* editor = qobject_cast<TCustomerForm*>(&dialog)) {
                opened.push_back(editor->customerOid);
                savable = editor->saveAction->isEnabled();
            }
            return int(kest::mrCancel);
        });
        client.form.reportActionExecute();
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_NE(opened[0], 0);
        EXPECT_EQ(savable, !c.readOnly);
        EXPECT_TRUE(dialogs.warnings().isEmpty());
    }
}

// F11 previews the listing as a report; F5 asks where to write it; both say "沒有資料." for
// an empty listing and open nothing.
TEST_F(Reports, PrintAndExportOfTheListing) {
    // The listing is empty before any search, so print and export only warn.
    auto report = openReport(admin(), true);
    QStringList opened;
    int pages = 0;
    kest::ModalHandlerScope scope([&](QDialog& dialog) {
        opened << dialog.objectName();
        if (auto* preview = qobject_cast<TPrintPreviewForm*>(&dialog)) {
            // The page count is read while the preview is open, before it is cancelled.
            pages = preview->canvas().pageCount();
        }
        return int(kest::mrCancel);
    });
    {
        DialogScript dialogs;
        report->printActionExecute();
        report->exportActionExecute();
        EXPECT_EQ(dialogs.warnings(), QStringList({"沒有資料.", "沒有資料."}));
        EXPECT_TRUE(opened.isEmpty());
    }
    report->searchActionExecute();
    ASSERT_GE(report->grid->dataRowCount(), 1);
    EXPECT_TRUE(report->printAction->isEnabled());
    EXPECT_TRUE(report->exportAction->isEnabled());
    DialogScript dialogs;
    report->printActionExecute();
    report->exportActionExecute();  // the save dialog, cancelled: nothing written
    // Dialogs are told apart by object name, in the order opened: the preview, then the save
    // dialog.
    EXPECT_EQ(opened, QStringList({"TPrintPreviewForm", "SaveDialog2"}));
    // Two event rows fit on one page.
    EXPECT_EQ(pages, 1);
    EXPECT_TRUE(dialogs.warnings().isEmpty());
}

}  // namespace
