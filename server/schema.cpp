// Schema scripts per dialect and the migration runner.
//
// Tables: customer, customer_category, event_category, employee, event, customer_image; every
// oid comes from the single counter row oid_counter.next_oid (shared by all tables, never 0,
// always within int32). Dates are integer stamps (seconds since 1970 UTC); 0 = no date.
//
// Text search: on SQLite customer_fts is an FTS5 table with the trigram tokenizer over
// customer(id, name), an external-content table (content='customer', content_rowid='oid'), so
// its rowid is customer.oid; the triggers customer_fts_ai/_ad/_au keep it in step with every
// insert, delete and change of id or name. On PostgreSQL customer.id and customer.name carry
// pg_trgm GIN indexes (customer_id_trgm, customer_name_trgm) and use the "C" collation, so
// ordering and comparison are byte-wise exactly as on SQLite.
//
// Duplicate keys (step 2): customer.tel_key, fax_key and name_key hold wire::phoneDigits(tel),
// wire::phoneDigits(fax) and wire::nameKey(name), "" when a field gives no key. They are computed
// in C++ (the one definition the client shares), never by SQL: Store writes them with every
// insert and change, the demo seeding with every row, and step 2 fills them for the rows that
// were there before it. Each has its own index.
//
// Short searches (step 3, step 5): customer_gram holds the postings of customer_grams.h (one per
// character and per adjacent pair of a customer's number and name), written by Store and the
// demo seeding in C++ and filled by step 3 for the rows before it. Step 5 rebuilds the table
// with the customer's category, employees and expiry date beside each posting, copied from
// step 3's table. customer_change.counter grows
// with every statement that changes a customer, a customer category or an employee (triggers),
// so a count remembered for a condition is known to be still right while it stands still, in
// every kestd on the same database.
// History and recycle bin (step 4): history holds one row per recorded field of every insert,
// change and delete of a customer, event, picture, employee and category, written by Store in
// the transaction of the change; customer_oid ties the rows of a customer's events and pictures
// to the customer. deleted_customer, deleted_customer_image and deleted_event have the columns
// of customer, customer_image and event (deleted_customer adds who deleted it and when); a
// customer in the bin is in none of the live tables, so no list, search, report or duplicate
// lookup sees it and its number is free. deleted_customer.id is not unique.
#include "schema.h"

// GCC 12 reports a false "may be used uninitialized" inside std::variant's copy when SqlValue
// parameters are built from integers at -O2; the values are always initialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <chrono>
#include <vector>

#include "customer_grams.h"
#include "link/customer_keys.h"
#include "log.h"

