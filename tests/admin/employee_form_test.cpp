// The employee editor and the employee list against a real kestd: the rights as bits, the save
// rule, add, change and delete with their refusals and a lost link, passwords that really log
// in, an employee's history (歷史 F5), and the main window's F7 with an employee who then sees
// only what his rights allow.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QTest>
#include <algorithm>
#include <deque>
#include <functional>

#include "admin/employee_form.h"
#include "admin/employee_list_form.h"
#include "admin/event_period.h"
#include "admin/history_form.h"
#include "admin_test_support.h"
#include "link/requests.h"
#include "print/print_preview_form.h"
#include "tests/ui/gui_testkit.h"
#include "ui/action_button.h"
#include "ui/line_edit.h"
#include "ui/string_grid.h"

using admintest::CountingSocket;
using admintest::ServerTest;
using kest::DialogScript;

namespace {

// ---------------------------------------------------------------- the editor alone

void tick(TEmployeeForm& f, int bit, bool on) {
    // Changes the right only through the list item's check state, as a user would; record() reads
    // the permission bits back from these ten items.
    f.permission->item(bit)->setCheckState(on ? Qt::Checked : Qt::Unchecked);
}

// A new editor starts with every right ticked (kPermAll), and clearing all ten gives 0. Ticking
// items 0 and 5 must give exactly kPermLogin | kPermEmployees, which ties those item positions to
// those bits.
TEST(EmployeeForm, ANewEmployeeHasEveryRightAndNothingTickedIsZero) {
    TEmployeeForm f;
    EXPECT_EQ(f.windowTitle(), "員工資料");
    // Exactly ten items, one for each entry of kRights in the same order, so item index and bit
    // position line up.
    ASSERT_EQ(f.permission->count(), 10);
    for (int bit = 0; bit < 10; ++bit) {
        EXPECT_EQ(f.permission->item(bit)->text(), TEmployeeForm::kRights[bit]);
    }
    EXPECT_EQ(f.permission->item(9)->text(), "查看所有客戶");
    EXPECT_EQ(f.record().permission, wire::kPermAll);
    // A new employee gets no placeholder, unlike a stored one whose empty password keeps the old
    // password.
    EXPECT_TRUE(f.password->placeholderText().isEmpty());
    for (int bit = 0; bit < 10; ++bit) {
        tick(f, bit, false);
    }
    EXPECT_EQ(f.record().permission, 0);
    tick(f, 0, true);
    tick(f, 5, true);
    EXPECT_EQ(f.record().permission, wire::kPermLogin | wire::kPermEmployees);
}

// One round trip of the rights: `stored` is what showEmployee receives, `saved` is what record()
// reports afterwards.
struct BitsCase {
    int32_t stored;
    int32_t saved;  // what saving it again sends
};

class EmployeeRights : public ::testing::TestWithParam<BitsCase> {};

// Each of the ten items must be ticked exactly when its bit is set in `stored`. Any bit from 10
// upward has no item, so record() cannot report it again.
TEST_P(EmployeeRights, ShownAsItemsAndUnknownBitsDropped) {
    TEmployeeForm f;
    wire::Employee e;
    e.id = "A1";
    e.name = "甲";
    e.permission = GetParam().stored;
    f.showEmployee(e);
    for (int bit = 0; bit < 10; ++bit) {
        EXPECT_EQ(f.permission->item(bit)->checkState() == Qt::Checked,
                  ((GetParam().stored >> bit) & 1) != 0)
            << "bit " << bit;
    }
    EXPECT_EQ(f.record().permission, GetParam().saved);
}

// Worked cases: 0x155 sets bits 0, 2, 4, 6 and 8 and is kept. 0x401 has bit 10, which has no item,
// so only 0x001 survives. 0xFFFFFFFF, which is -1 as int32, leaves all ten items ticked, giving
// 0x3FF. 0x7FFF0200 keeps only bit 9, giving 0x200.
INSTANTIATE_TEST_SUITE_P(Bits, EmployeeRights,
                         ::testing::Values(BitsCase{0, 0}, BitsCase{0x155, 0x155},
                                           BitsCase{0x3FF, 0x3FF}, BitsCase{0x401, 0x001},
                                           BitsCase{int32_t(0xFFFFFFFF), 0x3FF},
                                           BitsCase{0x7FFF0200, 0x200}));

// showEmployee never fills in the password. The empty field with its placeholder means "keep the
// stored one", which the password test against kestd later relies on.
TEST(EmployeeForm, AStoredEmployeeShowsAnEmptyPasswordThatKeepsTheOldOne) {
    TEmployeeForm f;
    wire::Employee e;
    e.id = "B7";
    e.name = "王小明";
    f.showEmployee(e);
    EXPECT_EQ(f.id->text(), "B7");
    EXPECT_EQ(f.name->text(), "王小明");
    EXPECT_EQ(f.password->text(), "");
    EXPECT_EQ(f.password->placeholderText(), "留空則不變更");
    EXPECT_EQ(f.password->echoMode(), QLineEdit::Password);
}

// Keystrokes in the number and password fields come out upper-cased, and the number's trailing
// space is kept. The name is not upper-cased and keeps its leading space, so record() sends all
// three without trimming.
TEST(EmployeeForm, NumberAndPasswordAreTypedInUpperCaseAndSentUntrimmed) {
    TEmployeeForm f;
    ASSERT_TRUE(kest::testkit::showActive(f));
    QTest::keyClicks(f.id, "ab1 ");
    QTest::keyClicks(f.password, "secret");
    kest::testkit::typeText(f.name, " 陳大文");
    const wire::Employee e = f.record();
    EXPECT_EQ(e.id, "AB1 ");
    EXPECT_EQ(e.password, "SECRET");
    EXPECT_EQ(e.name, " 陳大文");
}

// Return acts as Tab here: focus moves from number to name and then to password, and the editor
// stays open instead of accepting.
TEST(EmployeeForm, EnterMovesToTheNextField) {
    TEmployeeForm f;
    ASSERT_TRUE(kest::testkit::showActive(f));
    f.id->setFocus();
    QTest::keyClick(f.id, Qt::Key_Return);
    EXPECT_TRUE(f.name->hasFocus());
    QTest::keyClick(f.name, Qt::Key_Return);
    EXPECT_TRUE(f.password->hasFocus());
    EXPECT_TRUE(f.isVisible());
}

// One F4 save attempt: the two field texts, the single warning expected (empty when the save
// closes the editor) and the objectName that should then have focus.
struct SaveCase {
    const char* label;
    const char* name;
    const char* id;
    const char* warning;  // "" when the editor closes with OK
    const char* focus;    // the field that gets the focus after a warning
};

class EmployeeSave : public ::testing::TestWithParam<SaveCase> {};

// Focus is first moved to the Cancel button, so the later focus check proves that the warning
// itself put the focus on the offending field.
TEST_P(EmployeeSave, NameIsCheckedBeforeNumber) {
    const SaveCase& c = GetParam();
    TEmployeeForm f;
    ASSERT_TRUE(kest::testkit::showActive(f));
    f.name->setText(c.name);
    f.id->setText(c.id);
    f.uCancel->setFocus();
    DialogScript dialogs;
    QTest::keyClick(&f, Qt::Key_F4);
    // An empty warning string selects the success path: no warning, result mrOk and the editor
    // hidden.
    if (*c.warning == '\0') {
        EXPECT_TRUE(dialogs.warnings().isEmpty());
        EXPECT_EQ(f.result(), kest::mrOk);
        EXPECT_FALSE(f.isVisible());
    } else {
        EXPECT_EQ(dialogs.warnings(), QStringList{c.warning});
        EXPECT_TRUE(f.isVisible());
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), c.focus);
    }
}

