// What the administration window tests share: a socket that counts what a window sends, so a
// test can tell that an operation sent nothing, and a server with a logged-in link of its own.
#pragma once

#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QStringList>
#include <memory>
#include <optional>
#include <vector>

#include "admin/history_form.h"
#include "print/print_preview_form.h"
#include "tests/ui/gui_testkit.h"
#include "ui/modal.h"
#include "ui/string_grid.h"

#include "link/socket.h"
#include "tests/app/client_test_support.h"

namespace admintest {

// Stands in for a channel's socket and passes every call on to the real one, counting the
// writes. Put in place with watch() and taken out again when the object goes.
class CountingSocket : public socket_t {
  public:
    explicit CountingSocket(WWWconnection& channel) : channel_(channel), inner_(channel.socket) {
        channel_.socket = this;
    }
    ~CountingSocket() override { channel_.socket = inner_; }
    int writes = 0;

    int read(void* buf, size_t min_size, size_t max_size, time_t timeout) override {
        return inner_ ? inner_->read(buf, min_size, max_size, timeout) : -1;
    }
    bool write(const void* buf, size_t size) override {
        ++writes;
        return inner_ && inner_->write(buf, size);
    }
    bool ok() override { return inner_ && inner_->ok(); }
    void error_text(char* buf, size_t size) override {
        if (inner_) {
            inner_->error_text(buf, size);
        } else if (size > 0) {
            buf[0] = '\0';
        }
    }
    bool shutdown() override { return inner_ && inner_->shutdown(); }
    bool close() override { return inner_ && inner_->close(); }
    std::optional<std::string> peer_address() override {
        return inner_ ? inner_->peer_address() : std::nullopt;
    }
    int native_handle() override { return inner_ ? inner_->native_handle() : -1; }

  private:
    WWWconnection& channel_;
    socket_t* inner_;
};

// A fresh kestd (with `args`) and a link to it logged in as ADMIN: the windows under test use
// link->channel, the test arranges and checks data through wire requests on it too.
class ServerTest : public ::testing::Test {
  protected:
    void startServer(const QStringList& args = {}) {
        ASSERT_TRUE(server.start(args)) << qPrintable(server.error());
        link.emplace(server);
        ASSERT_TRUE(link->ok());
    }
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(startServer()); }
    WWWconnection& channel() { return link->channel; }

    clienttest::TestFolder folder;
    kest::testkit::KestdServer server;
    std::optional<clienttest::ServerLink> link;
};

// What a history window showed: its title, its caption, its rows (every column, the oid first)
// and the pages its print gave.
struct SeenHistory {
    QString title;
    QString caption;
    std::vector<QStringList> rows;
    int pages = 0;
};

// Plays the user on a history window: reads what it shows into `seen`, prints it and closes the
// preview.
inline kest::ModalHandler readHistory(SeenHistory& seen) {
    return kest::testkit::playUser([&seen](QDialog& d) {
        auto* h = qobject_cast<THistoryForm*>(&d);
        ASSERT_NE(h, nullptr) << d.objectName().toStdString();
        seen.title = h->windowTitle();
        seen.caption = h->caption->text();
        for (int r = 1; r <= h->grid->dataRowCount(); ++r) {
            seen.rows.push_back(h->grid->rowTexts(r));
        }
        kest::ModalHandlerScope preview([&seen](QDialog& p) {
            if (auto* form = qobject_cast<TPrintPreviewForm*>(&p)) {
                seen.pages = form->canvas().pageCount();
            }
            return int(kest::mrCancel);
        });
        h->printActionExecute();
    });
}

}  // namespace admintest