namespace kestd {
namespace {

// The triggers that keep customer_fts in step with customer. Created by step 1, and again
// (with a full rebuild of the index) by restoreSqliteSearchIndex() when they are missing.
const char* const kSqliteFtsTriggers = R"sql(
CREATE TRIGGER IF NOT EXISTS customer_fts_ai AFTER INSERT ON customer BEGIN
  INSERT INTO customer_fts(rowid, id, name) VALUES (new.oid, new.id, new.name);
END;
CREATE TRIGGER IF NOT EXISTS customer_fts_ad AFTER DELETE ON customer BEGIN
  INSERT INTO customer_fts(customer_fts, rowid, id, name)
    VALUES ('delete', old.oid, old.id, old.name);
END;
CREATE TRIGGER IF NOT EXISTS customer_fts_au AFTER UPDATE OF id, name ON customer BEGIN
  INSERT INTO customer_fts(customer_fts, rowid, id, name)
    VALUES ('delete', old.oid, old.id, old.name);
  INSERT INTO customer_fts(rowid, id, name) VALUES (new.oid, new.id, new.name);
END;
)sql";

const char* const kSqliteSteps[] = {
    // 1: the tables of the first release.
    R"sql(
CREATE TABLE oid_counter(id INTEGER PRIMARY KEY CHECK (id = 1), next_oid INTEGER NOT NULL);
INSERT INTO oid_counter(id, next_oid) VALUES (1, 1);
CREATE TABLE customer_category(oid INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE event_category(oid INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE);
CREATE TABLE employee(oid INTEGER PRIMARY KEY, id TEXT NOT NULL UNIQUE, name TEXT NOT NULL,
                      password_hash TEXT NOT NULL, permission INTEGER NOT NULL);
CREATE TABLE customer(oid INTEGER PRIMARY KEY, id TEXT UNIQUE NOT NULL, category_oid INTEGER,
                      name TEXT NOT NULL, update_date INTEGER NOT NULL, employee_oid INTEGER,
                      email TEXT NOT NULL, info TEXT NOT NULL, version INTEGER NOT NULL,
                      tel TEXT NOT NULL, fax TEXT NOT NULL, expire_date INTEGER NOT NULL,
                      update_employee_oid INTEGER, create_date INTEGER NOT NULL,
                      follow_employee_oid INTEGER);
CREATE INDEX customer_category_idx ON customer(category_oid);
CREATE INDEX customer_employee_idx ON customer(employee_oid);
CREATE INDEX customer_follow_idx ON customer(follow_employee_oid);
CREATE INDEX customer_update_employee_idx ON customer(update_employee_oid);
CREATE INDEX customer_create_idx ON customer(create_date);
CREATE INDEX customer_expire_idx ON customer(expire_date);
CREATE TABLE event(oid INTEGER PRIMARY KEY, customer_oid INTEGER NOT NULL,
                   category_oid INTEGER, employee_oid INTEGER, trans_date INTEGER NOT NULL,
                   title TEXT NOT NULL, description TEXT NOT NULL, version INTEGER NOT NULL);
CREATE INDEX event_customer_idx ON event(customer_oid, trans_date);
CREATE INDEX event_date_idx ON event(trans_date);
CREATE INDEX event_category_idx ON event(category_oid);
CREATE INDEX event_employee_idx ON event(employee_oid);
CREATE TABLE customer_image(oid INTEGER PRIMARY KEY, customer_oid INTEGER NOT NULL,
                            name TEXT NOT NULL, trans_date INTEGER NOT NULL, jpeg BLOB NOT NULL);
CREATE INDEX customer_image_customer_idx ON customer_image(customer_oid);
CREATE VIRTUAL TABLE customer_fts USING fts5(id, name, content='customer',
                                             content_rowid='oid', tokenize='trigram');
)sql",
    // 2: the duplicate keys.
    R"sql(
ALTER TABLE customer ADD COLUMN tel_key TEXT NOT NULL DEFAULT '';
ALTER TABLE customer ADD COLUMN fax_key TEXT NOT NULL DEFAULT '';
ALTER TABLE customer ADD COLUMN name_key TEXT NOT NULL DEFAULT '';
)sql",
    // 3: the short-search index and the change counter (its triggers: changeCounterTriggers()).
    R"sql(
CREATE TABLE customer_gram(gram INTEGER NOT NULL, cid TEXT NOT NULL, oid INTEGER NOT NULL,
                           PRIMARY KEY (gram, cid)) WITHOUT ROWID;
CREATE TABLE customer_change(id INTEGER PRIMARY KEY CHECK (id = 1), counter INTEGER NOT NULL);
INSERT INTO customer_change(id, counter) VALUES (1, 0);
)sql",
    // 4: the history of changes and the recycle bin.
    R"sql(
CREATE TABLE history(id INTEGER PRIMARY KEY, at INTEGER NOT NULL, employee_oid INTEGER,
                     employee_text TEXT NOT NULL, address TEXT NOT NULL,
                     record_kind TEXT NOT NULL, record_oid INTEGER NOT NULL,
                     customer_oid INTEGER, action TEXT NOT NULL, field TEXT NOT NULL,
                     old_value TEXT NOT NULL, new_value TEXT NOT NULL);
