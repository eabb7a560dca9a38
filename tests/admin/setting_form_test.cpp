// The category settings window against a real kestd: both lists run through the same cases
// (add, rename, delete, their questions and refusals, a lost link, the history of a category),
// the rule that only customer categories set `flag`, and the main window's F8 that rebuilds its
// filter from it.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QTest>

#include "admin/event_period.h"
#include "admin/history_form.h"
#include "admin/setting_form.h"
#include "admin_test_support.h"
#include "link/requests.h"
#include "print/print_preview_form.h"
#include "tests/ui/gui_testkit.h"
#include "ui/string_grid.h"

using admintest::CountingSocket;
using admintest::ServerTest;
using kest::DialogScript;

namespace {

// One of the two lists: its handlers, texts and requests.
struct KindCase {
    const char* name;
    // Member-function pointers to the window's four button handlers; the fixture calls them
    // through `->*` on `*form`, so each test body runs unchanged against either list.
    void (TSettingForm::*add)();
    void (TSettingForm::*edit)();
    void (TSettingForm::*erase)();
    void (TSettingForm::*history)();
    // Pointer to the data member holding this list's combo box, not to a box itself; `box()`
    // applies it to the current form.
    QComboBox* TSettingForm::*list;
    const char* prompt;
    // The add and rename refusal texts are the same for customers but differ for events, so each
    // handler's text is kept apart and compared on its own.
    const char* addRefused;
    const char* renameRefused;
    const char* deleteNoSelection;
    const char* questionEnd;  // the delete question after "刪除 '" + name
    const char* deleteRefused;
    const char* historyNoSelection;
    const char* historyTitle;
    const char* record;  // the history's 項目 text
    // Passed to `showCategoryHistory` as the list to read, and compared against `Customer` to pick
    // which inserter seeds the other list.
    wire::CategoryList kind;
    // The value `form->flag` must have after a successful add, rename or delete; `flag` stays
    // false after refusals, cancels and unchanged renames. In `RefusalsChangeNothing` it also
    // chooses how the second category is put in use.
    bool setsFlag;
    // Reads the server's current names in server order; `onServer()` compares them with the
    // window's list.
    wire::List<std::string> (*query)(WWWconnection&);
    // Seeds the server before the window opens; its result is checked against `kStatusOk`, so a
    // refused insert stops the test.
    int32_t (*insert)(WWWconnection&, std::string_view);
};

const KindCase kCustomer{"Customer",
                         &TSettingForm::addCustCatClick,
                         &TSettingForm::editCustCatClick,
                         &TSettingForm::deleteCustCatClick,
                         &TSettingForm::historyCustCatClick,
                         &TSettingForm::custCategory,
                         "輸入客戶類別名稱: ",
                         "這客戶類別已存在.",
                         "這客戶類別已存在.",
                         "請先選擇要刪除的客戶類別.",
                         "' 客戶類別?",
                         "還有客戶使用這類別, 不能刪除.",
                         "請先選擇客戶類別.",
                         "客戶類別歷史",
                         "客戶類別",
                         wire::CategoryList::Customer,
                         true,
                         wire::queryCustomerCategories,
                         wire::insertCustomerCategory};
const KindCase kEvent{"Event",
                      &TSettingForm::addEventCatClick,
                      &TSettingForm::editEventCatClick,
                      &TSettingForm::deleteEventCatClick,
                      &TSettingForm::historyEventCatClick,
                      &TSettingForm::eventCategory,
                      "輸入事項類別名稱: ",
                      "這類別已存在.",
                      "這事項類別已存在.",
                      "請先選擇要刪除的事項類別.",
                      "' 事項類別?",
                      "還有事項使用這事項類別, 不能刪除.",
                      "請先選擇事項類別.",
                      "事項類別歷史",
                      "事項類別",
                      wire::CategoryList::Event,
                      false,
                      wire::queryEventCategories,
                      wire::insertEventCategory};

// Found by googletest through argument-dependent lookup in this namespace; it prints only the case
// name, so failure messages do not dump the member pointers.
void PrintTo(const KindCase& c, std::ostream* os) {
    *os << c.name;
}

// Copies the box's texts in their order; an empty box gives an empty list, which compares equal to
// `{}`.
QStringList items(const QComboBox* box) {
    QStringList names;
    for (int i = 0; i < box->count(); ++i) {
        names << box->itemText(i);
    }
    return names;
}

// Converts server names with `fromStdString`, which reads the bytes as UTF-8, so they compare with
// the window's `QString` texts.
QStringList names(const std::vector<std::string>& list) {
    QStringList out;
    for (const std::string& n : list) {
        out << QString::fromStdString(n);
    }
    return out;
}

// Each test here runs twice, once per `KindCase`; `ServerTest` supplies `channel()` and `server`,
// which every helper below uses.
class CategoryList : public ServerTest, public ::testing::WithParamInterface<KindCase> {
  protected:
    // The server holds `seed`, the window shows it.
    void open(const QStringList& seed) {
        // Seeds in the given order, and the window is expected to show that same order. A failed
        // ASSERT only returns from `open`, so every caller wraps it in `ASSERT_NO_FATAL_FAILURE`.
        for (const QString& n : seed) {
            ASSERT_GE(GetParam().insert(channel(), n.toStdString()), wire::kStatusOk);
        }
        // Constructed only after seeding, so the load done by `FormShow` sees the seeded names.
        form.emplace(channel());
        form->FormShow();
        ASSERT_EQ(items(box()), seed);
    }
    QComboBox* box() { return (*form).*(GetParam().list); }
    // The extra parentheses are needed because a call binds tighter than `.*`; without them the
    // member pointer would be called before it is applied to the form.
    void add() { ((*form).*(GetParam().add))(); }
    void edit() { ((*form).*(GetParam().edit))(); }
    void erase() { ((*form).*(GetParam().erase))(); }
    void history() { ((*form).*(GetParam().history))(); }
    QStringList onServer() { return names(GetParam().query(channel())); }