// Whitespace-only text counts as empty. When both fields are empty only the name warning appears,
// because the name is checked first. The label argument names each instance.
INSTANTIATE_TEST_SUITE_P(Fields, EmployeeSave,
                         ::testing::Values(SaveCase{"BothEmpty", "", "", "請輸入名稱", "name"},
                                           SaveCase{"BlankName", "  ", "A1", "請輸入名稱", "name"},
                                           SaveCase{"BlankNumber", "甲", " ", "請輸入編號", "id"},
                                           SaveCase{"BothGiven", "甲", "A1", "", ""}),
                         [](const auto& info) { return std::string(info.param.label); });

// Esc cancels even when both fields would pass the save check.
TEST(EmployeeForm, EscCancels) {
    TEmployeeForm f;
    ASSERT_TRUE(kest::testkit::showActive(f));
    f.name->setText("甲");
    f.id->setText("A1");
    QTest::keyClick(&f, Qt::Key_Escape);
    EXPECT_EQ(f.result(), kest::mrCancel);
}

// ---------------------------------------------------------------- the list against kestd

// Plays the user of the editor, one step per time it is shown: each step fills or inspects
// the editor and returns the modal result (saveActionExecute's or Cancel).
class EditorScript {
  public:
    using Step = std::function<int(TEmployeeForm&)>;
    // The ModalHandlerScope answers every modal dialog shown while this object lives. A dialog
    // that is not a TEmployeeForm, or an editor shown after the steps have run out, is counted in
    // `unexpected` and cancelled.
    EditorScript()
        : scope_([this](QDialog& dialog) -> int {
              auto* editor = qobject_cast<TEmployeeForm*>(&dialog);
              if (!editor || steps_.empty()) {
                  ++unexpected;
                  return kest::mrCancel;
              }
              ++shown;
              // The list may show the same editor again after a refused save, so the result is
              // cleared first; otherwise a result left from the earlier showing would be returned.
              editor->setResult(0);
              // The step leaves the queue before it runs, so pending() counts only steps that were
              // never reached.
              Step step = std::move(steps_.front());
              steps_.pop_front();
              return step(*editor);
          }) {}
    // Steps are used in the order they were queued, one for each time an editor is shown.
    void then(Step step) { steps_.push_back(std::move(step)); }
    // Types the three fields, ticks exactly `bits` (when not negative) and saves.
    void save(const QString& id, const QString& name, const QString& password, int bits = -1) {
        // The lambda captures by value: it runs later, from inside the list's modal call, after
        // the argument references of save() are gone.
        then([=](TEmployeeForm& f) {
            f.id->setText(id);
            f.name->setText(name);
            f.password->setText(password);
            // A negative `bits` leaves the ticks as the editor showed them, for example the rights
            // fetched for a change.
            if (bits >= 0) {
                for (int bit = 0; bit < 10; ++bit) {
                    tick(f, bit, (bits >> bit) & 1);
                }
            }
            // The step returns whatever the save set as the result, so a refused save does not
            // report mrOk back to the list.
            f.saveActionExecute();
            return f.result();
        });
    }
    void cancel() {
        then([](TEmployeeForm&) { return int(kest::mrCancel); });
    }
    int shown = 0;
    int unexpected = 0;
    // Zero at the end of a test means every queued step was reached.
    int pending() const { return int(steps_.size()); }

