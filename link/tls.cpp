// TlsSocket over OpenSSL 3. The TCP handle is driven without blocking through a BIO of our
// own (send with MSG_NOSIGNAL, recv), and every wait is a poll() bounded by the caller's
// time-out, so a read, a write or a handshake can never block longer than it was allowed.
//
// Throughput: a record holds at most 16 KiB, so one 64 KiB chunk of the transfer rule is four
// records. Sent one send() each, they woke the receiver four times per chunk and cost the
// sender four system calls; so the records of one write() are gathered and go in one send()
// (Wire::gather), and the receiver's read buffer takes a whole chunk's records in one recv()
// (read ahead into a buffer of kReadBufferBytes). The server prefers AES-128-GCM, a little
// cheaper per byte than AES-256-GCM and as safe for this use.
#include "tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace tls {

// The TCP handle under the BIO and, while gather is set (inside TlsSocket::write), the records
// made so far and not yet sent: pending[done..] is still to go.
struct TlsSocket::Wire {
    int fd = -1;
    bool gather = false;
    std::string pending;
    size_t done = 0;

    // Sends what is pending without blocking: 1 all sent, 0 the socket is full, -1 failure
    // (errno set).
    int flush() {
        while (done < pending.size()) {
            ssize_t n = ::send(fd, pending.data() + done, pending.size() - done,
                               MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                done += static_cast<size_t>(n);
                continue;
            }
            if (errno == EINTR)
                continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
        pending.clear();
        done = 0;
        return 1;
    }
};

namespace {

// Records gathered for one send(): a 64 KiB chunk is four records and their overhead.
constexpr size_t kGatherBytes = 128 * 1024;
// The read-ahead buffer: a chunk's four records and their headers in one recv().
constexpr size_t kReadBufferBytes = 4 * (16384 + 256) + 5;

// ---- the BIO: one TCP handle, never blocking, never raising SIGPIPE

int bioWrite(BIO* b, const char* data, int len) {
    BIO_clear_retry_flags(b);
    auto* wire = static_cast<TlsSocket::Wire*>(BIO_get_data(b));
    if (wire->gather &&
        wire->pending.size() - wire->done + static_cast<size_t>(len) <= kGatherBytes) {
        wire->pending.append(data, static_cast<size_t>(len));
        return len;
    }
    // Records gathered before go first, so the stream keeps its order.
    const int flushed = wire->flush();
    if (flushed <= 0) {
        if (flushed == 0)
            BIO_set_retry_write(b);
        return -1;
    }
    if (wire->gather) {
        wire->pending.append(data, static_cast<size_t>(len));
        return len;
    }
    for (;;) {
        ssize_t n = ::send(wire->fd, data, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_write(b);
        return -1;
    }
}

int bioRead(BIO* b, char* data, int len) {
    BIO_clear_retry_flags(b);
    int fd = static_cast<TlsSocket::Wire*>(BIO_get_data(b))->fd;
    for (;;) {
        ssize_t n = ::recv(fd, data, static_cast<size_t>(len), MSG_DONTWAIT);
        if (n >= 0)
            return static_cast<int>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read(b);
        return -1;
    }
}

int bioPuts(BIO* b, const char* text) {
    return bioWrite(b, text, static_cast<int>(std::strlen(text)));
}

long bioCtrl(BIO* b, int cmd, long, void*) {
    switch (cmd) {
        case BIO_CTRL_FLUSH: {
            BIO_clear_retry_flags(b);
            const int flushed = static_cast<TlsSocket::Wire*>(BIO_get_data(b))->flush();
            if (flushed == 0)
                BIO_set_retry_write(b);
            return flushed > 0 ? 1 : 0;
        }
        case BIO_CTRL_PUSH:
        case BIO_CTRL_POP:
            return 1;
        default:
            return 0;
    }
}

int bioCreate(BIO* b) {
    BIO_set_init(b, 1);
    return 1;
}

BIO_METHOD* socketMethod() {
    static BIO_METHOD* method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kest socket");
        if (m) {
            BIO_meth_set_write(m, bioWrite);
            BIO_meth_set_read(m, bioRead);
            BIO_meth_set_puts(m, bioPuts);
            BIO_meth_set_ctrl(m, bioCtrl);
            BIO_meth_set_create(m, bioCreate);
        }
        return m;
    }();
    return method;
}

// The queued OpenSSL errors as one line (and the queue emptied).
std::string opensslErrors() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty())
            text += "; ";
        text += buf;
    }
    return text;
}

void setFloor(SSL_CTX* ctx) {
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // A peer that closes without close_notify reads as a closed connection, as in clear.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF | SSL_OP_NO_RENEGOTIATION);
    SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE);
    // Whole records (and what follows them) in one receive, not header and body apart.
    SSL_CTX_set_read_ahead(ctx, 1);
    SSL_CTX_set_default_read_buffer_len(ctx, kReadBufferBytes);
}