CREATE INDEX history_record_idx ON history(record_oid);
CREATE INDEX history_customer_idx ON history(customer_oid);
CREATE INDEX history_at_idx ON history(at);
CREATE TABLE deleted_customer(oid INTEGER PRIMARY KEY, id TEXT NOT NULL, category_oid INTEGER,
                      name TEXT NOT NULL, update_date INTEGER NOT NULL, employee_oid INTEGER,
                      email TEXT NOT NULL, info TEXT NOT NULL, version INTEGER NOT NULL,
                      tel TEXT NOT NULL, fax TEXT NOT NULL, expire_date INTEGER NOT NULL,
                      update_employee_oid INTEGER, create_date INTEGER NOT NULL,
                      follow_employee_oid INTEGER, tel_key TEXT NOT NULL,
                      fax_key TEXT NOT NULL, name_key TEXT NOT NULL,
                      deleted_at INTEGER NOT NULL, deleted_by INTEGER,
                      deleted_by_text TEXT NOT NULL);
CREATE INDEX deleted_customer_at_idx ON deleted_customer(deleted_at);
CREATE INDEX deleted_customer_category_idx ON deleted_customer(category_oid);
CREATE INDEX deleted_customer_employee_idx ON deleted_customer(employee_oid);
CREATE INDEX deleted_customer_follow_idx ON deleted_customer(follow_employee_oid);
CREATE INDEX deleted_customer_update_employee_idx ON deleted_customer(update_employee_oid);
CREATE TABLE deleted_customer_image(oid INTEGER PRIMARY KEY, customer_oid INTEGER NOT NULL,
                            name TEXT NOT NULL, trans_date INTEGER NOT NULL, jpeg BLOB NOT NULL);
CREATE INDEX deleted_customer_image_customer_idx ON deleted_customer_image(customer_oid);
CREATE TABLE deleted_event(oid INTEGER PRIMARY KEY, customer_oid INTEGER NOT NULL,
                   category_oid INTEGER, employee_oid INTEGER, trans_date INTEGER NOT NULL,
                   title TEXT NOT NULL, description TEXT NOT NULL, version INTEGER NOT NULL);
CREATE INDEX deleted_event_customer_idx ON deleted_event(customer_oid);
CREATE INDEX deleted_event_category_idx ON deleted_event(category_oid);
CREATE INDEX deleted_event_employee_idx ON deleted_event(employee_oid);
)sql",
    // 5: the postings carry the filters of the main window (category, employees, expiry), so a
    // short search combined with them is counted and paged from the postings alone. Copied in
    // key order.
    R"sql(
CREATE TABLE customer_gram_5(gram INTEGER NOT NULL, cid TEXT NOT NULL, oid INTEGER NOT NULL,
                             category_oid INTEGER, employee_oid INTEGER,
                             follow_employee_oid INTEGER, expire_date INTEGER NOT NULL,
                             PRIMARY KEY (gram, cid)) WITHOUT ROWID;
INSERT INTO customer_gram_5(gram, cid, oid, category_oid, employee_oid, follow_employee_oid,
                            expire_date)
  SELECT g.gram, g.cid, g.oid, c.category_oid, c.employee_oid, c.follow_employee_oid,
         c.expire_date
  FROM customer_gram g CROSS JOIN customer c WHERE c.oid = g.oid ORDER BY g.gram, g.cid;
DROP TABLE customer_gram;
ALTER TABLE customer_gram_5 RENAME TO customer_gram;
)sql",
};

// Indexes a step creates after its rows are filled (filling first is much faster).
const char* const kSqliteIndexes[] = {
    "",
    R"sql(
CREATE INDEX customer_tel_key_idx ON customer(tel_key);
CREATE INDEX customer_fax_key_idx ON customer(fax_key);
CREATE INDEX customer_name_key_idx ON customer(name_key);
)sql", "", "", "",
};

