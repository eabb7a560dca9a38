// kestd and the link in TLS, over loopback with real certificates made by the openssl tool:
// logins and a chunked 5 MiB picture, what the client concludes from each kind of
// certificate, --require-tls, handshakes that never finish, the per-address limits over TLS,
// an office behind one address, and what a sniffer on the link sees of a login.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "link/requests.h"
#include "link/tls.h"
#include "test_server.h"

namespace kestd::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;
namespace fs = std::filesystem;

// Calls done every 20 ms until it returns true, for at most `limit` (ten seconds unless given).
// done is tested before the deadline, so a condition that first holds at the deadline still
// counts; only a false result after the deadline gives false.
template <class Fn>
bool eventually(Fn done, seconds limit = seconds(10)) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

std::string source(int n) {
    return "127.0.0." + std::to_string(n);
}

// Searches a copy of every line captured so far from every server in the process, so a line logged
// by an earlier test or an earlier case also matches.
bool logHas(const std::string& part) {
    for (const std::string& line : LogCapture::instance().lines())
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

// Certificates for the whole run: two self-signed ones (the second stands for a server whose
// certificate was replaced), and one signed by a test authority for 127.0.0.1.
class Certificates {
  public:
    // Built once, on the first call, by a function-local static, so the openssl tool runs once per
    // process; the destructor removes the directory when the process exits.
    static const Certificates& get() {
        static Certificates c;
        return c;
    }
    fs::path dir;
    std::string file(const char* name) const { return (dir / name).string(); }

  private:
    Certificates() {
        // The process id in the directory name keeps test processes that run at the same time out
        // of each other's files.
        dir = fs::temp_directory_path() / ("kestd_tls_" + std::to_string(getpid()));
        fs::create_directories(dir);
        std::ofstream(dir / "san.ext") << "subjectAltName=IP:127.0.0.1\n";
        // Each key is a P-256 EC key written without a passphrase (-nodes), so the server and the
        // test authority can load it unattended.
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        run("openssl req -x509" + ec + " -keyout a.key -out a.crt -days 30 -subj /CN=kestd-a");
        run("openssl req -x509" + ec + " -keyout b.key -out b.crt -days 30 -subj /CN=kestd-b");
        run("openssl req -x509" + ec + " -keyout ca.key -out ca.crt -days 30 -subj /CN=test-ca");
        // c.csr is a request only; the next command signs it with ca.key, with the SAN extension,
        // to make c.crt.
        run("openssl req" + ec + " -keyout c.key -out c.csr -subj /CN=127.0.0.1");
        run("openssl x509 -req -in c.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 30"
            " -extfile san.ext -out c.crt");
    }
    ~Certificates() { fs::remove_all(dir); }
    void run(const std::string& cmd) {
        // The command runs from the certificate directory with all output discarded; a non-zero
        // exit throws, naming the command, so a machine without openssl fails at the first
        // certificate test instead of later on missing files.
        std::string full = "cd '" + dir.string() + "' && " + cmd + " >/dev/null 2>&1";
        if (std::system(full.c_str()) != 0)
            throw std::runtime_error("failed: " + cmd);
    }
};

// `which` picks the pair which.crt and which.key, e.g. "c" gives c.crt and c.key, the certificate
// signed by the test authority.
ServerConfig tlsConfig(const char* which = "a") {
    const Certificates& c = Certificates::get();
    ServerConfig config;
    config.tlsCert = c.file((std::string(which) + ".crt").c_str());
    config.tlsKey = c.file((std::string(which) + ".key").c_str());
    // Short enough that the tests of the time-out wait little, long enough that a handshake and
    // a login under the sanitizers on a busy machine finish well inside it.
    config.loginTimeoutSeconds = 4;
    config.sendTimeoutSeconds = 2;
    // Four pre-login turns per address: the limit test fills exactly these four, and the office
    // test has twenty at once from one address against them.
    config.maxPreLoginPerAddress = 4;
    return config;
}

// One client context for the whole process, trusting ca.crt as an authority; it is created on the
// first call and a failure throws with the library's reason.
tls::ClientContext& clientContext() {
    static std::unique_ptr<tls::ClientContext> ctx = [] {
        std::string error;
        auto c = tls::ClientContext::create(error, Certificates::get().file("ca.crt"));
        if (!c)
            throw std::runtime_error(error);
        return c;
    }();
    return *ctx;
}

// A kestcrm-like connection in TLS (from `from`, or from 127.0.0.1).
struct TlsClient {
    std::unique_ptr<tls::TlsSocket> sock;
    WWWconnection channel;
    int error = 0;
    std::string errorText;

    TlsClient(int port, const std::string& from = {}, const std::string& host = "127.0.0.1") {
        std::unique_ptr<win_socket> tcp;
        if (from.empty()) {
            tcp = std::make_unique<win_socket>(("127.0.0.1:" + std::to_string(port)).c_str());
            if (!tcp->connect_ms(3, 50))
                return;
        } else {
            tcp = connectFrom(from, port);
        }
        sock = tls::TlsSocket::connect(clientContext(), tcp, host, 5, error, &errorText);
        // sock is null when the handshake failed, so channel is then left without a socket;
        // callers check ok() first.
        channel.socket = sock.get();
    }
    bool ok() const { return sock != nullptr; }
    wire::LoginReply login(const std::string& id, const std::string& pw) {
        return wire::login(channel, id, pw, wire::kClientVersion);
    }
};

// Deterministic contents: byte i is (i*7+3) mod 256, e.g. byte 2 is 17, then the first two bytes
// are overwritten with FF D8, the start of a JPEG.
std::vector<uint8_t> jpegBytes(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 7 + 3);
    b[0] = 0xFF;
    b[1] = 0xD8;
    return b;
}