bool certFingerprint(X509* cert, std::string& out) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (!cert || X509_digest(cert, EVP_sha256(), md, &n) != 1)
        return false;
    out = fingerprintText(md, n);
    return true;
}

bool isAddress(const std::string& host) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

std::string fingerprintText(const unsigned char* digest, size_t n) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        if (i)
            out += ':';
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

Trust decideTrust(const PeerCertificate& cert, const std::string& known) {
    if (cert.authoritySigned)
        return Trust::Trusted;
    if (known.empty())
        return Trust::Ask;
    return known == cert.fingerprint ? Trust::Trusted : Trust::Changed;
}

// ---- contexts

std::unique_ptr<ServerContext> ServerContext::load(const std::string& certFile,
                                                   const std::string& keyFile, std::string& error) {
    std::unique_ptr<ServerContext> c(new ServerContext());
    ERR_clear_error();
    c->ctx_ = SSL_CTX_new(TLS_server_method());
    if (!c->ctx_) {
        error = "cannot create a TLS context: " + opensslErrors();
        return nullptr;
    }
    setFloor(c->ctx_);
    // AES-128-GCM first (cheapest with AES instructions), then what the client prefers.
    SSL_CTX_set_ciphersuites(c->ctx_,
                             "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:"
                             "TLS_CHACHA20_POLY1305_SHA256");
    SSL_CTX_set_options(c->ctx_, SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (SSL_CTX_use_certificate_chain_file(c->ctx_, certFile.c_str()) != 1) {
        error = "cannot read the certificate " + certFile + ": " + opensslErrors();
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(c->ctx_, keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
        const bool mismatch = ERR_GET_REASON(ERR_peek_last_error()) == X509_R_KEY_VALUES_MISMATCH;
        error = mismatch ? "the private key " + keyFile + " does not belong to the certificate " +
                               certFile
                         : "cannot read the private key " + keyFile + ": " + opensslErrors();
        ERR_clear_error();
        return nullptr;
    }
    if (SSL_CTX_check_private_key(c->ctx_) != 1) {
        error = "the private key " + keyFile + " does not belong to the certificate " + certFile;
        return nullptr;
    }
    certFingerprint(SSL_CTX_get0_certificate(c->ctx_), c->fingerprint_);
    return c;
}

ServerContext::~ServerContext() {
    SSL_CTX_free(ctx_);
}

std::unique_ptr<ClientContext> ClientContext::create(std::string& error,
                                                     const std::string& extraCaFile) {
    std::unique_ptr<ClientContext> c(new ClientContext());
    ERR_clear_error();
    c->ctx_ = SSL_CTX_new(TLS_client_method());
    if (!c->ctx_) {
        error = "cannot create a TLS context: " + opensslErrors();
        return nullptr;
    }
    setFloor(c->ctx_);
    // The chain is checked during the handshake but never ends it: the caller looks at the
    // outcome and falls back to the fingerprint the user trusted.
    SSL_CTX_set_verify(c->ctx_, SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_default_verify_paths(c->ctx_);
    if (!extraCaFile.empty() &&
        SSL_CTX_load_verify_locations(c->ctx_, extraCaFile.c_str(), nullptr) != 1) {
        error = "cannot read the authorities in " + extraCaFile + ": " + opensslErrors();
        return nullptr;
    }
    ERR_clear_error();
    return c;
}

ClientContext::~ClientContext() {
    SSL_CTX_free(ctx_);
}

// ---- TlsSocket

std::unique_ptr<TlsSocket> TlsSocket::begin(SSL_CTX* ctx, std::unique_ptr<win_socket>& tcp,
                                            int& error, std::string* errorText) {
    error = not_opened;
    if (!tcp || tcp->state() != kOpen)
        return nullptr;
    std::unique_ptr<TlsSocket> s(new TlsSocket());
    s->tcp_ = std::move(tcp);
    ERR_clear_error();
    s->ssl_ = SSL_new(ctx);
    BIO* bio = s->ssl_ ? BIO_new(socketMethod()) : nullptr;
    if (!bio) {
        error = tls_failed;
        if (errorText)
            *errorText = opensslErrors();
        s->handBack(tcp);
        return nullptr;
    }
    s->wire_ = std::make_unique<Wire>();
    s->wire_->fd = s->tcp_->native_handle();
    BIO_set_data(bio, s->wire_.get());
    SSL_set_bio(s->ssl_, bio, bio);
    return s;
}

void TlsSocket::handBack(std::unique_ptr<win_socket>& tcp) {
    tcp = std::move(tcp_);
    state_ = kClosed;
}

struct TlsSocket::GiveBack {
    TlsSocket* s;
    std::unique_ptr<win_socket>& tcp;
    bool done = false;
    ~GiveBack() {
        if (!done)
            s->handBack(tcp);
    }
};

std::unique_ptr<TlsSocket> TlsSocket::connect(ClientContext& ctx, std::unique_ptr<win_socket>& tcp,
                                              const std::string& host, int timeoutSeconds,
                                              int& error, std::string* errorText) {
    std::unique_ptr<TlsSocket> s = begin(ctx.native(), tcp, error, errorText);
    if (!s)
        return nullptr;
    GiveBack giveBack{s.get(), tcp};  // every failure below hands the connection back
    if (isAddress(host)) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(s->ssl_), host.c_str());
    } else if (!host.empty()) {
        SSL_set_tlsext_host_name(s->ssl_, host.c_str());
        SSL_set1_host(s->ssl_, host.c_str());
    }
    SSL_set_connect_state(s->ssl_);
    s->state_ = kOpen;
    bool limited = timeoutSeconds >= 0;
    auto deadline = Clock::now() + std::chrono::seconds(limited ? timeoutSeconds : 0);
    if (!s->handshake(limited, deadline, errorText)) {
        error = s->errcode_;
        return nullptr;
    }
    X509* cert = SSL_get1_peer_certificate(s->ssl_);
    if (!cert || !certFingerprint(cert, s->peer_.fingerprint)) {
        X509_free(cert);
        error = tls_failed;
        if (errorText)
            *errorText = "the server sent no certificate";
        return nullptr;
    }
    X509_free(cert);
    long verdict = SSL_get_verify_result(s->ssl_);
    s->peer_.authoritySigned = verdict == X509_V_OK;
    if (!s->peer_.authoritySigned)
        s->peer_.verifyText = X509_verify_cert_error_string(verdict);
    error = ok_code;
    giveBack.done = true;
    return s;
}

std::unique_ptr<TlsSocket> TlsSocket::accept(ServerContext& ctx, std::unique_ptr<win_socket>& tcp,
                                             Clock::time_point deadline, int& error,
                                             std::string* errorText) {
    std::unique_ptr<TlsSocket> s = begin(ctx.native(), tcp, error, errorText);
    if (!s)
        return nullptr;
    GiveBack giveBack{s.get(), tcp};  // every failure below hands the connection back
    SSL_set_accept_state(s->ssl_);
    s->state_ = kOpen;
    if (!s->handshake(true, deadline, errorText)) {
        error = s->errcode_;
        return nullptr;
    }
    error = ok_code;
    giveBack.done = true;
    return s;
}

TlsSocket::~TlsSocket() {
    close();
}

int TlsSocket::waitFor(int sslError, bool limited, Clock::time_point deadline) {
    for (;;) {
        int waitMs = -1;
        if (limited) {
            auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            waitMs = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        short events = sslError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN;
        pollfd p{tcp_->native_handle(), events, 0};
        int rc = ::poll(&p, 1, waitMs);
        if (rc > 0)
            return 1;
        if (rc == 0)
            return 0;
        if (errno == EINTR)
            continue;
        errcode_ = errno;
        return -1;
    }
}

int TlsSocket::fail(int sslError, std::string* errorText) {
    broken_ = true;
    if (sslError == SSL_ERROR_ZERO_RETURN) {
        errcode_ = broken_pipe;
    } else if (sslError == SSL_ERROR_SYSCALL) {
        int e = errno;
        errcode_ = e ? e : broken_pipe;
        ERR_clear_error();
    } else {
        errcode_ = tls_failed;
        lastTlsError_ = opensslErrors();
        if (errorText)
            *errorText = lastTlsError_;
    }
    return errcode_;
}

bool TlsSocket::handshake(bool limited, Clock::time_point deadline, std::string* errorText) {
    for (;;) {
        errno = 0;
        int rc = SSL_do_handshake(ssl_);
        if (rc == 1)
            return true;
        int e = SSL_get_error(ssl_, rc);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            int w = waitFor(e, limited, deadline);
            if (w > 0)
                continue;
            broken_ = true;
            if (w == 0) {
                errcode_ = ETIMEDOUT;
                if (errorText)
                    *errorText = "TLS handshake not finished in time";
            }
            return false;
        }
        fail(e, errorText);
        if (errorText && errorText->empty())
            *errorText = error_string();
        return false;
    }
}

int TlsSocket::read(void* buf, size_t min_size, size_t max_size, time_t timeout) {
    if (state_ != kOpen) {
        errcode_ = not_opened;
        return -1;
    }
    if (max_size < min_size)
        max_size = min_size;
    if (max_size == 0)
        return 0;
    const bool limited = timeout != -1;
    const Clock::time_point deadline =
        limited ? Clock::now() + std::chrono::seconds(timeout < 0 ? 0 : timeout)
                : Clock::time_point{};
    char* out = static_cast<char*>(buf);
    size_t got = 0;
    for (;;) {
        size_t n = 0;
        errno = 0;
        int rc = SSL_read_ex(ssl_, out + got, max_size - got, &n);
        if (rc == 1) {
            got += n;
            if (got >= min_size)
                return static_cast<int>(got);
            continue;
        }
        int e = SSL_get_error(ssl_, rc);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            int w = waitFor(e, limited, deadline);
            if (w > 0)
                continue;
            return w == 0 ? static_cast<int>(got) : -1;  // time up: fewer bytes, code unchanged
        }
        fail(e, nullptr);
        return -1;
    }
}