const char* const kPostgresSteps[] = {
    // 1: the tables of the first release.
    R"sql(
CREATE EXTENSION IF NOT EXISTS pg_trgm;
CREATE TABLE oid_counter(id INTEGER PRIMARY KEY CHECK (id = 1), next_oid BIGINT NOT NULL);
INSERT INTO oid_counter(id, next_oid) VALUES (1, 1);
CREATE TABLE customer_category(oid INTEGER PRIMARY KEY, name TEXT COLLATE "C" NOT NULL UNIQUE);
CREATE TABLE event_category(oid INTEGER PRIMARY KEY, name TEXT COLLATE "C" NOT NULL UNIQUE);
CREATE TABLE employee(oid INTEGER PRIMARY KEY, id TEXT COLLATE "C" NOT NULL UNIQUE,
                      name TEXT COLLATE "C" NOT NULL, password_hash TEXT NOT NULL,
                      permission INTEGER NOT NULL);
CREATE TABLE customer(oid INTEGER PRIMARY KEY, id TEXT COLLATE "C" UNIQUE NOT NULL,
                      category_oid INTEGER, name TEXT COLLATE "C" NOT NULL,
                      update_date INTEGER NOT NULL, employee_oid INTEGER,
                      email TEXT COLLATE "C" NOT NULL, info TEXT COLLATE "C" NOT NULL,
                      version INTEGER NOT NULL, tel TEXT COLLATE "C" NOT NULL,
                      fax TEXT COLLATE "C" NOT NULL, expire_date INTEGER NOT NULL,
                      update_employee_oid INTEGER, create_date INTEGER NOT NULL,
                      follow_employee_oid INTEGER);
CREATE INDEX customer_category_idx ON customer(category_oid);
CREATE INDEX customer_employee_idx ON customer(employee_oid);
CREATE INDEX customer_follow_idx ON customer(follow_employee_oid);
CREATE INDEX customer_update_employee_idx ON customer(update_employee_oid);
CREATE INDEX customer_create_idx ON customer(create_date);
CREATE INDEX customer_expire_idx ON customer(expire_date);
CREATE INDEX customer_id_trgm ON customer USING gin (id gin_trgm_ops);
CREATE INDEX customer_name_trgm ON customer USING gin (name gin_trgm_ops);
CREATE TABLE event(oid INTEGER PRIMARY KEY, customer_oid INTEGER NOT NULL,
                   category_oid INTEGER, employee_oid INTEGER, trans_date INTEGER NOT NULL,
                   title TEXT COLLATE "C" NOT NULL, description TEXT COLLATE "C" NOT NULL,
                   version INTEGER NOT NULL);
CREATE INDEX event_customer_idx ON event(customer_oid, trans_date);
CREATE INDEX event_date_idx ON event(trans_date);
CREATE INDEX event_category_idx ON event(category_oid);
CREATE INDEX event_employee_idx ON event(employee_oid);
CREATE TABLE customer_image(oid INTEGER PRIMARY KEY, customer_oid INTEGER NOT NULL,
                            name TEXT COLLATE "C" NOT NULL, trans_date INTEGER NOT NULL,
                            jpeg BYTEA NOT NULL);
CREATE INDEX customer_image_customer_idx ON customer_image(customer_oid);
)sql",
    // 2: the duplicate keys.
    R"sql(
ALTER TABLE customer ADD COLUMN tel_key TEXT COLLATE "C" NOT NULL DEFAULT '';
ALTER TABLE customer ADD COLUMN fax_key TEXT COLLATE "C" NOT NULL DEFAULT '';
ALTER TABLE customer ADD COLUMN name_key TEXT COLLATE "C" NOT NULL DEFAULT '';
)sql",
    // 3: the short-search index and the change counter (one statement-level trigger per table,
    // so a statement that changes many rows counts once).
    R"sql(
CREATE TABLE customer_gram(gram BIGINT NOT NULL, cid TEXT COLLATE "C" NOT NULL,
                           oid INTEGER NOT NULL);
CREATE TABLE customer_change(id INTEGER PRIMARY KEY CHECK (id = 1), counter BIGINT NOT NULL);
INSERT INTO customer_change(id, counter) VALUES (1, 0);
CREATE FUNCTION kest_customer_changed() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  UPDATE customer_change SET counter = counter + 1;
  RETURN NULL;
END $$;
CREATE TRIGGER customer_change AFTER INSERT OR UPDATE OR DELETE ON customer
  FOR EACH STATEMENT EXECUTE FUNCTION kest_customer_changed();
CREATE TRIGGER customer_category_change AFTER INSERT OR UPDATE OR DELETE ON customer_category
  FOR EACH STATEMENT EXECUTE FUNCTION kest_customer_changed();
