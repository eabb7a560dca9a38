// How long a wrong password takes to be answered, for an employee number that exists and for
// one that does not (cheapest hashing, so the login delays are what is measured; first delay
// and cap in ms as arguments 2 and 3, default 50 and 400).
// Each try comes from an address of its own
// (127.0.0.10 and on), so the per-address delay stays out and only the typed number counts.
// Prints the answer times of both, try by try, and their medians.
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "link/requests.h"
#include "tests/server/test_server.h"

int main(int argc, char** argv) {
    int tries = argc > 1 ? std::atoi(argv[1]) : 24;
    kestd::ServerConfig config;
    config.loginDelayMs = argc > 2 ? std::atoi(argv[2]) : 50;
    config.loginDelayCapMs = argc > 3 ? std::atoi(argv[3]) : 400;
    config.maxPreLoginPerAddress = 4;
    kestd::test::TestServer server(kestd::test::Backend::Sqlite, config);
    {
        kestd::test::Client admin(server);
        wire::login(admin.channel, "ADMIN", "PLOVK");
        wire::insertEmployee(admin.channel, {"E100", "員工", "RIGHTPW", wire::kPermLogin});
    }
    const char* numbers[2] = {"E100", "E999"};
    std::vector<double> took[2];
    int address = 10;
    // One series per number, one after the other (alternating them would let one number's
    // wait hide the other's).
    for (int k = 0; k < 2; ++k) {
        for (int i = 0; i < tries; ++i) {
            auto sock = kestd::test::connectFrom("127.0.0." + std::to_string(address++ % 250 + 2),
                                                 server.port());
            WWWconnection ch;
            ch.socket = sock.get();
            auto t0 = std::chrono::steady_clock::now();
            auto reply = wire::login(ch, numbers[k], "WRONG");
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (reply.status != wire::kStatusFailed)
                return 1;
            took[k].push_back(s);
        }
    }
    printf("try  existing(s)  unknown(s)\n");
    for (int i = 0; i < tries; ++i)
        printf("%3d  %10.3f  %10.3f\n", i + 1, took[0][i], took[1][i]);
    for (int k = 0; k < 2; ++k) {
        auto v = took[k];
        std::sort(v.begin(), v.end());
        printf("%s number: median %.3f s, min %.3f s, max %.3f s\n", k ? "unknown " : "existing",
               v[v.size() / 2], v.front(), v.back());
    }
    return 0;
}
