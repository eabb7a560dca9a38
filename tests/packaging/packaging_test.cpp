// The kestd of the built package, unpacked with dpkg-deb -x (KEST_PKG_OUT/root-kestd): it
// serves a client from a new database and stops; and the restore drill an administrator runs
// with the package's kestd-backup: copies of a live, changing database, the newest kept ones
// only, one restored into a new folder and served again with the same customers, byte for byte;
// the move of an SQLite database to PostgreSQL with the package's kestd-sqlite-to-pg, and the
// backup script's pg_dump branch restored with pg_restore.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <string>
#include <vector>

#include "link/requests.h"
#include "link/socket.h"
#include "link/www_connection.h"
#include "tests/server/pg_test_db.h"
#include "tests/ui/kestd_fixture.h"

namespace {

using kest::testkit::KestdServer;

QString packageRoot() {
    return qEnvironmentVariable("KEST_PKG_OUT") + QStringLiteral("/root-kestd");
}

// A logged-in client session on one server.
struct Client {
    explicit Client(const KestdServer& server) : socket(server.address().toUtf8().constData()) {
        connection.socket = &socket;
        connected = socket.connect_ms(100, 50);
    }
    bool login() {
        return connected && wire::login(connection, "ADMIN", "PLOVK").status == wire::kStatusOk;
    }
    // The whole reply of Get Customer, as the server sent it.
    std::vector<char> customerReplyBytes(wire::Oid oid) {
        connection.resetRequest();
        connection.appendString(wire::kTopicCustomer);
        connection.appendInt32(oid);
        if (!connection.sendRequest(wire::kGet) || !connection.receiveReply())
            return {};
        std::vector<char> bytes(static_cast<size_t>(connection.replyLength()));
        connection.readBytes(bytes.data(), bytes.size());
        return bytes;
    }
    win_socket socket;
    WWWconnection connection;
    bool connected = false;
};

class PackagedKestd : public ::testing::Test {
  protected:
    void SetUp() override {
        kestd_ = packageRoot() + QStringLiteral("/usr/sbin/kestd");
        ASSERT_TRUE(QFileInfo(kestd_).isExecutable())
            << "no unpacked package at " << kestd_.toStdString();
        qputenv("KESTD", kestd_.toUtf8());
    }
    void TearDown() override { qunsetenv("KESTD"); }

