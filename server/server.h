// Server: kestd's listener and session threads. One thread per connection, at most
// maxSessions served at once and at most maxPerAddress from one peer address (a connection
// beyond either is closed at once). Of one address's connections at most maxPreLoginPerAddress log
// in at the same time (the TLS handshake included); up to maxWaitingPerAddress more wait for their
// turn, each until its login time-out; waiting connections hold no session slot (at most
// maxSessions of them wait in all). Each session has its own database connection.
// A connection whose first byte starts a TLS handshake is served in TLS when a certificate is
// configured; the others in clear, unless requireTls refuses them. A request frame that breaks the
// protocol (a length below 0 or above the body limit, a cut or unacknowledged transfer) ends that
// session only.
//
// What a client holds before it logs in: one connection slot and one thread, for at most
// loginTimeoutSeconds, with request bodies of at most limits::kPreLoginBodyBytes; a body
// buffer grows only with the bytes that arrived. Every reply is sent within sendTimeoutSeconds
// per write, or the session ends.
// stop() may be called from any thread, and requestStopFromSignal() from a signal handler:
// both close the listener and end every session, and run() returns after all have ended.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "accounts.h"
#include "config.h"
#include "link/tls.h"
#include "log.h"
#include "sql_db.h"

namespace kestd {

class Server {
  public:
    using DbFactory = std::function<std::unique_ptr<SqlDb>()>;

    Server(ServerConfig config, DbFactory openDb);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds and listens on config.listen (port 0 picks a free port). Throws std::runtime_error.
    void listen();
    // The port actually listened on (after listen()).
    int port() const { return port_; }
    // Accepts and serves until stop(); returns when every session has ended.
    void run();
    void stop();
    // Async-signal-safe: only writes one byte to the wake-up pipe.
    void requestStopFromSignal();

    int activeSessions() const { return active_.load(); }
    // Connections from `address` open now, and those of them not logged in.
    int connectionsFrom(const std::string& address);
    int preLoginFrom(const std::string& address);
    // Connections from `address` waiting for their turn to log in.
    int waitingFrom(const std::string& address);
    // The SHA-256 fingerprint of the TLS certificate, empty without one.
    std::string tlsFingerprint() const;
    LoginThrottle& throttle() { return throttle_; }

  private:
    void serve(int fd, std::string peer);
    // Waits (until `deadline`) for one of the address's turns to log in; false when the time
    // ran out or the server stops.
    bool takePreLoginTurn(const std::string& peer, std::chrono::steady_clock::time_point deadline);
    // Purges the recycle bin and the history as their retention says, at the start and then
    // every kPurgeIntervalSeconds, on a thread and a database connection of its own.
    void purgeLoop();
    // Moves a connection of `peer` between the logged-in and the not-logged-in counts; false
    // when it went back to not logged in while its address already has its fill of those.
    bool setLoggedIn(const std::string& peer, bool loggedIn);

    ServerConfig config_;
    DbFactory openDb_;
    PasswordHasher hasher_;
    LoginThrottle throttle_;
    LoginDecoys decoys_;
    LogLimiter refusals_;
    int listenFd_ = -1;
    int wakePipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> active_{0};
    std::mutex mutex_;
    std::condition_variable allEnded_;
    std::condition_variable turnFreed_;  // a pre-login turn ended, or the server stops
    std::set<int> sessionFds_;
    struct PerAddress {
        int connections = 0;
        int preLogin = 0;  // holding a turn to log in
        int waiting = 0;   // waiting for one
    };
    std::unique_ptr<tls::ServerContext> tls_;
    std::map<std::string, PerAddress> perAddress_;  // under mutex_
    int waitingTotal_ = 0;                          // under mutex_: waiting for a turn
    std::mutex purgeMutex_;
    std::condition_variable purgeWake_;
};

}  // namespace kestd
