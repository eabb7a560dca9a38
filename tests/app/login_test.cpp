// The login: clientLogin.cfg and its defaults, the login dialog's checks, every branch of the
// start-up login against a real kestd, the version hand-off to KestUpdate, and reconnection.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QProgressDialog>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <map>

#include "app/client_setup_form.h"
#include "app/login_form.h"
#include "app/login_settings.h"
#include "client/store/local_store.h"
#include "client/store/settings.h"
#include "client_test_support.h"
#include "link/requests.h"
#include "tests/ui/gui_testkit.h"
#include "ui/action_button.h"
#include "ui/line_edit.h"

using clienttest::LoggedInClient;
using clienttest::LoginScript;
using clienttest::TestFolder;
using kest::DialogScript;
using kest::testkit::KestdServer;

namespace {

// ---------------------------------------------------------------- clientLogin.cfg

struct SettingsCase {
    // Used as the suffix of each case's test name by the naming lambda of the instantiation.
    const char* name;
    const char* file;  // null: no file
    // The expected values after reading; with no file these are the defaults.
    const char* ip;
    const char* domain;
    int port;
    bool encrypted = false;
};

class SettingsFile : public ::testing::TestWithParam<SettingsCase> {};

TEST_P(SettingsFile, ReadsAsTheLoginDialogExpects) {
    // readLoginSettings takes no folder, so the cases rely on the TestFolder being where it looks
    // for clientLogin.cfg.
    TestFolder folder;
    const SettingsCase& c = GetParam();
    if (c.file) {
        folder.write("clientLogin.cfg", c.file);
    }
    const LoginSettings s = readLoginSettings();
    EXPECT_EQ(s.serverIp, c.ip);
    EXPECT_EQ(s.domainName, c.domain);
    EXPECT_EQ(s.port, c.port);
    EXPECT_EQ(s.fromFile, c.file != nullptr);
    EXPECT_EQ(s.encrypted, c.encrypted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsFile,
    ::testing::Values(
        SettingsCase{"NoFile", nullptr, "127.0.0.1", "", 8001},
        SettingsCase{"ThreeLines", "10.1.2.3\n\n9000\n", "10.1.2.3", "", 9000},
        SettingsCase{"TwoLines", "10.1.2.3\n\n", "10.1.2.3", "", 8001},
        SettingsCase{"PortNotANumber", "10.1.2.3\n\nabc\n", "10.1.2.3", "", 8001},
        SettingsCase{"WindowsLineEnds", "10.1.2.3\r\n\r\n9001\r\n", "10.1.2.3", "", 9001},
        SettingsCase{"DomainResolvesAndWins", "10.1.2.3\nlocalhost\n9002\n", "127.0.0.1",
                     "localhost", 9002},
        SettingsCase{"DomainThatDoesNotResolveKeepsLine1", "10.1.2.3\nno-such-host.invalid\n9003\n",
                     "10.1.2.3", "no-such-host.invalid", 9003},
        SettingsCase{"FourthLineOfAnEncryptedConnection", "10.1.2.3\n\n9005\ntls=1\n", "10.1.2.3",
                     "", 9005, true},
        SettingsCase{"LinesCutAt79",
                     "0123456789012345678901234567890123456789012345678901234567890123456789"
                     "0123456789TAIL\n\n9004\n",
                     "0123456789012345678901234567890123456789012345678901234567890123456789"
                     "012345678",
                     "", 9004}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SettingsFileWrite, WritesThreeLinesAndReadsThemBack) {
    TestFolder folder;
    LoginSettings s;
    s.serverIp = "192.168.7.8";
    s.domainName = "";
    s.port = 8123;
    ASSERT_TRUE(writeLoginSettings(s));
    EXPECT_EQ(folder.read("clientLogin.cfg"), "192.168.7.8\n\n8123\n");
    EXPECT_EQ(readLoginSettings().port, 8123);
    // An encrypted connection adds a fourth line; the first three read as before.
    s.encrypted = true;
    ASSERT_TRUE(writeLoginSettings(s));
    EXPECT_EQ(folder.read("clientLogin.cfg"), "192.168.7.8\n\n8123\ntls=1\n");
    EXPECT_TRUE(readLoginSettings().encrypted);
}

// ---------------------------------------------------------------- the dialogs

TEST(LoginDialog, WithoutTheFileOffersTheFirstAccount) {
    // Without the file the dialog offers the first account already filled in, the password hidden,
    // and shows the shortcut keys in the button texts.
    TestFolder folder;
    TLoginForm dialog(folder.path());
    EXPECT_EQ(dialog.id->text(), "ADMIN");
    EXPECT_EQ(dialog.password->text(), "PLOVK");
    EXPECT_EQ(dialog.password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.login->text(), "登入 F4");
    EXPECT_EQ(dialog.cancel->text(), "離開 Esc");
    EXPECT_EQ(dialog.serverButton->text(), "伺服器設定");
}

TEST(LoginDialog, WithTheFileStartsWithEmptyFields) {
    TestFolder folder;
    folder.write("clientLogin.cfg", "10.0.0.1\n\n8001\n");
    TLoginForm dialog(folder.path());
    EXPECT_EQ(dialog.id->text(), "");
    EXPECT_EQ(dialog.password->text(), "");
}

// A number of spaces only counts as blank; the dialog stays open and the two-line file is left
// byte for byte as it was.
TEST(LoginDialog, BlankEmployeeNumberIsRefusedAndTheFileKept) {
    TestFolder folder;
    folder.write("clientLogin.cfg", "10.0.0.1\n\n");
    TLoginForm dialog(folder.path());
    DialogScript script;
    dialog.id->setText("   ");
    dialog.password->setText("X");
    dialog.loginActionExecute();
    EXPECT_EQ(script.warnings(), QStringList{"請輸入員工編號."});
    EXPECT_NE(dialog.result(), kest::mrOk);
    EXPECT_EQ(folder.read("clientLogin.cfg"), "10.0.0.1\n\n");
}

// Return in the number field only moves the focus, while Return in the password accepts. With no
// file before, the defaults are written out.
TEST(LoginDialog, EnterInTheNumberMovesOnAndEnterInThePasswordLogsIn) {
    TestFolder folder;
    TLoginForm dialog(folder.path());
    ASSERT_TRUE(kest::testkit::showActive(dialog));
    dialog.id->setFocus();
    QTest::keyClick(dialog.id, Qt::Key_Return);
    EXPECT_TRUE(dialog.password->hasFocus());
    QTest::keyClick(dialog.password, Qt::Key_Return);
    EXPECT_EQ(dialog.result(), kest::mrOk);
    EXPECT_EQ(folder.read("clientLogin.cfg"), "127.0.0.1\n\n8001\n");
}

// Each key gets a fresh dialog, because a dialog's result stays set once it has been accepted or
// rejected.
TEST(LoginDialog, F4LogsInAndEscGivesUp) {
    TestFolder folder;
    {
        TLoginForm dialog(folder.path());
        ASSERT_TRUE(kest::testkit::showActive(dialog));
        QTest::keyClick(&dialog, Qt::Key_F4);
        EXPECT_EQ(dialog.result(), kest::mrOk);
    }
    {
        TLoginForm dialog(folder.path());
        ASSERT_TRUE(kest::testkit::showActive(dialog));
        QTest::keyClick(&dialog, Qt::Key_Escape);
        EXPECT_EQ(dialog.result(), kest::mrCancel);
    }
}

// The setup dialog starts from the login dialog's settings; saving copies its fields back into
// dialog.settings, while cancelling leaves them untouched.
TEST(ServerSettingsDialog, OkCopiesTheFieldsAndCancelKeepsTheOldOnes) {
    TestFolder folder;
    TLoginForm dialog(folder.path());
    {
        kest::ModalHandlerScope answer([](QDialog& d) {
            auto& setup = dynamic_cast<TClientSetupForm&>(d);
            EXPECT_EQ(setup.ip->text(), "127.0.0.1");
            EXPECT_EQ(setup.port->text(), "8001");
            setup.ip->setText("10.9.8.7");
            setup.port->setText("8555");
            setup.saveActionExecute();
            return setup.result();
        });
        dialog.serverButtonClick();
    }
    EXPECT_EQ(dialog.settings.serverIp, "10.9.8.7");
    EXPECT_EQ(dialog.settings.port, 8555);
    {
        kest::ModalHandlerScope answer([](QDialog& d) {
            auto& setup = dynamic_cast<TClientSetupForm&>(d);
            setup.ip->setText("1.1.1.1");
            setup.cancelActionExecute();
            return setup.result();
        });
        dialog.serverButtonClick();
    }
    EXPECT_EQ(dialog.settings.serverIp, "10.9.8.7");
}

TEST(ServerSettingsDialog, APortOutsideOneTo65535IsRefusedAtSaveAndTheOldOneKept) {
    struct Case {
        const char* typed;
        bool accepted;
    };
    // The edges 1 and 65535 are accepted, 0 and 65536 just outside them are refused, and so is an
    // empty field.
    const Case cases[] = {{"", false}, {"0", false},    {"65536", false}, {"99999", false},
                          {"1", true}, {"65535", true}, {"8002", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        TestFolder folder;
        TLoginForm dialog(folder.path());
        dialog.settings.port = 8001;
        DialogScript dialogs;
        {
            kest::ModalHandlerScope answer([&c](QDialog& d) {
                auto& setup = dynamic_cast<TClientSetupForm&>(d);
                setup.port->setText(c.typed);
                setup.saveActionExecute();
                // A refused save leaves the setup dialog open with no result, so the handler must
                // cancel it itself, or the modal run would not end.
                if (setup.result() != kest::mrOk) {
                    setup.cancelActionExecute();  // the user gives up on the refused port
                }
                return setup.result();
            });
            dialog.serverButtonClick();
        }
        // On a refusal the port stays at the 8001 set before, and exactly one warning names the
        // allowed range.
        EXPECT_EQ(dialog.settings.port, c.accepted ? QString(c.typed).toInt() : 8001);
        EXPECT_EQ(dialogs.warnings(),
                  c.accepted ? QStringList()
                             : QStringList{QStringLiteral("Port 值必須是 1 到 65535 之間的數字.")});
    }
}

TEST(ServerSettingsDialog, DomainLookupFillsTheAddressAndAnUnknownNameChangesNothing) {
    TestFolder folder;
    TClientSetupForm setup(folder.path());
    setup.ip->setText("10.0.0.5");
    setup.domain->setText("no-such-host.invalid");
    // The unknown name resolves to nothing and leaves the typed address; localhost then replaces
    // it with 127.0.0.1.
    setup.domainKeyPress();
    EXPECT_EQ(setup.ip->text(), "10.0.0.5");
    setup.domain->setText("localhost");
    setup.domainKeyPress();
    EXPECT_EQ(setup.ip->text(), "127.0.0.1");
}

// Stands in for the desktop's handler of local files.
class UrlCatcher : public QObject {
    Q_OBJECT
  public:
    // Each URL the desktop services would have opened is recorded here instead of launched.
    QList<QUrl> seen;
  public slots:
    // This has to be a slot, because QDesktopServices::setUrlHandler calls the handler by the
    // method name given to it.
    void open(const QUrl& url) { seen.append(url); }
};

TEST(ServerSettingsDialog, HelpOpensTheLoginPageOnlyWhenItExists) {
    TestFolder folder;
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    TClientSetupForm setup(folder.path());
    setup.helpActionExecute();
    // With no help page present, nothing is opened at all.
    EXPECT_TRUE(catcher.seen.isEmpty());

    QDir(folder.path()).mkpath("client_help");
    folder.write("client_help/login.htm", "<html></html>");
    setup.helpActionExecute();
    // Unregistering comes before the asserts, so an early return cannot leave the handler pointing
    // at a destroyed catcher.
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.seen.size(), 1);
    EXPECT_EQ(catcher.seen[0], QUrl::fromLocalFile(folder.file("client_help/login.htm")));
}

// ---------------------------------------------------------------- the start-up login

class StartupLogin : public ::testing::Test {
  protected:
    void SetUp() override {
        // The company name given here is what the caption test expects after "註冊公司".
        ASSERT_TRUE(server.start({"--company", "測試公司"})) << qPrintable(server.error());
    }
    TestFolder folder;
    KestdServer server;
};

TEST_F(StartupLogin, WithoutAFileLogsInAsAdminAndWritesTheFile) {
    TClientForm form;
    // A short pause keeps any retries between connection attempts quick.
    form.connectPauseMs = 10;
    DialogScript dialogs;
    // The user keeps the offered account and only points the client at the test server.
    LoginScript login{{"ADMIN", "PLOVK", server.port()}};
    ASSERT_TRUE(form.FormShow());
    EXPECT_EQ(login.idShown, "ADMIN");
    EXPECT_EQ(login.passwordShown, "PLOVK");
    // The file keeps the default address and empty domain, but takes the port typed in the dialog.
    EXPECT_EQ(folder.read("clientLogin.cfg"),
              "127.0.0.1\n\n" + QByteArray::number(server.port()) + "\n");
    EXPECT_TRUE(dialogs.warnings().isEmpty());
    EXPECT_EQ(form.login.serverAddress, server.address());
}

TEST_F(StartupLogin, CaptionCarriesVersionAndCompanyAndTheLoginDialogShowsIt) {
    LoggedInClient client(folder, server);
    ASSERT_TRUE(client.started());
    // Once logged in, the caption carries the version and the company; the status panel shows the
    // employee's number and name.
    EXPECT_EQ(client.form.windowTitle(), "KestDB客戶管理系統 (2016.10) 註冊公司: 測試公司");
    EXPECT_EQ(client.form.statusPanel->text(),
              "員工: ADMIN " + QString::fromStdString(client.form.login.employee.name));
    EXPECT_EQ(client.form.login.employeeNumber, "ADMIN");
    EXPECT_NE(client.form.login.employeeOid, 0);
}

TEST_F(StartupLogin, WrongPasswordThenRightPassword) {
    folder.write("clientLogin.cfg", clienttest::configFor(server));
    TClientForm form;
    DialogScript dialogs;
    // Each entry answers one showing of the login dialog: the wrong password is warned about and
    // the dialog comes back for the second entry.
    LoginScript login{{"ADMIN", "WRONG"}, {"ADMIN", "PLOVK"}};
    ASSERT_TRUE(form.FormShow());
    EXPECT_EQ(login.loginDialogsShown, 2);
    EXPECT_EQ(dialogs.warnings(), QStringList{"密碼錯誤"});
    // The login dialog's caption has the version but no company, unlike the main window once
    // logged in.
    EXPECT_EQ(login.lastLoginCaption, "KestDB客戶管理系統 (2016.10)");
    EXPECT_EQ(form.login.loginPassword, "PLOVK");
}

TEST_F(StartupLogin, GivingUpEndsTheStart) {
    folder.write("clientLogin.cfg", clienttest::configFor(server));
    TClientForm form;
    DialogScript dialogs;
    // With no entries scripted, the login dialog is given up, so the start fails before any
    // connection is made.
    LoginScript login{};
    EXPECT_FALSE(form.FormShow());
    EXPECT_EQ(form.channel.socket, nullptr);
}

TEST_F(StartupLogin, NoServerAtTheAddressAsksAgain) {
    // Starting and then stopping a second server yields a port with nothing listening on it.
    KestdServer gone;
    ASSERT_TRUE(gone.start());
    const int deadPort = gone.port();
    gone.stop();
    folder.write("clientLogin.cfg", "127.0.0.1\n\n" + QByteArray::number(deadPort) + "\n");
    TClientForm form;
    form.connectPauseMs = 10;
    DialogScript dialogs;
    // The first try hits the dead port and warns "無法連線"; the second entry points at the live
    // server and succeeds.
    LoginScript login{{"ADMIN", "PLOVK"}, {"ADMIN", "PLOVK", server.port()}};
    ASSERT_TRUE(form.FormShow());
    EXPECT_EQ(dialogs.warnings(), QStringList{"無法連線"});
    EXPECT_EQ(login.loginDialogsShown, 2);
}

TEST_F(StartupLogin, BlankEmployeeNumberDoesNotWriteTheFile) {
    TClientForm form;
    DialogScript dialogs;
    // Start-up refuses the blank number just as the dialog does, and the file is never created.
    LoginScript login{{"  ", "PLOVK"}};
    EXPECT_FALSE(form.FormShow());
    EXPECT_EQ(dialogs.warnings(), QStringList{"請輸入員工編號."});
    EXPECT_FALSE(folder.exists("clientLogin.cfg"));
}

// ---------------------------------------------------------------- a refused version

class RefusedVersion : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every login against this server meets the version refusal.
        ASSERT_TRUE(server.start({"--accept-version", "11"})) << qPrintable(server.error());
        folder.write("clientLogin.cfg", clienttest::configFor(server));
    }
    TestFolder folder;
    KestdServer server;
};

TEST_F(RefusedVersion, WithoutTheUpdaterTellsTheUserAndEnds) {
    TClientForm form;
    DialogScript dialogs;
    LoginScript login{{"ADMIN", "PLOVK"}};
    EXPECT_FALSE(form.FormShow());
    EXPECT_EQ(dialogs.warnings(), QStringList{"版本錯誤, 請更新版本."});
    EXPECT_EQ(form.channel.socket, nullptr);
}

TEST_F(RefusedVersion, WithTheUpdaterHandsOverSilently) {
    folder.write("KestUpdate", "#!/bin/sh\necho ran > \"$(dirname \"$0\")/updater-ran\"\n");
    // Only an owner-executable file can be started as a process.
    QFile::setPermissions(folder.file("KestUpdate"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    TClientForm form;
    DialogScript dialogs;
    LoginScript login{{"ADMIN", "PLOVK"}};
    EXPECT_FALSE(form.FormShow());
    EXPECT_TRUE(dialogs.warnings().isEmpty());
    // The updater runs as a separate process, so its marker is polled for up to 10 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(folder.exists("updater-ran"), 10000);
}

TEST_F(RefusedVersion, AnUpdaterThatCannotStartIsReportedAsMissing) {
    // A file that cannot be started gets the same warning as a missing updater.
    folder.write("KestUpdate", "not a program");  // present, but not executable
    TClientForm form;
    DialogScript dialogs;
    LoginScript login{{"ADMIN", "PLOVK"}};
    EXPECT_FALSE(form.FormShow());
    EXPECT_EQ(dialogs.warnings(), QStringList{"版本錯誤, 請更新版本."});
}

// ---------------------------------------------------------------- reconnection

class Reconnect : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server.start()) << qPrintable(server.error()); }
    TestFolder folder;
    KestdServer server;
};

