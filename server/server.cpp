// The accept loop and the per-connection request loop. Framing and chunk acknowledgements are
// link/'s transfer rule, the same code the client uses.
#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>
#include <vector>

#include "link/protocol.h"
#include "link/socket.h"
#include "link/transfer.h"
#include "link/wire_io.h"
#include "log.h"
#include "retention.h"
#include "session.h"
#include "size_limits.h"

namespace kestd {
namespace {

// Gives the numeric text of the peer's address, which serve() and run() use as the key of the
// per-address counts. An IPv4-mapped IPv6 address is written as plain IPv4, so one client gets one
// key whichever family the listening socket has. Any other family leaves "?".
std::string peerText(const sockaddr_storage& ss) {
    char buf[INET6_ADDRSTRLEN] = "?";
    if (ss.ss_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(ss).sin_addr, buf, sizeof buf);
    } else if (ss.ss_family == AF_INET6) {
        auto& a6 = reinterpret_cast<const sockaddr_in6&>(ss);
        if (IN6_IS_ADDR_V4MAPPED(&a6.sin6_addr))
            inet_ntop(AF_INET, &a6.sin6_addr.s6_addr[12], buf, sizeof buf);
        else
            inet_ntop(AF_INET6, &a6.sin6_addr, buf, sizeof buf);
    }
    return buf;
}

// "host:port", "[v6]:port" or ":port" (every address).
void splitAddress(const std::string& address, std::string& host, std::string& port) {
    // rfind takes the last colon, so the colons of an IPv6 host stay in the host. "[::1]:7000"
    // splits into "[::1]" and "7000". ":7000" gives an empty host, which listen() turns into the
    // wildcard address.
    auto colon = address.rfind(':');
    if (colon == std::string::npos)
        throw std::runtime_error("address without a port: " + address);
    host = address.substr(0, colon);
    port = address.substr(colon + 1);
    // The brackets are stripped only when both are present, so "[::1" is kept as it is.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
}

// Ends a session before its request loop, with the reason its log line gives.
struct EndSession {
    // It is thrown only inside serve() and caught by serve's own handler. That handler uses the
    // reason as the session's end reason without the "error: " prefix that other exceptions get.
    explicit EndSession(std::string r) : reason(std::move(r)) {}
    std::string reason;
};

// The first byte the peer sends, left in the socket: the byte, -1 when the peer closed or the
// wait failed, -2 when `deadline` passed first.
int peekFirstByte(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        // The time left is computed again on each round, so retries after EINTR or EAGAIN never
        // wait past the deadline. ceil rounds 0.3 ms up to 1 ms, so a deadline that has not quite
        // passed still gets a real poll instead of a zero-timeout one.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return -2;
        pollfd p{fd, POLLIN, 0};
        int rc = poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return -1;
        if (rc == 0)
            return -2;
        unsigned char b = 0;
        // MSG_PEEK leaves the byte in the socket for the TLS accept or the request-code read that
        // follows. MSG_DONTWAIT keeps a readiness that turns out spurious from blocking: it gives
        // EAGAIN and loops. A return of 0 means the peer closed, which maps to -1.
        ssize_t n = recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n == 1)
            return b;
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        return -1;
    }
}

int32_t le32(const unsigned char* b) {
    // Builds the value from its bytes regardless of host byte order. Bytes 01 00 00 00 give 1, and
    // FF FF FF FF give -1 once cast to int32_t.
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
                                (static_cast<uint32_t>(b[2]) << 16) |
                                (static_cast<uint32_t>(b[3]) << 24));
}

}  // namespace

