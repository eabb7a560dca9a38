// Throughput of the request channel against raw loopback TCP. Both benchmarks move the same
// 5 MiB from a client socket to a receiving thread and end when the receiver has every byte:
// the channel's send ends with the acknowledgement of the last chunk, the raw send with one
// byte the receiver writes back after the last byte arrived.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/protocol.h"
#include "link/socket.h"
#include "link/www_connection.h"

namespace {

constexpr size_t kBody = 5 * 1024 * 1024;

// Loops because `recv` can return fewer bytes than asked even with MSG_WAITALL. Returns false on
// end of stream or an error.
bool recvAll(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::recv(fd, p, n, MSG_WAITALL);
        if (r <= 0) {
            return false;
        }
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

// MSG_NOSIGNAL turns a closed peer into a failed send instead of a SIGPIPE.
bool sendAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w <= 0) {
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// A listening socket on 127.0.0.1 and a thread that serves one connection with `serve`.
class Receiver {
  public:
    // Binds port 0 so the kernel picks a free port, then reads that port back with getsockname.
    // The thread accepts exactly one connection. TCP_NODELAY keeps the one-byte replies from being
    // held back.
    template <typename Serve>
    explicit Receiver(Serve serve) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname needs `len` set to the buffer size on entry.
        socklen_t len = sizeof addr;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listen_, 1);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this, serve] {
            int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            serve(fd);
            ::close(fd);
        });
    }
    // Join returns only after `serve` returns, which happens when the client closes its end. Each
    // benchmark therefore closes its socket before the Receiver is destroyed.
    ~Receiver() {
        thread_.join();
        ::close(listen_);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    int listen_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

// The server side of the channel: code, length, body by the chunk rule, until the client
// closes.
void serveRequests(int fd) {
    std::vector<char> body;
    for (;;) {
        // Bytes 0–3 hold the request code, which is ignored here. Bytes 4–7 hold the body length
        // in host byte order.
        char header[8];
        if (!recvAll(fd, header, sizeof header)) {
            return;
        }
        int32_t length;
        std::memcpy(&length, header + 4, 4);
        body.resize(static_cast<size_t>(length));
        size_t n = body.size();
        // A body of at most kChunkSize bytes arrives without acknowledgements. A longer one is
        // read chunk by chunk, with one byte written back after each chunk. The last chunk may be
        // short: for n = 2.5 × kChunkSize the chunks are 1, 1 and 0.5 chunk sizes, giving three
        // acknowledgements.
        if (n <= wire::kChunkSize) {
            if (!recvAll(fd, body.data(), n)) {
                return;
            }
            continue;
        }
        for (size_t got = 0; got < n;) {
            size_t chunk = std::min(wire::kChunkSize, n - got);
            const char ack = 1;
            if (!recvAll(fd, body.data() + got, chunk) || !sendAll(fd, &ack, 1)) {
                return;
            }
            got += chunk;
        }
    }
}

// Building the request is excluded from the timing. The timed part is `sendRequest`, which
// includes waiting for every chunk's acknowledgement.
void BM_ChannelSendRequest(benchmark::State& state) {
    const std::vector<char> body(kBody, 'x');
    Receiver receiver(serveRequests);
    win_socket socket(receiver.address().c_str());
    if (!socket.connect_ms(1, 0)) {
        state.SkipWithError("connect failed");
        return;
    }
    WWWconnection channel;
    channel.socket = &socket;
    for (auto _ : state) {
        state.PauseTiming();
        channel.resetRequest();
        channel.appendBytes(body.data(), body.size());
        state.ResumeTiming();
        if (!channel.sendRequest(wire::kInsert)) {
            state.SkipWithError("send failed");
            break;
        }
    }
    // Counts only the body bytes per iteration, not the 8-byte header, so both benchmarks report
    // the same payload.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBody));
    socket.close();
}

void BM_RawLoopbackSend(benchmark::State& state) {
    const std::vector<char> body(kBody, 'x');
    // Replies with one byte only after all kBody bytes have arrived, so each iteration times full
    // delivery. The loop ends when the client closes.
    Receiver receiver([](int fd) {
        std::vector<char> in(kBody);
        const char done = 1;
        while (recvAll(fd, in.data(), in.size()) && sendAll(fd, &done, 1)) {
        }
    });
    win_socket socket(receiver.address().c_str());
    if (!socket.connect_ms(1, 0)) {
        state.SkipWithError("connect failed");
        return;
    }
    // Writes straight to the socket descriptor, bypassing the channel's framing.
    int fd = socket.native_handle();
    for (auto _ : state) {
        char done;
        if (!sendAll(fd, body.data(), body.size()) || !recvAll(fd, &done, 1)) {
            state.SkipWithError("send failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBody));
    socket.close();
}

// Real time is used because the receiving thread's work is part of each iteration.
BENCHMARK(BM_RawLoopbackSend)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ChannelSendRequest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
