// The kestd of the built package, unpacked with dpkg-deb -x (KEST_PKG_OUT/root-kestd): it
// serves a client from a new database and stops; and the restore drill an administrator runs
// with the package's kestd-backup: copies of a live, changing database, the newest kept ones
// only, one restored into a new folder and served again with the same customers, byte for byte.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <string>
#include <vector>

#include "kestd_fixture.h"
#include "requests.h"
#include "socket.h"
#include "www_connection.h"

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

    // Runs the package's backup script as kestd-backup.service would, with its paths moved
    // into the test's folders. Returns its exit code; its output goes to `output`.
    int runBackup(const QString& db, const QString& folder, int keep, QString& output) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", packageRoot() + "/usr/sbin:" + env.value("PATH"));
        env.insert("KESTD_DB", db);
        env.insert("KESTD_BACKUP_DIR", folder);
        env.insert("KESTD_BACKUP_KEEP", QString::number(keep));
        env.remove("KESTD_PG");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("sh", {packageRoot() + "/usr/libexec/kestd/kestd-backup"});
        p.waitForFinished(60000);
        output = QString::fromUtf8(p.readAll());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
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

}  // namespace
