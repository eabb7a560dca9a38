// The kestd fixture: a real server that accepts on its port, answers a Login of the first-start
// account, can be taken away and brought back on the same port with the same database.
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "kestd_fixture.h"
#include "link/requests.h"
#include "link/socket.h"
#include "link/www_connection.h"

namespace {

using kest::testkit::KestdServer;

wire::LoginReply loginOnce(const KestdServer& server, const char* id, const char* password) {
    win_socket socket(server.address().toLatin1().constData());
    WWWconnection channel;
    if (!socket.connect(1, 0)) {
        return {};
    }
    channel.socket = &socket;
    wire::LoginReply reply = wire::login(channel, id, password);
    wire::logout(channel);
    return reply;
}

TEST(KestdFixture, ServesAndComesBackOnTheSamePort) {
    KestdServer server;
    ASSERT_TRUE(server.start({QStringLiteral("--company"), QStringLiteral("測試公司")}))
        << server.error().toStdString();
    EXPECT_TRUE(server.running());
    EXPECT_GT(server.port(), 0);
    EXPECT_TRUE(QFileInfo::exists(server.dbPath()));

    const wire::LoginReply admin = loginOnce(server, "ADMIN", "PLOVK");
    EXPECT_TRUE(admin.sent);
    EXPECT_NE(admin.status, wire::kStatusFailed) << server.log().toStdString();
    EXPECT_NE(admin.employeeOid, 0);
    EXPECT_EQ(loginOnce(server, "ADMIN", "WRONG").status, wire::kStatusFailed);

    const int port = server.port();
    server.stop();
    EXPECT_FALSE(server.running());
    EXPECT_FALSE(kest::testkit::acceptsConnections(server.host(), port));

    ASSERT_TRUE(server.start()) << server.error().toStdString();
    EXPECT_EQ(server.port(), port);
    EXPECT_EQ(loginOnce(server, "ADMIN", "PLOVK").employeeOid, admin.employeeOid);
}

TEST(KestdFixture, ReportsAServerThatCannotStart) {
    KestdServer server;
    EXPECT_FALSE(server.start({QStringLiteral("--no-such-option"), QStringLiteral("1")}));
    EXPECT_FALSE(server.error().isEmpty());
    EXPECT_FALSE(server.running());
}

// kestd answers only after its start-up work (seeding demo customers takes long on a busy
// machine): the fixture waits for it to say it listens, however long that takes, instead of
// giving up after a fixed time. A kestd that needs 16 s before it starts stands in for that.
TEST(KestdFixtureSlow, WaitsForAKestdThatIsSlowToBeReady) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString real = KestdServer::executable();
    const QString wrapper = dir.filePath(QStringLiteral("slow-kestd"));
    QFile script(wrapper);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nsleep 16\nexec '" + real.toUtf8() + "' \"$@\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray before = qgetenv("KESTD");
    qputenv("KESTD", wrapper.toUtf8());
    KestdServer server;
    const bool started = server.start();
    if (before.isEmpty()) {
        qunsetenv("KESTD");
    } else {
        qputenv("KESTD", before);
    }
    ASSERT_TRUE(started) << server.error().toStdString();
    EXPECT_NE(loginOnce(server, "ADMIN", "PLOVK").employeeOid, 0);
}

}  // namespace