bool TlsSocket::write(const void* buf, size_t size) {
    if (state_ != kOpen) {
        errcode_ = not_opened;
        return false;
    }
    const bool limited = write_timeout_ >= 0;
    const Clock::time_point deadline =
        limited ? Clock::now() + std::chrono::seconds(write_timeout_) : Clock::time_point{};
    const char* p = static_cast<const char*>(buf);
    size_t left = size;
    // The records of this write go out together, in one send() where the socket takes them.
    struct Gather {
        Wire& wire;
        explicit Gather(Wire& w) : wire(w) { wire.gather = true; }
        ~Gather() { wire.gather = false; }
    } gather(*wire_);
    while (left > 0) {
        size_t n = 0;
        errno = 0;
        int rc = SSL_write_ex(ssl_, p, left, &n);
        if (rc == 1) {
            p += n;
            left -= n;
            continue;
        }
        int e = SSL_get_error(ssl_, rc);
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            int w = waitFor(e, limited, deadline);
            if (w > 0)
                continue;
            if (w == 0)
                errcode_ = ETIMEDOUT;
            return false;
        }
        fail(e, nullptr);
        return false;
    }
    return flushGathered(limited, deadline);
}

bool TlsSocket::flushGathered(bool limited, Clock::time_point deadline) {
    for (;;) {
        const int flushed = wire_->flush();
        if (flushed > 0)
            return true;
        if (flushed < 0) {
            broken_ = true;
            errcode_ = errno ? errno : broken_pipe;
            return false;
        }
        const int w = waitFor(SSL_ERROR_WANT_WRITE, limited, deadline);
        if (w == 0)
            errcode_ = ETIMEDOUT;
        if (w <= 0)
            return false;
    }
}