TEST_F(Reconnect, SucceedsOnALiveConnectionAndRestartsTheTimer) {
    LoggedInClient client(folder, server);
    ASSERT_TRUE(client.started());
    // Stopping the timer first means that isActive afterwards can only be true because the
    // reconnect started it again.
    client.form.Timer1->stop();
    DialogScript dialogs;
    client.form.reconnectButtonClick();
    EXPECT_EQ(dialogs.warnings(), QStringList{"己成功連線"});
    EXPECT_NE(client.form.channel.socket, nullptr);
    EXPECT_TRUE(client.form.Timer1->isActive());
    // The old connection was logged out first; the new one carries requests.
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains("logout "), 5000);
    client.form.searchButtonClick();
    // A search answered over the new connection, on a server where nothing was stored.
    EXPECT_EQ(client.form.totalRecord->text(), "總數: 0");
}

TEST_F(Reconnect, ARefusedVersionEndsTheProgram) {
    LoggedInClient client(folder, server);
    ASSERT_TRUE(client.started());
    server.stop();
    // The same port now refuses the client's version, so the reconnect's new login is turned down.
    ASSERT_TRUE(server.start({"--accept-version", "11"})) << qPrintable(server.error());
    DialogScript dialogs;
    client.form.reconnectButtonClick();
    EXPECT_EQ(dialogs.warnings(), QStringList{"版本錯誤, 請更新版本."});
    EXPECT_EQ(client.form.channel.socket, nullptr);
    EXPECT_FALSE(client.form.Timer1->isActive());  // closed: FormClose ran
}