TEST(Tls, ALoginAndAFiveMiBPictureGoThroughChunksInTls) {
    ServerConfig config = tlsConfig();
    // Time for the handshake on a loaded machine under the sanitizers (the short time-out is
    // for the tests of time-outs).
    config.loginTimeoutSeconds = 10;
    TestServer server(Backend::Sqlite, config);
    TlsClient c(server.port());
    ASSERT_TRUE(c.ok()) << c.errorText;
    // The handshake must have agreed on TLS 1.3.
    EXPECT_EQ(c.sock->protocolVersion(), "TLSv1.3");
    ASSERT_EQ(c.login("ADMIN", "PLOVK").status, wire::kStatusOk);
    ASSERT_GE(wire::insertCustomerCategory(c.channel, "一般"), 0);
    wire::Customer cu;
    cu.id = "T1";
    cu.name = "加密客戶";
    cu.employee = 1;
    auto inserted = wire::insertCustomer(c.channel, cu);
    ASSERT_GE(inserted.status, 0);
    // 5 MiB and a little: 81 chunks each way, the last one short.
    std::vector<uint8_t> big = jpegBytes(5 * 1024 * 1024 + 1234);
    // inserted.status, checked non-negative above, is passed as the picture's customer; the
    // picture is 5 MiB plus 1234 bytes.
    int32_t pic =
        wire::insertCustomerImage(c.channel, 0, {"大圖", inserted.status, 1700000000, 0, 0}, big);
    ASSERT_GE(pic, 0);
    // The picture read back must equal the one sent byte for byte.
    EXPECT_EQ(wire::getCustomerImage(c.channel, pic), big);
    // A query after the big transfer shows the channel is still in step.
    EXPECT_TRUE(wire::queryCustomers(c.channel, "", 0).ok);
}