    // Optional so the window is built inside `open`, after the server holds the seed; it is
    // destroyed with the fixture.
    std::optional<TSettingForm> form;
};

TEST_P(CategoryList, EmptyListRefusesRenameAndDeleteWithoutSending) {
    ASSERT_NO_FATAL_FAILURE(open({}));
    // An index of -1 means nothing is selected, which is what the three handlers below must
    // detect.
    EXPECT_EQ(box()->currentIndex(), -1);
    // Counts only the writes on the channel made from here on, so the seeding and loading done by
    // `open` are not counted.
    CountingSocket sent(channel());
    DialogScript dialogs;
    edit();
    erase();
    history();
    // The rename warning is one fixed text for both lists; delete and history use each list's own
    // text, so only those come from the case.
    EXPECT_EQ(dialogs.warnings(),
              QStringList({"請先選擇要更改的類別.", GetParam().deleteNoSelection,
                           GetParam().historyNoSelection}));
    EXPECT_EQ(sent.writes, 0);
    EXPECT_FALSE(form->flag);
}

TEST_P(CategoryList, AddSendsTheNameWithItsBlanksAndSelectsIt) {
    ASSERT_NO_FATAL_FAILURE(open({"甲"}));
    DialogScript dialogs;
    // Leading, inner and trailing blanks are kept by design: the list and the server below must
    // hold the name byte for byte, untrimmed.
    dialogs.answerInput("  新 類 ");
    add();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, GetParam().prompt);
    // An add prompts with an empty field, while a rename starts from the current name (see the
    // next tests).
    EXPECT_EQ(dialogs.shown[0].initial, "");
    // The new name is appended at the end rather than sorted in, and then becomes the selection
    // (index 1).
    EXPECT_EQ(items(box()), QStringList({"甲", "  新 類 "}));
    EXPECT_EQ(box()->currentIndex(), 1);
    EXPECT_EQ(onServer(), QStringList({"甲", "  新 類 "}));
    EXPECT_EQ(form->flag, GetParam().setsFlag);
}

TEST_P(CategoryList, AddToAnEmptyListSelectsTheNewName) {
    ASSERT_NO_FATAL_FAILURE(open({}));
    DialogScript dialogs;
    dialogs.answerInput("甲");
    add();
    EXPECT_EQ(items(box()), QStringList{"甲"});
    EXPECT_EQ(box()->currentIndex(), 0);
}

TEST_P(CategoryList, CancelledInputsSendNothing) {
    ASSERT_NO_FATAL_FAILURE(open({"甲"}));
    CountingSocket sent(channel());
    DialogScript dialogs;
    // The two cancels are queued in order: the first is used by `add()`, the second by `edit()`.
    dialogs.cancelInput();
    dialogs.cancelInput();
    add();
    edit();
    EXPECT_EQ(sent.writes, 0);
    EXPECT_EQ(items(box()), QStringList{"甲"});
    EXPECT_FALSE(form->flag);
}