TEST_F(Reconnect, WrongPasswordLeavesNoConnection) {
    LoggedInClient client(folder, server);
    ASSERT_TRUE(client.started());
    // The remembered password no longer matches, so the new login fails and the old connection is
    // gone too.
    client.form.login.loginPassword = "CHANGED";
    DialogScript dialogs;
    client.form.reconnectButtonClick();
    // This text ends with a full stop, unlike the start-up login's "密碼錯誤".
    EXPECT_EQ(dialogs.warnings(), QStringList{"密碼錯誤."});
    EXPECT_EQ(client.form.channel.socket, nullptr);
}

TEST_F(Reconnect, NoServerSaysSoAndKeepsTheLoginState) {
    LoggedInClient client(folder, server);
    ASSERT_TRUE(client.started());
    server.stop();
    DialogScript dialogs;
    client.form.reconnectButtonClick();
    EXPECT_EQ(dialogs.warnings(), QStringList{"無法連線"});
    EXPECT_EQ(client.form.channel.socket, nullptr);
    // The remembered login survives the failed reconnect, so a later try can use it.
    EXPECT_EQ(client.form.login.loginId, "ADMIN");
}

// ---------------------------------------------------------------- 加密連線

// A self-signed certificate and key made by the openssl tool in `folder` as NAME.crt/NAME.key.
QStringList makeCertificate(const QString& folder, const QString& name) {
    const QString cert = folder + "/" + name + ".crt", key = folder + "/" + name + ".key";
    // An unencrypted (-nodes) P-256 key and self-signed certificate that kestd can load without a
    // passphrase.
    QProcess::execute(
        "openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/CN=" + name});
    // The returned list is ready to pass as kestd's start arguments.
    return {"--tls-cert", cert, "--tls-key", key};
}

