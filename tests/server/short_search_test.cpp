// Short searches and page continuation against a real kestd, on SQLite and on PostgreSQL (the
// "pg" fixture's KEST_TEST_PG_URL). A few thousand generated customers (one-character names,
// ASCII mixed with Chinese, numbers that hold Chinese too) are stored (most by the test itself,
// the rest through the wire); every
// search of one or two characters, alone and with the category, employee and expiry filters,
// is paged through page after page as the client does, and its rows and counts must equal a
// plain scan of the same database: the condition translated without any index, run on a
// connection of the test's own. Customers change and go between pages.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "backend_fixture.h"
#include "link/requests.h"
#include "pg_test_db.h"
#include "server/condition.h"
#include "server/customer_grams.h"
#include "server/log.h"
#include "server/schema.h"
#include "server/storage.h"

namespace kestd::test {
namespace {

using wire::kStatusOk;

// Characters CP950 holds; ASCII letters in both cases, since like folds them.
const std::vector<std::string> kChars = {"陳", "林", "黃", "大", "小", "文", "美", "公", "司", "台",
                                         "北", "電", "子", "商", "行", "a",  "A",  "b",  "B",  "x",
                                         "1",  "2",  "0",  " ",  "-",  "'",  "%",  "_"};

class ShortSearch : public BackendTest {
  protected:
    void SetUp() override {
        BackendTest::SetUp();
        if (!serverUp())
            return;
        for (const char* c : {"零售", "批發", "A"})
            ASSERT_GE(wire::insertCustomerCategory(ch(), c), 0);
        for (int i = 1; i <= 3; ++i) {
            int32_t s =
                wire::insertEmployee(ch(), {"E" + std::to_string(i), "員工", "PW", wire::kPermAll});
            ASSERT_GE(s, 0);
            employees_.push_back(s);
        }
        db_ = server_->openDb();
    }

    WWWconnection& ch() { return admin(); }

    std::string randomText(int minChars, int maxChars) {
        std::string s;
        int n = std::uniform_int_distribution<int>(minChars, maxChars)(rng_);
        for (int i = 0; i < n; ++i)
            s += kChars[pick(kChars.size())];
        return s;
    }
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    wire::Customer randomCustomer(int serial) {
        wire::Customer c;
        int kind = static_cast<int>(pick(10));
        // One customer in ten has a one-character name; numbers are mostly generated ones.
        c.name = kind == 0 ? randomText(1, 1) : randomText(2, 8);
        c.id = pick(4) == 0 ? randomText(1, 3) + std::to_string(serial) : "";
        c.category = static_cast<int32_t>(pick(3));
        c.employee = employees_[pick(employees_.size())];
        c.followEmployee = pick(2) ? employees_[pick(employees_.size())] : 0;
        c.expireDate = pick(3) == 0 ? 0 : 1700000000 + static_cast<int32_t>(pick(100)) * 86400;
        return c;
    }

    // `count` customers. All but the last `throughWire` are written in one transaction of the
    // test's own, their postings filled as the demo seeding and the schema steps fill them (one
    // Insert request each costs some 10 ms on PostgreSQL); the rest are stored through the wire,
    // whose Insert writes the postings of each customer itself.
    void store(int count, int throughWire) {
        const int bulk = count - throughWire;
        Store st(*db_);
        auto categories = db_->query("SELECT oid FROM customer_category ORDER BY oid");
        inTransaction(*db_, [&] {
            const wire::Oid first = bulk > 0 ? st.allocateOids(bulk) : 0;
            for (int i = 0; i < bulk; ++i) {
                wire::Customer c = randomCustomer(i);
                char number[16];
                snprintf(number, sizeof number, "C%06d", i + 1);
                const auto ref = [](wire::Oid e) { return e ? SqlValue{int64_t{e}} : SqlValue{}; };
                db_->query(
                    "INSERT INTO customer(oid, id, category_oid, name, update_date, employee_oid, "
                    "email, info, version, tel, fax, expire_date, update_employee_oid, "
                    "create_date, follow_employee_oid) VALUES (?, ?, ?, ?, 0, ?, '', '', 0, '', "
                    "'', ?, NULL, 0, ?)",
                    {int64_t{first + i}, c.id.empty() ? std::string(number) : c.id,
                     categories.at(static_cast<size_t>(c.category))[0], c.name, ref(c.employee),
                     int64_t{c.expireDate}, ref(c.followEmployee)});
                oids_.push_back(first + i);
            }
            fillCustomerGrams(*db_, PostingLayout::Current);
        });
        for (int i = bulk; i < count; ++i) {
            auto r = wire::insertCustomer(ch(), randomCustomer(i));
            ASSERT_GE(r.status, 0) << i;
            oids_.push_back(r.status);
        }
        // What the short searches are taken from.
        numbers_.clear();
        names_.clear();
        for (auto& r : db_->query("SELECT id, name FROM customer")) {
            numbers_.push_back(asText(r[0]));
            names_.push_back(asText(r[1]));
        }
    }

