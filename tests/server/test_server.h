// A real kestd for tests: the server library on a free loopback port, on a throw-away SQLite
// file or a fresh PostgreSQL database (from KEST_TEST_PG_URL), with the cheapest password
// hashing and a short login delay. Clients connect with the link/ channel as kestcrm does.
// The server stops and the database is removed when the object goes.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "link/requests.h"
#include "link/socket.h"
#include "link/www_connection.h"
#include "pg_test_db.h"
#include "server/config.h"
#include "server/log.h"
#include "server/server.h"
#include "server/setup.h"

namespace kestd::test {

enum class Backend { Sqlite, Postgres };

inline const char* backendName(Backend b) {
    return b == Backend::Sqlite ? "Sqlite" : "Postgres";
}

// Collects the log lines of every server in the process (tests check what is logged).
class LogCapture {
  public:
    static LogCapture& instance() {
        static LogCapture c;
        return c;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    LogCapture() {
        setLogSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            if (lines_.size() < 100000)
                lines_.emplace_back(line);
        });
    }
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class TestServer {
  public:
    explicit TestServer(Backend backend, ServerConfig config = {}) {
        LogCapture::instance();
        config.listen = "127.0.0.1:0";
        config.hashCost = HashCost::Minimum;
        if (config.loginDelayMs == ServerConfig{}.loginDelayMs) {  // unless the test set its own
            config.loginDelayMs = 1;
            config.loginDelayCapMs = 5;
        }
        config.company = "測試公司";
        if (backend == Backend::Postgres) {
            pg_ = std::make_unique<PgTestDatabase>(pgAdminUrl());
            std::string url = pg_->url();
            openDb_ = [url] { return openPostgres(url); };
        } else {
            static int counter = 0;
            path_ = (std::filesystem::temp_directory_path() /
                     ("kestd_test_" + std::to_string(getpid()) + "_" + std::to_string(counter++) +
                      ".db"))
                        .string();
            std::string path = path_;
            openDb_ = [path] { return openSqlite(path); };
        }
        {
            auto db = openDb_();
            PasswordHasher hasher(HashCost::Minimum, 1);
            prepareDatabase(*db, hasher);
        }
        server_ = std::make_unique<Server>(config, openDb_);
        server_->listen();
        thread_ = std::thread([this] { server_->run(); });
    }
    ~TestServer() {
        server_->stop();
        thread_.join();
        server_.reset();
        if (!path_.empty()) {
            for (const char* suffix : {"", "-wal", "-shm"})
                std::filesystem::remove(path_ + suffix);
        }
    }

    int port() const { return server_->port(); }
    std::string address() const { return "127.0.0.1:" + std::to_string(port()); }
    std::unique_ptr<SqlDb> openDb() { return openDb_(); }
    Server& server() { return *server_; }

  private:
    std::unique_ptr<PgTestDatabase> pg_;
    std::string path_;
    Server::DbFactory openDb_;
    std::unique_ptr<Server> server_;
    std::thread thread_;
};

// `password` hashed as kestd stores it (argon2id) but at the cost given, as an account made
// under another --hash-cost has it; empty on failure.
inline std::string hashAtCost(const std::string& password, unsigned long long ops, size_t mem,
                              int algorithm = crypto_pwhash_ALG_ARGON2ID13) {
    char out[crypto_pwhash_STRBYTES];
    if (sodium_init() < 0 ||
        crypto_pwhash_str_alg(out, password.data(), password.size(), ops, mem, algorithm) != 0)
        return {};
    return out;
}

// One kestcrm-like connection: its socket and channel.
class Client {
  public:
    explicit Client(const TestServer& s) : socket_(s.address().c_str()) {
        connected_ = socket_.connect_ms(3, 50);
        channel.socket = &socket_;
    }
    bool connected() const { return connected_; }
    wire::LoginReply login(const std::string& id, const std::string& password,
                           int32_t version = wire::kClientVersion) {
        return wire::login(channel, id, password, version);
    }
    socket_t& socket() { return socket_; }

    WWWconnection channel;

  private:
    win_socket socket_;
    bool connected_ = false;
};

// ---- Raw frames, for clients that do not behave

inline std::string le32(int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    char b[4] = {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16),
                 static_cast<char>(u >> 24)};
    return std::string(b, 4);
}

inline std::string frame(int32_t code, const std::string& body) {
    return le32(code) + le32(static_cast<int32_t>(body.size())) + body;
}

// A text as the wire carries it (CP950 bytes given as they are, then the zero).
inline std::string text(const std::string& s) {
    return s + std::string(1, '\0');
}

// A connection to the server from the loopback address `source` (127.0.0.2 and on are
// distinct peers to kestd), or none when the connect failed.
inline std::unique_ptr<win_socket> connectFrom(const std::string& source, int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        if (fd >= 0)
            ::close(fd);
        return nullptr;
    }
    return win_socket::adopt(fd);
}

}  // namespace kestd::test