// The trusted fingerprints live in the local store of the test's folder, open for the whole
// test as it is for the client's whole run.
class EncryptedLogin : public ::testing::Test {
  protected:
    void SetUp() override {
        // The store is opened before the server starts and before any client, because the client
        // reads and writes trust through it.
        ASSERT_TRUE(store.open());
        ASSERT_TRUE(server.start(makeCertificate(server.folder(), "first")))
            << qPrintable(server.error());
        // The fourth line turns on the encrypted connection for every client started in these
        // tests.
        folder.write("clientLogin.cfg", clienttest::configFor(server) + "tls=1\n");
    }
    void TearDown() override { store.close(); }
    // The LoginScript argument is not used; the script answers the login dialogs through its own
    // object.
    bool startClient(TClientForm& form, LoginScript&) { return form.FormShow(); }
    // What the store says for the test's server; "(unreadable)" when it cannot say.
    std::string trusted() {
        return trust.trustedFingerprint(server.address().toStdString()).value_or("(unreadable)");
    }
    TestFolder folder;
    KestdbLocalStore store;
    // The same trust object the client uses, so the test can read and seed the fingerprints it
    // stores.
    kest::store::ServerTrust& trust = kest::store::storeServerTrust();
    KestdServer server;
};

TEST_F(EncryptedLogin, TheFirstMeetingAsksOnceAndTheAnswerIsKept) {
    {
        TClientForm form;
        DialogScript dialogs;
        dialogs.answerYes();
        LoginScript login{{"ADMIN", "PLOVK"}};
        ASSERT_TRUE(startClient(form, login));
        ASSERT_EQ(dialogs.questions().size(), 1);
        EXPECT_TRUE(dialogs.questions()[0].contains("SHA-256"));
        const std::string fp = trusted();
        // 95 characters is a SHA-256 fingerprint written as 32 two-digit hex bytes joined by 31
        // colons.
        EXPECT_EQ(fp.size(), 95u);
        // The fingerprint shown is the one kestd logs at its start.
        EXPECT_TRUE(server.log().contains(QString::fromStdString(fp)));
        // The first 47 characters are the first 16 bytes, enough to show that the question names
        // this certificate.
        EXPECT_TRUE(dialogs.questions()[0].contains(QString::fromStdString(fp.substr(0, 47))));
        EXPECT_TRUE(dialogs.warnings().isEmpty());
        EXPECT_TRUE(wire::queryCustomers(form.channel, "", 0).ok);
    }
    store.close();  // the next run of the client
    ASSERT_TRUE(store.open());
    {
        TClientForm form;
        DialogScript dialogs;
        LoginScript login{{"ADMIN", "PLOVK"}};
        ASSERT_TRUE(startClient(form, login));
        // The answer survived closing and reopening the store, so the second run connects without
        // asking.
        EXPECT_TRUE(dialogs.questions().isEmpty());
    }
}