    // Runs one of the package's scripts with `env` added to this process's environment and
    // the package's kestd first on the PATH. Returns its exit code; its output goes to `output`.
    int runScript(const QString& script, const QStringList& args,
                  const QMap<QString, QString>& extra, QString& output) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", packageRoot() + "/usr/sbin:" + env.value("PATH"));
        env.remove("KESTD_PG");
        for (auto it = extra.begin(); it != extra.end(); ++it)
            env.insert(it.key(), it.value());
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("sh", QStringList{packageRoot() + "/usr/libexec/kestd/" + script} + args);
        p.waitForFinished(120000);
        output = QString::fromUtf8(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Runs the package's backup script as kestd-backup.service would, with its paths moved
    // into the test's folders. Returns its exit code; its output goes to `output`.
    int runBackup(const QString& db, const QString& folder, int keep, QString& output) {
        return runScript("kestd-backup", {},
                         {{"KESTD_DB", db},
                          {"KESTD_BACKUP_DIR", folder},
                          {"KESTD_BACKUP_KEEP", QString::number(keep)}},
                         output);
    }

    QString kestd_;
};

TEST_F(PackagedKestd, FirstStartServesALoginAndStops) {
    KestdServer server;
    ASSERT_TRUE(server.start({"--company", "測試公司"})) << server.error().toStdString();
    {
        Client client(server);
        ASSERT_TRUE(client.connected);
        const wire::LoginReply reply = wire::login(client.connection, "ADMIN", "PLOVK");
        EXPECT_EQ(reply.status, wire::kStatusOk);
        EXPECT_EQ(reply.company, "測試公司");
        EXPECT_GE(wire::insertCustomerCategory(client.connection, "一般"), 0);
        wire::logout(client.connection);
    }
    server.stop();
    EXPECT_FALSE(server.running());
    const QString log = server.log();
    EXPECT_TRUE(log.contains("change this password")) << log.toStdString();
    EXPECT_TRUE(log.contains("stopped")) << log.toStdString();
}

TEST_F(PackagedKestd, RestoreDrillGivesBackTheSameCustomers) {
    KestdServer live;
    ASSERT_TRUE(live.start({"--demo", "300"})) << live.error().toStdString();
    Client client(live);
    ASSERT_TRUE(client.login());
    const wire::CustomerPage before = wire::queryCustomers(client.connection, "", 0);
    ASSERT_TRUE(before.ok);
    ASSERT_EQ(before.total, 300);
    ASSERT_FALSE(before.rows.empty());

    // A change made just before the copy, while the server runs, must be in the copy.
    const wire::Oid oid = std::stoi(before.rows.front().front());
    wire::CustomerReply got = wire::getCustomer(client.connection, oid);
    ASSERT_EQ(got.status, wire::kStatusOk);
    got.customer.info = "還原演練：備份前最後一次修改";
    ASSERT_EQ(wire::updateCustomer(client.connection, oid, got.customer), wire::kStatusOk);
    const std::vector<char> original = client.customerReplyBytes(oid);
    ASSERT_FALSE(original.empty());

    // Three daily runs keeping two: the two newest copies stay, nothing half-written.
    QTemporaryDir backups;
    ASSERT_TRUE(backups.isValid());
    for (int run = 0; run < 3; ++run) {
        if (run > 0)
            QThread::msleep(1100);  // the copies are named by the second
        QString output;
        ASSERT_EQ(runBackup(live.dbPath(), backups.path(), 2, output), 0) << output.toStdString();
    }
    QDir folder(backups.path());
    const QStringList copies = folder.entryList({"kestd-*.db"}, QDir::Files, QDir::Name);
    ASSERT_EQ(copies.size(), 2) << copies.join(' ').toStdString();
    EXPECT_TRUE(folder.entryList({"*.part"}, QDir::Files | QDir::Hidden).isEmpty());

    // Restore the newest copy into a new folder and start the packaged kestd on it.
    KestdServer restored;
    ASSERT_TRUE(QFile::copy(folder.filePath(copies.last()), restored.dbPath()));
    ASSERT_TRUE(restored.start()) << restored.error().toStdString();
    Client after(restored);
    ASSERT_TRUE(after.login());
    const wire::CustomerPage page = wire::queryCustomers(after.connection, "", 0);
    ASSERT_TRUE(page.ok);
    EXPECT_EQ(page.total, before.total);
    EXPECT_EQ(after.customerReplyBytes(oid), original);
    EXPECT_EQ(wire::getCustomer(after.connection, oid).customer.info,
              "還原演練：備份前最後一次修改");

    // A bad retention count is refused before anything is written.
    QString output;
    EXPECT_EQ(runBackup(live.dbPath(), backups.path(), 0, output), 2);
    EXPECT_EQ(folder.entryList({"kestd-*.db"}, QDir::Files).size(), 2);
}

TEST_F(PackagedKestd, SqliteDatabaseMovesToPostgresWhole) {
    const std::string adminUrl = kestd::test::pgAdminUrl();
    ASSERT_FALSE(adminUrl.empty()) << "KEST_TEST_PG_URL is not set (CTest fixture pg)";

    // An SQLite database with demo data, one customer with empty texts and a picture.
    KestdServer sqlite;
    ASSERT_TRUE(sqlite.start({"--demo", "120"})) << sqlite.error().toStdString();
    Client before(sqlite);
    ASSERT_TRUE(before.login());
    const wire::CustomerPage page = wire::queryCustomers(before.connection, "", 0);
    ASSERT_TRUE(page.ok);
    const wire::Oid oid = std::stoi(page.rows.front().front());
    wire::CustomerReply got = wire::getCustomer(before.connection, oid);
    ASSERT_EQ(got.status, wire::kStatusOk);
    got.customer.info.clear();
    got.customer.tel.clear();
    ASSERT_EQ(wire::updateCustomer(before.connection, oid, got.customer), wire::kStatusOk);
    std::vector<uint8_t> jpeg(5000);
    for (size_t i = 0; i < jpeg.size(); ++i)
        jpeg[i] = static_cast<uint8_t>(i * 7 + 3);
    jpeg[0] = 0xFF;
    jpeg[1] = 0xD8;
    const wire::CustomerImage image{"名片", oid, 1700000000, 0, 0};
    const int32_t picture = wire::insertCustomerImage(
        before.connection, wire::getCustomer(before.connection, oid).customer.version, image, jpeg);
    ASSERT_GE(picture, 0);
    const std::vector<char> customerBytes = before.customerReplyBytes(oid);
    const int32_t employees = static_cast<int32_t>(wire::queryEmployees(before.connection).size());
    sqlite.stop();

    kestd::test::PgTestDatabase pg(adminUrl);
    const QString url = QString::fromStdString(pg.url());
    QString output;
    ASSERT_EQ(runScript("kestd-sqlite-to-pg", {sqlite.dbPath(), url}, {}, output), 0)
        << output.toStdString();

    KestdServer postgres;
    ASSERT_TRUE(postgres.start({"--pg", url})) << postgres.error().toStdString();
    Client after(postgres);
    ASSERT_TRUE(after.login());  // the accounts and their password hashes moved along
    EXPECT_EQ(wire::queryCustomers(after.connection, "", 0).total, page.total);
    EXPECT_EQ(static_cast<int32_t>(wire::queryEmployees(after.connection).size()), employees);
    EXPECT_EQ(after.customerReplyBytes(oid), customerBytes);
    EXPECT_EQ(wire::getCustomerImage(after.connection, picture), jpeg);
    // New records take oids after the moved ones.
    EXPECT_GT(wire::insertCustomerCategory(after.connection, "搬移後新增"), picture);
    postgres.stop();

    // A target that already holds the data is never overwritten.
    EXPECT_EQ(runScript("kestd-sqlite-to-pg", {sqlite.dbPath(), url}, {}, output), 1);
    EXPECT_TRUE(output.contains("already holds")) << output.toStdString();
}

TEST_F(PackagedKestd, PostgresBackupRestoresWithPgRestore) {
    const std::string adminUrl = kestd::test::pgAdminUrl();
    ASSERT_FALSE(adminUrl.empty()) << "KEST_TEST_PG_URL is not set (CTest fixture pg)";
    kestd::test::PgTestDatabase live(adminUrl);
    const QString liveUrl = QString::fromStdString(live.url());
    KestdServer server;
    ASSERT_TRUE(server.start({"--pg", liveUrl, "--demo", "80"})) << server.error().toStdString();
    Client before(server);
    ASSERT_TRUE(before.login());
    const wire::CustomerPage page = wire::queryCustomers(before.connection, "", 0);
    ASSERT_TRUE(page.ok);
    const wire::Oid oid = std::stoi(page.rows.back().front());
    const std::vector<char> customerBytes = before.customerReplyBytes(oid);

    QTemporaryDir backups;
    QString output;
    ASSERT_EQ(runScript("kestd-backup", {},
                        {{"KESTD_PG", liveUrl}, {"KESTD_BACKUP_DIR", backups.path()}}, output),
              0)
        << output.toStdString();
    const QStringList dumps = QDir(backups.path()).entryList({"kestd-*.pgdump"}, QDir::Files);
    ASSERT_EQ(dumps.size(), 1);
    server.stop();

    kestd::test::PgTestDatabase restoredDb(adminUrl);
    const QString restoredUrl = QString::fromStdString(restoredDb.url());
    QProcess restore;
    restore.setProcessChannelMode(QProcess::MergedChannels);
    restore.start("pg_restore", {"--no-owner", "--exit-on-error", "-d", restoredUrl,
                                 QDir(backups.path()).filePath(dumps.front())});
    ASSERT_TRUE(restore.waitForFinished(60000));
    ASSERT_EQ(restore.exitCode(), 0) << restore.readAll().toStdString();

    KestdServer restored;
    ASSERT_TRUE(restored.start({"--pg", restoredUrl})) << restored.error().toStdString();
    Client after(restored);
    ASSERT_TRUE(after.login());
    EXPECT_EQ(wire::queryCustomers(after.connection, "", 0).total, page.total);
    EXPECT_EQ(after.customerReplyBytes(oid), customerBytes);
}

}  // namespace
