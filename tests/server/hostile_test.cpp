// kestd against clients that do not behave: one test per attack, each a table of cases run
// against a real kestd on loopback (SQLite). Every attack is bounded in count and time; after
// it a well-behaved client must still log in and search, and the database must pass its
// integrity check. Attackers connect from 127.0.0.2 and on, so kestd sees them as peers of
// their own and the well-behaved client (127.0.0.1) is not mistaken for one of them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "link/requests.h"
#include "test_server.h"

namespace kestd::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A connection that speaks raw frames (or the channel, when it logs in like a client).
struct Peer {
    std::unique_ptr<win_socket> sock;
    WWWconnection channel;

    explicit Peer(std::unique_ptr<win_socket> s) : sock(std::move(s)) {
        channel.socket = sock.get();
    }
    bool open() const { return sock != nullptr; }
    bool send(const std::string& bytes) { return sock->write(bytes.data(), bytes.size()); }
    // One reply body, or none when the connection ended instead.
    std::optional<std::string> reply() {
        unsigned char len[4];
        if (sock->read(len, 4, 4, 10) != 4)
            return std::nullopt;
        int32_t n = static_cast<int32_t>(len[0] | len[1] << 8 | len[2] << 16 |
                                         static_cast<uint32_t>(len[3]) << 24);
        if (n < 0 || n > 1000000)
            return std::nullopt;
        std::string body(static_cast<size_t>(n), '\0');
        if (n && sock->read(body.data(), n, n, 10) != n)
            return std::nullopt;
        return body;
    }
    // True when the server ends the connection within `limit` (what arrives first is dropped).
    bool closedWithin(seconds limit) {
        auto deadline = Clock::now() + limit;
        char buf[65536];
        while (Clock::now() < deadline) {
            int n = sock->read(buf, 1, sizeof buf, 1);
            if (n < 0)
                return true;
        }
        return false;
    }
};

std::string source(int n) {
    return "127.0.0." + std::to_string(n);
}