TEST_F(EncryptedLogin, ANoKeepsNothingAndConnectsNot) {
    TClientForm form;
    DialogScript dialogs;
    dialogs.answerNo();
    LoginScript login{{"ADMIN", "PLOVK"}};
    EXPECT_FALSE(startClient(form, login));
    // After the no the login dialog comes back once more, and with no further entries the start
    // ends.
    EXPECT_EQ(login.loginDialogsShown, 2);
    EXPECT_EQ(trusted(), "");
    EXPECT_EQ(form.channel.socket, nullptr);
}

TEST_F(EncryptedLogin, AChangedCertificateIsRefusedWithAWarningUntilForgotten) {
    // A stored fingerprint that is not the server's own makes the server's certificate count as
    // changed.
    ASSERT_TRUE(trust.trustFingerprint(
        server.address().toStdString(),
        "00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:"
        "DD:EE:FF"));
    {
        TClientForm form;
        DialogScript dialogs;
        LoginScript login{{"ADMIN", "PLOVK"}};
        EXPECT_FALSE(startClient(form, login));
        ASSERT_EQ(dialogs.warnings().size(), 1);
        EXPECT_TRUE(dialogs.warnings()[0].startsWith("警告: 伺服器 " + server.address() +
                                                     " 的憑證與先前信任的不同"));
        // A changed certificate is refused outright, never offered as a question.
        EXPECT_TRUE(dialogs.questions().isEmpty());
        EXPECT_EQ(form.channel.socket, nullptr);
    }
    // 清除已信任的憑證 in the server settings, then the question comes again.
    TLoginForm dialog(folder.path());
    // Given the trust object, the setup dialog's forget button can clear the stored fingerprint.
    dialog.serverTrust = &trust;
    DialogScript dialogs;
    // This yes answers whatever the forget button asks before clearing.
    dialogs.answerYes();
    kest::ModalHandlerScope answer([](QDialog& d) -> int {
        auto* setup = qobject_cast<TClientSetupForm*>(&d);
        if (!setup)
            return kest::mrCancel;
        // The setup dialog shows the encrypted choice read from the file's tls=1 line.
        EXPECT_TRUE(setup->encrypted->isChecked());
        setup->forgetButtonClick();
        return kest::mrCancel;
    });
    dialog.serverButtonClick();
    EXPECT_EQ(trusted(), "");
    {
        TClientForm form;
        DialogScript dialogs;
        dialogs.answerYes();
        LoginScript login{{"ADMIN", "PLOVK"}};
        ASSERT_TRUE(startClient(form, login));
        EXPECT_EQ(dialogs.questions().size(), 1);
        EXPECT_TRUE(dialogs.warnings().isEmpty());
    }
}