TEST_P(CategoryList, UnchangedRenameSendsNothingAndLeavesTheFlag) {
    ASSERT_NO_FATAL_FAILURE(open({"abc", "乙"}));
    CountingSocket sent(channel());
    DialogScript dialogs;
    // After `open`, index 0 (`abc`) is selected, so answering with the same text is an unchanged
    // rename.
    dialogs.answerInput("abc");
    edit();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].text, GetParam().prompt);
    EXPECT_EQ(dialogs.shown[0].initial, "abc");
    // No write at all: the comparison with the old name happens in the window, before anything is
    // sent.
    EXPECT_EQ(sent.writes, 0);
    EXPECT_FALSE(form->flag);
    EXPECT_TRUE(dialogs.warnings().isEmpty());
}

// The comparison is exact, so `abc` to `ABC` counts as a change and is sent, unlike the unchanged
// rename above.
TEST_P(CategoryList, CaseOnlyRenameIsSentAndKeepsTheSelection) {
    ASSERT_NO_FATAL_FAILURE(open({"乙", "abc", "丙"}));
    box()->setCurrentIndex(1);
    DialogScript dialogs;
    dialogs.answerInput("ABC");
    edit();
    EXPECT_EQ(items(box()), QStringList({"乙", "ABC", "丙"}));
    EXPECT_EQ(box()->currentIndex(), 1);
    EXPECT_EQ(onServer(), QStringList({"乙", "ABC", "丙"}));
    EXPECT_EQ(form->flag, GetParam().setsFlag);
    EXPECT_TRUE(dialogs.warnings().isEmpty());
}

TEST_P(CategoryList, DeleteAsksThenSelectsTheFirstAndTheLastLeavesNothingSelected) {
    ASSERT_NO_FATAL_FAILURE(open({"甲", "乙", "丙"}));
    // Deleting the last entry shows where the selection goes afterwards: to index 0, not to the
    // entry before it.
    box()->setCurrentIndex(2);
    DialogScript dialogs;
    dialogs.answerYes();
    erase();
    // The question is built as `"刪除 '" + name + questionEnd`; for example, `丙` in the customer
    // list gives the text ending in the customer-category suffix.
    EXPECT_EQ(dialogs.questions(), QStringList{"刪除 '丙" + QString(GetParam().questionEnd)});
    EXPECT_EQ(items(box()), QStringList({"甲", "乙"}));
    EXPECT_EQ(box()->currentIndex(), 0);  // the first, not the neighbour
    EXPECT_EQ(form->flag, GetParam().setsFlag);
    // Each of the next two deletes takes the entry then at index 0 (`甲`, then `乙`), so each needs
    // its own yes.
    dialogs.answerYes();
    dialogs.answerYes();
    erase();
    erase();
    EXPECT_TRUE(items(box()).isEmpty());
    // Deleting the last entry leaves an empty box with nothing selected; the handler does not
    // select a missing entry.
    EXPECT_EQ(box()->currentIndex(), -1);
    EXPECT_TRUE(onServer().isEmpty());
    EXPECT_TRUE(dialogs.warnings().isEmpty());
}

TEST_P(CategoryList, NoToTheDeleteQuestionSendsNothing) {
    ASSERT_NO_FATAL_FAILURE(open({"甲", "乙"}));
    box()->setCurrentIndex(1);
    CountingSocket sent(channel());
    DialogScript dialogs;
    // A no leaves the selection at 1 and sends nothing, so the question comes before any request.
    dialogs.answerNo();
    erase();
    EXPECT_EQ(dialogs.questions().size(), 1);
    EXPECT_EQ(sent.writes, 0);
    EXPECT_EQ(items(box()), QStringList({"甲", "乙"}));
    EXPECT_EQ(box()->currentIndex(), 1);
    EXPECT_FALSE(form->flag);
}