  private:
    std::deque<Step> steps_;
    // Declared after steps_, so the handler is removed before the queue it reads is destroyed.
    kest::ModalHandlerScope scope_;
};

class EmployeeList : public ServerTest {
  protected:
    // On top of ADMIN, two employees E1 and E2 with only kPermLogin are inserted, and then the
    // list is built and loaded, so every test starts from three rows in server order.
    void SetUp() override {
        ServerTest::SetUp();
        // Two more employees besides ADMIN, in this order on the server.
        for (const char* id : {"E1", "E2"}) {
            wire::Employee e;
            e.id = id;
            e.name = std::string("員工") + id;
            e.password = "PW";
            e.permission = wire::kPermLogin;
            // A negative return is the failure case; otherwise the return is the new employee's
            // oid.
            ASSERT_GE(wire::insertEmployee(channel(), e), 0);
        }
        // The list is built only after the server and link exist, which is why it is held in an
        // optional.
        list.emplace(channel());
        list->loadList();
    }
    kest::StringGrid& grid() { return *list->grid; }
    // Row 0 is the header, so data rows run from 1 to gridRowCount() - 1.
    QStringList column(int col) {
        QStringList texts;
        for (int row = 1; row < grid().gridRowCount(); ++row) {
            texts << grid().cells(col, row);
        }
        return texts;
    }
    // The server's list as the window shows it: oid, number and name per row.
    std::vector<QStringList> serverRows() {
        std::vector<QStringList> rows;
        for (const wire::EmployeeRow& e : wire::queryEmployees(channel())) {
            rows.push_back({QString::fromStdString(e.oid), QString::fromStdString(e.id),
                            QString::fromStdString(e.name)});
        }
        return rows;
    }
    std::vector<QStringList> shownRows() {
        std::vector<QStringList> rows;
        for (int row = 1; row < grid().gridRowCount(); ++row) {
            rows.push_back(grid().rowTexts(row));
        }
        return rows;
    }
    // QStringList::indexOf gives -1 when the number is missing, which becomes row 0, the header.
    // E1 at index 1 gives grid row 2.
    int rowOf(const QString& number) { return column(1).indexOf(number) + 1; }
    // Uses the oid in column 0 to read the record back from kestd, so checks see what was saved
    // rather than what the grid shows.
    wire::Employee stored(int row) {
        const wire::EmployeeReply r = wire::getEmployee(channel(), grid().cells(0, row).toInt());
        EXPECT_EQ(r.status, wire::kStatusOk);
        return r.employee;
    }

