// What both TLS benchmarks share: a self-signed certificate made by the openssl tool in a
// temporary folder, and a client connection in clear or in TLS.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "link/socket.h"
#include "link/tls.h"
#include "link/www_connection.h"

namespace kestbench {

class Certificate {
  public:
    Certificate() {
        dir_ =
            std::filesystem::temp_directory_path() / ("kest_bench_tls_" + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        std::string cmd = "cd '" + dir_.string() +
                          "' && openssl req -x509 -newkey ec -pkeyopt "
                          "ec_paramgen_curve:prime256v1 -nodes -keyout k.key -out k.crt -days 2 "
                          "-subj /CN=bench >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0)
            throw std::runtime_error("openssl could not make a certificate");
    }
    ~Certificate() { std::filesystem::remove_all(dir_); }
    std::string cert() const { return (dir_ / "k.crt").string(); }
    std::string key() const { return (dir_ / "k.key").string(); }

  private:
    std::filesystem::path dir_;
};

// One connection like kestcrm's, in clear or in TLS (the certificate is taken as it is).
class Link {
  public:
    Link(int port, bool secure) {
        auto tcp = std::make_unique<win_socket>(("127.0.0.1:" + std::to_string(port)).c_str());
        if (!tcp->connect_ms(3, 50))
            throw std::runtime_error("no connection");
        if (!secure) {
            sock_ = std::move(tcp);
        } else {
            static std::unique_ptr<tls::ClientContext> ctx = [] {
                std::string error;
                return tls::ClientContext::create(error);
            }();
            int error = 0;
            sock_ = tls::TlsSocket::connect(*ctx, tcp, "127.0.0.1", 10, error);
            if (!sock_)
                throw std::runtime_error("no TLS handshake");
        }
        channel.socket = sock_.get();
    }
    WWWconnection channel;

  private:
    std::unique_ptr<socket_t> sock_;
};

}  // namespace kestbench