TEST_P(CategoryList, RefusalsChangeNothing) {
    ASSERT_NO_FATAL_FAILURE(open({"甲", "乙"}));
    // 乙 in use: a customer in it, or an event of a customer in it.
    const auto admin = wire::queryEmployees(channel());
    ASSERT_FALSE(admin.empty());
    wire::Customer customer;
    customer.id = "C1";
    customer.name = "客戶";
    // The customer's employee is the first employee the server lists; the oid arrives as a string
    // and is parsed here.
    customer.employee = std::stoi(admin[0].oid);
    // For the customer list, category 1 is the one this test treats as `乙` (the second seeded
    // name). For the event list, the customer needs a customer category, so `一般` is added below
    // and used as category 0.
    customer.category = GetParam().setsFlag ? 1 : 0;
    if (!GetParam().setsFlag) {
        ASSERT_GE(wire::insertCustomerCategory(channel(), "一般"), wire::kStatusOk);
    }
    // A status of 0 or more carries the new customer's id, which the event below then refers to.
    const wire::InsertCustomerReply c = wire::insertCustomer(channel(), customer);
    ASSERT_GE(c.status, 0);
    if (!GetParam().setsFlag) {
        wire::Event event;
        event.customer = c.status;
        // Event category 1 is the one this test treats as `乙`; the date is an arbitrary fixed time
        // in epoch seconds.
        event.category = 1;
        event.transDate = 1'500'000'000;
        event.title = "事項";
        ASSERT_GE(wire::insertEvent(channel(), event), 0);
    }

    // Selects `乙` so that both the rename and the delete aim at the name that is in use.
    box()->setCurrentIndex(1);
    DialogScript dialogs;
    dialogs.answerInput("甲");  // add a name that exists
    dialogs.answerInput("甲");  // rename 乙 to a name that exists
    dialogs.answerYes();        // delete 乙, which is in use
    add();
    edit();
    erase();
    // One warning per handler, in call order; the server refused each request and the window
    // changed nothing.
    EXPECT_EQ(dialogs.warnings(), QStringList({GetParam().addRefused, GetParam().renameRefused,
                                               GetParam().deleteRefused}));
    EXPECT_EQ(items(box()), QStringList({"甲", "乙"}));
    EXPECT_EQ(box()->currentIndex(), 1);
    EXPECT_EQ(onServer(), QStringList({"甲", "乙"}));
    EXPECT_FALSE(form->flag);
}

TEST_P(CategoryList, ALostLinkGivesTheRefusalsAndChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(open({"甲", "乙"}));
    // Stopping the server drops the link under the open window; the handlers then show the same
    // refusal texts as for a server refusal, not a separate message.
    server.stop();
    DialogScript dialogs;
    dialogs.answerInput("丙");
    dialogs.answerInput("丁");
    dialogs.answerYes();
    add();
    edit();
    erase();
    EXPECT_EQ(dialogs.warnings(), QStringList({GetParam().addRefused, GetParam().renameRefused,
                                               GetParam().deleteRefused}));
    EXPECT_EQ(items(box()), QStringList({"甲", "乙"}));
    EXPECT_FALSE(form->flag);
}

// 歷史 follows the chosen category through its rename; the other list's category of the same
// name is not part of it.
TEST_P(CategoryList, HistoryShowsTheChosenCategorysChangesNewestFirstAndPrintsThem) {
    ASSERT_NO_FATAL_FAILURE(open({"甲", "乙"}));
    // Chooses which list gets a `丙` of its own, so the history must leave that other category out.
    const bool customer = GetParam().kind == wire::CategoryList::Customer;
    // The inserter comes from the other list, so renaming to `丙` in this list is not refused as a
    // duplicate.
    ASSERT_GE(
        (customer ? wire::insertEventCategory : wire::insertCustomerCategory)(channel(), "丙"), 0);
    DialogScript dialogs;
    dialogs.answerInput("丙");
    // Renames `甲` to `丙`, which gives the category two changes: its insert as `甲` and the rename.
    box()->setCurrentIndex(0);
    edit();
    ASSERT_EQ(box()->currentText(), "丙");

    admintest::SeenHistory seen;
    // The scope takes over the history dialog when it opens modally and records its title,
    // caption, rows and printed pages into `seen`.
    kest::ModalHandlerScope scope(admintest::readHistory(seen));
    history();
    EXPECT_TRUE(dialogs.warnings().isEmpty()) << dialogs.warnings().join(" ").toStdString();
    EXPECT_EQ(seen.title, GetParam().historyTitle);
    EXPECT_EQ(seen.caption, "類別名稱: 丙   共 2 項更改");
    const QString record = GetParam().record;
    std::vector<QStringList> changes;  // 項目, 欄位, 舊值, 新值
    for (const QStringList& r : seen.rows) {
        // Drops the first four columns of each row and keeps the four named in the comment above.
        changes.push_back(r.mid(4));
    }
    // Newest first: the rename `甲` to `丙` comes before the insert, whose old value is empty.
    EXPECT_EQ(changes, (std::vector<QStringList>{{record + " 更改", "名稱", "甲", "丙"},
                                                 {record + " 新增", "名稱", "", "甲"}}));
    EXPECT_EQ(seen.pages, 1);
}