    std::optional<TEmployeeListForm> list;
};

// Column 0 holds the oid but is at most one pixel wide. The data rows match the server's list in
// its order, and row 1 starts selected.
TEST_F(EmployeeList, ShowsTheServerListInItsOrderWithTheFirstSelected) {
    EXPECT_EQ(list->windowTitle(), "員工資料列表");
    EXPECT_EQ(grid().rowTexts(0), QStringList({"ID", "員工編號", "名稱"}));
    EXPECT_LE(grid().colWidth(0), 1);
    EXPECT_EQ(shownRows(), serverRows());
    EXPECT_EQ(column(1), QStringList({"ADMIN", "E1", "E2"}));
    EXPECT_EQ(grid().selectedRows(), std::vector<int>{1});
    EXPECT_TRUE(list->statusText->text().isEmpty());
}

// The first step only checks that a new editor shows every right ticked and an empty number, and
// then cancels. The second saves N1, which the window puts at row 1 while the server lists it
// last.
TEST_F(EmployeeList, AnAddedEmployeeIsTheFirstRowWithItsRights) {
    EditorScript editor;
    bool allTicked = false;
    editor.then([&](TEmployeeForm& f) {
        allTicked = f.record().permission == wire::kPermAll && f.id->text().isEmpty();
        return int(kest::mrCancel);
    });
    list->insertActionExecute();  // cancelled: nothing sent, nothing added
    EXPECT_TRUE(allTicked);
    EXPECT_EQ(column(1), QStringList({"ADMIN", "E1", "E2"}));

    const int bits = wire::kPermLogin | wire::kPermInsertCustomer | wire::kPermReports;
    editor.save("N1", "新員工", "PW", bits);
    list->insertActionExecute();
    EXPECT_EQ(column(1), QStringList({"N1", "ADMIN", "E1", "E2"}));
    EXPECT_EQ(grid().cells(2, 1), "新員工");
    const std::vector<QStringList> server = serverRows();
    EXPECT_EQ(grid().rowTexts(1), server.back());  // the status is the new oid
    const wire::Employee e = stored(1);
    EXPECT_EQ(e.permission, bits);
    EXPECT_EQ(e.name, "新員工");

    editor.save("N2", "無權限", "", 0);  // nothing ticked, no password
    list->insertActionExecute();
    EXPECT_EQ(stored(1).permission, 0);
    // No dialog other than the queued editors came up.
    EXPECT_EQ(editor.unexpected, 0);
}

