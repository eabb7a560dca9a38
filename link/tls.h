// TLS on the link, through OpenSSL: TlsSocket is a socket_t over an established TCP
// connection (a win_socket) that carries the same framing inside TLS 1.3 (1.2 at the least).
// Like win_socket it never throws: every operation returns a result and leaves an error code
// (tls_failed for a TLS error, ETIMEDOUT for a handshake past its time). Every byte goes
// through send(MSG_NOSIGNAL) and recv() of this file, so a closed peer never raises SIGPIPE.
//
// The client decides trust after the handshake, before it sends anything: a certificate that
// the system's authorities sign for the host name it dialled is `authoritySigned`; any other
// is trusted only by its SHA-256 fingerprint (the caller keeps those per server).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "socket.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace tls {

// The first byte of a TLS record carrying a handshake (a ClientHello). No request code of the
// clear protocol starts with it, so a server tells the two apart by the first byte it reads.
constexpr unsigned char kHandshakeRecordByte = 0x16;

class ServerContext {
  public:
    // Loads a PEM certificate (chain) and its private key. Null with `error` set on failure.
    static std::unique_ptr<ServerContext> load(const std::string& certFile,
                                               const std::string& keyFile, std::string& error);
    ~ServerContext();
    ServerContext(const ServerContext&) = delete;
    ServerContext& operator=(const ServerContext&) = delete;
    SSL_CTX* native() const { return ctx_; }
    // The certificate's SHA-256 fingerprint, as fingerprintText gives it.
    const std::string& fingerprint() const { return fingerprint_; }

  private:
    ServerContext() = default;
    SSL_CTX* ctx_ = nullptr;
    std::string fingerprint_;
};

class ClientContext {
  public:
    // Trusts the system's certificate authorities, and those in `extraCaFile` when given.
    // Null with `error` set on failure.
    static std::unique_ptr<ClientContext> create(std::string& error,
                                                 const std::string& extraCaFile = {});
    ~ClientContext();
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;
    SSL_CTX* native() const { return ctx_; }

  private:
    ClientContext() = default;
    SSL_CTX* ctx_ = nullptr;
};

// What the client learns of the server's certificate during the handshake.
struct PeerCertificate {
    std::string fingerprint;       // SHA-256 of the certificate, "AB:CD:..." (95 characters)
    bool authoritySigned = false;  // a trusted authority signs it for the dialled host
    std::string verifyText;        // why not, when it is not
};

class TlsSocket : public socket_t {
  public:
    using Clock = std::chrono::steady_clock;
    enum : int { tls_failed = -6 };  // "TLS error" (handshake or record)

    // Client side: the handshake over `tcp` (connected), within timeoutSeconds. `host` is the
    // name or address dialled: it is checked against the certificate and sent as the server
    // name when it is not an address. On success `tcp` moves into the result; on failure it
    // stays with the caller, null is returned and `error` (an error code as above) and
    // `errorText` are set.
    static std::unique_ptr<TlsSocket> connect(ClientContext& ctx, std::unique_ptr<win_socket>& tcp,
                                              const std::string& host, int timeoutSeconds,
                                              int& error, std::string* errorText = nullptr);
    // Server side: the handshake over an accepted connection, finished before `deadline`.
    static std::unique_ptr<TlsSocket> accept(ServerContext& ctx, std::unique_ptr<win_socket>& tcp,
                                             Clock::time_point deadline, int& error,
                                             std::string* errorText = nullptr);
    ~TlsSocket() override;
    TlsSocket(const TlsSocket&) = delete;
    TlsSocket& operator=(const TlsSocket&) = delete;

    int read(void* buf, size_t min_size, size_t max_size, time_t timeout = -1) override;
    bool write(const void* buf, size_t size) override;
    void set_write_timeout(int seconds) { write_timeout_ = seconds; }
    bool ok() override { return errcode_ == 0; }
    void error_text(char* buf, size_t buf_size) override;
    bool shutdown() override;
    bool close() override;
    std::optional<std::string> peer_address() override;
    int native_handle() override;

    int error_code() const { return errcode_; }
    std::string error_string() const;
    const PeerCertificate& peerCertificate() const { return peer_; }
    // "TLSv1.3" and the like.
    std::string protocolVersion() const;

    struct Wire;  // what the BIO works on (tls.cpp)

  private:
    TlsSocket() = default;
    // What both ends share before their handshake: the connection taken from `tcp` under a new
    // SSL of `ctx`. Null when that fails, and `tcp` then has its connection back, still open.
    static std::unique_ptr<TlsSocket> begin(SSL_CTX* ctx, std::unique_ptr<win_socket>& tcp,
                                            int& error, std::string* errorText);
    // A handshake that did not end well: the connection goes back to `tcp`, still open.
    void handBack(std::unique_ptr<win_socket>& tcp);
    // Hands the connection back when it goes out of scope, unless kept (tls.cpp).
    struct GiveBack;
    // Runs the handshake until done or the deadline; false with errcode_ set.
    bool handshake(bool limited, Clock::time_point deadline, std::string* errorText);
    // Waits for the readiness OpenSSL asked for (sslError: SSL_ERROR_WANT_READ/WRITE).
    // 1 ready, 0 time up, -1 failure (errcode_ set).
    int waitFor(int sslError, bool limited, Clock::time_point deadline);
    // Records a failed SSL call; returns the error code it set.
    int fail(int sslError, std::string* errorText);

    // Sends the records a write() gathered; false with errcode_ set when they could not all go
    // before the deadline.
    bool flushGathered(bool limited, Clock::time_point deadline);

    std::unique_ptr<Wire> wire_;
    std::unique_ptr<win_socket> tcp_;
    SSL* ssl_ = nullptr;
    int errcode_ = 0;
    int write_timeout_ = -1;
    bool broken_ = false;  // a fatal TLS error: no close_notify may follow
    std::string lastTlsError_;
    PeerCertificate peer_;
};

// What the client does with a server's certificate. `known` is the fingerprint the user
// trusted for this server before (empty when none).
enum class Trust {
    Trusted,  // an authority signs it for this host, or the user trusted this very certificate
    Ask,      // first meeting: show the fingerprint and ask
    Changed,  // not the certificate trusted before: refuse, never accept silently
};
Trust decideTrust(const PeerCertificate& cert, const std::string& known);

// "AB:CD:...": 32 bytes as upper-case hex pairs joined by ':'.
std::string fingerprintText(const unsigned char* digest, size_t n);

}  // namespace tls