TEST_P(CategoryList, AHistoryKestdRefusesIsToldAndNotShown) {
    ASSERT_NO_FATAL_FAILURE(open({"甲"}));
    // The clerk has every permission except `kPermSettings`, so the server refuses the clerk's
    // history request.
    ASSERT_GE(wire::insertEmployee(channel(),
                                   {"C1", "店員", "PW", wire::kPermAll & ~wire::kPermSettings}),
              0);
    clienttest::ServerLink clerk(server, "C1", "PW");
    ASSERT_TRUE(clerk.ok());
    int shown = 0;
    // Counts any modal dialog and cancels it; the expected count is zero because a failed read
    // must not open the history window.
    kest::ModalHandlerScope scope([&](QDialog&) {
        ++shown;
        return int(kest::mrCancel);
    });
    DialogScript dialogs;
    // The first call is refused for lack of permission and the second names a category that does
    // not exist; both give the same warning.
    showCategoryHistory(nullptr, clerk.channel, GetParam().kind, "甲");
    showCategoryHistory(nullptr, channel(), GetParam().kind, "沒有這類別");
    EXPECT_EQ(dialogs.warnings(), QStringList({"無法讀取類別歷史.", "無法讀取類別歷史."}));
    EXPECT_EQ(shown, 0);
}

// The name lambda turns each case's `name` into the test suffix, giving
// `Kinds/CategoryList.X/Customer` and `X/Event`.
INSTANTIATE_TEST_SUITE_P(Kinds, CategoryList, ::testing::Values(kCustomer, kEvent),
                         [](const auto& info) { return std::string(info.param.name); });

class SettingForm : public ServerTest {};

TEST_F(SettingForm, LoadsBothListsInServerOrderOnShowing) {
    // Inserted out of sorted order, so the check below shows the window keeps the server's order
    // and does not sort.
    for (const char* n : {"乙", "甲"}) {
        ASSERT_GE(wire::insertCustomerCategory(channel(), n), 0);
    }
    ASSERT_GE(wire::insertEventCategory(channel(), "拜訪"), 0);
    TSettingForm form(channel());
    EXPECT_EQ(form.windowTitle(), "設定");
    // The lists load when the window is shown, not when it is constructed.
    form.show();
    EXPECT_EQ(items(form.custCategory), QStringList({"乙", "甲"}));
    EXPECT_EQ(form.custCategory->currentIndex(), 0);
    EXPECT_EQ(items(form.eventCategory), QStringList{"拜訪"});
    // The box is not editable, so names change only through the add, rename and delete handlers.
    EXPECT_FALSE(form.custCategory->isEditable());
    EXPECT_EQ(form.customerCategories(), QStringList({"乙", "甲"}));
    EXPECT_TRUE(form.statusText->text().isEmpty());
}

TEST_F(SettingForm, ALinkLostBeforeLoadingShowsEmptyLists) {
    ASSERT_GE(wire::insertCustomerCategory(channel(), "甲"), 0);
    // The link drops before the window is built, so its load fails: both lists stay empty and the
    // status line shows the lost-link text.
    server.stop();
    TSettingForm form(channel());
    form.FormShow();
    EXPECT_EQ(form.custCategory->count(), 0);
    EXPECT_EQ(form.eventCategory->count(), 0);
    EXPECT_EQ(form.statusText->text(), admin::kLinkLostText);
}

TEST_F(SettingForm, F4ClosesWithOkAndSendsNothing) {
    TSettingForm form(channel());
    // The window must be shown and active for the key click to reach it.
    ASSERT_TRUE(kest::testkit::showActive(form));
    CountingSocket sent(channel());
    // F4 closes the settings window with `mrOk` and sends nothing.
    QTest::keyClick(&form, Qt::Key_F4);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form.result(), kest::mrOk);
    EXPECT_EQ(sent.writes, 0);
}

// ---------------------------------------------------------------- the main window's F8

