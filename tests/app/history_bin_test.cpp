// The customer's history in the editor (歷史) and the recycle bin of the main window
// (資源回收筒), against a real kestd: what a change shows and its printout, a history refused,
// a delete brought back with its number or under a new one, a removal for ever after its
// question, and the bin hidden from and refused to an employee without the employees right.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>

#include "admin/history_form.h"
#include "app/customer_form.h"
#include "app/recycle_bin_form.h"
#include "client_test_support.h"
#include "editor_test_support.h"
#include "link/requests.h"
#include "print/print_preview_form.h"
#include "tests/ui/gui_testkit.h"
#include "ui/line_edit.h"
#include "ui/string_grid.h"

using clienttest::Forms;
using clienttest::ServerLink;
using kest::DialogScript;

namespace {

// The tests make or check changes directly with wire requests on other->channel, apart from the
// window under test, which talks to the same kestd through form().channel.
class HistoryAndBin : public clienttest::EditorServer {};

TEST_F(HistoryAndBin, TheEditorShowsWhoChangedWhatNewestFirstAndPrintsIt) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    // Changing one phone number through the other channel gives this customer exactly one history
    // entry, which the editor must then show.
    const wire::Oid oid = rowOid(1);
    wire::Customer c = wire::getCustomer(other->channel, oid).customer;
    const std::string oldTel = c.tel;
    c.tel = "02-8888-9999";
    ASSERT_EQ(wire::updateCustomer(other->channel, oid, c), wire::kStatusOk);

    Forms forms;
    QStringList newest;
    int rows = 0;
    int pages = 0;
    // The editor opens the history from inside its own modal run and is then cancelled, so
    // forms.shown should end as editor then history.
    forms.editor = [&](TCustomerForm& e) {
        EXPECT_TRUE(e.historyButton->isEnabled());
        e.historyButtonClick();
        return int(kest::mrCancel);
    };
    // The history form is read before printing, because the print preview is another modal dialog
    // opened from within the history form's handler.
    forms.history = [&](THistoryForm& h) {
        rows = h.grid->dataRowCount();
        newest = h.grid->rowTexts(1);
        // This nested scope takes the preview dialog, which the outer forms handler does not
        // expect, and counts its pages before cancelling it.
        kest::ModalHandlerScope preview([&](QDialog& d) {
            if (auto* p = qobject_cast<TPrintPreviewForm*>(&d)) {
                pages = p->canvas().pageCount();
            }
            return int(kest::mrCancel);
        });
        h.printActionExecute();
        return int(kest::mrCancel);
    };
    // Every modal dialog opened below goes through forms' handler, which records each form's class
    // name in forms.shown in the order they appear.
    kest::ModalHandlerScope scope(forms.handler());
    DialogScript dialogs;
    form().updateActionExecute();
    EXPECT_TRUE(dialogs.warnings().isEmpty()) << dialogs.warnings().join(" ").toStdString();
    EXPECT_EQ(forms.shown, (QStringList{"TCustomerForm", "THistoryForm"}));
    // Columns of the newest history row, from index 2: the employee (number first), the client's
    // address, the action, the field's label, the old value and the new value.
    ASSERT_GE(newest.size(), 8);
    EXPECT_TRUE(newest[2].startsWith("ADMIN ")) << newest[2].toStdString();
    EXPECT_EQ(newest[3], "127.0.0.1");
    EXPECT_EQ(newest[4], "客戶 更改");
    EXPECT_EQ(newest[5], "聯絡電話");
    EXPECT_EQ(newest[6], QString::fromStdString(oldTel));
    EXPECT_EQ(newest[7], "02-8888-9999");
    EXPECT_EQ(rows, 1) << "the demo customers were seeded without history, so only the change";
    EXPECT_EQ(pages, 1);
}

TEST_F(HistoryAndBin, AHistoryKestdRefusesIsToldAndNotShown) {
    // E9 has only kPermLogin, so kestd refuses it the customer history.
    ASSERT_GE(wire::insertEmployee(other->channel, {"E9", "店員", "PW9", wire::kPermLogin}), 0);
    ServerLink clerk(server, "E9", "PW9");
    ASSERT_TRUE(clerk.ok());
    const auto page = wire::queryCustomers(other->channel, "", 0);
    ASSERT_FALSE(page.rows.empty());
    Forms forms;
    kest::ModalHandlerScope scope(forms.handler());
    DialogScript dialogs;
    // The first column of the query page is the customer's oid; an empty cell is passed as 0. The
    // dialog must not open at all, only warn once.
    showCustomerHistory(nullptr, clerk.channel,
                        page.rows[0][0].empty() ? 0 : std::stoi(page.rows[0][0]), "X", "Y");
    EXPECT_EQ(dialogs.warnings(), QStringList{"無法讀取客戶歷史."});
    EXPECT_TRUE(forms.shown.isEmpty());
}

