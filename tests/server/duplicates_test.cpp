// Duplicate warnings on the server: the "CustomerDuplicate" query through link/requests against
// a real kestd, the duplicate keys kept with every change, their condition paths, and the
// schema step that fills them for the customers of an older database. Every test runs on
// SQLite and on PostgreSQL (the "pg" fixture's KEST_TEST_PG_URL).
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "backend_fixture.h"
#include "link/customer_keys.h"
#include "link/records.h"
#include "link/requests.h"
#include "server/schema.h"

namespace kestd::test {
namespace {

using wire::kMatchFax;
using wire::kMatchName;
using wire::kMatchNumber;
using wire::kMatchTel;
using wire::kStatusOk;

// Builds a stored customer with fixed email and info texts, so that a full duplicate row can be
// compared field by field; employee is the owning employee's oid.
wire::Customer stored(const std::string& id, const std::string& name, const std::string& tel,
                      const std::string& fax, wire::Oid employee) {
    wire::Customer c;
    c.id = id;
    c.name = name;
    c.tel = tel;
    c.fax = fax;
    c.employee = employee;
    c.email = "台北市中山路1號";
    c.info = "備註";
    return c;
}

// A candidate is the customer being entered, so it has no owner (employee 0); its id is compared
// against stored numbers.
wire::Customer candidate(const std::string& id, const std::string& name, const std::string& tel,
                         const std::string& fax) {
    return stored(id, name, tel, fax, 0);
}

// (number, matched bits) of each row, in reply order.
using Found = std::vector<std::pair<std::string, int32_t>>;

// Keeps only the number and the matched bits of each row, in reply order, so that cases compare
// order and match kinds without the other columns.
Found found(const wire::DuplicateReply& r) {
    Found out;
    for (const auto& row : r.rows)
        out.emplace_back(row.number, row.matched);
    return out;
}

class Duplicates : public BackendTest {
  protected:
    // When the server is not up the base fixture's state is left as is and the category insert is
    // skipped; ASSERT_GE requires the insert to return a non-negative result.
    void SetUp() override {
        BackendTest::SetUp();
        if (!serverUp())
            return;
        ASSERT_GE(wire::insertCustomerCategory(admin(), "一般"), 0);
    }
};

// Four stored customers: A1 has a telephone and a fax, B1 a foreign telephone and a Latin name, C1
// only a fax and a name with 臺, and D1 fields that give no keys.
TEST_P(Duplicates, TheRules) {
    wire::Oid a =
        insert(stored("A1", "永盛貿易股份有限公司", "02-2345-6789", "(02)2345-6780", adminOid_));
    insert(stored("B1", "Acme Co., Ltd.", "+1 415 555 0100", "", adminOid_));
    insert(stored("C1", "臺北電子", "", "03-1234567", adminOid_));
    // Fields without keys: no name, a number too short to be one.
    insert(stored("D1", "", "12-34", "", adminOid_));

    // leaveOut is passed as the oid of the customer being changed, which the reply must exclude;
    // want lists the expected rows in reply order.
    struct Case {
        const char* what;
        wire::Customer c;
        wire::Oid leaveOut;
        Found want;
    };
    // The matched bit names the candidate's field, not the stored one. A candidate telephone
    // 0223456780 equals A1's fax yet yields kMatchTel, and a candidate fax equal to A1's telephone
    // yields kMatchFax. In "number first, then by oid", C1 matches by number and comes first; A1
    // (telephone) and B1 (name, acme versus Acme) follow in insertion order. "a1" finds nothing,
    // so number comparison is case-sensitive, and 02-2345-6788 differs from A1's telephone in the
    // last digit.
    const Case cases[] = {
        {"country code and blanks",
         candidate("", "", "+886 2 2345 6789", ""),
         0,
         {{"A1", kMatchTel}}},
        {"brackets", candidate("", "", "(02)23456789", ""), 0, {{"A1", kMatchTel}}},
        {"full-width digits",
         candidate("", "", "０２－２３４５－６７８９", ""),
         0,
         {{"A1", kMatchTel}}},
        {"an extension", candidate("", "", "02-2345-6789 #123", ""), 0, {{"A1", kMatchTel}}},
        {"a fax that is the other's telephone",
         candidate("", "", "", "02 2345 6789"),
         0,
         {{"A1", kMatchFax}}},
        {"a telephone that is the other's fax",
         candidate("", "", "0223456780", ""),
         0,
         {{"A1", kMatchTel}}},
        {"another country", candidate("", "", "", "001-415-555-0100"), 0, {{"B1", kMatchFax}}},
        {"suffix and blanks", candidate("", "永盛 貿易 有限公司", "", ""), 0, {{"A1", kMatchName}}},
        {"letter case and suffix", candidate("", "ACME", "", ""), 0, {{"B1", kMatchName}}},
        {"臺 and 台", candidate("", "台北電子有限公司", "", ""), 0, {{"C1", kMatchName}}},
        {"the number", candidate("A1", "", "", ""), 0, {{"A1", kMatchNumber}}},
        {"everything of one customer",
         candidate("A1", "永盛貿易", "02-23456789", "0223456780"),
         0,
         {{"A1", kMatchNumber | kMatchTel | kMatchFax | kMatchName}}},
        {"number first, then by oid",
         candidate("C1", "acme", "02-2345-6789", ""),
         0,
         {{"C1", kMatchNumber}, {"A1", kMatchTel}, {"B1", kMatchName}}},
        {"the customer being changed is left out",
         candidate("A1", "永盛", "02-23456789", ""),
         a,
         {}},
        {"empty fields never match", candidate("", "", "", ""), 0, {}},
        {"too few digits never match", candidate("", "", "12-34", "12-34"), 0, {}},
        {"a different number", candidate("a1", "永盛電子", "02-2345-6788", ""), 0, {}},
    };
    for (const Case& c : cases) {
        // Each case asks as the administrator; the case name is streamed into any failure message.
        auto r = wire::queryCustomerDuplicates(admin(), c.c, c.leaveOut);
        EXPECT_TRUE(r.ok) << c.what;
        EXPECT_EQ(found(r), c.want) << c.what;
    }

    // A visible row carries the customer's texts.
    auto r = wire::queryCustomerDuplicates(admin(), candidate("", "", "02-2345-6789", ""), 0);
    ASSERT_EQ(r.rows.size(), 1u);
    // The row holds the stored texts, not the keys: the original spelling of telephone and fax,
    // the email text set by stored, the owning employee's name, and the match bits.
    EXPECT_EQ(r.rows[0],
              (wire::DuplicateRow{a, "A1", "永盛貿易股份有限公司", "02-2345-6789", "(02)2345-6780",
                                  "台北市中山路1號", "系統管理員", kMatchTel}));
}

TEST_P(Duplicates, KeysFollowEveryChange) {
    wire::Oid a = insert(stored("A1", "永盛貿易", "02-2345-6789", "", adminOid_));
    auto c = wire::getCustomer(admin(), a).customer;
    c.tel = "04-1111-2222";
    c.name = "新名字有限公司";
    // The update must rewrite the telephone and name keys together with the fields.
    ASSERT_EQ(wire::updateCustomer(admin(), a, c), kStatusOk);
    // After the change the old telephone and the old name find nothing, so the old keys are gone
    // rather than kept beside the new ones.
    auto byOld =
        wire::queryCustomerDuplicates(admin(), candidate("", "永盛貿易", "0223456789", ""), 0);
    EXPECT_TRUE(byOld.ok);
    EXPECT_TRUE(byOld.rows.empty());
    auto byNew =
        wire::queryCustomerDuplicates(admin(), candidate("", "新名字", "0411112222", ""), 0);
    EXPECT_EQ(found(byNew), (Found{{"A1", kMatchTel | kMatchName}}));

    // Without the change right only the employees and the expiry date change; the keys stay.
    auto limited = employee("LIM", wire::kPermAll & ~wire::kPermChangeCustomer);
    c = wire::getCustomer(admin(), a).customer;
    c.tel = "07-9999-8888";
    ASSERT_EQ(wire::updateCustomer(limited->channel, a, c), kStatusOk);
    EXPECT_EQ(found(wire::queryCustomerDuplicates(admin(), candidate("", "", "0411112222", ""), 0)),
              (Found{{"A1", kMatchTel}}));
    EXPECT_TRUE(wire::queryCustomerDuplicates(admin(), candidate("", "", "0799998888", ""), 0)
                    .rows.empty());
}

TEST_P(Duplicates, AtMostTwentyRowsOldestFirst) {
    std::vector<wire::Oid> oids;
    // 25 customers share one name key after the suffix and the blank are dropped, which is more
    // than the reply may hold.
    for (int i = 0; i < 25; ++i)
        oids.push_back(
            insert(stored("N" + std::to_string(100 + i), "同名 商行", "", "", adminOid_)));
    auto r = wire::queryCustomerDuplicates(admin(), candidate("", "同名", "", ""), 0);
    // The reply is cut at kMaxDuplicateRows, and the rows kept are the first inserted oids, in
    // insertion order.
    ASSERT_EQ(r.rows.size(), static_cast<size_t>(wire::kMaxDuplicateRows));
    for (int i = 0; i < wire::kMaxDuplicateRows; ++i)
        EXPECT_EQ(r.rows[i].oid, oids[i]);
}

// Without bit 9 an employee learns that a duplicate exists (its number and name), never more.
TEST_P(Duplicates, OwnCustomersRule) {
    wire::Oid me = 0;
    // employee() writes the new employee's oid into me; this employee lacks the all-customers
    // right.
    auto mine = employee("MINE", wire::kPermAll & ~wire::kPermAllCustomers, &me);
    wire::Oid own = insert(stored("V1", "自己的", "02-2222-3333", "", me));
    // V2 is owned by the administrator but followed by me after the update below. V3 is owned by
    // someone else and matches through its telephone with blanks.
    wire::Oid followed = insert(stored("V2", "跟進的", "", "02-2222-3333", adminOid_));
    {
        auto c = wire::getCustomer(admin(), followed).customer;
        c.followEmployee = me;
        ASSERT_EQ(wire::updateCustomer(admin(), followed, c), kStatusOk);
    }
    wire::Oid foreign = insert(stored("V3", "別人的", "02 2222 3333", "09-1234-5678", adminOid_));

    const auto ask = candidate("", "", "0222223333", "");
    auto r = wire::queryCustomerDuplicates(mine->channel, ask, 0);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.rows.size(), 3u);
    // Both the owned and the followed customer are shown in full; the owner column shows the
    // employee's name.
    EXPECT_EQ(r.rows[0], (wire::DuplicateRow{own, "V1", "自己的", "02-2222-3333", "",
                                             "台北市中山路1號", "員工MINE", kMatchTel}));
    EXPECT_EQ(r.rows[1].oid, followed);
    EXPECT_EQ(r.rows[1].tel, "");
    EXPECT_EQ(r.rows[1].fax, "02-2222-3333");
    // The foreign customer's row has oid 0 and empty texts except number and name, while the
    // matched bit is still reported.
    EXPECT_EQ(r.rows[2], (wire::DuplicateRow{0, "V3", "別人的", "", "", "", "", kMatchTel}));

