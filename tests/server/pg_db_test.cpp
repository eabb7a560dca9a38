// PgDb against a real PostgreSQL (the "pg" fixture): placeholder rewriting, values of every kind
// through parameters and back, the unique-violation flag, transactions (commit, rollback, a
// failed statement that leaves its transaction usable, writers serialised across connections)
// and recovery from a dropped connection.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "pg_test_db.h"
#include "server/pg_db.h"

namespace kestd {
namespace {

using S = std::string;

TEST(PgPlaceholders, RewritesOnlyOutsideQuotesAndComments) {
    struct Case {
        const char* in;
        const char* out;
        int count;
    };
    const Case cases[] = {
        {"SELECT ?", "SELECT $1", 1},
        {"a = ? AND b IN (?, ?)", "a = $1 AND b IN ($2, $3)", 3},
        {"SELECT '?', ?", "SELECT '?', $1", 1},
        {"SELECT 'it''s ?', ?", "SELECT 'it''s ?', $1", 1},
        {"SELECT \"a?b\" FROM t WHERE x = ?", "SELECT \"a?b\" FROM t WHERE x = $1", 1},
        {"SELECT ? -- why?\n, ?", "SELECT $1 -- why?\n, $2", 2},
        {"SELECT /* ? */ ?", "SELECT /* ? */ $1", 1},
        {"SELECT 1", "SELECT 1", 0},
        {"SELECT 'open ?", "SELECT 'open ?", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        // Starting at -1 shows that rewritePlaceholders writes count even when it finds no
        // placeholder.
        int count = -1;
        EXPECT_EQ(rewritePlaceholders(c.in, count), c.out);
        EXPECT_EQ(count, c.count);
    }
}

// withDatabase swaps the path for the new database name, or adds one when the URL has none, and
// keeps any query string.
TEST(PgTestDatabaseUrl, ReplacesTheDatabase) {
    using test::PgTestDatabase;
    EXPECT_EQ(PgTestDatabase::withDatabase("postgresql://u@h:5/kest", "x"), "postgresql://u@h:5/x");
    EXPECT_EQ(PgTestDatabase::withDatabase("postgresql://u@h:5", "x"), "postgresql://u@h:5/x");
    EXPECT_EQ(PgTestDatabase::withDatabase("postgresql://u@h:5/kest?sslmode=disable", "x"),
              "postgresql://u@h:5/x?sslmode=disable");
}

class PgDbTest : public ::testing::Test {
  protected:
    // Each test that runs gets its own PgTestDatabase built from the admin URL and a PgDb on that
    // database's URL. The test is skipped when no admin URL is set. Table t has a unique byte-wise
    // ("C" collation) name, an INTEGER key, and the n and data columns that later tests fill.
    void SetUp() override {
        if (test::pgAdminUrl().empty()) {
            GTEST_SKIP() << "KEST_TEST_PG_URL is not set (run through ctest, fixture \"pg\")";
        }
        database_ = std::make_unique<test::PgTestDatabase>(test::pgAdminUrl());
        db_ = std::make_unique<PgDb>(database_->url());
        db_->execScript(
            "CREATE TABLE t(oid INTEGER PRIMARY KEY, name TEXT COLLATE \"C\" UNIQUE, "
            "n BIGINT, data BYTEA)");
    }
    // count(*) must come back as the int64_t alternative; std::get throws std::bad_variant_access
    // if PgDb maps it to anything else.
    int64_t count(PgDb& db) {
        auto rows = db.query("SELECT count(*) FROM t");
        return std::get<int64_t>(rows.at(0).at(0));
    }

    // Members are destroyed in reverse order of declaration, so db_ goes before database_.
    std::unique_ptr<test::PgTestDatabase> database_;
    std::unique_ptr<PgDb> db_;
};

// Rows one at a time: a caller that stops early (a reply at its byte budget) cancels the rest,
// and the connection serves the next statements normally, inside a transaction too.
TEST_F(PgDbTest, QueryEachStopsEarlyAndTheConnectionGoesOn) {
    // 50000 rows make the result large, so stopping early leaves many rows unread.
    db_->query("INSERT INTO t(oid, name) SELECT g, 'n' || g FROM generate_series(1, 50000) g");
    for (int stopAfter : {1, 3, 49999}) {
        int seen = 0;
        // seen is incremented before the comparison. With stopAfter 3 the callback sees oids 1, 2
        // and 3 and returns false on the third, so exactly three rows are taken.
        db_->queryEach("SELECT oid FROM t ORDER BY oid", {}, [&](SqlRow& row) {
            EXPECT_EQ(std::get<int64_t>(row.at(0)), ++seen);
            return seen < stopAfter;
        });
        EXPECT_EQ(seen, stopAfter);
        // A count right after the early stop shows the connection is back in a usable state.
        EXPECT_EQ(count(*db_), 50000);
    }
    int all = 0;
    // Only oids 49991 to 50000 pass the filter, which is ten rows.
    db_->queryEach("SELECT oid FROM t WHERE oid > ?", {int64_t{49990}}, [&](SqlRow&) {
        ++all;
        return true;
    });
    EXPECT_EQ(all, 10);
    EXPECT_THROW(db_->queryEach("SELECT nothing FROM t", {}, [](SqlRow&) { return true; }),
                 SqlError);
    db_->begin();
    int inside = 0;
    // Stopping after two rows inside the transaction must still let the insert and the commit go
    // through, so the total is 50001.
    db_->queryEach("SELECT oid FROM t ORDER BY oid", {}, [&](SqlRow&) { return ++inside < 2; });
    db_->query("INSERT INTO t(oid, name) VALUES (60000, 'x')");
    db_->commit();
    EXPECT_EQ(inside, 2);
    EXPECT_EQ(count(*db_), 50001);
}

TEST_F(PgDbTest, ValuesRoundTripThroughParameters) {
    // allBytes holds every byte value once, 0 through 255.
    Blob allBytes;
    for (int i = 0; i < 256; ++i) {
        allBytes.bytes.push_back(static_cast<uint8_t>(i));
    }
    Blob picture;
    // 70000 bytes of i*7+3 truncated to uint8_t make a large blob with a repeating pattern.
    for (int i = 0; i < 70000; ++i) {
        picture.bytes.push_back(static_cast<uint8_t>(i * 7 + 3));
    }
    // The values cover the int64 extremes, empty text and bytes, and text holding quotes, a
    // backslash, ?, $1 and --. As parameter values these must come back unchanged rather than be
    // rewritten or parsed.
    const std::vector<SqlValue> values = {
        int64_t{0}, int64_t{-1}, INT64_MIN, INT64_MAX, S(""), S("陳大文 O'Brien \\ ? $1 ' -- ;"),
        allBytes,   picture,     Blob{},
    };
    for (const auto& v : values) {
        auto rows = db_->query("SELECT ?", {v});
        ASSERT_EQ(rows.size(), 1u);
        // The pointer difference gives the position of the failing value in values.
        EXPECT_TRUE(rows[0].at(0) == v) << "index " << (&v - values.data());
    }
    // std::monostate goes in as SQL NULL and comes back as std::monostate.
    auto nullRow = db_->query("SELECT ?", {std::monostate{}});
    EXPECT_TRUE(std::holds_alternative<std::monostate>(nullRow.at(0).at(0)));

    // Through a table: int8 into an INTEGER column, bytes into BYTEA, NULL into BIGINT.
    db_->query("INSERT INTO t(oid, name, n, data) VALUES (?, ?, ?, ?)",
               {int64_t{7}, S("名"), std::monostate{}, picture});
    auto rows = db_->query("SELECT oid, name, n, data FROM t WHERE name = ?", {S("名")});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], SqlValue(int64_t{7}));
    EXPECT_EQ(rows[0][1], SqlValue(S("名")));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(rows[0][2]));
    EXPECT_EQ(rows[0][3], SqlValue(picture));
}