TEST_F(HistoryAndBin, ADeletedCustomerComesBackFromTheBin) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    EXPECT_FALSE(form().recycleButton->isHidden());
    const wire::Oid oid = rowOid(1);
    const QString number = form().grid->cells(2, 1);
    const QString name = form().grid->cells(3, 1);
    const QString total = form().totalRecord->text();
    DialogScript dialogs;
    // The delete asks first; answering yes lets it go through, and the changed total shows the
    // list was searched again.
    dialogs.answerYes();
    form().deleteActionExecute();
    ASSERT_NE(form().totalRecord->text(), total);

    Forms forms;
    QStringList listed;
    // The bin holds just the one deleted customer; restoring it empties the grid and shows the
    // empty-bin message inside the same opening.
    forms.bin = [&](TRecycleBinForm& b) {
        EXPECT_EQ(b.grid->dataRowCount(), 1);
        listed = b.grid->rowTexts(1);
        b.grid->selectGridRow(1);
        b.restoreButtonClick();
        EXPECT_FALSE(b.grid->hasData());
        EXPECT_EQ(b.message->text(), "資源回收筒是空的.");
        return int(kest::mrCancel);
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().recycleButtonClick();
    // A bin row has seven columns: index 0 is the oid, 2 who deleted it, 3 the customer number and
    // 4 the name.
    ASSERT_EQ(listed.size(), 7);
    EXPECT_EQ(listed[0], QString::number(oid));
    EXPECT_TRUE(listed[2].startsWith("ADMIN ")) << listed[2].toStdString();
    EXPECT_EQ(listed[3], number);
    EXPECT_EQ(listed[4], name);
    // The restored number equals the old one because no other customer took it in the meantime.
    EXPECT_EQ(dialogs.warnings(), QStringList{"已還原 '" + name + "', 客戶編號 " + number + "."});
    EXPECT_EQ(form().totalRecord->text(), total);  // searched again
    EXPECT_EQ(wire::getCustomer(other->channel, oid).customer.id, number.toStdString());
}

TEST_F(HistoryAndBin, ATakenNumberIsOfferedANewOneAndPurgeAsksFirst) {
    ASSERT_NO_FATAL_FAILURE(openAs());
    const auto page = wire::queryCustomers(other->channel, "", 0);
    ASSERT_GE(page.rows.size(), 2u);
    // Rows come back as strings: column 0 is the oid, 2 the customer number, 3 the name.
    const wire::Oid first = std::stoi(page.rows[0][0]);
    const wire::Oid second = std::stoi(page.rows[1][0]);
    const std::string number = page.rows[0][2];
    ASSERT_EQ(wire::deleteCustomer(other->channel, first), wire::kStatusOk);
    ASSERT_EQ(wire::deleteCustomer(other->channel, second), wire::kStatusOk);
    // A new customer takes the first one's number while it sits in the bin, so restoring it must
    // clash.
    wire::Customer taken;
    taken.id = number;
    taken.name = "新客戶";
    ASSERT_GE(wire::insertCustomer(other->channel, taken).status, 0);

    Forms forms;
    DialogScript dialogs;
    forms.bin = [&](TRecycleBinForm& b) -> int {
        EXPECT_EQ(b.grid->dataRowCount(), 2);
        // The bin's order of the two rows is not assumed; the row is picked by comparing the oid
        // in column 0 with first.
        int row = b.grid->cells(0, 1).toInt() == first ? 1 : 2;
        EXPECT_EQ(b.grid->cells(3, row), QString::fromStdString(number) + " (已被使用)");
        b.grid->selectGridRow(row);
        // The yes accepts the question about the taken number, so the customer comes back under a
        // new number.
        dialogs.answerYes();
        b.restoreButtonClick();
        // Stopping here keeps the purge below from running on the wrong row when the restore did
        // not take the customer out of the list.
        if (b.grid->dataRowCount() != 1) {
            ADD_FAILURE() << "the restored customer is still listed";
            return int(kest::mrCancel);
        }
        b.grid->selectGridRow(1);
        // The purge asks first: a no leaves the row listed, and only the following yes removes it.
        dialogs.answerNo();
        b.purgeButtonClick();
        EXPECT_EQ(b.grid->dataRowCount(), 1);
        dialogs.answerYes();
        b.purgeButtonClick();
        EXPECT_FALSE(b.grid->hasData());
        return int(kest::mrCancel);
    };
    kest::ModalHandlerScope scope(forms.handler());
    form().recycleButtonClick();
    const auto restored = wire::getCustomer(other->channel, first);
    ASSERT_EQ(restored.status, wire::kStatusOk);
    EXPECT_NE(restored.customer.id, number);
    // Three questions in order: the taken-number offer, then the purge answered no, then the purge
    // answered yes.
    ASSERT_EQ(dialogs.questions().size(), 3);
    EXPECT_TRUE(dialogs.questions()[0].startsWith("客戶編號已被其他客戶使用."));
    EXPECT_TRUE(dialogs.questions()[1].startsWith("永久刪除客戶 '"));
    EXPECT_EQ(dialogs.warnings(),
              QStringList{"已還原 '" + QString::fromStdString(page.rows[0][3]) + "', 客戶編號 " +
                          QString::fromStdString(restored.customer.id) + "."});
    EXPECT_TRUE(wire::queryDeletedCustomers(other->channel).rows.empty());
    // The purged customer is gone for good, so even a direct read of it fails.
    EXPECT_EQ(wire::getCustomer(other->channel, second).status, wire::kStatusFailed);
}

TEST_F(HistoryAndBin, WithoutTheEmployeesRightTheBinIsHiddenAndRefused) {
    // E8 may log in, see all customers and delete them, but lacks the employees right the bin
    // needs.
    ASSERT_GE(wire::insertEmployee(other->channel, {"E8", "店員", "PW8",
                                                    wire::kPermLogin | wire::kPermAllCustomers |
                                                        wire::kPermDeleteCustomer}),
              0);
    ASSERT_NO_FATAL_FAILURE(openAs("E8", "PW8"));
    EXPECT_TRUE(form().recycleButton->isHidden());
    ASSERT_EQ(wire::deleteCustomer(other->channel, rowOid(1)), wire::kStatusOk);
    // The bin is built directly on the form's channel, to show that kestd itself refuses the
    // listing and not only the hidden button.
    TRecycleBinForm bin(form().channel);
    EXPECT_FALSE(bin.grid->hasData());
    EXPECT_TRUE(bin.message->text().startsWith("無法讀取資源回收筒"));
    EXPECT_FALSE(bin.restoreButton->isEnabled());
}

}  // namespace
