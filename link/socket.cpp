// win_socket over POSIX stream sockets. Every operation reports through its result and the
// error code and never throws; a failed operation leaves the object in a state where the
// destructor can still close it. Writes use MSG_NOSIGNAL so that a closed peer is an error
// code (EPIPE), never a SIGPIPE.
#include "socket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

// ---- socket_t: the operations no client path reaches

bool socket_t::read_text(char* buf, size_t buf_size, time_t) {
    // Any non-empty buffer is left holding an empty text, so a caller that prints it after the
    // failure sees nothing instead of stale bytes; the read itself always fails.
    if (buf && buf_size > 0) {
        buf[0] = '\0';
    }
    return false;
}

bool socket_t::write_text(const char*) {
    return false;
}

// A socket_t never accepts a connection: the result is always null.
std::unique_ptr<socket_t> socket_t::accept() {
    return nullptr;
}

// Nothing is accepting, so stopping has nothing to do and reports success.
bool socket_t::stop_accepting() {
    return true;
}

// ---- win_socket

namespace {

constexpr size_t kMaxHostLength = 256;  // a host part this long or longer is a bad address

// Splits "host:port". The port is an unsigned decimal after optional blanks; anything after
// its digits is ignored. A port above 65535 is refused rather than wrapped.
bool parseAddress(const std::string& address, std::string& host, uint16_t& port) {
    size_t colon = address.find(':');
    // A missing colon, or a host part of kMaxHostLength characters or more, is a bad address. For
    // example, "db:8080x" passes and gives host "db" and port 8080.
    if (colon == std::string::npos || colon >= kMaxHostLength) {
        return false;
    }
    // The host can come out empty here; connect_ms refuses that case.
    host = address.substr(0, colon);
    size_t i = colon + 1;
    while (i < address.size() && (address[i] == ' ' || address[i] == '\t')) {
        ++i;
    }
    if (i >= address.size() || address[i] < '0' || address[i] > '9') {
        return false;
    }
    unsigned long value = 0;
    while (i < address.size() && address[i] >= '0' && address[i] <= '9') {
        value = value * 10 + static_cast<unsigned long>(address[i] - '0');
        // The check runs after each digit, so value never grows past 65535 before it is refused.
        // For example, "70000" fails at its fifth digit, and a long run of digits cannot overflow.
        if (value > 65535) {
            return false;
        }
        ++i;
    }
    port = static_cast<uint16_t>(value);
    return true;
}

// connect() that survives a signal: after EINTR the connection goes on in the background, so
// wait for it and take its outcome from SO_ERROR.
int connectHandle(int fd, const sockaddr* addr, socklen_t len) {
    if (::connect(fd, addr, len) == 0) {
        return 0;
    }
    if (errno != EINTR && errno != EINPROGRESS) {
        return errno;
    }
    // The loop repeats only when poll is interrupted. The wait has no time limit, so this returns
    // only once the connection completes or fails.
    for (;;) {
        pollfd p{fd, POLLOUT, 0};
        int rc = ::poll(&p, 1, -1);
        if (rc < 0 && errno == EINTR) {
            continue;
        }
        if (rc < 0) {
            return errno;
        }
        // POLLOUT alone does not say whether the connection succeeded. SO_ERROR holds 0 or the
        // errno of the failed attempt, and that value is returned as it is.
        int err = 0;
        socklen_t errLen = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &errLen) != 0) {
            return errno;
        }
        return err;
    }
}

}  // namespace

win_socket::win_socket(const char* address) {
    if (address) {
        address_ = std::string(address);
    }
}