// Both ends of a TLS connection over a socket pair with small buffers, handshaken.
struct TlsPair {
    std::unique_ptr<tls::ServerContext> serverContext;
    std::unique_ptr<tls::TlsSocket> server, client;
    // Either both ends are handshaken or, when the key pair cannot be loaded or no socket pair is
    // made, both stay null; the tests assert on that.
    TlsPair() {
        std::string error;
        serverContext = tls::ServerContext::load(Certificates::get().file("a.crt"),
                                                 Certificates::get().file("a.key"), error);
        int fds[2];
        if (!serverContext || socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return;
        for (int fd : fds) {
            // Send and receive buffers of 16 KiB make large writes meet a full socket quickly,
            // which is what the write tests need.
            int small = 16 * 1024;
            setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        }
        auto serverTcp = win_socket::adopt(fds[0]);
        auto clientTcp = win_socket::adopt(fds[1]);
        // The server side is accepted on its own thread because neither side's handshake can
        // finish without the other; the join below makes both pointers final before the
        // constructor returns, which also keeps the by-reference capture valid.
        std::thread accepting([&] {
            int e = 0;
            server =
                tls::TlsSocket::accept(*serverContext, serverTcp, Clock::now() + seconds(5), e);
        });
        int e = 0;
        client = tls::TlsSocket::connect(clientContext(), clientTcp, "127.0.0.1", 5, e);
        accepting.join();
    }
};

// The records of one write go out together: writes of every size (one byte, a chunk, more than
// is gathered for one send) to a reader that starts late arrive whole and in order; a reader
// that never reads makes the write fail at its time-out instead of blocking.
TEST(Tls, WritesToASlowReaderArriveInOrderAndToAStalledOneTimeOut) {
    TlsPair pair;
    ASSERT_TRUE(pair.server && pair.client);
    // Total 438297 bytes: 1 + 65536 + 4 + 307200 + 65553 + 3.
    const size_t sizes[] = {1, 65536, 4, 300 * 1024, 65536 + 17, 3};
    std::string sent;
    for (size_t n : sizes)
        for (size_t i = 0; i < n; ++i)
            sent += static_cast<char>((sent.size() * 31 + 7) & 0xFF);
    std::thread writer([&] {
        size_t at = 0;
        for (size_t n : sizes) {
            EXPECT_TRUE(pair.server->write(sent.data() + at, n)) << n;
            at += n;
        }
    });
    std::this_thread::sleep_for(milliseconds(200));  // the writer meets a full socket
    std::string got(sent.size(), '\0');
    // One read call for the whole stream: it must return all 438297 bytes, taken from a writer
    // that blocked during the 200 ms sleep.
    EXPECT_EQ(pair.client->read(got.data(), got.size(), got.size(), 10),
              static_cast<int>(got.size()));
    writer.join();
    EXPECT_TRUE(got == sent) << "bytes lost or out of order";

    // Nothing reads from the client end any more, so a 4 MiB write fills both small buffers and
    // must give up with ETIMEDOUT after about one second, well under the five allowed.
    pair.server->set_write_timeout(1);
    std::string flood(4 * 1024 * 1024, 'x');
    const auto t0 = Clock::now();
    EXPECT_FALSE(pair.server->write(flood.data(), flood.size()));
    EXPECT_EQ(pair.server->error_code(), ETIMEDOUT);
    EXPECT_LT(Clock::now() - t0, seconds(5));
}

TEST(Tls, ACertificateThatCannotBeUsedStopsTheStartWithItsReason) {
    const Certificates& c = Certificates::get();
    struct Case {
        const char* what;
        std::string cert, key, expected;
    } cases[] = {
        {"missing certificate", c.file("none.crt"), c.file("a.key"), "cannot read the certificate"},
        {"key of another certificate", c.file("a.crt"), c.file("b.key"), "does not belong"},
        {"a certificate given as the key", c.file("a.crt"), c.file("a.crt"),
         "cannot read the private key"},
    };
    // Each case builds a Server directly; the factory gives no database, and reaching the next
    // line means construction did not refuse the certificate.
    for (const Case& k : cases) {
        ServerConfig config;
        config.tlsCert = k.cert;
        config.tlsKey = k.key;
        try {
            // The constructor is expected to throw a runtime_error whose text contains the case's
            // reason.
            Server server(config, [] { return std::unique_ptr<SqlDb>(); });
            ADD_FAILURE() << k.what << ": started";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(k.expected), std::string::npos)
                << k.what << ": " << e.what();
        }
    }
}

TEST(Tls, WhatTheClientConcludesFromEachCertificate) {
    const Certificates& certs = Certificates::get();
    // Three servers run at once, each on its own port and its own SQLite file.
    TestServer a(Backend::Sqlite, tlsConfig("a"));
    TestServer b(Backend::Sqlite, tlsConfig("b"));
    TestServer signedByCa(Backend::Sqlite, tlsConfig("c"));
    std::string fpA = a.server().tlsFingerprint();
    ASSERT_EQ(fpA.size(), 95u);
    ASSERT_NE(fpA, b.server().tlsFingerprint());
    // known is the fingerprint the client stored earlier, empty for a server never met before.
    struct Case {
        const char* what;
        TestServer& server;
        std::string host;
        std::string known;
        tls::Trust expected;
    } cases[] = {
        {"self-signed, first meeting", a, "127.0.0.1", "", tls::Trust::Ask},
        {"self-signed, trusted before", a, "127.0.0.1", fpA, tls::Trust::Trusted},
        {"replaced certificate", b, "127.0.0.1", fpA, tls::Trust::Changed},
        {"signed by an authority for the address", signedByCa, "127.0.0.1", "",
         tls::Trust::Trusted},
        {"signed, replacing a trusted self-signed one", signedByCa, "127.0.0.1", fpA,
         tls::Trust::Trusted},
        {"signed, but for another name than the one dialled", signedByCa, "localhost", "",
         tls::Trust::Ask},
    };
    // The handshake succeeds in every case, even for untrusted certificates; the trust verdict is
    // reached afterwards from the certificate the client saw and the stored fingerprint.
    for (const Case& k : cases) {
        TlsClient c(k.server.port(), {}, k.host);
        ASSERT_TRUE(c.ok()) << k.what << ": " << c.errorText;
        // The fingerprint the client computed must match the one the server reports for its own
        // certificate.
        EXPECT_EQ(c.sock->peerCertificate().fingerprint, k.server.server().tlsFingerprint())
            << k.what;
        EXPECT_EQ(tls::decideTrust(c.sock->peerCertificate(), k.known), k.expected) << k.what;
    }
    (void)certs;
}

