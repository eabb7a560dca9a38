// Unit tests of kestd's parts that need no network: the command line, the login throttle,
// password hashes and the schema migration.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "server/accounts.h"
#include "server/options.h"
#include "server/schema.h"
#include "server/setup.h"
#include "server/sql_db.h"
#include "server/storage.h"
#include "tests/server/test_server.h"

namespace kestd {
namespace {

TEST(Options, ParsesEveryOptionAndRefusesBadOnes) {
    Options o = parseOptions({"--listen",
                              "0.0.0.0:9000",
                              "--db",
                              "x.db",
                              "--company",
                              "公司",
                              "--accept-version",
                              "11",
                              "--max-body",
                              "8M",
                              "--max-sessions",
                              "5",
                              "--idle-timeout",
                              "60",
                              "--hash-cost",
                              "min",
                              "--demo",
                              "100",
                              "--login-timeout",
                              "5",
                              "--max-per-address",
                              "3",
                              "--max-prelogin-per-address",
                              "2",
                              "--send-timeout",
                              "7",
                              "--log-lines-per-minute",
                              "0"});
    EXPECT_EQ(o.error, "");
    EXPECT_EQ(o.config.listen, "0.0.0.0:9000");
    EXPECT_EQ(o.config.dbPath, "x.db");
    EXPECT_EQ(o.config.company, "公司");
    EXPECT_EQ(o.config.acceptVersion, 11);
    EXPECT_EQ(o.config.maxBody, 8u * 1024 * 1024);
    EXPECT_EQ(o.config.maxSessions, 5);
    EXPECT_EQ(o.config.idleTimeoutSeconds, 60);
    EXPECT_EQ(o.config.hashCost, HashCost::Minimum);
    EXPECT_EQ(o.demoCustomers, 100);
    EXPECT_EQ(o.config.loginTimeoutSeconds, 5);
    EXPECT_EQ(o.config.maxPerAddress, 3);
    EXPECT_EQ(o.config.maxPreLoginPerAddress, 2);
    EXPECT_EQ(o.config.sendTimeoutSeconds, 7);
    EXPECT_EQ(o.config.logLinesPerMinute, 0);
    EXPECT_EQ(parseOptions({"backup", "copy.db", "--db", "a.db"}).backupFile, "copy.db");
    // TLS: both files, or none (the service's empty values mean clear only).
    Options tls = parseOptions({"--tls-cert", "a.crt", "--tls-key", "a.key", "--require-tls"});
    EXPECT_EQ(tls.error, "");
    EXPECT_EQ(tls.config.tlsCert, "a.crt");
    EXPECT_TRUE(tls.config.requireTls);
    EXPECT_EQ(parseOptions({"--tls-cert", "", "--tls-key", ""}).error, "");
    // Logged-in sessions from one address follow the session limit unless set.
    EXPECT_EQ(parseOptions({}).config.maxPerAddress, 0);
    for (std::vector<std::string> bad : {std::vector<std::string>{"--idle-timeout", "30"},
                                         {"--listen", "8001"},
                                         {"--max-body", "-1"},
                                         {"--max-sessions", "0"},
                                         {"--hash-cost", "none"},
                                         {"--port"},
                                         {"--login-timeout", "0"},
                                         {"--max-prelogin-per-address", "0"},
                                         {"--send-timeout", "0"},
                                         {"backup"},
                                         {"--tls-cert", "a.crt"},
                                         {"--tls-key", "a.key"},
                                         {"--require-tls"},
                                         {"--max-waiting-per-address", "-1"},
                                         {"--frobnicate", "1"}})
        EXPECT_NE(parseOptions(bad).error, "") << bad[0];
    // --help names every option it accepts.
    for (const char* opt : {"--listen",
                            "--db",
                            "--pg",
                            "--company",
                            "--accept-version",
                            "--max-body",
                            "--max-sessions",
                            "--idle-timeout",
                            "--hash-cost",
                            "--demo",
                            "backup",
                            "--login-timeout",
                            "--max-per-address",
                            "--max-prelogin-per-address",
                            "--send-timeout",
                            "--log-lines-per-minute",
                            "--max-hashes",
                            "--login-delay-ms",
                            "--login-delay-cap-ms",
                            "--max-report-rows",
                            "--max-waiting-per-address",
                            "--tls-cert",
                            "--tls-key",
                            "--require-tls"})
        EXPECT_NE(usageText().find(opt), std::string::npos) << opt;
}

TEST(LoginThrottle, CountsPerAddressAndAccountAndASuccessClearsOnlyItsAccount) {
    using ms = std::chrono::milliseconds;
    using Clock = LoginThrottle::Clock;
    LoginThrottle t(ms(40), ms(160));
    for (int i = 0; i < 3; ++i) {
        auto turn = t.take("1.1.1.1", "ADMIN");
        ASSERT_TRUE(turn.granted());
        turn.failed();
    }
    EXPECT_EQ(t.addressFailures("1.1.1.1"), 3);
    EXPECT_EQ(t.accountFailures("ADMIN"), 3);
    // The guesser's own account logs in: that clears his account only, not ADMIN's nor the
    // address's, so the next guess at ADMIN still waits.
    t.take("1.1.1.1", "E1").succeeded();
    EXPECT_EQ(t.accountFailures("ADMIN"), 3);
    EXPECT_EQ(t.addressFailures("1.1.1.1"), 3);
    // A guess at ADMIN from a second address counts on the account, and a third address then
    // waits for the account's gap although it has no failures of its own.
    t.take("2.2.2.2", "ADMIN").failed();
    EXPECT_EQ(t.accountFailures("ADMIN"), 4);
    EXPECT_EQ(t.addressFailures("3.3.3.3"), 0);
    auto t0 = Clock::now();
    EXPECT_TRUE(t.take("3.3.3.3", "ADMIN").granted());
    EXPECT_GE(Clock::now() - t0, ms(100));
    // Another account from another address is not held up by either.
    EXPECT_TRUE(t.take("4.4.4.4", "E2").granted());
    EXPECT_EQ(t.accountFailures("E2"), 0);
}

TEST(LoginThrottle, AttemptsFromOneAddressTakeTurnsAndStopReleasesThem) {
    using ms = std::chrono::milliseconds;
    LoginThrottle t(ms(20), ms(80));
    // Eight wrong guesses at once from one address: each sees the failures of those before it.
    std::vector<std::thread> guesses;
    std::atomic<int> inside{0}, most{0};
    for (int i = 0; i < 8; ++i)
        guesses.emplace_back([&, i] {
            auto turn = t.take("1.1.1.1", "U" + std::to_string(i));
            int now = ++inside;
            most = std::max(most.load(), now);
            std::this_thread::sleep_for(ms(2));
            --inside;
            turn.failed();
        });
    for (auto& g : guesses)
        g.join();
    EXPECT_EQ(most.load(), 1);
    EXPECT_EQ(t.addressFailures("1.1.1.1"), 8);
    // A stopped throttle refuses a waiting attempt instead of holding the server's stop.
    auto holder = std::make_unique<LoginThrottle::Turn>(t.take("1.1.1.1", "X"));
    std::thread waiting([&] { EXPECT_FALSE(t.take("1.1.1.1", "Y").granted()); });
    std::this_thread::sleep_for(ms(20));
    t.stop();
    waiting.join();
}

TEST(PasswordHasher, Argon2idVerifiesOnlyTheRightPassword) {
    PasswordHasher h(HashCost::Minimum, 1);
    std::string stored = h.hash("PLOVK");
    EXPECT_EQ(stored.rfind("$argon2id$", 0), 0u);
    EXPECT_EQ(stored.find("PLOVK"), std::string::npos);
    EXPECT_TRUE(h.verify(stored, "PLOVK"));
    EXPECT_FALSE(h.verify(stored, "plovk"));
    EXPECT_FALSE(h.verify("", ""));
    EXPECT_FALSE(h.verify("garbage", "PLOVK"));
    EXPECT_NE(h.hash("PLOVK"), stored);  // salted
}

// A hash made at another cost, or by another algorithm, is due for a new one after a successful
// login; one made at the hasher's own cost is not. Either verifies.
TEST(PasswordHasher, AHashOfAnotherCostOrAlgorithmIsDueForANewOne) {
    PasswordHasher minimum(HashCost::Minimum, 1);
    struct Case {
        const char* what;
        std::string stored;
        bool due;
    } cases[] = {
        {"its own cost", minimum.hash("PLOVK"), false},
        {"more passes",
         test::hashAtCost("PLOVK", crypto_pwhash_OPSLIMIT_MIN + 1, crypto_pwhash_MEMLIMIT_MIN),
         true},
        {"more memory",
         test::hashAtCost("PLOVK", crypto_pwhash_OPSLIMIT_MIN, 2 * crypto_pwhash_MEMLIMIT_MIN),
         true},
        {"argon2i",
         test::hashAtCost("PLOVK", 3, crypto_pwhash_MEMLIMIT_MIN, crypto_pwhash_ALG_ARGON2I13),
         true},
    };
    for (const Case& c : cases) {
        ASSERT_FALSE(c.stored.empty()) << c.what;
        EXPECT_EQ(minimum.needsRehash(c.stored), c.due) << c.what;
        EXPECT_TRUE(minimum.verify(c.stored, "PLOVK")) << c.what;
    }
    EXPECT_TRUE(minimum.needsRehash(""));
    EXPECT_TRUE(minimum.needsRehash("garbage"));
    PasswordHasher interactive(HashCost::Interactive, 1);
    EXPECT_TRUE(interactive.needsRehash(cases[0].stored));
}

// An unknown employee number is checked against one account's hash, always the same one for the
// same number, and over many numbers the accounts are taken in their proportions.
TEST(LoginDecoys, EachNumberKeepsOneAccountAndTheNumbersSpreadLikeTheAccounts) {
    LoginDecoys decoys;
    std::vector<std::string> hashes = {"old cost", "new cost", "new cost", "new cost"};
    int loads = 0;
    auto load = [&] {
        ++loads;
        return hashes;
    };
    EXPECT_EQ(decoys.pick("NOBODY"), "") << "nothing read yet";
    decoys.refresh(load);
    decoys.refresh(load);
    EXPECT_EQ(loads, 1) << "read again before its time";
    std::map<std::string, int> taken;
    for (int i = 0; i < 4000; ++i) {
        const std::string number = "N" + std::to_string(i);
        const std::string first = decoys.pick(number);
        EXPECT_EQ(decoys.pick(number), first) << number;
        ++taken[first];
    }
    // 1000 and 3000 expected; the standard deviation is 27.
    EXPECT_NEAR(taken["old cost"], 1000, 200);
    EXPECT_NEAR(taken["new cost"], 3000, 200);

    hashes = {"after a change"};
    decoys.invalidate();
    decoys.refresh(load);
    EXPECT_EQ(loads, 2);
    EXPECT_EQ(decoys.pick("N1"), "after a change");
    hashes.clear();
    LoginDecoys always(std::chrono::seconds(0));
    always.refresh(load);
    EXPECT_EQ(always.pick("N1"), "") << "no accounts";
}

class SqliteFile : public ::testing::Test {
  protected:
    void TearDown() override {
        for (const char* s : {"", "-wal", "-shm", ".copy"})
            std::filesystem::remove(path_ + s);
    }
    std::string path_ = (std::filesystem::temp_directory_path() /
                         ("kestd_unit_" + std::to_string(getpid()) + ".db"))
                            .string();
};

TEST_F(SqliteFile, SchemaIsVersionedAndStartTwiceIsHarmless) {
    PasswordHasher h(HashCost::Minimum, 1);
    {
        auto db = openSqlite(path_);
        EXPECT_TRUE(prepareDatabase(*db, h));
        EXPECT_EQ(db->queryInt("SELECT version FROM schema_version"), currentSchemaVersion());
    }
    auto db = openSqlite(path_);
    EXPECT_FALSE(prepareDatabase(*db, h));  // no second ADMIN
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM employee"), 1);
    EXPECT_EQ(db->queryInt("SELECT permission FROM employee WHERE id = 'ADMIN'"), 1023);
    // A database from a newer kestd is refused, not damaged.
    db->query("UPDATE schema_version SET version = 99");
    EXPECT_THROW(ensureSchema(*db), SqlError);
}

TEST_F(SqliteFile, DemoSeedAndBackup) {
    PasswordHasher h(HashCost::Minimum, 1);
    auto db = openSqlite(path_);
    prepareDatabase(*db, h);
    EXPECT_TRUE(seedDemo(*db, h, 500));
    EXPECT_FALSE(seedDemo(*db, h, 500));  // only into a database without customers
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM customer"), 500);
    EXPECT_GT(db->queryInt("SELECT count(*) FROM event"), 0);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM customer_fts WHERE customer_fts MATCH '有限公'"),
              db->queryInt("SELECT count(*) FROM customer WHERE name LIKE '%有限公%'"));
    // The search triggers are back after the load: a new customer is found at once.
    const char* insert =
        "INSERT INTO customer(oid, id, category_oid, name, update_date, employee_oid, email, "
        "info, version, tel, fax, expire_date, update_employee_oid, create_date, "
        "follow_employee_oid) VALUES (?, ?, NULL, ?, 0, NULL, '', '', 0, '', '', 0, NULL, 0, NULL)";
    auto found = [&](const std::string& pattern) {
        return db->queryInt("SELECT count(*) FROM customer_fts WHERE name LIKE ?", {pattern});
    };
    db->query(insert, {int64_t{900001}, std::string("Z1"), std::string("獨特名稱")});
    EXPECT_EQ(found("%獨特名%"), 1);
    // A load interrupted without its triggers is repaired by the next start.
    dropSqliteSearchTriggers(*db);
    db->query(insert, {int64_t{900002}, std::string("Z2"), std::string("另一名稱")});
    EXPECT_EQ(found("%另一名%"), 0);
    ensureSchema(*db);
    EXPECT_EQ(found("%另一名%"), 1);
    db->query("DELETE FROM customer WHERE oid >= 900001");
    std::string error;
    ASSERT_TRUE(backupSqlite(path_, path_ + ".copy", error)) << error;
    auto copy = openSqlite(path_ + ".copy");
    EXPECT_EQ(copy->queryInt("SELECT count(*) FROM customer"), 500);
    // Oids stay unique across tables: the next one is past everything seeded.
    Store store(*db);
    int64_t next = inTransaction(*db, [&] { return int64_t{store.allocateOids()}; });
    EXPECT_GT(next, db->queryInt("SELECT max(oid) FROM event"));
    EXPECT_GT(next, db->queryInt("SELECT max(oid) FROM customer"));
}

TEST_F(SqliteFile, DemoEventsPerCustomerSpreadOverTheLastYear) {
    EXPECT_EQ(parseOptions({"--demo", "10", "--demo-events", "7"}).demoEvents, 7);
    EXPECT_EQ(parseOptions({"--demo", "10"}).demoEvents, -1);
    EXPECT_NE(parseOptions({"--demo-events", "-1"}).error, "");
    EXPECT_NE(usageText().find("--demo-events"), std::string::npos);

    PasswordHasher h(HashCost::Minimum, 1);
    auto db = openSqlite(path_);
    prepareDatabase(*db, h);
    const int64_t now = time(nullptr);
    EXPECT_TRUE(seedDemo(*db, h, 300, 4));
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM event"), 1200);
    EXPECT_EQ(db->queryInt("SELECT count(DISTINCT oid) FROM event"), 1200);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM (SELECT customer_oid FROM event GROUP BY "
                           "customer_oid HAVING count(*) = 4)"),
              300);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM event WHERE trans_date > ? OR trans_date <= ?",
                           {now + 5, now - 365 * 86400LL}),
              0);
}

}  // namespace
}  // namespace kestd
