// Shared fixtures of the client tests.
#include "client_test_support.h"

#include <QComboBox>
#include <QDir>
#include <QFile>

#include "app/client_setup_form.h"
#include "app/login_form.h"
#include "link/requests.h"
#include "ui/line_edit.h"

namespace clienttest {

// previous_ is read from QDir::currentPath() in the initializer list, before the body switches
// into the temporary folder, so the destructor has the folder to go back to.
TestFolder::TestFolder() : previous_(QDir::currentPath()) {
    QDir::setCurrent(dir_.path());
}

// Restores the folder saved at construction. dir_ is destroyed only after this body runs, so the
// process has already left the temporary folder when QTemporaryDir removes it.
TestFolder::~TestFolder() {
    QDir::setCurrent(previous_);
}

// Truncate replaces whatever an earlier write left. A file that cannot be opened is silently not
// written, so a test that needs the file should check exists() afterwards.
void TestFolder::write(const QString& name, const QByteArray& bytes) const {
    QFile f(file(name));
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        f.write(bytes);
    }
}

// A missing file and an empty file both give an empty QByteArray. Use exists() to tell them apart.
QByteArray TestFolder::read(const QString& name) const {
    QFile f(file(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool TestFolder::exists(const QString& name) const {
    return QFile::exists(file(name));
}

LoginScript::LoginScript(std::initializer_list<LoginAttempt> attempts)
    : attempts_(attempts), scope_([this](QDialog& dialog) -> int {
          if (auto* setup = qobject_cast<TClientSetupForm*>(&dialog)) {
              setup->port->setText(QString::number(attempts_.front().port));
              setup->saveActionExecute();
              return setup->result();
          }
          auto* login = qobject_cast<TLoginForm*>(&dialog);
          if (!login) {
              // Any dialog that is neither the setup form nor the login form is cancelled.
              return kest::mrCancel;
          }
          // The post-increment counts every login dialog, but the fields are captured only when
          // the count was 0 before it, that is, for the first dialog.
          if (loginDialogsShown++ == 0) {
              idShown = login->id->text();
              passwordShown = login->password->text();
          }
          lastLoginCaption = login->windowTitle();
          // With no attempt left, the user leaves the login dialog through its exit action, and
          // whatever result that sets is returned.
          if (attempts_.empty()) {
              login->exitActionExecute();
              return login->result();
          }
          // This must run before pop_front: the server button opens the setup form, which this
          // same handler answers with attempts_.front().port.
          if (attempts_.front().port != 0) {
              login->serverButtonClick();
          }
          // The attempt is copied because the reference from front() is invalid after pop_front.
          const LoginAttempt attempt = attempts_.front();
          attempts_.pop_front();
          // Clears a result left from an earlier showing, so the value returned is only what
          // loginActionExecute sets, or 0 if it sets none.
          login->setResult(0);
          login->id->setText(attempt.id);
          login->password->setText(attempt.password);
          login->loginActionExecute();
          return login->result();
      }) {}

QByteArray configFor(const kest::testkit::KestdServer& server) {
    return "127.0.0.1\n\n" + QByteArray::number(server.port()) + "\n";
}

ServerLink::ServerLink(const kest::testkit::KestdServer& server, const QString& id,
                       const QString& password)
    : socket_(std::make_unique<win_socket>(server.address().toUtf8().constData())) {
    // When the connection fails, channel.socket stays unset and loggedIn_ stays false, so ok()
    // reports the failure.
    if (!socket_->connect_ms(1, 10)) {
        return;
    }
    channel.socket = socket_.get();
    const wire::LoginReply reply = wire::login(channel, id.toStdString(), password.toStdString());
    // Any status at or above kStatusOk counts as logged in.
    loggedIn_ = reply.status >= wire::kStatusOk;
}

ServerLink::~ServerLink() {
    // socket_ is declared after channel and so is destroyed before it. The pointer is cleared
    // first so channel never holds a destroyed socket.
    channel.socket = nullptr;
}

LoggedInClient::LoggedInClient(const TestFolder& folder, const kest::testkit::KestdServer& server,
                               const QString& id, const QString& password) {
    // The config is written into the test folder, which is the current folder, before FormShow
    // reads it.
    folder.write("clientLogin.cfg", configFor(server));
    form.connectPauseMs = 10;
    // The script lives only until this constructor returns, so it answers just the dialogs shown
    // during FormShow.
    LoginScript script{{id, password}};
    started_ = form.FormShow();
}

void LoggedInClient::showAllCustomers() {
    // Index 0 of the employee filter is the "所有" entry, so the search that follows lists every
    // employee's customers.
    form.employee->setCurrentIndex(0);
    form.searchButtonClick();
}

}  // namespace clienttest