CREATE TRIGGER employee_change AFTER INSERT OR UPDATE OR DELETE ON employee
  FOR EACH STATEMENT EXECUTE FUNCTION kest_customer_changed();
)sql",
    // 4: the history of changes and the recycle bin.
    R"sql(
CREATE TABLE history(id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, at INTEGER NOT NULL, employee_oid INTEGER,
                     employee_text TEXT COLLATE "C" NOT NULL, address TEXT COLLATE "C" NOT NULL,
                     record_kind TEXT COLLATE "C" NOT NULL, record_oid INTEGER NOT NULL,
                     customer_oid INTEGER, action TEXT COLLATE "C" NOT NULL, field TEXT COLLATE "C" NOT NULL,
                     old_value TEXT COLLATE "C" NOT NULL, new_value TEXT COLLATE "C" NOT NULL);
CREATE INDEX history_record_idx ON history(record_oid);
CREATE INDEX history_customer_idx ON history(customer_oid);
CREATE INDEX history_at_idx ON history(at);
CREATE TABLE deleted_customer(oid INTEGER PRIMARY KEY, id TEXT COLLATE "C" NOT NULL, category_oid INTEGER,
                      name TEXT COLLATE "C" NOT NULL, update_date INTEGER NOT NULL, employee_oid INTEGER,
                      email TEXT COLLATE "C" NOT NULL, info TEXT COLLATE "C" NOT NULL, version INTEGER NOT NULL,
                      tel TEXT COLLATE "C" NOT NULL, fax TEXT COLLATE "C" NOT NULL, expire_date INTEGER NOT NULL,
                      update_employee_oid INTEGER, create_date INTEGER NOT NULL,
                      follow_employee_oid INTEGER, tel_key TEXT COLLATE "C" NOT NULL,
                      fax_key TEXT COLLATE "C" NOT NULL, name_key TEXT COLLATE "C" NOT NULL,
                      deleted_at INTEGER NOT NULL, deleted_by INTEGER,
                      deleted_by_text TEXT COLLATE "C" NOT NULL);
CREATE INDEX deleted_customer_at_idx ON deleted_customer(deleted_at);
CREATE INDEX deleted_customer_category_idx ON deleted_customer(category_oid);
CREATE INDEX deleted_customer_employee_idx ON deleted_customer(employee_oid);
CREATE INDEX deleted_customer_follow_idx ON deleted_customer(follow_employee_oid);
CREATE INDEX deleted_customer_update_employee_idx ON deleted_customer(update_employee_oid);
CREATE TABLE deleted_customer_image(oid INTEGER PRIMARY KEY, customer_oid INTEGER NOT NULL,
                            name TEXT COLLATE "C" NOT NULL, trans_date INTEGER NOT NULL, jpeg BYTEA NOT NULL);
CREATE INDEX deleted_customer_image_customer_idx ON deleted_customer_image(customer_oid);
CREATE TABLE deleted_event(oid INTEGER PRIMARY KEY, customer_oid INTEGER NOT NULL,
                   category_oid INTEGER, employee_oid INTEGER, trans_date INTEGER NOT NULL,
                   title TEXT COLLATE "C" NOT NULL, description TEXT COLLATE "C" NOT NULL, version INTEGER NOT NULL);
CREATE INDEX deleted_event_customer_idx ON deleted_event(customer_oid);
CREATE INDEX deleted_event_category_idx ON deleted_event(category_oid);
CREATE INDEX deleted_event_employee_idx ON deleted_event(employee_oid);
)sql",
    // 5: the postings carry the filters (see the SQLite step); the key is added after the copy.
    // The integers before the text: no padding between them.
    R"sql(
CREATE TABLE customer_gram_5(gram BIGINT NOT NULL, oid INTEGER NOT NULL, category_oid INTEGER,
                             employee_oid INTEGER, follow_employee_oid INTEGER,
                             expire_date INTEGER NOT NULL, cid TEXT COLLATE "C" NOT NULL);
INSERT INTO customer_gram_5(gram, oid, category_oid, employee_oid, follow_employee_oid,
                            expire_date, cid)
  SELECT g.gram, g.oid, c.category_oid, c.employee_oid, c.follow_employee_oid, c.expire_date,
         g.cid
  FROM customer_gram g JOIN customer c ON c.oid = g.oid;