// Three servers: TLS required, TLS offered, and no certificate. A clear client is served unless
// TLS is required; a TLS handshake succeeds only where a certificate is configured.
TEST(Tls, RequireTlsRefusesAClearClientAndWithoutItBothAreServed) {
    ServerConfig required = tlsConfig();
    required.requireTls = true;
    struct Case {
        const char* what;
        ServerConfig config;
        bool clearServed;
    } cases[] = {
        {"TLS required", required, false},
        {"TLS offered", tlsConfig(), true},
        {"no certificate", ServerConfig{}, true},
    };
    for (const Case& k : cases) {
        TestServer server(Backend::Sqlite, k.config);
        Client clear(server);
        ASSERT_TRUE(clear.connected()) << k.what;
        EXPECT_EQ(clear.login("ADMIN", "PLOVK").status == wire::kStatusOk, k.clearServed) << k.what;
        TlsClient secure(server.port());
        EXPECT_EQ(secure.ok(), !k.config.tlsCert.empty()) << k.what;
        if (secure.ok()) {
            EXPECT_EQ(secure.login("ADMIN", "PLOVK").status, wire::kStatusOk) << k.what;
        }
    }
    // Both lines were logged by the cases above: the first by the required case, the second by the
    // server without a certificate.
    EXPECT_TRUE(logHas("refused a client in clear (TLS is required)"));
    EXPECT_TRUE(logHas("TLS handshake refused: no certificate configured"));
}

// Raw bytes from 127.0.0.N that stop: the server must end them at its login time-out.
TEST(Tls, HandshakesThatNeverFinishAreDroppedAtTheLoginTimeout) {
    // tlsConfig sets the login time-out to 4 s, which the log line checked below names.
    TestServer server(Backend::Sqlite, tlsConfig());
    struct Case {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"silent after connecting", ""},
        {"a ClientHello's first record bytes, then silence",
         std::string("\x16\x03\x01\x02\x00", 5)},
        {"garbage after the handshake byte", std::string("\x16garbage!", 9)},
    };
    int n = 2;
    for (const Case& k : cases) {
        auto sock = connectFrom(source(n), server.port());
        ASSERT_TRUE(sock) << k.what;
        if (!k.bytes.empty()) {
            ASSERT_TRUE(sock->write(k.bytes.data(), k.bytes.size())) << k.what;
        }
        auto t0 = Clock::now();
        char buf[4096];
        int got = 0;
        // Reads and discards until the server closes the connection (a negative result) or 8 s
        // pass, twice the 4 s login time-out.
        while (got >= 0 && Clock::now() - t0 < seconds(8))
            got = sock->read(buf, 1, sizeof buf, 1);
        EXPECT_LT(got, 0) << k.what << ": still open";
        // The server's count for the address may fall a little after the close is seen, so it is
        // polled.
        EXPECT_TRUE(eventually([&] { return server.server().connectionsFrom(source(n)) == 0; }))
            << k.what;
        ++n;
    }
    EXPECT_TRUE(logHas("TLS handshake not finished within 4 s"));
    // The server still serves.
    TlsClient c(server.port());
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.login("ADMIN", "PLOVK").status, wire::kStatusOk);
}