TEST_F(PgDbTest, IntegerLikeTypesComeBackAsIntegers) {
    auto rows = db_->query(
        "SELECT 1::int2, 2::int4, 3::int8, 4::numeric, true, false, count(*), 2.5::numeric FROM t");
    ASSERT_EQ(rows.size(), 1u);
    const std::vector<SqlValue> expected = {int64_t{1}, int64_t{2}, int64_t{3}, int64_t{4},
                                            int64_t{1}, int64_t{0}, int64_t{0}, S("2.5")};
    EXPECT_EQ(rows[0], expected);
}

TEST_F(PgDbTest, UniqueViolationIsFlagged) {
    db_->query("INSERT INTO t(oid, name) VALUES (1, 'a')");
    try {
        // This duplicates the UNIQUE name 'a'.
        db_->query("INSERT INTO t(oid, name) VALUES (2, ?)", {S("a")});
        FAIL() << "duplicate name accepted";
    } catch (const SqlError& e) {
        EXPECT_TRUE(e.uniqueViolation) << e.what();
    }
    try {
        // This duplicates primary key 1, and it is also flagged.
        db_->query("INSERT INTO t(oid, name) VALUES (1, 'b')");
        FAIL() << "duplicate key accepted";
    } catch (const SqlError& e) {
        EXPECT_TRUE(e.uniqueViolation) << e.what();
    }
    try {
        // A NULL primary key breaks NOT NULL rather than uniqueness, so the flag stays false.
        db_->query("INSERT INTO t(oid, name) VALUES (NULL, 'c')");
        FAIL() << "NULL key accepted";
    } catch (const SqlError& e) {
        EXPECT_FALSE(e.uniqueViolation) << e.what();
    }
    EXPECT_THROW(db_->query("SELEC 1"), SqlError);
    // One placeholder with an empty parameter list must throw.
    EXPECT_THROW(db_->query("SELECT ?", {}), SqlError);  // parameter count mismatch
}