    // A short pattern: one or two characters of a stored name or number, ASCII case flipped
    // at times, or characters no one has.
    std::string shortSearch() {
        const std::vector<std::string>& texts = pick(3) == 0 ? numbers_ : names_;
        std::u32string text;
        if (!texts.empty() && pick(10) != 0) {
            std::string s = texts[pick(texts.size())];
            std::u32string all = decodeUtf8ForTest(s);
            if (!all.empty()) {
                size_t from = pick(all.size());
                size_t len = std::min<size_t>(1 + pick(2), all.size() - from);
                text = all.substr(from, len);
            }
        }
        std::string out;
        if (text.empty())
            return "鬱";
        for (char32_t c : text) {
            if (c < 0x80 && pick(2))
                c = static_cast<char32_t>(std::isupper(static_cast<int>(c))
                                              ? std::tolower(static_cast<int>(c))
                                              : std::toupper(static_cast<int>(c)));
            out += encode(c);
        }
        return out;
    }

    static std::u32string decodeUtf8ForTest(const std::string& s) {
        std::u32string out;
        for (size_t i = 0; i < s.size();) {
            auto c = static_cast<unsigned char>(s[i]);
            int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            char32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
            for (int k = 1; k < len; ++k)
                cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
            out.push_back(cp);
            i += static_cast<size_t>(len);
        }
        return out;
    }
    static std::string encode(char32_t c) {
        std::string out;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        return out;
    }

    // A condition as the main window builds it: the short search on the name or the number,
    // with or without the category, employee and expiry filters.
    std::string condition() {
        std::string text = shortSearch();
        std::string quoted;
        for (char c : text) {
            quoted += c;
            if (c == '\'')
                quoted += '\'';
        }
        std::string cond = std::string(pick(4) == 0 ? "id" : "name") + " like '%" + quoted + "%'";
        static const char* kCategories[] = {"零售", "批發", "A"};
        if (pick(3) == 0)
            cond = "category.name='" + std::string(kCategories[pick(3)]) + "' and " + cond;
        if (pick(3) == 0) {
            std::string e = std::to_string(employees_[pick(employees_.size())]);
            cond += " and (employee=" + e + " or followEmployee=" + e + ")";
        }
        if (pick(4) == 0) {
            int from = 1700000000 + static_cast<int>(pick(50)) * 86400;
            cond += " and expireDate.stamp >= " + std::to_string(from) +
                    " and expireDate.stamp <= " + std::to_string(from + 40 * 86400);
        }
        return cond;
    }

    // The plain scan: oids in page order (customer number).
    std::vector<std::string> plainScan(const std::string& cond) {
        auto parsed = parseCondition(cond);
        EXPECT_TRUE(parsed.has_value()) << cond;
        auto sql = conditionToSqlPlainScan(*parsed, ConditionTopic::Customer, db_->dialect());
        EXPECT_TRUE(sql.has_value()) << cond;
        std::vector<std::string> out;
        if (!sql)
            return out;
        for (auto& r : db_->query("SELECT c.oid FROM " +
                                      std::string(conditionFromClause(ConditionTopic::Customer)) +
                                      " WHERE " + sql->where + " ORDER BY c.id",
                                  sql->params))
            out.push_back(std::to_string(asInt(r[0])));
        return out;
    }

    static std::vector<std::string> oidsOf(const wire::CustomerPage& p) {
        std::vector<std::string> out;
        for (const auto& r : p.rows)
            out.push_back(r.at(0));
        return out;
    }