// The trusted fingerprints cannot be read (here: the store is closed): the client cannot tell
// a first meeting from a changed certificate, so it refuses without asking.
TEST_F(EncryptedLogin, AnUnreadableStoreRefusesInsteadOfAsking) {
    // Something is stored first, then the store is closed, so the client meets a failed read
    // rather than an empty record.
    ASSERT_TRUE(trust.trustFingerprint(server.address().toStdString(), "00:11"));
    store.close();
    TClientForm form;
    DialogScript dialogs;
    dialogs.answerYes();
    LoginScript login{{"ADMIN", "PLOVK"}};
    EXPECT_FALSE(startClient(form, login));
    EXPECT_TRUE(dialogs.questions().isEmpty());
    ASSERT_EQ(dialogs.warnings().size(), 1);
    EXPECT_TRUE(dialogs.warnings()[0].startsWith("無法讀取本機資料庫中已信任的憑證"));
    EXPECT_EQ(form.channel.socket, nullptr);
}

TEST_F(EncryptedLogin, AClearClientOfAServerThatRequiresTlsIsToldSoNotWrongPassword) {
    server.stop();
    // This server takes only encrypted connections, and the file is rewritten without tls=1, so
    // the client comes in unencrypted.
    ASSERT_TRUE(server.start(makeCertificate(server.folder(), "second") << "--require-tls"));
    folder.write("clientLogin.cfg", clienttest::configFor(server));
    TClientForm form;
    DialogScript dialogs;
    LoginScript login{{"ADMIN", "PLOVK"}};
    EXPECT_FALSE(form.FormShow());
    ASSERT_EQ(dialogs.warnings().size(), 1);
    EXPECT_TRUE(dialogs.warnings()[0].startsWith("伺服器關閉了連線"))
        << qPrintable(dialogs.warnings()[0]);
    // The warning must name the encrypted connection as the cause, rather than reading as a wrong
    // password.
    EXPECT_TRUE(dialogs.warnings()[0].contains("加密連線")) << qPrintable(dialogs.warnings()[0]);
}