// Resident memory of this process (the in-process server's included), in bytes.
size_t residentBytes() {
    std::ifstream f("/proc/self/statm");
    size_t pages = 0, resident = 0;
    f >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Waits up to `limit` for `done`; answers whether it came.
template <class Fn>
bool eventually(Fn done, seconds limit = seconds(10)) {
    auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

std::vector<std::string> linesSince(size_t first) {
    auto all = LogCapture::instance().lines();
    return std::vector<std::string>(all.begin() + static_cast<long>(std::min(first, all.size())),
                                    all.end());
}

size_t logMark() {
    return LogCapture::instance().lines().size();
}

constexpr int32_t kAllRights = wire::kPermAll;

class Hostile : public ::testing::Test {
  protected:
    // Short limits, so every attack and every time-out fits in a few seconds.
    static ServerConfig limits() {
        ServerConfig c;
        c.loginTimeoutSeconds = 2;
        c.sendTimeoutSeconds = 1;
        c.maxPreLoginPerAddress = 4;
        c.maxPerAddress = 8;
        c.maxSessions = 64;
        c.logLinesPerMinute = 10;
        return c;
    }
    void SetUp() override { start(limits()); }
    void start(ServerConfig config) {
        server_.reset();
        server_ = std::make_unique<TestServer>(Backend::Sqlite, config);
        Client admin(*server_);
        ASSERT_EQ(admin.login("ADMIN", "PLOVK").status, wire::kStatusOk);
        // GOOD is the well-behaved user; E1 may only log in and add customers.
        good_ = wire::insertEmployee(admin.channel, {"GOOD", "好人", "GOODPW", kAllRights});
        e1_ = wire::insertEmployee(
            admin.channel, {"E1", "員工", "E1PW", wire::kPermLogin | wire::kPermInsertCustomer});
        ASSERT_GE(good_, 0);
        ASSERT_GE(e1_, 0);
        ASSERT_GE(wire::insertCustomerCategory(admin.channel, "一般"), 0);
    }

    std::unique_ptr<Peer> peer(int from) {
        return std::make_unique<Peer>(connectFrom(source(from), server_->port()));
    }

    // The well-behaved client logs in and searches (the customers it adds itself, not the
    // huge rows some tests store). A shut-out client fails outright (a closed connection) or
    // waits for an attack's time-outs; the bound is a liveness check, not a speed figure.
    void expectServed(const char* after) {
        auto t0 = Clock::now();
        Client c(*server_);
        ASSERT_TRUE(c.connected()) << after;
        ASSERT_EQ(c.login("GOOD", "GOODPW").status, wire::kStatusOk) << after;
        EXPECT_TRUE(wire::queryCustomers(c.channel, "id like 'C%'", 0).ok) << after;
        EXPECT_LT(Clock::now() - t0, seconds(5)) << after;
    }
    void expectIntact() {
        auto db = server_->openDb();
        EXPECT_EQ(asText(db->query("PRAGMA integrity_check")[0][0]), "ok");
        EXPECT_TRUE(db->query("PRAGMA foreign_key_check").empty());
    }
    // Customers straight into the database, as an older kestd without text limits stored them.
    void storeCustomers(int count, size_t notesBytes, int firstOid) {
        auto db = server_->openDb();
        db->query(
            "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?) "
            "INSERT INTO customer(oid, id, category_oid, name, update_date, employee_oid, email,"
            " info, version, tel, fax, expire_date, update_employee_oid, create_date,"
            " follow_employee_oid) SELECT ? + i, 'L' || (? + i), NULL, '舊客戶', 0, 1, '',"
            " substr(replace(hex(zeroblob(?)), '00', 'xx'), 1, ?), 0, '', '', 0, 1, 1000, NULL"
            " FROM n",
            {int64_t{count}, int64_t{firstOid}, int64_t{firstOid},
             static_cast<int64_t>(notesBytes / 2 + 1), static_cast<int64_t>(notesBytes)});
        db->query("UPDATE oid_counter SET next_oid = max(next_oid, ?)",
                  {int64_t{firstOid + count + 1}});
    }

    std::unique_ptr<TestServer> server_;
    int32_t good_ = 0, e1_ = 0;
};

// 1. Connections that never log in: the per-address limit and the short login time-out.
TEST_F(Hostile, IdleConnectionsWithoutLoginCannotShutOthersOut) {
    struct Case {
        const char* what;
        int addresses;
        int perAddress;
        bool reconnect;  // the attacker opens new connections as the old ones are closed
    } cases[] = {
        {"one address opens as many as the session cap", 1, 64, false},
        {"eight addresses open eight each", 8, 8, false},
        {"one address reconnects for three seconds", 1, 4, true},
    };
    // Logged in before the attacks: it keeps its session past every login time-out.
    Client early(*server_);
    ASSERT_EQ(early.login("GOOD", "GOODPW").status, wire::kStatusOk);
    for (const Case& k : cases) {
        std::vector<std::unique_ptr<Peer>> attack;
        for (int a = 0; a < k.addresses; ++a)
            for (int i = 0; i < k.perAddress; ++i)
                attack.push_back(peer(2 + a));
        std::atomic<bool> stop{false};
        std::vector<std::unique_ptr<Peer>> reopened;
        std::thread again;
        if (k.reconnect) {
            again = std::thread([&] {
                auto end = Clock::now() + seconds(3);
                while (!stop && Clock::now() < end && reopened.size() < 300) {
                    reopened.push_back(peer(2));
                    std::this_thread::sleep_for(milliseconds(10));
                }
            });
        }
        // The server takes at most its allowance of connections not logged in per address.
        int allowed = std::min(k.perAddress, 4) * k.addresses;
        EXPECT_TRUE(eventually([&] {
            int held = 0;
            for (int a = 0; a < k.addresses; ++a)
                held += server_->server().preLoginFrom(source(2 + a));
            return held == allowed || k.reconnect;
        })) << k.what;
        for (int a = 0; a < k.addresses; ++a)
            EXPECT_LE(server_->server().preLoginFrom(source(2 + a)), 4) << k.what;
        expectServed(k.what);
        stop = true;
        if (again.joinable())
            again.join();
        EXPECT_LE(server_->server().preLoginFrom(source(2)), 4) << k.what;
        // The login time-out frees them (2 s here; the connection may take its last second).
        EXPECT_TRUE(eventually(
            [&] {
                for (int a = 0; a < k.addresses; ++a)
                    if (server_->server().connectionsFrom(source(2 + a)) != 0)
                        return false;
                return true;
            },
            seconds(8)))
            << k.what;
    }
    EXPECT_TRUE(wire::queryCustomers(early.channel, "", 0).ok);
    expectIntact();
}

// 2. A peer that stops reading its replies loses its session within the send time-out.
TEST_F(Hostile, APeerThatStopsReadingLosesItsSession) {
    // Pages of 25 customers: about 52 KB (one write each) and about 1.5 MB (in chunks).
    storeCustomers(25, 2000, 500000);
    storeCustomers(25, 60000, 600000);
    struct Case {
        const char* what;
        std::string condition;
        int requests;       // searches sent at once
        bool readOneChunk;  // reads the first 65536 bytes of the first reply, never acknowledges
    } cases[] = {
        {"sends 600 searches and reads nothing", "id like 'L5%'", 600, false},
        {"reads a reply's first chunk and never acknowledges it", "id like 'L6%'", 1, true},
    };
    int from = 2;
    for (const Case& k : cases) {
        auto p = peer(from);
        ASSERT_TRUE(p->open());
        ASSERT_EQ(wire::login(p->channel, "ADMIN", "PLOVK").status, wire::kStatusOk) << k.what;
        std::string searches;
        for (int i = 0; i < k.requests; ++i)
            searches += frame(wire::kQuery, text("Customer") + text(k.condition) + le32(0));
        ASSERT_TRUE(p->send(searches)) << k.what;
        if (k.readOneChunk) {
            std::string first(4 + wire::kChunkSize, '\0');
            ASSERT_EQ(p->sock->read(first.data(), first.size(), first.size(), 10),
                      static_cast<int>(first.size()));
        }
        EXPECT_TRUE(eventually([&] { return server_->server().connectionsFrom(source(from)) == 0; },
                               seconds(15)))
            << k.what;
        expectServed(k.what);
        ++from;
    }
    expectIntact();
}

// 3. Announced bodies: only a login's size before login, and no reservation after it.
TEST_F(Hostile, AnnouncedBodiesHoldNoMemory) {
    struct Case {
        const char* what;
        int32_t length;
        bool refusedAtOnce;  // else: held until the login time-out
    } beforeLogin[] = {
        {"32 MiB announced before login", 32 * 1024 * 1024, true},
        {"one byte over the login's size", 257, true},
        {"a login's size announced, nothing sent", 200, false},
    };
    for (const Case& k : beforeLogin) {
        auto p = peer(2);
        ASSERT_TRUE(p->send(le32(wire::kLogin) + le32(k.length))) << k.what;
        if (k.refusedAtOnce) {
            EXPECT_EQ(p->reply(), le32(wire::kStatusFailed)) << k.what;
            EXPECT_TRUE(p->closedWithin(seconds(1))) << k.what;
        } else {
            EXPECT_TRUE(p->closedWithin(seconds(6))) << k.what;
        }
    }
    // Logged in, six sessions announce 30 MiB each and send 100 bytes of it: the buffers grow
    // with what arrived, so the server's memory does not grow by the 180 MiB announced.
    std::vector<std::unique_ptr<Peer>> holders;
    for (int i = 0; i < 6; ++i) {
        holders.push_back(peer(3));
        ASSERT_EQ(wire::login(holders.back()->channel, "ADMIN", "PLOVK").status, wire::kStatusOk);
    }
    size_t before = residentBytes();
    for (auto& h : holders)
        ASSERT_TRUE(h->send(le32(wire::kInsert) + le32(30 * 1024 * 1024) + std::string(100, 'x')));
    std::this_thread::sleep_for(milliseconds(500));
    size_t after = residentBytes();
    EXPECT_LT(after, before + 64u * 1024 * 1024) << "grew by " << (after - before) / 1024 << " KiB";
    holders.clear();
    expectServed("announced bodies");
    expectIntact();
}

// 4. Refusal lines are limited per address, and the count of the rest is logged.
TEST_F(Hostile, RefusalLinesAreRateLimitedPerAddress) {
    struct Case {
        const char* what;
        int connections;
        int requestsEach;  // refused requests before login on each connection
    } cases[] = {
        {"2000 requests before login on four connections", 4, 500},
        {"200 connections over the per-address limit", 200, 0},
    };
    for (const Case& k : cases) {
        start(limits());
        size_t mark = logMark();
        std::vector<std::unique_ptr<Peer>> conns;
        for (int c = 0; c < k.connections; ++c) {
            conns.push_back(peer(2));
            if (k.requestsEach == 0)
                continue;
            std::string flood;
            for (int i = 0; i < k.requestsEach; ++i)
                flood += frame(wire::kGet, text("X"));
            ASSERT_TRUE(conns.back()->send(flood)) << k.what;
            for (int i = 0; i < k.requestsEach; ++i)
                ASSERT_EQ(conns.back()->reply(), le32(wire::kStatusFailed)) << k.what << " " << i;
        }
        size_t about = 0;
        for (const auto& line : linesSince(mark))
            about += line.find("127.0.0.2") != std::string::npos;
        // The limit is 10 lines a minute; a few more may come as the bucket refills.
        EXPECT_LE(about, 14u) << k.what;
        expectServed(k.what);
        expectIntact();
        conns.clear();
        server_.reset();  // the stop writes the counts still pending
        bool counted = false;
        for (const auto& line : linesSince(mark))
            counted =
                counted || (line.find("lines about 127.0.0.2 suppressed") != std::string::npos);
        EXPECT_TRUE(counted) << k.what;
    }
}

// 5. No text from a client can start or hide a line of the log.
TEST_F(Hostile, ClientTextsCannotForgeLogLines) {
    struct Case {
        const char* what;
        int32_t code;
        bool loggedIn;
        std::string body;
        std::string escaped;  // how the text must appear in its line
    } cases[] = {
        {"newline in an employee number", wire::kLogin, false,
         le32(10) + text("X\n2030-01-01 00:00:00 kestd: login 1.2.3.4 ADMIN") + text("pw"),
         "X\\n2030-01-01 00:00:00 kestd: login 1.2.3.4 ADMIN"},
        {"carriage return in an employee number", wire::kLogin, false,
         le32(10) + text("X\rFORGED") + text("pw"), "X\\rFORGED"},
        {"terminal escape in an employee number", wire::kLogin, false,
         le32(10) + text("X\x1b[2JFORGED") + text("pw"), "X\\x1B[2JFORGED"},
        {"a backslash sequence typed as text", wire::kLogin, false,
         le32(10) + text("X\\nFORGED") + text("pw"), "X\\\\nFORGED"},
        {"newline in a topic before login", wire::kGet, false, text("T\nFORGED"),
         "T\\nFORGED before login"},
        {"newline in a refused condition", wire::kQuery, true,
         text("Customer") + text("name ==\nFORGED") + le32(0), "name ==\\nFORGED"},
    };
    int from = 10;
    for (const Case& k : cases) {
        size_t mark = logMark();
        auto p = peer(from++);  // an address each, so no line is held back by the limiter
        if (k.loggedIn) {
            ASSERT_EQ(wire::login(p->channel, "ADMIN", "PLOVK").status, wire::kStatusOk);
        }
        ASSERT_TRUE(p->send(frame(k.code, k.body))) << k.what;
        ASSERT_TRUE(p->reply().has_value()) << k.what;
        bool found = false;
        for (const auto& line : linesSince(mark)) {
            EXPECT_EQ(line.find_first_of("\n\r\x1b"), std::string::npos) << k.what << ": " << line;
            EXPECT_NE(line.rfind("2030-01-01", 0), 0u) << k.what;
            found = found || line.find(k.escaped) != std::string::npos;
        }
        EXPECT_TRUE(found) << k.what;
    }
    EXPECT_EQ(escapeForLog("a\xc2\x85"
                           "b\xe2\x80\xa8"
                           "c\xff"),
              "a\\u0085b\\u2028c\\xFF");
    expectServed("forged lines");
    expectIntact();
}

// 6. The login throttle: per account and per address, attempts of an address one at a time.
TEST_F(Hostile, TheLoginThrottleCannotBeWalkedAround) {
    // Gaps of 20, 40, then 80 ms per further failure.
    struct Case {
        const char* what;
        int addresses;         // guessing at once from this many addresses
        int guessesEach;       // wrong passwords from each
        bool ownLoginBetween;  // the guesser logs in as E1 after every guess
        bool manyAccounts;     // each guess names another account (else all name ADMIN)
        milliseconds atLeast;  // a lower bound of the gaps the guesses waited in all (the
                               // guesses of several addresses reserve the account one after
                               // another, each by the gap of the failures counted so far)
    } cases[] = {
        {"twelve wrong passwords at once from one address", 1, 12, false, false,
         milliseconds(20 + 40 + 80 * 9)},
        {"guesses interleaved with the guesser's own login", 1, 6, true, false,
         milliseconds(20 + 40 + 80 * 3)},
        {"guesses at six accounts interleaved with his own login", 1, 6, true, true,
         milliseconds(20 + 40 + 80 * 3)},
        {"three guesses at once from each of four addresses", 4, 3, false, false,
         milliseconds(80 * 4)},
    };
    for (const Case& k : cases) {
        ServerConfig c = limits();
        c.loginDelayMs = 20;
        c.loginDelayCapMs = 80;
        c.maxPreLoginPerAddress = 16;
        c.maxPerAddress = 16;
        start(c);
        auto t0 = Clock::now();
        std::atomic<int> wrongAccepted{0};
        std::vector<std::thread> guessers;
        for (int a = 0; a < k.addresses; ++a) {
            for (int g = 0; g < (k.ownLoginBetween ? 1 : k.guessesEach); ++g) {
                guessers.emplace_back([&, a] {
                    int rounds = k.ownLoginBetween ? k.guessesEach : 1;
                    for (int r = 0; r < rounds; ++r) {
                        auto p = peer(2 + a);
                        std::string account = k.manyAccounts ? "X" + std::to_string(r) : "ADMIN";
                        if (wire::login(p->channel, account, "WRONG").status != wire::kStatusFailed)
                            ++wrongAccepted;
                        if (k.ownLoginBetween) {
                            auto own = peer(2 + a);
                            EXPECT_EQ(wire::login(own->channel, "E1", "E1PW").status,
                                      wire::kStatusOk);
                        }
                    }
                });
            }
        }
        for (auto& g : guessers)
            g.join();
        auto took = Clock::now() - t0;
        EXPECT_EQ(wrongAccepted.load(), 0) << k.what;
        Server& s = server_->server();
        if (k.manyAccounts) {
            EXPECT_EQ(s.throttle().addressFailures(source(2)), k.guessesEach) << k.what;
        } else {
            EXPECT_EQ(s.throttle().accountFailures("ADMIN"), k.addresses * k.guessesEach) << k.what;
        }
        EXPECT_GE(took, k.atLeast) << k.what;
        expectServed(k.what);
        expectIntact();
    }
}

// Wrong passwords for an existing number and for a number nobody has are delayed alike:
// each try comes from an address of its own, so only the typed number's count slows it.
TEST_F(Hostile, AnUnknownEmployeeNumberIsDelayedLikeAKnownOne) {
    ServerConfig c = limits();
    c.loginDelayMs = 20;
    c.loginDelayCapMs = 80;
    start(c);
    constexpr int kTries = 8;
    // The gaps after failures 1..7: 20, 40, then 80 ms.
    const milliseconds atLeast(20 + 40 + 80 * (kTries - 3));
    struct Case {
        const char* number;
        int firstAddress;
        milliseconds took{0};
    } cases[] = {{"GOOD", 10}, {"NOBODY77", 30}};
    std::vector<std::thread> guessers;
    for (Case& k : cases) {
        guessers.emplace_back([&k, this] {
            auto t0 = Clock::now();
            for (int i = 0; i < kTries; ++i) {
                auto p = peer(k.firstAddress + i);
                EXPECT_EQ(wire::login(p->channel, k.number, "WRONG").status, wire::kStatusFailed);
            }
            k.took = std::chrono::duration_cast<milliseconds>(Clock::now() - t0);
        });
    }
    for (auto& g : guessers)
        g.join();
    for (const Case& k : cases) {
        EXPECT_EQ(server_->server().throttle().accountFailures(k.number), kTries) << k.number;
        EXPECT_GE(k.took, atLeast) << k.number;
    }
    expectServed("guesses at a known and an unknown number");
}

// An account whose hash was made under another --hash-cost answers a wrong password at that
// cost; its first successful login stores the password at kestd's own cost (no history row:
// the password did not change), so the accounts converge and answer alike.
TEST_F(Hostile, ALoginBringsAHashOfAnotherCostToKestdsOwn) {
    PasswordHasher kestds(HashCost::Minimum, 1);  // what TestServer runs with
    const std::string older =
        hashAtCost("GOODPW", crypto_pwhash_OPSLIMIT_MIN + 1, 2 * crypto_pwhash_MEMLIMIT_MIN);
    ASSERT_TRUE(kestds.needsRehash(older));
    auto db = server_->openDb();
    db->query("UPDATE employee SET password_hash = ? WHERE id = 'GOOD'", {older});
    auto stored = [&] {
        return asText(db->query("SELECT password_hash FROM employee WHERE id = 'GOOD'")[0][0]);
    };
    const int64_t historyRows = db->queryInt("SELECT count(*) FROM history");
    {
        Client c(*server_);
        EXPECT_EQ(c.login("GOOD", "WRONG").status, wire::kStatusFailed);
    }
    EXPECT_EQ(stored(), older) << "a wrong password changed the hash";
    {
        Client c(*server_);
        EXPECT_EQ(c.login("GOOD", "GOODPW").status, wire::kStatusOk);
    }
    const std::string upgraded = stored();
    EXPECT_NE(upgraded, older);
    EXPECT_FALSE(kestds.needsRehash(upgraded));
    EXPECT_TRUE(kestds.verify(upgraded, "GOODPW"));
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM history"), historyRows);
    {
        Client c(*server_);
        EXPECT_EQ(c.login("GOOD", "GOODPW").status, wire::kStatusOk);
    }
    EXPECT_EQ(stored(), upgraded) << "hashed again at the same cost";
}

// 7. Texts over their limits are refused, and no list reply passes its byte budget.
TEST_F(Hostile, TextLimitsAndTheReplyByteBudget) {
    auto customerWith = [](auto change) {
        wire::Customer c;
        change(c);
        return c;
    };
    const std::string chinese16k = [] {
        std::string s;
        for (int i = 0; i < 32767; ++i)
            s += "客";  // two bytes as CP950: 65534 in all
        return s;
    }();
    struct Case {
        const char* what;
        wire::Customer customer;
        bool stored;
    } cases[] = {
        {"notes of 65535 bytes", customerWith([](auto& c) { c.info = std::string(65535, 'n'); }),
         true},
        {"notes of 65536 bytes", customerWith([](auto& c) { c.info = std::string(65536, 'n'); }),
         false},
        {"notes of 65534 CP950 bytes in Chinese",
         customerWith([&](auto& c) { c.info = chinese16k; }), true},
        {"notes of 65536 CP950 bytes in Chinese",
         customerWith([&](auto& c) { c.info = chinese16k + "客"; }), false},
        {"notes of 14 MB", customerWith([](auto& c) { c.info = std::string(14000000, 'n'); }),
         false},
        {"a name of 257 bytes", customerWith([](auto& c) { c.name = std::string(257, 'a'); }),
         false},
        {"an address of 513 bytes", customerWith([](auto& c) { c.email = std::string(513, 'a'); }),
         false},
        {"a customer number of 65 bytes",
         customerWith([](auto& c) { c.id = std::string(65, '9'); }), false},
        {"a telephone of 129 bytes", customerWith([](auto& c) { c.tel = std::string(129, '1'); }),
         false},
    };
    // E1 may only add customers: the employee who stored 14 MB of notes.
    Client e1(*server_);
    ASSERT_EQ(e1.login("E1", "E1PW").status, wire::kStatusOk);
    for (const Case& k : cases) {
        wire::Customer c = k.customer;
        c.employee = e1_;
        auto r = wire::insertCustomer(e1.channel, c);
        EXPECT_EQ(wire::insertSucceeded(r.status), k.stored) << k.what;
    }
    // The other records and the condition, by ADMIN: each taken at its limit, refused past it.
    Client admin(*server_);
    ASSERT_EQ(admin.login("ADMIN", "PLOVK").status, wire::kStatusOk);
    ASSERT_GE(wire::insertEventCategory(admin.channel, "電話"), 0);
    auto any = wire::queryCustomers(admin.channel, "", 0);
    ASSERT_FALSE(any.rows.empty());
    int32_t someone = std::stoi(any.rows[0][0]);
    int serial = 0;
    struct Limit {
        const char* what;
        size_t limit;
        std::function<bool(size_t)> accepted;
    } others[] = {
        {"event description", 65535,
         [&](size_t n) {
             return wire::insertEvent(admin.channel,
                                      {someone, 0, 0, 1000, "t", std::string(n, 'd')}) >= 0;
         }},
        {"employee name", 128,
         [&](size_t n) {
             std::string id = "N" + std::to_string(++serial);
             return wire::insertEmployee(admin.channel, {id, std::string(n, 'n'), "pw", 1}) >= 0;
         }},
        {"employee password", 128,
         [&](size_t n) {
             std::string id = "P" + std::to_string(++serial);
             return wire::insertEmployee(admin.channel, {id, "n", std::string(n, 'p'), 1}) >= 0;
         }},
        {"event category name", 128,
         [&](size_t n) {
             return wire::insertEventCategory(admin.channel,
                                              std::to_string(++serial) + std::string(n - 1, 'c')) >=
                    wire::kStatusOk;
         }},
        {"notes of an Update", 65535,
         [&](size_t n) {
             auto stored = wire::getCustomer(admin.channel, someone);
             stored.customer.info = std::string(n, 'u');
             return wire::updateCustomer(admin.channel, someone, stored.customer) ==
                    wire::kStatusOk;
         }},
        {"search condition", 8192,
         [&](size_t n) {
             // Blanks around an empty condition: everything, when the text is taken at all.
             auto page = wire::queryCustomers(admin.channel, std::string(n, ' '), 0);
             return page.ok && page.total > 0;
         }},
    };
    for (const Limit& k : others) {
        EXPECT_TRUE(k.accepted(k.limit)) << k.what;
        EXPECT_FALSE(k.accepted(k.limit + 1)) << k.what;
    }

    // Stored before the limits: five customers with 14 MB of notes would make a 70 MB first
    // page; and 800 customers with 64 KB notes a 52 MB report. Both stop at the byte budget.
    storeCustomers(5, 14000000, 600000);
    storeCustomers(800, 65535, 700000);
    size_t mark = logMark();
    auto page = wire::queryCustomers(admin.channel, "id like 'L6%'", 0);
    EXPECT_TRUE(page.ok);
    EXPECT_EQ(page.total, 5);
    EXPECT_EQ(page.rows.size(), 3u);  // 3 × 14 MB fit in 48 MiB, 4 do not
    auto report = wire::reportCustomers(admin.channel, 0, 2000, "id like 'L7%'");
    EXPECT_GT(report.size(), 600u);
    EXPECT_LT(report.size(), 800u);
    int cuts = 0;
    for (const auto& line : linesSince(mark))
        cuts += line.find("rows (" + std::to_string(50331648) + " bytes)") != std::string::npos;
    EXPECT_EQ(cuts, 2);
    expectServed("large texts");
    expectIntact();
}

// 8. A record too large for any reply is refused in its request's layout, never cast to a
// negative length.
TEST_F(Hostile, AReplyPastTheClientsLimitIsRefused) {
    storeCustomers(1, 70u * 1000 * 1000, 800000);
    Client admin(*server_);
    ASSERT_EQ(admin.login("ADMIN", "PLOVK").status, wire::kStatusOk);
    struct Case {
        const char* what;
        std::function<bool()> refusedAndGoesOn;
    } cases[] = {
        {"Get of the customer",
         [&] { return wire::getCustomer(admin.channel, 800000).status == wire::kStatusFailed; }},
        {"its page",
         [&] {
             auto p = wire::queryCustomers(admin.channel, "id = 'L800000'", 0);
             return p.ok && p.total == 1 && p.rows.empty();
         }},
        {"the session goes on", [&] { return wire::queryCustomers(admin.channel, "", 0).ok; }},
    };
    for (const Case& k : cases)
        EXPECT_TRUE(k.refusedAndGoesOn()) << k.what;
    expectServed("a huge record");
    expectIntact();
}

// 9. After the login right is removed, every request is refused in its own refusal layout.
TEST_F(Hostile, ARemovedLoginRightGivesEachRequestsRefusalLayout) {
    const std::string none(1, '\0');
    struct Case {
        const char* what;
        int32_t code;
        std::string body;
        std::string expected;
    } cases[] = {
        {"Query Customer", wire::kQuery, text("Customer") + text("") + le32(0), le32(0) + none},
        {"Query CustomerCategory", wire::kQuery, text("CustomerCategory"), none},
        {"Query Employee", wire::kQuery, text("Employee"), none},
        {"Query Event", wire::kQuery, text("Event") + le32(1) + le32(0) + le32(1) + text(""), none},
        {"Report Customer", wire::kReport, text("Customer") + le32(0) + le32(1) + text(""), none},
        {"Get CustomerImage", wire::kGet, text("CustomerImage") + le32(1), le32(0)},
        {"Get Customer", wire::kGet, text("Customer") + le32(1), le32(wire::kStatusFailed)},
        {"Insert CustomerCategory", wire::kInsert, text("CustomerCategory") + text("x"),
         le32(wire::kStatusFailed)},
    };
    Client admin(*server_);
    ASSERT_EQ(admin.login("ADMIN", "PLOVK").status, wire::kStatusOk);
    for (const Case& k : cases) {
        ASSERT_GE(wire::updateEmployee(admin.channel, good_, {"GOOD", "好人", "", kAllRights}),
                  wire::kStatusOk);
        auto p = peer(2);
        ASSERT_EQ(wire::login(p->channel, "GOOD", "GOODPW").status, wire::kStatusOk) << k.what;
        ASSERT_GE(wire::updateEmployee(admin.channel, good_,
                                       {"GOOD", "好人", "", kAllRights & ~wire::kPermLogin}),
                  wire::kStatusOk);
        ASSERT_TRUE(p->send(frame(k.code, k.body))) << k.what;
        EXPECT_EQ(p->reply(), k.expected) << k.what;
        // The session is logged out now: the same request gets the same layout again.
        ASSERT_TRUE(p->send(frame(k.code, k.body))) << k.what;
        EXPECT_EQ(p->reply(), k.expected) << k.what;
    }
    ASSERT_GE(wire::updateEmployee(admin.channel, good_, {"GOOD", "好人", "", kAllRights}),
              wire::kStatusOk);
    expectServed("a removed login right");
    expectIntact();
}

}  // namespace
}  // namespace kestd::test