// The refused save shows the same editor again with the user's number, name and rights still in
// place. The second step changes only the number to E3, and only E3 is added.
TEST_F(EmployeeList, ATakenNumberShowsTheEditorAgainWithTheInput) {
    EditorScript editor;
    editor.save("E1", "重複", "PW", wire::kPermLogin);
    QString idAgain, nameAgain;
    int bitsAgain = -1;
    editor.then([&](TEmployeeForm& f) {
        idAgain = f.id->text();
        nameAgain = f.name->text();
        bitsAgain = f.record().permission;
        f.id->setText("E3");
        f.saveActionExecute();
        return f.result();
    });
    DialogScript dialogs;
    list->insertActionExecute();
    EXPECT_EQ(dialogs.warnings(), QStringList{"編號已存在."});
    EXPECT_EQ(idAgain, "E1");
    EXPECT_EQ(nameAgain, "重複");
    EXPECT_EQ(bitsAgain, wire::kPermLogin);
    EXPECT_EQ(column(1), QStringList({"E3", "ADMIN", "E1", "E2"}));
}

// The editor is filled from a fresh fetch: the stored name, the stored rights and an empty
// password even though E1 has "PW". After the save, the row keeps its oid and shows the new number
// and name.
TEST_F(EmployeeList, AChangeIsFetchedSentAndShownInTheRow) {
    const int row = rowOf("E1");
    const QString oid = grid().cells(0, row);
    grid().selectGridRow(row);
    EditorScript editor;
    QString fetchedName, fetchedPassword;
    editor.then([&](TEmployeeForm& f) {
        fetchedName = f.name->text();
        fetchedPassword = f.password->text();
        EXPECT_EQ(f.record().permission, wire::kPermLogin);
        f.id->setText("E9");
        f.name->setText("改名");
        // Item 4, which the stored result below must show as kPermEvents added to kPermLogin.
        tick(f, 4, true);
        f.saveActionExecute();
        return f.result();
    });
    DialogScript dialogs;
    list->updateActionExecute();
    EXPECT_TRUE(dialogs.warnings().isEmpty());
    EXPECT_EQ(fetchedName, "員工E1");
    EXPECT_EQ(fetchedPassword, "");
    EXPECT_EQ(grid().rowTexts(row), QStringList({oid, "E9", "改名"}));
    const wire::Employee e = stored(row);
    EXPECT_EQ(e.id, "E9");
    EXPECT_EQ(e.permission, wire::kPermLogin | wire::kPermEvents);
}

// The first save uses a taken number and is refused; the editor comes back and the second step
// cancels. Neither the row nor the server takes the new number.
TEST_F(EmployeeList, AChangeToATakenNumberShowsTheEditorAgain) {
    const int row = rowOf("E2");
    grid().selectGridRow(row);
    EditorScript editor;
    // The default bits keep the fetched rights, and the empty password keeps the stored one.
    editor.save("E1", "員工E2", "");
    editor.cancel();
    DialogScript dialogs;
    list->updateActionExecute();
    EXPECT_EQ(dialogs.warnings(), QStringList{"編號已存在."});
    EXPECT_EQ(editor.shown, 2);
    EXPECT_EQ(grid().cells(1, row), "E2");
    EXPECT_EQ(stored(row).id, "E2");
}

// The employee is deleted behind the window's back, so the fetch fails: a warning is shown and no
// editor opens.
TEST_F(EmployeeList, AnEmployeeGoneMeanwhileCannotBeChanged) {
    const int row = rowOf("E2");
    grid().selectGridRow(row);
    ASSERT_EQ(wire::deleteEmployee(channel(), grid().cells(0, row).toInt()), wire::kStatusOk);
    EditorScript editor;
    DialogScript dialogs;
    list->updateActionExecute();
    EXPECT_EQ(dialogs.warnings(), QStringList{"不能更改."});
    EXPECT_EQ(editor.shown, 0);
}