// Limits per address: four pre-login (from tlsConfig) and four waiting for a turn.
TEST(Tls, ThePerAddressLimitsHoldOverTls) {
    ServerConfig config = tlsConfig();
    config.maxWaitingPerAddress = 4;
    TestServer server(Backend::Sqlite, config);
    // Eight handshaked connections that never log in, from one address: four hold their turn,
    // four wait for one; a ninth is refused at once.
    std::vector<std::unique_ptr<TlsClient>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<TlsClient>(server.port(), source(2)));
        ASSERT_TRUE(held.back()->ok());
    }
    std::vector<std::unique_ptr<win_socket>> queued;
    // Four plain TCP connections from the same address find no free turn and are counted as
    // waiting.
    for (int i = 0; i < 4; ++i)
        queued.push_back(connectFrom(source(2), server.port()));
    EXPECT_TRUE(eventually([&] { return server.server().waitingFrom(source(2)) == 4; }));
    EXPECT_EQ(server.server().preLoginFrom(source(2)), 4);
    // The ninth exceeds the four waiting places; a read with a 3 s limit must see the server close
    // it.
    auto ninth = connectFrom(source(2), server.port());
    ASSERT_TRUE(ninth);
    char b;
    EXPECT_LT(ninth->read(&b, 1, 1, 3), 0) << "the ninth connection stays open";
    // A body longer than a login may be ends a TLS connection before login, as in clear.
    TlsClient longBody(server.port(), source(3));
    ASSERT_TRUE(longBody.ok());
    std::string frameBytes = frame(wire::kLogin, std::string(300, 'x'));
    ASSERT_TRUE(longBody.sock->write(frameBytes.data(), frameBytes.size()));
    char buf[64];
    int got = longBody.sock->read(buf, 8, sizeof buf, 5);
    // At least 8 bytes are read back as the refusal, and then the server closes the connection.
    EXPECT_EQ(got, 8);  // the refusal reply
    EXPECT_LT(longBody.sock->read(buf, 1, sizeof buf, 5), 0);
    // Another address is served meanwhile.
    TlsClient good(server.port());
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(good.login("ADMIN", "PLOVK").status, wire::kStatusOk);
    // The login time-out frees them all.
    EXPECT_TRUE(
        eventually([&] { return server.server().connectionsFrom(source(2)) == 0; }, seconds(10)));
}

// An office behind one address: twenty employees at once, eight of them logging in at the
// same moment, in TLS and in clear. None is cut off by the pre-login turns of four.
TEST(Tls, AnOfficeBehindOneAddressLogsInTogether) {
    // Twenty logins with ten handshakes from one address under load need more than tlsConfig's 4
    // s.
    ServerConfig config = tlsConfig();
    config.loginTimeoutSeconds = 10;
    TestServer server(Backend::Sqlite, config);
    {
        // The admin connection closes at the end of this block, before the employees connect; it
        // creates E0 to E19 with passwords PW0 to PW19 and the login permission.
        Client admin(server);
        ASSERT_EQ(admin.login("ADMIN", "PLOVK").status, wire::kStatusOk);
        for (int i = 0; i < 20; ++i)
            ASSERT_GE(
                wire::insertEmployee(admin.channel, {"E" + std::to_string(i), "員工",
                                                     "PW" + std::to_string(i), wire::kPermLogin}),
                0);
    }
    // The vectors are sized up front so each thread writes only its own slot, with no
    // reallocation; status 99 marks an attempt that never got a reply, e.g. a failed TLS
    // handshake.
    std::vector<std::unique_ptr<TlsClient>> secure(10);
    std::vector<std::unique_ptr<WWWconnection>> clearChannels(10);
    std::vector<std::unique_ptr<win_socket>> clearSockets(10);
    std::vector<int32_t> status(20, 99);
    std::vector<std::thread> threads;
    // Threads 0 to 9 log in over TLS, threads 10 to 19 in clear, all from 127.0.0.4.
    for (int i = 0; i < 20; ++i) {
        threads.emplace_back([&, i] {
            std::string id = "E" + std::to_string(i), pw = "PW" + std::to_string(i);
            if (i < 10) {
                secure[i] = std::make_unique<TlsClient>(server.port(), source(4));
                if (secure[i]->ok())
                    status[i] = secure[i]->login(id, pw).status;
            } else {
                clearSockets[i - 10] = connectFrom(source(4), server.port());
                clearChannels[i - 10] = std::make_unique<WWWconnection>();
                clearChannels[i - 10]->socket = clearSockets[i - 10].get();
                status[i] =
                    wire::login(*clearChannels[i - 10], id, pw, wire::kClientVersion).status;
            }
        });
    }
    // The clients outlive the threads in the vectors, so all twenty connections are still open for
    // the count below.
    for (auto& t : threads)
        t.join();
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(status[i], wire::kStatusOk) << "employee " << i;
    EXPECT_EQ(server.server().connectionsFrom(source(4)), 20);
}