DROP TABLE customer_gram;
ALTER TABLE customer_gram_5 RENAME TO customer_gram;
)sql",
};

const char* const kPostgresGramKey =
    "ALTER TABLE customer_gram ADD PRIMARY KEY (gram, cid) "
    "INCLUDE (oid, category_oid, employee_oid, follow_employee_oid, expire_date); "
    "ANALYZE customer_gram;";

// With the oid beside each key, a lookup "key = ? ORDER BY oid LIMIT n" reads its first n rows
// straight from the index; with the key alone PostgreSQL may walk the primary key instead and,
// when nothing matches, the whole table. (An SQLite index always ends in the rowid, the oid.)
const char* const kPostgresIndexes[] = {
    "",
    R"sql(
CREATE INDEX customer_tel_key_idx ON customer(tel_key, oid);
CREATE INDEX customer_fax_key_idx ON customer(fax_key, oid);
CREATE INDEX customer_name_key_idx ON customer(name_key, oid);
)sql",
    // The oid inside the index, so a count or a page of postings never reads the table.
    "ALTER TABLE customer_gram ADD PRIMARY KEY (gram, cid) INCLUDE (oid);",
    "",
    // The filters inside the index, for the same reason.
    kPostgresGramKey,
};

// Step 2's rows: the keys of every customer already stored, in pages by oid, each page one
// UPDATE ... FROM (VALUES ...) (the same text on both engines; a VALUES list names its columns
// column1, column2, ... on both).
void fillCustomerKeys(SqlDb& db) {
    constexpr int kPage = 1000;
    const int64_t total = db.queryInt("SELECT count(*) FROM customer");
    if (total > 0)
        logLine("schema step 2: computing the duplicate keys of " + std::to_string(total) +
                " customers");
    int64_t after = 0, done = 0;
    for (;;) {
        auto rows =
            db.query("SELECT oid, tel, fax, name FROM customer WHERE oid > ? ORDER BY oid LIMIT ?",
                     {after, int64_t{kPage}});
        if (rows.empty())
            return;
        std::string sql =
            "UPDATE customer SET tel_key = v.column2, fax_key = v.column3, name_key = v.column4 "
            "FROM (VALUES ";
        std::vector<SqlValue> params;
        params.reserve(rows.size() * 4);
        for (size_t i = 0; i < rows.size(); ++i) {
            sql += i ? ",(?,?,?,?)" : "(?,?,?,?)";
            params.push_back(asInt(rows[i][0]));
            params.push_back(wire::phoneDigits(asText(rows[i][1])));
            params.push_back(wire::phoneDigits(asText(rows[i][2])));
            params.push_back(wire::nameKey(asText(rows[i][3])));
        }
        sql += ") AS v WHERE customer.oid = v.column1";
        db.query(sql, params);
        after = asInt(rows.back()[0]);
        done += static_cast<int64_t>(rows.size());
        if (done % 100000 == 0)
            logLine("schema step 2: " + std::to_string(done) + " of " + std::to_string(total));
    }
}

// Step 3's rows: the short-search postings of every customer already stored, in that step's
// layout (step 5 copies them into today's).
void fillGrams(SqlDb& db) {
    fillCustomerGrams(db, PostingLayout::Step3, [](int64_t done, int64_t total) {
        logLine("schema step 3: indexing the characters of the customers: " + std::to_string(done) +
                " of " + std::to_string(total));
    });
}

// What a step does after its script, before its indexes.
void (*const kStepFill[])(SqlDb&) = {nullptr, fillCustomerKeys, fillGrams, nullptr, nullptr};

// The triggers of customer_change.counter on SQLite (PostgreSQL's are statement-level, one per
// table, in its step 3): one per table and kind of change.
std::string changeCounterTriggers() {
    struct Change {
        const char* suffix;
        const char* event;
    };
    std::string sql;
    for (const char* table : {"customer", "customer_category", "employee"})
        for (Change c : {Change{"ai", "INSERT"}, Change{"au", "UPDATE"}, Change{"ad", "DELETE"}})
            sql += std::string("CREATE TRIGGER ") + table + "_change_" + c.suffix + " AFTER " +
                   c.event + " ON " + table +
                   " BEGIN\n  UPDATE customer_change SET counter = counter + 1; END;\n";
    return sql;
}

}  // namespace