// The delete reloads the whole list, so N1 moves from the top, where the insert put it, to the
// end, where the server lists it.
TEST_F(EmployeeList, DeleteAsksByNameAndReloadsInServerOrder) {
    EditorScript editor;
    editor.save("N1", "新員工", "PW");
    list->insertActionExecute();  // shown first, listed last by the server
    ASSERT_EQ(column(1), QStringList({"N1", "ADMIN", "E1", "E2"}));

    grid().selectGridRow(rowOf("E1"));
    // Counts socket writes from here until `sent` goes out of scope. Answering No must ask the
    // question without contacting kestd at all.
    CountingSocket sent(channel());
    DialogScript dialogs;
    dialogs.answerNo();
    list->deleteActionExecute();
    // The question quotes the employee's name, not the number.
    EXPECT_EQ(dialogs.questions(), QStringList{"刪除員工 '員工E1' 嗎?"});
    EXPECT_EQ(sent.writes, 0);

    dialogs.answerYes();
    list->deleteActionExecute();
    EXPECT_TRUE(dialogs.warnings().isEmpty());
    EXPECT_EQ(column(1), QStringList({"ADMIN", "E2", "N1"}));
    EXPECT_EQ(shownRows(), serverRows());
}

// kestd refuses to delete ADMIN; the warning is built with the number and the list is left as it
// was.
TEST_F(EmployeeList, ARefusedDeleteNamesTheNumberWithoutAClosingQuote) {
    grid().selectGridRow(rowOf("ADMIN"));  // the logged-in employee himself
    DialogScript dialogs;
    dialogs.answerYes();
    list->deleteActionExecute();
    EXPECT_EQ(dialogs.warnings(), QStringList{"無法刪除 'ADMIN"});
    EXPECT_EQ(column(1), QStringList({"ADMIN", "E1", "E2"}));
}

// Selecting row 0, the header, leaves no data row selected. F3 and F4 each warn on their own
// without a question, an editor or any write.
TEST_F(EmployeeList, F3AndF4WithoutASelectionSendNothing) {
    ASSERT_TRUE(kest::testkit::showActive(*list));
    grid().selectGridRow(0);
    CountingSocket sent(channel());
    EditorScript editor;
    DialogScript dialogs;
    QTest::keyClick(list->grid, Qt::Key_F3);
    QTest::keyClick(list->grid, Qt::Key_F4);
    EXPECT_EQ(dialogs.warnings(), QStringList({"沒有選擇資料.", "沒有選擇資料."}));
    EXPECT_TRUE(dialogs.questions().isEmpty());
    EXPECT_EQ(sent.writes, 0);
    EXPECT_EQ(editor.shown, 0);
}

// A broken link: each operation gives its message; the editor loops are left by cancelling.
TEST_F(EmployeeList, ALostLinkGivesEachOperationItsMessage) {
    const int row = rowOf("E1");
    grid().selectGridRow(row);
    // The fetch succeeds, then the server goes away before the change is sent.
    EditorScript editor;
    // The first step stops the server after the fetch, so its save fails; the failure gives the
    // same warning as a taken number and shows the editor again, and the second step cancels. The
    // add then fails the same way and is cancelled. The second change fails at the fetch, and the
    // delete gives its own warning.
    editor.then([&](TEmployeeForm& f) {
        server.stop();
        f.name->setText("改名");
        f.saveActionExecute();
        return f.result();
    });
    editor.cancel();
    editor.save("N1", "新員工", "PW");  // add
    editor.cancel();
    DialogScript dialogs;
    list->updateActionExecute();
    list->insertActionExecute();
    list->updateActionExecute();  // the fetch itself fails now
    dialogs.answerYes();
    list->deleteActionExecute();
    EXPECT_EQ(dialogs.warnings(),
              QStringList({"編號已存在.", "編號已存在.", "不能更改.", "無法刪除 'E1"}));
    // Every queued step was used, so each failed save really did show the editor again.
    EXPECT_EQ(editor.pending(), 0);
    // The failed operations left every row as it was, including E1's name.
    EXPECT_EQ(column(1), QStringList({"ADMIN", "E1", "E2"}));
    EXPECT_EQ(grid().cells(2, row), "員工E1");

    // None of the failures above set the status text; only loadList writes kLinkLostText.
    EXPECT_TRUE(list->statusText->text().isEmpty());
    list->loadList();  // a list loaded without a link is empty, not a disconnect row
    EXPECT_EQ(grid().dataRowCount(), 0);
    EXPECT_EQ(list->statusText->text(), admin::kLinkLostText);
}