Server::Server(ServerConfig config, DbFactory openDb)
    : config_(std::move(config)),
      openDb_(std::move(openDb)),
      hasher_(config_.hashCost, config_.maxConcurrentHashes),
      throttle_(std::chrono::milliseconds(config_.loginDelayMs),
                std::chrono::milliseconds(config_.loginDelayCapMs)),
      refusals_(config_.logLinesPerMinute) {
    // A value of zero or less means no separate per-address limit, so one address may take as many
    // connections as the whole server allows.
    if (config_.maxPerAddress <= 0)
        config_.maxPerAddress = config_.maxSessions;
    // TLS is set up when either file is named. A failed load throws with the loader's text, so the
    // server never starts with a half-given TLS setup.
    if (!config_.tlsCert.empty() || !config_.tlsKey.empty()) {
        std::string error;
        tls_ = tls::ServerContext::load(config_.tlsCert, config_.tlsKey, error);
        if (!tls_)
            throw std::runtime_error(error);
    }
    // Without a context, requireTls would refuse every client, so the constructor refuses to build
    // the server.
    if (config_.requireTls && !tls_)
        throw std::runtime_error("TLS is required but no certificate is given");
    // run() polls the read end of this pipe. The write end is non-blocking so that
    // requestStopFromSignal() never blocks inside a signal handler.
    if (pipe2(wakePipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error(std::string("pipe: ") + strerror(errno));
}

Server::~Server() {
    // stop() wakes run() and shuts the session sockets down before the descriptors that run()
    // polls are closed.
    stop();
    if (listenFd_ >= 0)
        close(listenFd_);
    close(wakePipe_[0]);
    close(wakePipe_[1]);
}

void Server::listen() {
    std::string host, port;
    splitAddress(config_.listen, host, port);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    // With a null host, AI_PASSIVE yields the wildcard address. AI_NUMERICSERV makes a port that
    // is not a number fail to resolve instead of being looked up as a service name.
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &res);
    if (rc != 0)
        throw std::runtime_error("cannot resolve " + config_.listen + ": " + gai_strerror(rc));
    std::string lastError = "no address";
    // The resolved addresses are tried in order, and the first that both binds and listens is
    // kept. When all of them fail, lastError holds the errno text of the last failure.
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0)
            continue;
        int one = 1;
        // SO_REUSEADDR lets a restarted server bind while connections of the previous process
        // still linger in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 64) == 0) {
            listenFd_ = fd;
            break;
        }
        lastError = strerror(errno);
        close(fd);
    }
    freeaddrinfo(res);
    if (listenFd_ < 0)
        throw std::runtime_error("cannot listen on " + config_.listen + ": " + lastError);
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    // The bound port is read back, so a configured port of 0 leaves the kernel's chosen port in
    // port_.
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(ss).sin6_port
                                           : reinterpret_cast<sockaddr_in&>(ss).sin_port);
}

void Server::requestStopFromSignal() {
    // Only write() is called, which may be used in a signal handler. Its result is ignored: if the
    // pipe is full, a byte is already waiting and run() wakes anyway.
    char b = 1;
    ssize_t n = write(wakePipe_[1], &b, 1);
    (void)n;
}

// The purge keeps its own database connection. It opens the connection lazily and opens a fresh
// one after any failure. It purges once at start and then every kPurgeIntervalSeconds. The mutex
// is released during the purge. The stop flag is tested under purgeMutex_, and run() notifies
// under the same mutex, so a stop between the test and the wait is not missed.
void Server::purgeLoop() {
    std::unique_ptr<SqlDb> db;
    std::unique_lock lock(purgeMutex_);
    while (!stopping_) {
        lock.unlock();
        try {
            if (!db)
                db = openDb_();
            purgeDue(*db, config_, static_cast<int64_t>(time(nullptr)));
        } catch (const std::exception& e) {
            logLine(std::string("purge: ") + e.what());
            db.reset();
        }
        lock.lock();
        purgeWake_.wait_for(lock, std::chrono::seconds(kPurgeIntervalSeconds),
                            [&] { return stopping_.load(); });
    }
}