int currentSchemaVersion() {
    return static_cast<int>(std::size(kSqliteSteps));
}

void ensureSchema(SqlDb& db) {
    migrateSchema(db, currentSchemaVersion());
}

void migrateSchema(SqlDb& db, int target) {
    static_assert(std::size(kSqliteSteps) == std::size(kPostgresSteps));
    static_assert(std::size(kSqliteSteps) == std::size(kSqliteIndexes));
    static_assert(std::size(kSqliteSteps) == std::size(kPostgresIndexes));
    static_assert(std::size(kSqliteSteps) == std::size(kStepFill));
    if (target > currentSchemaVersion())
        target = currentSchemaVersion();
    bool pg = db.dialect() == Dialect::Postgres;
    db.execScript("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)");
    inTransaction(db, [&] {
        // Several kestd processes may start on one PostgreSQL database at once: the first
        // migrates, the others wait here and then find the newest version.
        if (pg)
            db.query("SELECT pg_advisory_xact_lock(286286)");
        auto row = db.queryOne("SELECT version FROM schema_version");
        int version = row ? static_cast<int>(asInt((*row)[0])) : 0;
        if (!row)
            db.query("INSERT INTO schema_version(version) VALUES (0)");
        if (version > currentSchemaVersion())
            throw SqlError("the database has schema version " + std::to_string(version) +
                           ", newer than this kestd (" + std::to_string(currentSchemaVersion()) +
                           ")");
        // A new database is made in a moment; an existing one may take minutes a step (step 5
        // copies every posting of a million customers in one statement), so each step of an
        // upgrade says when it starts and how long it took.
        const bool upgrade = version > 0;
        for (int v = version; v < target; ++v) {
            const auto started = std::chrono::steady_clock::now();
            if (upgrade)
                logLine("schema step " + std::to_string(v + 1) + " of " + std::to_string(target) +
                        ": upgrading the database (a large one takes minutes)");
            db.execScript(pg ? kPostgresSteps[v] : kSqliteSteps[v]);
            if (!pg && v == 0)
                db.execScript(kSqliteFtsTriggers);
            if (!pg && v == 2)
                db.execScript(changeCounterTriggers());
            if (kStepFill[v])
                kStepFill[v](db);
            if (*(pg ? kPostgresIndexes[v] : kSqliteIndexes[v]))
                db.execScript(pg ? kPostgresIndexes[v] : kSqliteIndexes[v]);
            db.query("UPDATE schema_version SET version = ?", {int64_t{v + 1}});
            if (upgrade) {
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::steady_clock::now() - started);
                logLine("schema step " + std::to_string(v + 1) + " done in " +
                        std::to_string(seconds.count()) + " s");
            }
        }
    });
    if (!pg)
        restoreSqliteSearchIndex(db);
}

void dropPostgresGramKey(SqlDb& db) {
    db.execScript("ALTER TABLE customer_gram DROP CONSTRAINT customer_gram_pkey");
}

void addPostgresGramKey(SqlDb& db) {
    db.execScript(kPostgresGramKey);
}

void dropSqliteSearchTriggers(SqlDb& db) {
    db.execScript(
        "DROP TRIGGER IF EXISTS customer_fts_ai; DROP TRIGGER IF EXISTS customer_fts_ad; "
        "DROP TRIGGER IF EXISTS customer_fts_au;");
}

void restoreSqliteSearchIndex(SqlDb& db) {
    if (db.queryInt("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND "
                    "name IN ('customer_fts_ai', 'customer_fts_ad', 'customer_fts_au')") == 3)
        return;
    inTransaction(db, [&] {
        db.execScript(kSqliteFtsTriggers);
        db.query("INSERT INTO customer_fts(customer_fts) VALUES ('rebuild')");
    });
}

}  // namespace kestd
