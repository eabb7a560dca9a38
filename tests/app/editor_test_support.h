// What the tests around the customer editor share: a kestd with five demo customers, the main
// window logged in on it, a second link through which a test arranges and checks data, and the
// player of the modal forms the editor and the main window open (the editor, the picture
// window, the card proposal, the duplicate list, the history and the recycle bin).
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QStringList>
#include <functional>
#include <optional>

#include "admin/history_form.h"
#include "app/customer_form.h"
#include "app/duplicate_form.h"
#include "app/recycle_bin_form.h"
#include "client_test_support.h"
#include "link/requests.h"
#include "scan/card/card_proposal_form.h"
#include "scan/image_scan_form.h"
#include "ui/modal.h"
#include "ui/string_grid.h"

namespace clienttest {

// Plays the user in every modal form by its class: a form with a function gets it and returns
// its result; any other form (or one without a function) is cancelled. `shown` lists every
// form's object name in the order they came.
class Forms {
  public:
    std::function<int(TCustomerForm&)> editor;
    std::function<int(TImageScanForm&)> picture;
    std::function<int(TCardProposalForm&)> proposal;
    std::function<int(TDuplicateForm&)> duplicates;
    std::function<int(THistoryForm&)> history;
    std::function<int(TRecycleBinForm&)> bin;
    int editorsShown = 0;
    int picturesShown = 0;
    int duplicateFormsShown = 0;
    QStringList shown;

    kest::ModalHandler handler() {
        return [this](QDialog& d) {
            shown << d.objectName();
            if (auto* e = qobject_cast<TCustomerForm*>(&d)) {
                ++editorsShown;
                return play(editor, *e);
            }
            if (auto* p = qobject_cast<TImageScanForm*>(&d)) {
                ++picturesShown;
                return play(picture, *p);
            }
            if (auto* c = qobject_cast<TCardProposalForm*>(&d)) {
                return play(proposal, *c);
            }
            if (auto* f = qobject_cast<TDuplicateForm*>(&d)) {
                ++duplicateFormsShown;
                return play(duplicates, *f);
            }
            if (auto* h = qobject_cast<THistoryForm*>(&d)) {
                return play(history, *h);
            }
            if (auto* b = qobject_cast<TRecycleBinForm*>(&d)) {
                return play(bin, *b);
            }
            return int(kest::mrCancel);
        };
    }

  private:
    template <class Form>
    static int play(const std::function<int(Form&)>& user, Form& form) {
        return user ? user(form) : int(kest::mrCancel);
    }
};

// A kestd with five demo customers, a link of ADMIN's to it (`other`), and the main window
// opened with openAs().
class EditorServer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(server.start({"--demo", "5"})) << qPrintable(server.error());
        other.emplace(server);
        ASSERT_TRUE(other->ok());
    }
    // The main window as `id`, showing every customer, with row 1 selected.
    void openAs(const QString& id = "ADMIN", const QString& password = "PLOVK") {
        client.emplace(folder, server, id, password);
        ASSERT_TRUE(client->started());
        client->showAllCustomers();
        ASSERT_TRUE(client->form.grid->hasData());
        client->form.grid->selectGridRow(1);
    }
    TClientForm& form() { return client->form; }
    wire::Oid rowOid(int row) { return form().grid->cells(0, row).toInt(); }
    // The customer as kestd holds it now.
    wire::Customer onServer(wire::Oid oid) {
        const wire::CustomerReply r = wire::getCustomer(other->channel, oid);
        EXPECT_EQ(r.status, wire::kStatusOk);
        return r.customer;
    }

    TestFolder folder;
    kest::testkit::KestdServer server;
    std::optional<ServerLink> other;
    std::optional<LoggedInClient> client;
};

}  // namespace clienttest