// With the server down the tries go on under a progress dialog that names each one; 取消 ends
// them without a "無法連線" on top, and the status bar keeps saying the link is lost.
TEST_F(Reconnect, ServerDownShowsEachTryAndCancelEndsTheTries) {
    LoggedInClient client(folder, server);
    ASSERT_TRUE(client.started());
    server.stop();
    // 400 ms shows in the progress label as "0.4 秒".
    client.form.connectPauseMs = 400;
    DialogScript dialogs;
    QStringList labels;
    QTimer watcher;
    // reconnectButtonClick does not return until the tries end, so a timer polling every 20 ms
    // reads the progress dialog from inside its event loop.
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        auto* progress = client.form.findChild<QProgressDialog*>("connectProgress");
        if (progress == nullptr || !progress->isVisible()) {
            return;
        }
        // The poll sees the same label many times, so each one is recorded only once.
        if (!labels.contains(progress->labelText())) {
            labels << progress->labelText();
        }
        if (progress->labelText().startsWith("第 2 次連線失敗")) {
            // Cancelling on the second failure ends the tries after two of the five.
            progress->cancel();
        }
    });
    watcher.start(20);
    client.form.reconnectButtonClick();
    watcher.stop();
    EXPECT_EQ(labels, QStringList({"第 1 次連線失敗, 0.4 秒後再試 (共 5 次)...",
                                   "第 2 次連線失敗, 0.4 秒後再試 (共 5 次)..."}));
    EXPECT_TRUE(dialogs.warnings().isEmpty());
    EXPECT_EQ(client.form.channel.socket, nullptr);
    // The link panel still reports the lost link after the cancel.
    EXPECT_FALSE(client.form.linkPanel->text().isEmpty());
}

}  // namespace

#include "login_test.moc"