// stop() may run on any thread and does not wait. The shutdowns make blocked session reads return,
// and the notify releases sessions waiting in takePreLoginTurn(). run() is the one that waits for
// the sessions to end.
void Server::stop() {
    stopping_ = true;
    requestStopFromSignal();
    throttle_.stop();
    std::lock_guard lock(mutex_);
    for (int fd : sessionFds_)
        shutdown(fd, SHUT_RDWR);
    turnFreed_.notify_all();
}

void Server::run() {
    if (listenFd_ < 0)
        listen();
    logLine("listening on " + config_.listen + " (port " + std::to_string(port_) + ")" +
            (tls_ ? std::string(config_.requireTls ? ", TLS only" : ", TLS and clear") +
                        ", certificate SHA-256 " + tls_->fingerprint()
                  : std::string(", clear only")));
    std::thread purger(&Server::purgeLoop, this);
    while (!stopping_) {
        pollfd p[2] = {{listenFd_, POLLIN, 0}, {wakePipe_[0], POLLIN, 0}};
        // The timeout of -1 blocks until a connection arrives or a byte reaches the wake pipe.
        if (poll(p, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            logLine(std::string("poll: ") + strerror(errno));
            break;
        }
        if (p[1].revents)
            break;
        if (!(p[0].revents & POLLIN))
            continue;
        sockaddr_storage ss{};
        socklen_t len = sizeof ss;
        int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
        if (fd < 0) {
            // EAGAIN and ECONNABORTED are normal when a client leaves before it is accepted, so
            // they are neither logged nor slowed down.
            if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED) {
                logLine(std::string("accept: ") + strerror(errno));
                // Out of descriptors or memory: give the sessions a moment to end.
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
            continue;
        }
        std::string peer = peerText(ss);
        {
            std::unique_lock lock(mutex_);
            std::string full;
            // operator[] creates the entry. A refused connection erases it again below when the
            // address had no connections, so refusals leave no entries behind.
            PerAddress& mine = perAddress_[peer];
            // Connections waiting for their turn hold no session slot; they are bounded apart.
            if (static_cast<int>(sessionFds_.size()) - waitingTotal_ >= config_.maxSessions)
                full = std::to_string(config_.maxSessions) + " sessions already";
            else if (waitingTotal_ >= config_.maxSessions)
                full = std::to_string(waitingTotal_) + " connections waiting to log in";
            else if (mine.connections >= config_.maxPerAddress)
                full = std::to_string(mine.connections) + " connections from this address";
            else if (mine.preLogin >= config_.maxPreLoginPerAddress &&
                     mine.waiting >= config_.maxWaitingPerAddress)
                full = std::to_string(mine.preLogin + mine.waiting) + " connections not logged in";
            if (!full.empty()) {
                if (mine.connections == 0)
                    perAddress_.erase(peer);
                lock.unlock();
                close(fd);
                refusals_.line(peer, "refused " + peer + ": " + full);
                continue;
            }
            // A new connection counts as waiting until takePreLoginTurn() settles it. It goes into
            // sessionFds_ at once so that stop() can shut it down.
            ++mine.connections;
            ++mine.waiting;
            ++waitingTotal_;
            sessionFds_.insert(fd);
            ++active_;
        }
        try {
            std::thread(&Server::serve, this, fd, peer).detach();
        } catch (const std::exception& e) {
            logLine("cannot start a session thread: " + std::string(e.what()));
            std::lock_guard lock(mutex_);
            sessionFds_.erase(fd);
            PerAddress& mine = perAddress_[peer];
            --mine.waiting;
            --waitingTotal_;
            if (--mine.connections == 0)
                perAddress_.erase(peer);
            --active_;
            close(fd);
        }
    }
    // This is set again because the loop can also end on a poll error without stop() having run.
    stopping_ = true;
    {
        std::lock_guard lock(purgeMutex_);
        purgeWake_.notify_all();
    }
    purger.join();
    throttle_.stop();  // logins waiting their turn give up, so every session can end
    {
        std::unique_lock lock(mutex_);
        for (int fd : sessionFds_)
            shutdown(fd, SHUT_RDWR);
        turnFreed_.notify_all();
        // Each serve() erases its descriptor and notifies under mutex_. run() returns only after
        // every session has finished touching this Server.
        allEnded_.wait(lock, [&] { return sessionFds_.empty(); });
    }
    if (listenFd_ >= 0) {
        close(listenFd_);
        listenFd_ = -1;
    }
    refusals_.flush();
    logLine("stopped");
}

// Like the next two accessors, it uses find rather than operator[], so asking about an unknown
// address returns 0 and creates no entry.
int Server::connectionsFrom(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = perAddress_.find(address);
    return it == perAddress_.end() ? 0 : it->second.connections;
}

int Server::preLoginFrom(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = perAddress_.find(address);
    return it == perAddress_.end() ? 0 : it->second.preLogin;
}

int Server::waitingFrom(const std::string& address) {
    std::lock_guard lock(mutex_);
    auto it = perAddress_.find(address);
    return it == perAddress_.end() ? 0 : it->second.waiting;
}

std::string Server::tlsFingerprint() const {
    return tls_ ? tls_->fingerprint() : std::string();
}

// Waits until this address has fewer than maxPreLoginPerAddress logins in progress and an
// admitted-session slot is free, or until stopping. The connection leaves the waiting count
// whatever the outcome. Only on success does it enter preLogin. Wake-ups come from setLoggedIn(),
// from each session's end and from stop().
bool Server::takePreLoginTurn(const std::string& peer,
                              std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(mutex_);
    PerAddress& mine = perAddress_[peer];
    bool got = turnFreed_.wait_until(lock, deadline, [&] {
        return stopping_ ||
               (mine.preLogin < config_.maxPreLoginPerAddress &&
                static_cast<int>(sessionFds_.size()) - waitingTotal_ < config_.maxSessions);
    });
    --mine.waiting;
    --waitingTotal_;
    if (!got || stopping_)
        return false;
    ++mine.preLogin;
    return true;
}

// A login gives the pre-login slot back and wakes waiters. A logout takes a slot again without
// waiting and returns false when the address is now over its limit. For example, with a limit of 2
// and two others logging in, a logout makes the count 3 and returns false, so serve() ends that
// session after its reply.
bool Server::setLoggedIn(const std::string& peer, bool loggedIn) {
    std::lock_guard lock(mutex_);
    PerAddress& mine = perAddress_[peer];
    if (loggedIn) {
        --mine.preLogin;
        turnFreed_.notify_all();
        return true;
    }
    ++mine.preLogin;
    return mine.preLogin <= config_.maxPreLoginPerAddress;
}

void Server::serve(int fd, std::string peer) {
    using Clock = std::chrono::steady_clock;
    std::unique_ptr<win_socket> tcp = win_socket::adopt(fd);
    std::unique_ptr<tls::TlsSocket> tlsSock;
    // sock is the plain TCP socket until a handshake succeeds, and the TLS socket afterwards. tcp
    // still owns the descriptor.
    socket_t* sock = tcp.get();
    // A peer that stops taking a reply ends its session instead of holding it for good.
    tcp->set_write_timeout(config_.sendTimeoutSeconds);
    const int sendTimeout = config_.sendTimeoutSeconds;
    // The error is read from whichever layer carried the failed write.
    auto errorCode = [&] { return tlsSock ? tlsSock->error_code() : tcp->error_code(); };
    std::string reason = "closed by the client";
    bool everLoggedIn = false;
    bool loggedIn = false;
    bool hasTurn = false;
    // Until a login succeeds every wait shares this deadline: the turn, the handshake, reads.
    Clock::time_point loginDeadline =
        Clock::now() + std::chrono::seconds(config_.loginTimeoutSeconds);
    // Whole seconds left before the login deadline (at least 1 while any time is left), or 0.
    auto preLoginSeconds = [&]() -> int {
        // For example, 2.3 s left gives 3, and a passed deadline gives 0.
        auto left = std::chrono::ceil<std::chrono::seconds>(loginDeadline - Clock::now()).count();
        return left > 0 ? static_cast<int>(left) : 0;
    };
    const std::string lateReason =
        "not logged in within " + std::to_string(config_.loginTimeoutSeconds) + " s";
    refusals_.line(peer, "session start " + peer);
    try {
        hasTurn = takePreLoginTurn(peer, loginDeadline);
        if (!hasTurn)
            throw EndSession(stopping_ ? "server stopping"
                                       : "no turn to log in within " +
                                             std::to_string(config_.loginTimeoutSeconds) + " s");
        // The first byte tells a TLS handshake from a request code (codes are small numbers).
        int first = peekFirstByte(fd, loginDeadline);
        if (first == -2)
            throw EndSession(lateReason);
        if (first < 0)
            throw EndSession("closed by the client");
        // Any other first byte is taken as the start of a request code.
        if (first == tls::kHandshakeRecordByte) {
            if (!tls_)
                throw EndSession("TLS handshake refused: no certificate configured");
            int error = 0;
            std::string why;
            // The handshake counts as time before the login.
            tlsSock = tls::TlsSocket::accept(*tls_, tcp, loginDeadline, error, &why);
            if (!tlsSock)
                throw EndSession(error == ETIMEDOUT
                                     ? "TLS handshake not finished within " +
                                           std::to_string(config_.loginTimeoutSeconds) + " s"
                                     : "TLS handshake failed: " + why);
            tlsSock->set_write_timeout(config_.sendTimeoutSeconds);
            sock = tlsSock.get();
        } else if (config_.requireTls) {
            throw EndSession("refused a client in clear (TLS is required)");
        }
        // The database connection is opened only after the turn and the handshake. A failure to
        // open it ends the session through the std::exception handler.
        std::unique_ptr<SqlDb> db = openDb_();
        Session session({config_, hasher_, throttle_, refusals_, decoys_}, *db, peer);
        std::string body;
        while (!stopping_) {
            int wait = config_.idleTimeoutSeconds;
            if (!loggedIn) {
                wait = preLoginSeconds();
                if (wait == 0) {
                    reason = lateReason;
                    break;
                }
            }
            unsigned char word[4];
            // n is 4 for a full code, 0 when the wait ran out, a smaller positive count when the
            // code was cut, and negative when the peer closed.
            int n = sock->read(word, 4, 4, wait);
            if (n != 4) {
                reason = n >= 0 ? (n == 0 ? (loggedIn ? "idle time-out" : lateReason)
                                          : "cut request code")
                                : "closed by the client";
                break;
            }
            int32_t code = le32(word);
            body.clear();
            if (wire::requestHasBody(code)) {
                // Once logged in, the body gets the wire's fixed timeout. Before that it gets the
                // rest of the login time, but at least 1 s, so a code read just before the
                // deadline can still have its body read.
                int bodyWait =
                    loggedIn ? wire::kReadTimeoutSeconds : std::max(preLoginSeconds(), 1);
                if (!wire::receiveTransfer(*sock, word, 4, bodyWait)) {
                    reason = "cut request length";
                    break;
                }
                int32_t length = le32(word);
                // Before a login only a login's body is taken.
                size_t limit = loggedIn ? config_.maxBody : limits::kPreLoginBodyBytes;
                // A negative length is refused as well, because the cast to size_t would otherwise
                // make it huge.
                if (length < 0 || static_cast<size_t>(length) > limit) {
                    // Refused before anything is allocated; the body is never read, so the
                    // connection cannot go on.
                    reason = "request length " + std::to_string(length) + " refused" +
                             (loggedIn ? "" : " before login");
                    // The refusal is framed as an ordinary 4-byte reply that carries
                    // kStatusFailed.
                    wire::StringWriter w;
                    w.appendInt32(4);
                    w.appendInt32(wire::kStatusFailed);
                    sock->write(w.bytes().data(), w.bytes().size());
                    break;
                }
                // The buffer grows as the chunks arrive, not to the announced length.
                if (!wire::receiveTransfer(*sock, body, static_cast<size_t>(length), bodyWait)) {
                    reason = "cut or unacknowledged request body";
                    break;
                }
            }
            std::optional<std::string> reply = session.handle(code, body);
            bool endAfterReply = false;
            // Login state is taken from the session after each request. A change is passed on to
            // the per-address counts in setLoggedIn().
            if (session.loggedIn() != loggedIn) {
                loggedIn = session.loggedIn();
                everLoggedIn = everLoggedIn || loggedIn;
                // A session that is logged out again (Logout, a failed new Login, a lost login
                // right) counts as not logged in and gets the short time again.
                if (!loggedIn)
                    loginDeadline =
                        Clock::now() + std::chrono::seconds(config_.loginTimeoutSeconds);
                if (!setLoggedIn(peer, loggedIn)) {
                    reason =
                        "logged out while its address has its fill of connections not "
                        "logged in";
                    endAfterReply = true;
                }
            }
            if (reply) {
                // The wire's length is an int32: a reply that does not fit it is never cast.
                if (reply->size() > static_cast<size_t>(INT32_MAX)) {
                    reason = "reply of " + std::to_string(reply->size()) + " bytes refused";
                    break;
                }
                wire::StringWriter w;
                w.appendInt32(static_cast<int32_t>(reply->size()));
                // The length word and the reply each follow the chunked transfer rule, each with
                // the send timeout.
                if (!wire::sendTransfer(*sock, w.bytes().data(), 4, sendTimeout) ||
                    !wire::sendTransfer(*sock, reply->data(), reply->size(), sendTimeout)) {
                    reason = errorCode() == ETIMEDOUT
                                 ? "reply not taken within " + std::to_string(sendTimeout) + " s"
                                 : "reply not delivered";
                    break;
                }
            }
            if (endAfterReply)
                break;
            // A large body once is no reason to hold its memory for the rest of the session.
            if (body.capacity() > (1u << 20))
                std::string().swap(body);
        }
        // This covers the loop ending because the server stopped, whatever reason the loop had
        // recorded.
        if (stopping_)
            reason = "server stopping";
    } catch (const EndSession& e) {
        reason = e.reason;
    } catch (const std::exception& e) {
        reason = std::string("error: ") + e.what();
    }
    std::string endLine = "session end " + peer + " (" + reason + ")";
    // Sessions that never logged in are logged through refusals_, keyed by peer, like the refused
    // connections in run().
    if (everLoggedIn)
        logLine(endLine);
    else
        refusals_.line(peer, endLine);
    // Notified under the lock: once run() sees the set empty it may destroy this Server, so
    // nothing here touches a member after the lock is released.
    std::lock_guard lock(mutex_);
    sessionFds_.erase(fd);
    PerAddress& mine = perAddress_[peer];
    // A session that ends logged in has already given its pre-login slot back in setLoggedIn().
    // Its waiting count was dropped in takePreLoginTurn() whether or not it got the turn.
    if (hasTurn && !loggedIn) {
        --mine.preLogin;
        turnFreed_.notify_all();
    }
    if (--mine.connections == 0)
        perAddress_.erase(peer);
    turnFreed_.notify_all();  // a session slot is free
    if (tlsSock) {
        // The last reply's bytes are out; close_notify only while the peer still takes them.
        tlsSock->set_write_timeout(0);
        tlsSock->shutdown();
    }
    sock->close();
    // active_ falls only here and on run()'s path for a failed thread start, matching its single
    // rise per accepted connection.
    --active_;
    allEnded_.notify_all();
}

}  // namespace kestd