    // With bit 9 the foreign customer is shown in full.
    auto all = employee("ALL", wire::kPermAll);
    // With every right the same query shows the foreign customer's oid and fax.
    auto full = wire::queryCustomerDuplicates(all->channel, ask, 0);
    ASSERT_EQ(full.rows.size(), 3u);
    EXPECT_EQ(full.rows[2].oid, foreign);
    EXPECT_EQ(full.rows[2].fax, "09-1234-5678");

    // Someone who can neither add nor change customers is refused.
    auto reader = employee("READ", wire::kPermLogin | wire::kPermAllCustomers);
    auto refused = wire::queryCustomerDuplicates(reader->channel, ask, 0);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.rows.empty());
    // The connection still serves the next request.
    EXPECT_TRUE(wire::queryCustomers(reader->channel, "", 0).ok);
}

TEST_P(Duplicates, ConditionPaths) {
    // A1 and B1 share the prefix 永盛. B1's empty fax gives an empty fax key, which is what "faxKey
    // = ''" selects.
    insert(stored("A1", "永盛貿易股份有限公司", "02-2345-6789", "02-2345-6780", adminOid_));
    insert(stored("B1", "永盛電子", "03-1111-2222", "", adminOid_));
    struct Case {
        std::string condition;
        int32_t total;
    };
    // Path names match in any letter case. A name key must equal the whole key, so '永盛' selects
    // neither customer. Comparing a text path with a number yields total 0 while page.ok is still
    // expected true.
    const Case cases[] = {
        {"telKey = '" + wire::phoneDigits("+886 2 2345 6789") + "'", 1},
        {"faxKey = '0223456780'", 1},
        {"TELKEY = '0223456780' or faxkey = '0223456780'", 1},
        {"nameKey = '" + wire::nameKey("永盛貿易有限公司") + "'", 1},
        {"nameKey = '永盛'", 0},
        {"faxKey = ''", 1},
        {"telKey = 5", 0},  // a text path takes a text: refused, nothing selected
    };
    for (const Case& c : cases) {
        // Each condition runs through the normal customer query; total counts the selected
        // customers.
        auto page = wire::queryCustomers(admin(), c.condition, 0);
        EXPECT_TRUE(page.ok) << c.condition;
        EXPECT_EQ(page.total, c.total) << c.condition;
    }
}