// Relays one connection to the server and keeps every byte that passes, both ways.
class Sniffer {
  public:
    // Binds to port 0 on loopback, so the system chooses a free port, which getsockname then reads
    // back; the relay thread starts at once and waits for a single client.
    explicit Sniffer(int serverPort) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listenFd_, 1) != 0 ||
            ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            throw std::runtime_error("sniffer cannot listen");
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, serverPort] { relay(serverPort); });
    }
    ~Sniffer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        ::close(listenFd_);
    }
    int port() const { return port_; }
    // Stops and joins the relay before returning its bytes, so bytes_ is no longer written while
    // it is read; call it only after the exchange to be captured has finished.
    std::string captured() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        return bytes_;
    }

  private:
    // Waits up to 5 s for one client, then opens its own connection to the server from 127.0.0.1.
    // Both directions are appended to one buffer in the order they arrive. The 50 ms poll lets a
    // stop request be seen within about that time.
    void relay(int serverPort) {
        pollfd l{listenFd_, POLLIN, 0};
        if (::poll(&l, 1, 5000) != 1)
            return;
        int in = ::accept(listenFd_, nullptr, nullptr);
        auto out = connectFrom("127.0.0.1", serverPort);
        if (in < 0 || !out)
            return;
        int outFd = out->native_handle();
        char buf[65536];
        while (!stop_) {
            pollfd p[2] = {{in, POLLIN, 0}, {outFd, POLLIN, 0}};
            if (::poll(p, 2, 50) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                // Hang-up and error events also lead to recv, which then returns 0 or -1 and ends
                // the relay.
                if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
                if (n <= 0) {
                    stop_ = true;
                    break;
                }
                bytes_.append(buf, static_cast<size_t>(n));
                ::send(i == 0 ? outFd : in, buf, static_cast<size_t>(n), MSG_NOSIGNAL);
            }
        }
        ::close(in);
    }
    int listenFd_ = -1;
    int port_ = 0;
    // Atomic because both the test thread and the relay thread set it.
    std::atomic<bool> stop_{false};
    std::string bytes_;
    std::thread thread_;
};

TEST(Tls, ACapturedLoginHoldsNeitherThePasswordNorTheEmployeeNumber) {
    TestServer server(Backend::Sqlite, tlsConfig());
    // Distinctive strings, so a substring search of the capture finds them only if they crossed
    // the relay in clear.
    const std::string id = "EMP20261213", password = "SECRET-4711-PW";
    {
        Client admin(server);
        ASSERT_EQ(admin.login("ADMIN", "PLOVK").status, wire::kStatusOk);
        ASSERT_GE(wire::insertEmployee(admin.channel, {id, "員工", password, wire::kPermLogin}), 0);
    }
    // The clear pass comes first and must show both strings, proving the capture works; the TLS
    // pass must show neither.
    for (bool secure : {false, true}) {
        Sniffer sniffer(server.port());
        int32_t status = 0;
        if (secure) {
            TlsClient c(sniffer.port());
            ASSERT_TRUE(c.ok()) << c.errorText;
            status = c.login(id, password).status;
        } else {
            win_socket s(("127.0.0.1:" + std::to_string(sniffer.port())).c_str());
            ASSERT_TRUE(s.connect_ms(3, 50));
            WWWconnection ch;
            ch.socket = &s;
            status = wire::login(ch, id, password, wire::kClientVersion).status;
        }
        EXPECT_EQ(status, wire::kStatusOk);
        std::string wire = sniffer.captured();
        // More than 20 bytes, so an empty capture cannot pass the TLS case.
        EXPECT_GT(wire.size(), 20u);
        // In clear the capture shows both (so the capture itself works); in TLS neither.
        EXPECT_EQ(wire.find(password) != std::string::npos, !secure) << "secure " << secure;
        EXPECT_EQ(wire.find(id) != std::string::npos, !secure) << "secure " << secure;
    }
}

}  // namespace
}  // namespace kestd::test