std::unique_ptr<win_socket> win_socket::adopt(int handle) {
    std::unique_ptr<win_socket> s(new win_socket());
    s->handle_ = handle;
    if (handle >= 0) {
        s->state_ = kOpen;
        int one = 1;
        // Not every stream (a socketpair in tests) knows the option; that is no failure.
        ::setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    return s;
}

win_socket::~win_socket() {
    close();
}

bool win_socket::connect(int attempts, int pause_seconds) {
    return connect_ms(attempts, pause_seconds * 1000);
}

bool win_socket::connect_ms(int attempts, int pause_ms) {
    // Reconnecting first closes the current handle, so the old one is released before a new one is
    // made.
    if (state_ != kClosed) {
        close();
    }
    std::string host;
    uint16_t port = 0;
    if (!address_ || !parseAddress(*address_, host, port)) {
        errcode_ = bad_address;
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    // Only IPv4 results are asked for. An empty host or a failed lookup gives bad_address, the
    // same as a malformed string.
    if (host.empty() || ::getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0 || !list) {
        if (list) {
            ::freeaddrinfo(list);
        }
        errcode_ = bad_address;
        return false;
    }
    // From here on, the guard frees the lookup list on every return path.
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> guard(list, ::freeaddrinfo);

    // Each pass tries every IPv4 address in order. Only ECONNREFUSED moves on to the next address
    // or pass; any other connect error, or a failure to create the socket, ends the call at once
    // with that code. An attempts value of 1 or less gives one pass and no pause.
    for (int pass = 1;; ++pass) {
        for (addrinfo* ai = list; ai; ai = ai->ai_next) {
            if (ai->ai_family != AF_INET || ai->ai_addrlen < sizeof(sockaddr_in)) {
                continue;
            }
            sockaddr_in addr;
            std::memcpy(&addr, ai->ai_addr, sizeof addr);
            addr.sin_port = htons(port);
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
            if (fd < 0) {
                errcode_ = errno;
                return false;
            }
            int err = connectHandle(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
            if (err == 0) {
                int one = 1;
                // A connection whose TCP_NODELAY cannot be set is given up, whereas adopt ignores
                // the same failure.
                if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) != 0) {
                    errcode_ = errno;
                    ::close(fd);
                    return false;
                }
                handle_ = fd;
                state_ = kOpen;
                errcode_ = ok_code;
                return true;
            }
            errcode_ = err;
            ::close(fd);
            if (err != ECONNREFUSED) {
                return false;
            }
        }
        // The pause comes only between passes: attempts 3 with pause_ms 500 makes three passes and
        // sleeps twice, 1 second in all.
        if (pass >= attempts) {
            break;
        }
        if (pause_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        }
    }
    // This is reached when every pass was refused or no entry was a usable IPv4 address; the last
    // refusal's code is replaced.
    errcode_ = connection_failed;
    return false;
}

int win_socket::read(void* buf, size_t min_size, size_t max_size, time_t timeout) {
    if (state_ != kOpen) {
        errcode_ = not_opened;
        return -1;
    }
    // The caller's buffer must hold at least min_size bytes, because max_size is raised to it.
    if (max_size < min_size) {
        max_size = min_size;
    }
    using Clock = std::chrono::steady_clock;
    // The time-out bounds the whole read, counted once from here.
    const bool limited = timeout != -1;
    // A timeout of -1 waits without limit. Any other negative value counts as 0, so only bytes
    // already there or arriving by the deadline are taken.
    const Clock::time_point deadline =
        limited ? Clock::now() + std::chrono::seconds(timeout < 0 ? 0 : timeout)
                : Clock::time_point{};
    char* out = static_cast<char*>(buf);
    size_t got = 0;
    if (max_size == 0) {
        return 0;
    }
    for (;;) {
        // Take what is already there without blocking; wait only when nothing is.
        ssize_t n = ::recv(handle_, out + got, max_size - got, MSG_DONTWAIT);
        if (n > 0) {
            got += static_cast<size_t>(n);
            // The read returns as soon as min_size bytes are in, even if more would fit. With min
            // 4 and max 100, a first recv of 2 bytes loops, and a second recv of 30 returns 32.
            if (got >= min_size) {
                return static_cast<int>(got);
            }
            continue;
        }
        // A peer that closed its side ends the read with broken_pipe, and the bytes already taken
        // in this call are not reported.
        if (n == 0) {
            errcode_ = broken_pipe;
            return -1;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            errcode_ = errno;
            return -1;
        }
        int waitMs = -1;
        if (limited) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            waitMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd p{handle_, POLLIN, 0};
        int rc = ::poll(&p, 1, waitMs);
        if (rc < 0) {
            if (errno == EINTR) {
                continue;
            }
            errcode_ = errno;
            return -1;
        }
        // At the deadline the result can be fewer than min_size, even 0; the caller compares it
        // with min_size to tell a time-out from success.
        if (rc == 0) {
            return static_cast<int>(got);  // time is up: fewer bytes, error code unchanged
        }
    }
}

bool win_socket::write(const void* buf, size_t size) {
    if (state_ != kOpen) {
        errcode_ = not_opened;
        return false;
    }
    using Clock = std::chrono::steady_clock;
    // A negative write_timeout_ makes sends block until every byte is taken.
    const bool limited = write_timeout_ >= 0;
    const Clock::time_point deadline =
        limited ? Clock::now() + std::chrono::seconds(write_timeout_) : Clock::time_point{};
    // With a time-out the send never blocks; the wait is the poll below, bounded by it.
    const int flags = MSG_NOSIGNAL | (limited ? MSG_DONTWAIT : 0);
    const char* p = static_cast<const char*>(buf);
    size_t left = size;
    while (left > 0) {
        ssize_t n = ::send(handle_, p, left, flags);
        if (n > 0) {
            p += n;
            left -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            errcode_ = broken_pipe;
            return false;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A handle adopted in non-blocking mode, or a bounded write: wait until it takes more.
            int waitMs = -1;
            if (limited) {
                auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
                // A poll that times out falls through to continue. The next send then meets EAGAIN
                // again, and this check fails the write with ETIMEDOUT.
                if (rest.count() <= 0) {
                    errcode_ = ETIMEDOUT;
                    return false;
                }
                waitMs = static_cast<int>(rest.count());
            }
            pollfd pf{handle_, POLLOUT, 0};
            // An interrupted poll just retries the send.
            if (::poll(&pf, 1, waitMs) < 0 && errno != EINTR) {
                errcode_ = errno;
                return false;
            }
            continue;
        }
        errcode_ = errno;
        return false;
    }
    return true;
}

std::string win_socket::error_string() const {
    switch (errcode_) {
        case ok_code:
            return "ok";
        case not_opened:
            return "socket not opened";
        case bad_address:
            return "bad address";
        case connection_failed:
            return "exceed limit of attempts of connection to server";
        case broken_pipe:
            return "connection is broken";
        case invalid_access_mode:
            return "invalid access mode";
        default:
            break;
    }
    // The socket's own codes are matched above first. Positive values are taken as errno numbers
    // and described by glibc's strerrordesc_np, which gives null for numbers it does not know.
    if (errcode_ > 0) {
        if (const char* text = ::strerrordesc_np(errcode_)) {
            return text;
        }
    }
    char text[64];
    // Unknown codes fall back to their number, and a negative code is shown as its unsigned value.
    std::snprintf(text, sizeof text, "unknown error code %u", static_cast<unsigned>(errcode_));
    return text;
}

void win_socket::error_text(char* buf, size_t buf_size) {
    if (!buf || buf_size == 0) {
        return;
    }
    std::string text = error_string();
    // The text is cut to fit and always ends with a NUL: with buf_size 8, "bad address" becomes
    // "bad add".
    size_t n = text.size() < buf_size - 1 ? text.size() : buf_size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

bool win_socket::shutdown() {
    if (state_ == kOpen) {
        // The state changes before the call, so even when ::shutdown fails the socket no longer
        // reads or writes, while close still releases the handle.
        state_ = kShutDown;
        if (::shutdown(handle_, SHUT_RDWR) != 0) {
            errcode_ = errno;
            return false;
        }
    }
    // A socket that was not open shuts down without error.
    errcode_ = ok_code;
    return true;
}

bool win_socket::close() {
    if (state_ == kClosed) {
        return true;
    }
    // The state and handle are cleared before ::close, so after a failed close the destructor's
    // close returns at once instead of closing the number again.
    state_ = kClosed;
    int fd = handle_;
    handle_ = -1;
    if (::close(fd) != 0) {
        errcode_ = errno;
        return false;
    }
    errcode_ = ok_code;
    return true;
}

std::optional<std::string> win_socket::peer_address() {
    if (state_ != kOpen) {
        errcode_ = not_opened;
        return std::nullopt;
    }
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (::getpeername(handle_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        errcode_ = errno;
        return std::nullopt;
    }
    // Only IPv4 peers are given a text form here; any other family reports EAFNOSUPPORT.
    if (addr.sin_family != AF_INET) {
        errcode_ = EAFNOSUPPORT;
        return std::nullopt;
    }
    char text[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text)) {
        errcode_ = errno;
        return std::nullopt;
    }
    errcode_ = ok_code;
    return std::string(text);
}