    std::mt19937 rng_{23};
    std::unique_ptr<SqlDb> db_;
    std::vector<wire::Oid> employees_;
    std::vector<wire::Oid> oids_;
    std::vector<std::string> numbers_, names_;  // of the stored customers
};

TEST_P(ShortSearch, EveryPageAndCountEqualsAPlainScan) {
    store(2500, 150);
    int searched = 0, withRows = 0, paged = 0;
    for (int i = 0; i < 120; ++i) {
        const std::string cond = condition();
        SCOPED_TRACE(cond);
        const auto expected = plainScan(cond);
        // Page after page, as 後頁 does: the pages continue by key after the first.
        std::vector<std::string> got;
        for (int32_t offset = 0;; offset += wire::kCustomerPageSize) {
            auto page = wire::queryCustomers(ch(), cond, offset);
            ASSERT_TRUE(page.ok);
            ASSERT_EQ(page.total, static_cast<int32_t>(expected.size()));
            auto oids = oidsOf(page);
            got.insert(got.end(), oids.begin(), oids.end());
            if (oids.size() < static_cast<size_t>(wire::kCustomerPageSize))
                break;
            ++paged;
        }
        ASSERT_EQ(got, expected);
        // A page reached directly, not after the one before it.
        if (expected.size() > 30) {
            int32_t offset = static_cast<int32_t>(pick(expected.size() - 1));
            auto page = wire::queryCustomers(ch(), cond, offset);
            ASSERT_EQ(page.total, static_cast<int32_t>(expected.size()));
            size_t end = std::min(expected.size(), static_cast<size_t>(offset) + 25);
            EXPECT_EQ(oidsOf(page),
                      std::vector<std::string>(expected.begin() + offset, expected.begin() + end));
        }
        ++searched;
        withRows += !expected.empty();
    }
    // The searches must find something, and often more than one page, to prove anything.
    EXPECT_GT(withRows * 2, searched);
    EXPECT_GT(paged, 50);
}

// Customers change and go between two pages of one search: the next page is the rows after the
// last one shown, as a plain scan finds them now, and the total follows the change.
TEST_P(ShortSearch, ChangesBetweenPagesAreSeen) {
    store(600, 600);
    // The most common character of the names, so the search has several pages.
    const std::string cond = "name like '%陳%'";
    auto before = plainScan(cond);
    ASSERT_GT(before.size(), 100u);
    auto first = wire::queryCustomers(ch(), cond, 0);
    ASSERT_EQ(first.total, static_cast<int32_t>(before.size()));
    ASSERT_EQ(first.rows.size(), 25u);
    const std::string lastNumber = first.rows.back().at(2);

    // After the first page: one matching customer loses the character, one is deleted, a new
    // one that matches is stored with a number that sorts after the page.
    wire::Oid renamed = static_cast<wire::Oid>(std::stol(before[40]));
    wire::Oid deleted = static_cast<wire::Oid>(std::stol(before[50]));
    auto rc = wire::getCustomer(ch(), renamed);
    ASSERT_EQ(rc.status, wire::kStatusOk);
    rc.customer.name = "無關";
    ASSERT_EQ(wire::updateCustomer(ch(), renamed, rc.customer), kStatusOk);
    ASSERT_EQ(wire::deleteCustomer(ch(), deleted), kStatusOk);
    wire::Customer added = randomCustomer(9999);
    added.id = "ZZ陳";
    added.name = "新陳公司";
    ASSERT_GE(wire::insertCustomer(ch(), added).status, 0);

    auto now = plainScan(cond);
    EXPECT_EQ(now.size(), before.size() - 1);
    auto second = wire::queryCustomers(ch(), cond, 25);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(second.total, static_cast<int32_t>(now.size()));
    // The rows after the first page's last customer number, in the database as it is now.
    auto after = db_->query(
        "SELECT c.oid FROM customer c WHERE c.name LIKE '%陳%' AND c.id > ? ORDER BY c.id "
        "LIMIT 25",
        {lastNumber});
    std::vector<std::string> expected;
    for (auto& r : after)
        expected.push_back(std::to_string(asInt(r[0])));
    EXPECT_EQ(oidsOf(second), expected);

    // The rest of the pages, and a renamed customer found under its new name.
    std::vector<std::string> rest = oidsOf(second);
    for (int32_t offset = 50;; offset += 25) {
        auto page = wire::queryCustomers(ch(), cond, offset);
        ASSERT_TRUE(page.ok);
        auto oids = oidsOf(page);
        rest.insert(rest.end(), oids.begin(), oids.end());
        if (oids.size() < 25)
            break;
    }
    EXPECT_EQ(rest.back(), std::to_string(now.size() ? std::stol(now.back()) : 0));
    EXPECT_EQ(std::count(rest.begin(), rest.end(), std::to_string(renamed)), 0);
    auto found = wire::queryCustomers(ch(), "name like '%無關%'", 0);
    EXPECT_EQ(oidsOf(found), std::vector<std::string>{std::to_string(renamed)});
    auto gone = wire::queryCustomers(ch(), "name like '%無%'", 0);
    EXPECT_EQ(gone.total, 1);

    // A category renamed between two pages of a category search: the count follows.
    const std::string byCategory = "category.name='A' and name like '%陳%'";
    auto c1 = wire::queryCustomers(ch(), byCategory, 0);
    ASSERT_GT(c1.total, 0);
    ASSERT_EQ(wire::updateCustomerCategory(ch(), "A", "B"), kStatusOk);
    auto c2 = wire::queryCustomers(ch(), byCategory, 25);
    EXPECT_EQ(c2.total, 0);
    EXPECT_TRUE(c2.rows.empty());
}

// The postings carry the category, the employees and the expiry date: every way a customer's
// filters change (a full change, a change by an employee without the right to change customers,
// which still sets the employees and the expiry, a delete and a restore from the recycle bin,
// a category renamed) is seen at once by the combined short searches, as a plain scan sees it.
TEST_P(ShortSearch, CombinedSearchesFollowEveryChangeOfTheFilters) {
    store(300, 300);
    const std::string e1 = std::to_string(employees_[0]), e2 = std::to_string(employees_[1]);
    const std::vector<std::string> conditions = {
        "name like '%陳%'",
        "category.name='零售' and name like '%陳%'",
        "category.name='A' and name like '%陳%'",
        "name like '%陳%' and (employee=" + e1 + " or followEmployee=" + e1 + ")",
        "name like '%陳%' and (employee=" + e2 + " or followEmployee=" + e2 + ")",
        "name like '%陳%' and expireDate.stamp >= 1800000000 and expireDate.stamp <= 1800086400",
        "name like '%陳%' and employee.name like '%員工%' and category.name='批發'",
    };
    auto allPages = [&](const std::string& cond, WWWconnection& by) {
        std::vector<std::string> got;
        for (int32_t offset = 0;; offset += wire::kCustomerPageSize) {
            auto page = wire::queryCustomers(by, cond, offset);
            EXPECT_TRUE(page.ok);
            auto oids = oidsOf(page);
            got.insert(got.end(), oids.begin(), oids.end());
            if (oids.size() < static_cast<size_t>(wire::kCustomerPageSize)) {
                EXPECT_EQ(page.total, static_cast<int32_t>(got.size())) << cond;
                return got;
            }
        }
    };
    auto checkAll = [&](const char* after) {
        SCOPED_TRACE(after);
        for (const auto& cond : conditions) {
            SCOPED_TRACE(cond);
            EXPECT_EQ(allPages(cond, ch()), plainScan(cond));
        }
    };
    checkAll("stored");

    wire::Customer chen = randomCustomer(1000);
    chen.id = "X1";
    chen.name = "陳記";
    chen.category = 0;  // 零售
    chen.employee = employees_[0];
    chen.followEmployee = 0;
    chen.expireDate = 0;
    const wire::Oid oid = insert(chen);
    checkAll("a new customer");

    auto full = wire::getCustomer(ch(), oid);
    ASSERT_EQ(full.status, kStatusOk);
    full.customer.category = 2;  // A
    full.customer.employee = employees_[1];
    full.customer.expireDate = 1800000000;
    ASSERT_EQ(wire::updateCustomer(ch(), oid, full.customer), kStatusOk);
    checkAll("a full change");
    EXPECT_EQ(allPages(conditions[5], ch()), std::vector<std::string>{std::to_string(oid)});

    // Without 更改客戶 only the employees and the expiry date are taken.
    auto limited = employee("L1", wire::kPermAll & ~wire::kPermChangeCustomer);
    auto seen = wire::getCustomer(limited->channel, oid);
    ASSERT_EQ(seen.status, kStatusOk);
    seen.customer.followEmployee = employees_[0];
    seen.customer.employee = employees_[2];
    seen.customer.expireDate = 1800003600;
    ASSERT_EQ(wire::updateCustomer(limited->channel, oid, seen.customer), kStatusOk);
    checkAll("a change of the employees and the expiry date");
    EXPECT_EQ(allPages(conditions[3], ch()).size(), plainScan(conditions[3]).size());

    // An employee who sees only the own customers gets the combined search from the postings
    // too, and only those customers.
    wire::Oid ownOid = 0;
    auto own = employee("O1", wire::kPermAll & ~wire::kPermAllCustomers, &ownOid);
    wire::Customer mine = chen;
    mine.id = "X2";
    mine.employee = ownOid;
    mine.category = 1;  // 批發
    const wire::Oid mineOid = insert(mine, &own->channel);
    EXPECT_EQ(allPages("category.name='批發' and name like '%陳%'", own->channel),
              std::vector<std::string>{std::to_string(mineOid)});

    ASSERT_EQ(wire::deleteCustomer(ch(), oid), kStatusOk);
    checkAll("a delete");
    ASSERT_EQ(wire::restoreDeletedCustomer(ch(), oid, false).status, kStatusOk);
    checkAll("a restore from the recycle bin");
    ASSERT_EQ(wire::updateCustomerCategory(ch(), "零售", "A零售"), kStatusOk);
    checkAll("a category renamed");
}

// A database of the release before the postings: the schema step fills them for every stored
// customer, and the short searches then find exactly what a plain scan finds.
TEST_P(ShortSearch, SchemaStepFillsThePostingsOfStoredCustomers) {
    std::unique_ptr<SqlDb> db;
    std::unique_ptr<PgTestDatabase> pg;
    std::string path;
    if (GetParam() == Backend::Postgres) {
        pg = std::make_unique<PgTestDatabase>(pgAdminUrl());
        db = openPostgres(pg->url());
    } else {
        path = (std::filesystem::temp_directory_path() /
                ("kestd_grams_" + std::to_string(getpid()) + ".db"))
                   .string();
        std::filesystem::remove(path);
        db = openSqlite(path);
    }
    migrateSchema(*db, 2);
    inTransaction(*db, [&] {
        db->query("INSERT INTO customer_category(oid, name) VALUES (9001, '零售'), (9002, '批發')");
        const auto orNull = [](int64_t v) { return v ? SqlValue{v} : SqlValue{}; };
        for (int i = 1; i <= 700; ++i)
            db->query(
                "INSERT INTO customer(oid, id, category_oid, name, update_date, employee_oid, "
                "email, info, version, tel, fax, expire_date, update_employee_oid, create_date, "
                "follow_employee_oid) VALUES (?, ?, ?, ?, 0, ?, '', '', 0, '', '', ?, NULL, 0, ?)",
                {int64_t{i}, "M" + std::to_string(i), orNull(static_cast<int64_t>(9000 + pick(3))),
                 randomText(1, 6), orNull(static_cast<int64_t>(7000 + pick(3))),
                 int64_t{pick(2) ? 0 : 1700000000 + static_cast<int64_t>(pick(10)) * 86400},
                 orNull(static_cast<int64_t>(7000 + pick(3)))});
    });
    // An upgrade says when each step starts and how long it took: a large database takes
    // minutes a step.
    std::vector<std::string> log;
    setLogSink([&log](std::string_view line) { log.emplace_back(line); });
    ensureSchema(*db);
    setLogSink(nullptr);
    EXPECT_EQ(db->queryInt("SELECT version FROM schema_version"), currentSchemaVersion());
    for (int step = 3; step <= currentSchemaVersion(); ++step) {
        const std::string prefix = "schema step " + std::to_string(step);
        const auto has = [&log](const std::string& part) {
            return std::any_of(log.begin(), log.end(), [&part](const std::string& line) {
                return line.find(part) != std::string::npos;
            });
        };
        EXPECT_TRUE(has(prefix + " of " + std::to_string(currentSchemaVersion()) + ": upgrading"))
            << prefix;
        EXPECT_TRUE(has(prefix + " done in ")) << prefix;
    }
    db_ = std::move(db);  // the plain scan runs on it
    Store store(*db_);
    Viewer all{1, true};
    for (const char* cond :
         {"name like '%陳%'", "name like '%a%'", "name like '%大小%'", "id like '%1%'",
          "id like '%M7%'", "name like '%子 %'", "category.name='批發' and name like '%a%'",
          "name like '%陳%' and (employee=7001 or followEmployee=7001)",
          "id like '%1%' and expireDate.stamp>=1700086400 and expireDate.stamp<=1700345600"}) {
        SCOPED_TRACE(cond);
        auto parsed = parseCondition(cond);
        ASSERT_TRUE(parsed.has_value());
        auto f = customerConditionToSql(*parsed, db_->dialect());
        ASSERT_TRUE(f.has_value());
        SqlFilter filter{f->where == "1=1" ? std::string() : f->where, f->params, f->gram,
                         f->onPostings};
        std::vector<std::string> got;
        PageContinuation from;
        int64_t total = -1;
        for (int32_t offset = 0;; offset += wire::kCustomerPageSize) {
            RowBudget budget;
            auto page = store.customerPage(filter, offset, all, budget, from);
            total = page.total;
            for (const auto& r : page.rows)
                got.push_back(r[0]);
            if (page.rows.size() < static_cast<size_t>(wire::kCustomerPageSize))
                break;
            from.afterKey = page.rows.back()[2];
        }
        const auto expected = plainScan(cond);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(total, static_cast<int64_t>(expected.size()));
    }
    db_.reset();
    if (!path.empty())
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path + suffix);
}

KEST_ON_EVERY_BACKEND(ShortSearch);

}  // namespace
}  // namespace kestd::test