// The new password is set through the editor and checked by real logins: the old one is refused
// and the new one accepted. The second save, with the field empty, keeps NEWPW working.
TEST_F(EmployeeList, APasswordChangedHereLogsInAndTheOldOneNoLonger) {
    const int row = rowOf("E1");
    grid().selectGridRow(row);
    EditorScript editor;
    editor.save("E1", "員工E1", "NEWPW");
    list->updateActionExecute();
    EXPECT_FALSE(clienttest::ServerLink(server, "E1", "PW").ok());
    EXPECT_TRUE(clienttest::ServerLink(server, "E1", "NEWPW").ok());

    // Saved again with the password left empty: the stored one stays.
    editor.save("E1", "員工E1", "");
    list->updateActionExecute();
    EXPECT_TRUE(clienttest::ServerLink(server, "E1", "NEWPW").ok());
}

// ---------------------------------------------------------------- 歷史

TEST_F(EmployeeList, F5ShowsWhoChangedTheSelectedEmployeeNewestFirstAndPrintsIt) {
    // First a change through the window (a rename and item 7 ticked), so the history holds a
    // single save on top of the insert made in SetUp.
    const int row = rowOf("E1");
    grid().selectGridRow(row);
    EditorScript editor;
    editor.then([](TEmployeeForm& f) {
        f.name->setText("改名");
        tick(f, 7, true);  // 報表
        f.saveActionExecute();
        return f.result();
    });
    list->updateActionExecute();
    ASSERT_EQ(editor.shown, 1);

    // readHistory copies what the history window shows and prints it, so its results can be
    // checked once F5 returns.
    admintest::SeenHistory seen;
    kest::ModalHandlerScope scope(admintest::readHistory(seen));
    DialogScript dialogs;
    // Showing the list reloads it, which is why the row is selected again on the next line.
    ASSERT_TRUE(kest::testkit::showActive(*list));  // its first show loads the list again
    grid().selectGridRow(row);
    QTest::keyClick(list->grid, Qt::Key_F5);
    EXPECT_TRUE(dialogs.warnings().isEmpty()) << dialogs.warnings().join(" ").toStdString();
    EXPECT_EQ(seen.title, "員工歷史");
    // Only the start is checked: the caption shows the current number and name, followed by a
    // count.
    EXPECT_TRUE(seen.caption.startsWith("員工編號: E1   員工名稱: 改名   共 "))
        << seen.caption.toStdString();
    // Columns: oid, 時間, 員工, 位址, 項目, 欄位, 舊值, 新值. The rights change and the rename are
    // one save (their order within it is kestd's); the insert follows.
    ASSERT_EQ(seen.rows.size(), 5u);
    // Keeps columns 4 to 7 of each row (項目, 欄位, 舊值, 新值) for the content check.
    std::vector<QStringList> changed;
    for (const QStringList& r : seen.rows) {
        ASSERT_EQ(r.size(), 8);
        // Every row belongs to the selected employee's oid, and column 2, the changer, starts with
        // ADMIN's number.
        EXPECT_EQ(r[0], grid().cells(0, row));
        EXPECT_TRUE(r[2].startsWith("ADMIN ")) << r[2].toStdString();
        changed.push_back(r.mid(4));
    }
    // Only the first two rows, from the one save, are sorted, because their order within it is
    // kestd's. The three insert rows are compared in the order shown.
    std::sort(changed.begin(), changed.begin() + 2);
    EXPECT_EQ(changed, (std::vector<QStringList>{
                           {"員工 更改", "員工名稱", "員工E1", "改名"},
                           {"員工 更改", "權限", "登入", "登入、報表\n(加上: 報表)"},
                           {"員工 新增", "權限", "", "登入"},
                           {"員工 新增", "員工名稱", "", "員工E1"},
                           {"員工 新增", "員工編號", "", "E1"},
                       }));
    // Five rows fit on one printed page.
    EXPECT_EQ(seen.pages, 1);
}