std::string TlsSocket::error_string() const {
    if (errcode_ == tls_failed)
        return lastTlsError_.empty() ? "TLS error" : "TLS error: " + lastTlsError_;
    switch (errcode_) {
        case ok_code:
            return "ok";
        case not_opened:
            return "socket not opened";
        case broken_pipe:
            return "connection is broken";
        default:
            break;
    }
    if (errcode_ > 0) {
        if (const char* text = ::strerrordesc_np(errcode_))
            return text;
    }
    char text[64];
    std::snprintf(text, sizeof text, "unknown error code %d", errcode_);
    return text;
}

void TlsSocket::error_text(char* buf, size_t buf_size) {
    if (!buf || buf_size == 0)
        return;
    std::string text = error_string();
    size_t n = text.size() < buf_size - 1 ? text.size() : buf_size - 1;
    std::memcpy(buf, text.data(), n);
    buf[n] = '\0';
}

bool TlsSocket::shutdown() {
    if (state_ == kOpen) {
        state_ = kShutDown;
        if (ssl_ && !broken_) {
            // One close_notify, sent if the peer takes it now; the answer is not awaited.
            SSL_shutdown(ssl_);
            ERR_clear_error();
        }
        if (tcp_ && !tcp_->shutdown()) {
            errcode_ = tcp_->error_code();
            return false;
        }
    }
    errcode_ = ok_code;
    return true;
}

bool TlsSocket::close() {
    if (state_ == kClosed && !ssl_ && !tcp_)
        return true;
    state_ = kClosed;
    if (ssl_) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    bool ok = true;
    if (tcp_) {
        ok = tcp_->close();
        if (!ok)
            errcode_ = tcp_->error_code();
        tcp_.reset();
    }
    if (ok)
        errcode_ = ok_code;
    return ok;
}

std::optional<std::string> TlsSocket::peer_address() {
    if (state_ != kOpen || !tcp_) {
        errcode_ = not_opened;
        return std::nullopt;
    }
    return tcp_->peer_address();
}

int TlsSocket::native_handle() {
    return tcp_ ? tcp_->native_handle() : -1;
}

std::string TlsSocket::protocolVersion() const {
    return ssl_ ? SSL_get_version(ssl_) : std::string();
}

}  // namespace tls