TEST_F(PgDbTest, CommitKeepsAndRollbackUndoes) {
    db_->begin();
    db_->query("INSERT INTO t(oid, name) VALUES (1, 'kept')");
    db_->commit();
    db_->begin();
    db_->query("INSERT INTO t(oid, name) VALUES (2, 'undone')");
    db_->rollback();
    EXPECT_EQ(count(*db_), 1);

    // The earlier rollback closed the transaction, so there is nothing to commit.
    EXPECT_THROW(db_->commit(), SqlError);  // no transaction
    db_->begin();
    EXPECT_THROW(db_->begin(), SqlError);  // nested
    db_->rollback();
    db_->rollback();  // harmless when none is open
}

// As on SQLite, a failing statement undoes only itself; the transaction goes on and commits.
TEST_F(PgDbTest, FailedStatementLeavesTheTransactionUsable) {
    // Of four statements, the duplicate and the bad column fail. Rows 1 and 3 are committed, and
    // the count of 2 confirms it from outside the transaction.
    db_->begin();
    db_->query("INSERT INTO t(oid, name) VALUES (1, 'a')");
    try {
        db_->query("INSERT INTO t(oid, name) VALUES (2, 'a')");
        FAIL() << "duplicate accepted";
    } catch (const SqlError& e) {
        EXPECT_TRUE(e.uniqueViolation);
    }
    EXPECT_THROW(db_->query("SELECT no_such_column FROM t"), SqlError);
    db_->query("INSERT INTO t(oid, name) VALUES (3, 'b')");
    auto rows = db_->query("SELECT oid FROM t ORDER BY oid");
    db_->commit();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], SqlValue(int64_t{1}));
    EXPECT_EQ(rows[1][0], SqlValue(int64_t{3}));
    EXPECT_EQ(count(*db_), 2);
}

// Read-modify-write in transactions from several connections at once loses no update: writers
// are serialised, and each sees what the one before it committed.
TEST_F(PgDbTest, WritersAreSerialisedAcrossConnections) {
    // n starts at 0. Each of the 100 read-then-update rounds adds 1, so any lost update leaves n
    // below 100.
    db_->query("INSERT INTO t(oid, n) VALUES (1, 0)");
    constexpr int kThreads = 4;
    constexpr int kRounds = 25;
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kThreads; ++i) {
        // Each thread opens its own PgDb connection. database_ and failures are captured by
        // reference and stay valid because every thread is joined before the test ends.
        threads.emplace_back([&] {
            try {
                PgDb db(database_->url());
                for (int r = 0; r < kRounds; ++r) {
                    db.begin();
                    auto rows = db.query("SELECT n FROM t WHERE oid = 1");
                    int64_t n = std::get<int64_t>(rows.at(0).at(0));
                    db.query("UPDATE t SET n = ? WHERE oid = 1", {n + 1});
                    db.commit();
                }
            } catch (...) {
                // Any exception, including a conflict reported by the server, counts as a failure.
                // failures is atomic because several threads may increment it.
                ++failures;
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    auto rows = db_->query("SELECT n FROM t WHERE oid = 1");
    EXPECT_EQ(rows.at(0).at(0), SqlValue(int64_t{kThreads * kRounds}));
}

TEST_F(PgDbTest, ReconnectsAfterTheConnectionDropsOutsideATransaction) {
    // The backend pid is an int64_t SqlValue, so it is cast with ::int when passed to
    // pg_terminate_backend.
    auto pid = db_->query("SELECT pg_backend_pid()").at(0).at(0);
    PgDb other(database_->url());
    // A second connection ends the first connection's server process.
    other.query("SELECT pg_terminate_backend(?::int)", {pid});
    // The statement that meets the dead connection fails; the next one runs on a new one.
    EXPECT_THROW(db_->query("SELECT 1"), SqlError);
    EXPECT_EQ(db_->query("SELECT 1").at(0).at(0), SqlValue(int64_t{1}));

    // Inside a transaction the loss is reported, never papered over.
    db_->begin();
    db_->query("INSERT INTO t(oid, name) VALUES (1, 'x')");
    pid = db_->query("SELECT pg_backend_pid()").at(0).at(0);
    other.query("SELECT pg_terminate_backend(?::int)", {pid});
    // The insert of oid 1 already ran, so losing the connection now must fail the next statement
    // and the commit.
    EXPECT_THROW(db_->query("INSERT INTO t(oid, name) VALUES (2, 'y')"), SqlError);
    EXPECT_THROW(db_->commit(), SqlError);
    // rollback after the loss does not throw, and count 0 shows the insert of oid 1 was not kept.
    db_->rollback();
    EXPECT_EQ(count(*db_), 0);
}

TEST(PgDbConnect, RefusesAnUnreachableServer) {
    // Port 1 has no server, and connect_timeout=2 bounds the wait. The constructor itself must
    // throw SqlError.
    EXPECT_THROW(PgDb("postgresql://postgres@127.0.0.1:1/kest?connect_timeout=2"), SqlError);
}

}  // namespace
}  // namespace kestd