// Without a selection the history warns before any write. A clerk lacking kPermEmployees is then
// refused by kestd over his own link. Neither case opens a window.
TEST_F(EmployeeList, HistoryWithoutASelectionOrWithoutTheRightShowsNoWindow) {
    grid().selectGridRow(0);
    int shown = 0;
    kest::ModalHandlerScope scope([&](QDialog&) {
        ++shown;
        return int(kest::mrCancel);
    });
    CountingSocket sent(channel());
    DialogScript dialogs;
    list->historyActionExecute();
    EXPECT_EQ(sent.writes, 0);
    wire::Employee clerk{"C1", "店員", "PW", wire::kPermAll & ~wire::kPermEmployees};
    ASSERT_GE(wire::insertEmployee(channel(), clerk), 0);
    clienttest::ServerLink link(server, "C1", "PW");
    ASSERT_TRUE(link.ok());
    // Asks for row 1's history over the clerk's link, not the list's ADMIN link.
    showEmployeeHistory(list.operator->(), link.channel, grid().cells(0, 1).toInt(), "ADMIN", "");
    EXPECT_EQ(dialogs.warnings(), QStringList({"沒有選擇資料.", "無法讀取員工歷史."}));
    EXPECT_EQ(shown, 0);
}

// ---------------------------------------------------------------- the main window's F7

TEST(MainWindowF7, AnEmployeeAddedThereLogsInWithOnlyHisRights) {
    // The ADMIN client lives only in the inner block and is gone before the clerk logs in.
    clienttest::TestFolder folder;
    kest::testkit::KestdServer server;
    ASSERT_TRUE(server.start()) << qPrintable(server.error());
    std::vector<QStringList> listed;
    {
        clienttest::LoggedInClient admin(folder, server);
        ASSERT_TRUE(admin.started());
        const int bits = wire::kPermLogin | wire::kPermInsertCustomer | wire::kPermSettings;
        // The outer handler answers the employee list that F7 opens. Inside it, an inner handler
        // answers the editor for the one insert, the rows are read, and the list is closed. Any
        // other dialog is cancelled.
        kest::ModalHandlerScope scope([&](QDialog& dialog) -> int {
            if (auto* list = qobject_cast<TEmployeeListForm*>(&dialog)) {
                {
                    kest::ModalHandlerScope inner([&](QDialog& d) -> int {
                        // A reference dynamic_cast throws std::bad_cast if the dialog is not an
                        // employee editor.
                        auto& f = dynamic_cast<TEmployeeForm&>(d);
                        f.setResult(0);
                        f.id->setText("CLERK");
                        f.name->setText("店員");
                        // Typed as keys, so the field upper-cases the password to CLERKPW, which
                        // is the password used for the login below.
                        QTest::keyClicks(f.password, "clerkpw");
                        for (int bit = 0; bit < 10; ++bit) {
                            tick(f, bit, (bits >> bit) & 1);
                        }
                        f.saveActionExecute();
                        return f.result();
                    });
                    list->insertActionExecute();
                }
                // The rows are read while the list is still open, before closeActionExecute.
                for (int row = 1; row < list->grid->gridRowCount(); ++row) {
                    listed.push_back(list->grid->rowTexts(row));
                }
                list->closeActionExecute();
                return list->result();
            }
            return int(kest::mrCancel);
        });
        admin.form.employeeAction->trigger();
    }
    // Only the new employee and ADMIN exist, and the added one is listed first.
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0][1], "CLERK");
    EXPECT_EQ(listed[1][1], "ADMIN");

    clienttest::LoggedInClient clerk(folder, server, "CLERK", "CLERKPW");
    ASSERT_TRUE(clerk.started());
    TClientForm& w = clerk.form;
    // Only the actions the test expects from the ticked kPermInsertCustomer and kPermSettings are
    // enabled. The other actions and the employee field are disabled for this login.
    EXPECT_TRUE(w.insertAction->isEnabled());
    EXPECT_TRUE(w.settingAction->isEnabled());
    EXPECT_FALSE(w.deleteAction->isEnabled());
    EXPECT_FALSE(w.eventAction->isEnabled());
    EXPECT_FALSE(w.employeeAction->isEnabled());
    EXPECT_FALSE(w.reportAction->isEnabled());
    EXPECT_FALSE(w.employee->isEnabled());
}

}  // namespace