// A database of the previous schema version gets the keys of its customers at the first start,
// over several pages of rows.
TEST_P(Duplicates, MigrationFillsTheKeys) {
    // pg owns the temporary PostgreSQL database and must outlive db; path stays empty on
    // PostgreSQL, which decides the cleanup at the end.
    std::unique_ptr<SqlDb> db;
    std::unique_ptr<PgTestDatabase> pg;
    std::string path;
    if (GetParam() == Backend::Postgres) {
        pg = std::make_unique<PgTestDatabase>(pgAdminUrl());
        db = openPostgres(pg->url());
    } else {
        path = (std::filesystem::temp_directory_path() /
                ("kestd_migrate_" + std::to_string(getpid()) + ".db"))
                   .string();
        // A leftover file from an earlier run with the same pid is removed so that the migration
        // starts from an empty database.
        std::filesystem::remove(path);
        db = openSqlite(path);
    }
    // Only the version 1 schema is created, so the rows below are written without keys, as in an
    // older database.
    migrateSchema(*db, 1);
    constexpr int kRows = 2345;
    // All 2345 inserts run in one transaction.
    inTransaction(*db, [&] {
        for (int i = 1; i <= kRows; ++i)
            db->query(
                "INSERT INTO customer(oid, id, category_oid, name, update_date, employee_oid, "
                "email, info, version, tel, fax, expire_date, update_employee_oid, create_date, "
                "follow_employee_oid) VALUES (?, ?, NULL, ?, 0, NULL, '', '', 0, ?, ?, 0, NULL, "
                "0, NULL)",
                {int64_t{i}, "M" + std::to_string(i), "公司" + std::to_string(i) + " 有限公司",
                 "(02) 2000-" + std::to_string(1000 + i),
                 i % 2 ? std::string("+886-3-1234567") : std::string("")});
    });
    EXPECT_EQ(db->queryInt("SELECT version FROM schema_version"), 1);
    // ensureSchema must bring the database to the current version and fill the keys of every
    // existing row.
    ensureSchema(*db);
    EXPECT_EQ(db->queryInt("SELECT version FROM schema_version"), currentSchemaVersion());
    // Counts rows whose stored keys differ from the link's own phoneDigits and nameKey results for
    // the same texts, including an empty fax.
    int wrong = 0;
    for (auto& r : db->query("SELECT tel, fax, name, tel_key, fax_key, name_key FROM customer")) {
        if (asText(r[3]) != wire::phoneDigits(asText(r[0])) ||
            asText(r[4]) != wire::phoneDigits(asText(r[1])) ||
            asText(r[5]) != wire::nameKey(asText(r[2])))
            ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    // Row 1345 has telephone "(02) 2000-2345", whose digits are 0220002345, and no other row has
    // them.
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM customer WHERE tel_key = '0220002345'"), 1);
    // Odd rows carry "+886-3-1234567", whose key is expected to be 031234567. The rows 1 to 2345
    // include 1173 odd numbers, which is (2345 + 1) / 2.
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM customer WHERE fax_key = '031234567'"),
              (kRows + 1) / 2);
    // A second start changes nothing.
    ensureSchema(*db);
    EXPECT_EQ(db->queryInt("SELECT version FROM schema_version"), currentSchemaVersion());
    // The database is closed before its file and the SQLite -wal and -shm side files are removed.
    db.reset();
    if (!path.empty())
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path + suffix);
}

// Runs every Duplicates test once per backend.
KEST_ON_EVERY_BACKEND(Duplicates);

}  // namespace
}  // namespace kestd::test
