// How long a wrong password takes to be answered when the accounts' hashes were made at two
// costs: 12 accounts hashed at an older, dearer cost (libsodium's INTERACTIVE limits, as under
// `--hash-cost interactive`) and 12 at kestd's own (the cheapest, as the test server runs), against
// 24 employee numbers nobody has. Every number is tried once, each from an address of its own
// (127.0.0.10 and on), so no login delay applies and only the hashing counts.
// Round 2 repeats it after each account has logged in once: the logins bring every hash to
// kestd's cost.
// Prints each try's time, and per group how many answers took longer than the geometric midpoint
// between the fastest and the slowest answer of the round (the two costs differ a thousandfold).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "link/requests.h"
#include "server/storage.h"
#include "tests/server/test_server.h"

namespace {

constexpr int kPerGroup = 12;

double wrongPasswordTime(kestd::test::TestServer& server, const std::string& number, int from) {
    auto sock =
        kestd::test::connectFrom("127.0.0." + std::to_string(from % 240 + 10), server.port());
    WWWconnection ch;
    ch.socket = sock.get();
    auto t0 = std::chrono::steady_clock::now();
    auto reply = wire::login(ch, number, "WRONG");
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return reply.status == wire::kStatusFailed ? s : -1;
}

struct Group {
    const char* name;
    std::vector<std::string> numbers;
    std::vector<double> took;
};

void round(kestd::test::TestServer& server, std::vector<Group>& groups, int& address,
           const char* title) {
    double lo = 1e9, hi = 0;
    for (Group& g : groups) {
        g.took.clear();
        for (const std::string& n : g.numbers) {
            double s = wrongPasswordTime(server, n, address++);
            g.took.push_back(s);
            lo = std::min(lo, s);
            hi = std::max(hi, s);
        }
    }
    const double mid = std::sqrt(lo * hi);
    printf("%s (midpoint %.3f s)\n", title, mid);
    for (const Group& g : groups) {
        auto v = g.took;
        std::sort(v.begin(), v.end());
        int slow =
            static_cast<int>(std::count_if(v.begin(), v.end(), [&](double s) { return s > mid; }));
        printf("  %-28s %2d of %2zu slow; median %.4f s, min %.4f s, max %.4f s\n", g.name, slow,
               v.size(), v[v.size() / 2], v.front(), v.back());
        printf("   ");
        for (double s : g.took)
            printf(" %.3f", s);
        printf("\n");
    }
}

}  // namespace

int main() {
    kestd::ServerConfig config;
    config.maxPreLoginPerAddress = 4;
    kestd::test::TestServer server(kestd::test::Backend::Sqlite, config);
    std::vector<Group> groups = {{"accounts at the older cost", {}, {}},
                                 {"accounts at kestd's cost", {}, {}},
                                 {"numbers nobody has", {}, {}}};
    {
        // Written straight into the database before kestd's first login, as a database made
        // under another --hash-cost is.
        auto db = server.openDb();
        kestd::Store store(*db);
        kestd::PasswordHasher own(kestd::HashCost::Minimum, 1);
        const std::string older = kestd::test::hashAtCost(
            "RIGHTPW", crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE);
        const std::string current = own.hash("RIGHTPW");
        for (int i = 0; i < 2 * kPerGroup; ++i) {
            char number[16];
            snprintf(number, sizeof number, "K%02d", i + 1);
            Group& g = groups[i < kPerGroup ? 0 : 1];
            g.numbers.push_back(number);
            if (store.insertEmployee({number, "員工", "", wire::kPermLogin},
                                     i < kPerGroup ? older : current) < 0)
                return 1;
        }
        for (int i = 0; i < 2 * kPerGroup; ++i)
            groups[2].numbers.push_back("U" + std::to_string(1000 + i));
    }
    int address = 0;
    round(server, groups, address, "round 1: hashes at two costs");
    for (int i = 0; i < 2 * kPerGroup; ++i) {
        kestd::test::Client c(server);
        if (c.login(groups[i < kPerGroup ? 0 : 1].numbers[i % kPerGroup], "RIGHTPW").status !=
            wire::kStatusOk)
            return 1;
    }
    for (std::string& n : groups[2].numbers)
        n[0] = 'V';  // numbers not tried before
    round(server, groups, address, "round 2: after one login of each account");
    return 0;
}