class MainWindowF8 : public ServerTest {
  protected:
    void SetUp() override {
        // The `--demo 30` argument gives 30 customers, which the total checked after F8 relies on.
        ASSERT_NO_FATAL_FAILURE(startServer({"--demo", "30"}));
        client.emplace(folder, server);
        ASSERT_TRUE(client->started());
        client->showAllCustomers();
    }
    TClientForm& mainWindow() { return client->form; }
    // F8, with `user` working in the settings window while it is open.
    void pressF8(std::function<void(TSettingForm&)> user) {
        kest::ModalHandlerScope scope(kest::testkit::playUser(
            [&](QDialog& dialog) { user(dynamic_cast<TSettingForm&>(dialog)); }));
        // Triggering the action blocks until the settings window closes, so the main window's
        // rebuild has happened by the time this returns.
        mainWindow().settingAction->trigger();
    }

    // Optional so it is constructed in `SetUp`, after the server has started.
    std::optional<clienttest::LoggedInClient> client;
};

TEST_F(MainWindowF8, ACustomerCategoryRenameRebuildsTheFilterAndTheRows) {
    TClientForm& w = mainWindow();
    // Column 1 is the category column, and row 1 is the first data row because row 0 holds the
    // titles.
    const QString old = w.grid->cells(1, 1);
    ASSERT_FALSE(old.isEmpty());
    QStringList expected = items(w.category);
    const int at = expected.indexOf(old);
    // The filter's entry 0 is the all entry, so `at` must be above 0 to name a real category.
    ASSERT_GT(at, 0);
    expected[at] = old + "(新)";
    w.category->setCurrentIndex(at);
    w.searchButtonClick();
    // The row count for this category before the rename, compared after the rename under the new
    // name.
    const int inCategory = w.grid->dataRowCount();

    DialogScript dialogs;
    dialogs.answerInput(old + "(新)");
    pressF8([&](TSettingForm& s) {
        // The settings list has no all entry, so filter entry `at` is settings entry `at - 1`.
        s.custCategory->setCurrentIndex(at - 1);
        s.editCustCatClick();
        s.saveActionExecute();
    });
    EXPECT_EQ(items(w.category), expected);
    // After the rebuild the filter is back on entry 0 and the total shows all 30 demo customers.
    EXPECT_EQ(w.category->currentIndex(), 0);
    EXPECT_EQ(w.totalRecord->text(), "總數: 30");
    // The rows come again from the server: none under the old name, the same number under
    // the new one.
    int renamed = 0;
    // Starts at row 1 to skip the title row.
    for (int row = 1; row < w.grid->gridRowCount(); ++row) {
        EXPECT_NE(w.grid->cells(1, row), old);
        // A `bool` added to an `int` counts 1 for each row under the new name.
        renamed += w.grid->cells(1, row) == old + "(新)";
    }
    EXPECT_GT(renamed, 0);
    w.category->setCurrentIndex(at);
    w.searchButtonClick();
    EXPECT_EQ(w.grid->dataRowCount(), inCategory);
}

TEST_F(MainWindowF8, AnAddedCustomerCategoryJoinsTheFilter) {
    TClientForm& w = mainWindow();
    const QStringList before = items(w.category);
    DialogScript dialogs;
    dialogs.answerInput("新類別");
    pressF8([](TSettingForm& s) { s.addCustCatClick(); });  // closed by Esc: same effect
    // The new category is appended after the existing filter entries.
    EXPECT_EQ(items(w.category), before + QStringList{"新類別"});
}

TEST_F(MainWindowF8, EventCategoryChangesLeaveTheFilterAlone) {
    TClientForm& w = mainWindow();
    w.category->setCurrentIndex(2);
    w.searchButtonClick();
    const QStringList before = items(w.category);
    const QString total = w.totalRecord->text();
    DialogScript dialogs;
    dialogs.answerInput("新事項類別");
    // Starts true so that the expectation below fails if the callback never ran.
    bool flagAfter = true;
    pressF8([&](TSettingForm& s) {
        s.addEventCatClick();
        flagAfter = s.flag;
    });
    EXPECT_FALSE(flagAfter);
    // Only changes to customer categories set `flag`, so the filter, its selection and the total
    // stay as they were.
    EXPECT_EQ(items(w.category), before);
    EXPECT_EQ(w.category->currentIndex(), 2);
    EXPECT_EQ(w.totalRecord->text(), total);
    // The new category did reach the server, so the filter being left alone is not because nothing
    // was sent.
    EXPECT_TRUE(names(wire::queryEventCategories(channel())).contains("新事項類別"));
}

}  // namespace
