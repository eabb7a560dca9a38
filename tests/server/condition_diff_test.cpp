// Differential test of the condition language: random conditions (generated trees printed as
// texts) are parsed, translated to SQL and run on a real database with the kestd schema, and
// evaluated in memory on the same rows; the selected row sets must be equal. The indexed
// translation and the plain scan must select the same rows too. Runs on SQLite, and on
// PostgreSQL when KEST_TEST_PG_URL is set (the "pg" fixture).
//
// The test reads the rows for the evaluator through its own table of path → column below, not
// through the translator's, so a path mapped to the wrong column shows up as a difference.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "link/customer_keys.h"
#include "pg_test_db.h"
#include "server/condition.h"
#include "server/customer_grams.h"
#include "server/pg_db.h"
#include "server/schema.h"
#include "server/sql_db.h"

namespace kestd {
namespace {

using S = std::string;

// ---- What each path means, written independently of the translator -------------------------

const std::map<std::string, std::string>& customerColumns() {
    // Path → column pairs for customer fields, written out here separately from the translator.
    // The aliases c, cc and ce must be ones that conditionFromClause's FROM clause defines for the
    // customer topics, because readRows puts these columns in front of that clause. The map is
    // built once, on the first call.
    static const std::map<std::string, std::string> m = {
        {"oid", "c.oid"},
        {"id", "c.id"},
        {"name", "c.name"},
        {"category.name", "cc.name"},
        {"employee", "c.employee_oid"},
        {"employee.id", "ce.id"},
        {"employee.name", "ce.name"},
        {"followEmployee", "c.follow_employee_oid"},
        {"updateEmployee", "c.update_employee_oid"},
        {"email", "c.email"},
        {"info", "c.info"},
        {"tel", "c.tel"},
        {"fax", "c.fax"},
        {"telKey", "c.tel_key"},
        {"faxKey", "c.fax_key"},
        {"nameKey", "c.name_key"},
        {"expireDate.stamp", "c.expire_date"},
        {"createDate.stamp", "c.create_date"},
        {"updateDate.stamp", "c.update_date"},
        {"version", "c.version"},
    };
    return m;
}

// Customer topics look the path up in the customer map. The customer report also takes "customer"
// as the customer's oid and "customer.X" as X, so "customer.employee.name" becomes "employee.name"
// and then "ce.name". Event topics look in the event map first and then resolve "customer.X"
// through the customer map. Any other path yields nullopt, which readRows reports as a failure.
std::optional<std::string> columnFor(ConditionTopic topic, const std::string& path) {
    const auto& cust = customerColumns();
    // Event and EventReport share one table of columns, and the other two topics read customer
    // rows.
    bool events = topic == ConditionTopic::Event || topic == ConditionTopic::EventReport;
    if (!events) {
        if (auto it = cust.find(path); it != cust.end()) {
            return it->second;
        }
        if (topic == ConditionTopic::CustomerReport) {
            if (path == "customer") {
                return "c.oid";
            }
            // substr(9) drops exactly the nine characters of "customer.".
            if (path.starts_with("customer.")) {
                if (auto it = cust.find(path.substr(9)); it != cust.end()) {
                    return it->second;
                }
            }
        }
        return std::nullopt;
    }
    static const std::map<std::string, std::string> ev = {
        {"oid", "ev.oid"},
        {"customer", "ev.customer_oid"},
        {"category.name", "ec.name"},
        {"employee", "ev.employee_oid"},
        {"employee.id", "ee.id"},
        {"employee.name", "ee.name"},
        {"transDate.stamp", "ev.trans_date"},
        {"title", "ev.title"},
        {"description", "ev.description"},
    };
    if (auto it = ev.find(path); it != ev.end()) {
        return it->second;
    }
    // Only event topics reach this point. There a "customer.X" path reads the event's customer
    // through the c and ce aliases, so the event FROM clause has to join those too for the SELECT
    // to run.
    if (path.starts_with("customer.")) {
        std::string rest = path.substr(9);
        // customer.category.name and customer.oid get no column for events, in line with the
        // whitelist, which refuses both for the Event topic. If conditionPaths listed either one,
        // readRows would fail on it.
        if (rest != "category.name" && rest != "oid") {
            if (auto it = cust.find(rest); it != cust.end()) {
                return it->second;
            }
        }
    }
    return std::nullopt;
}

// Both readRows and runSql select this key first. The customer report is keyed by customer oid, so
// the evaluator's rows and the SQL result compare key for key.
std::string keyColumn(ConditionTopic topic) {
    return topic == ConditionTopic::Event || topic == ConditionTopic::EventReport ? "ev.oid"
                                                                                  : "c.oid";
}

// ---- Seed data -------------------------------------------------------------------------------

// Texts that exercise the like semantics: ASCII case, non-ASCII letters with case, wildcard
// characters and backslashes inside the data, quotes, Chinese.
const std::vector<std::string> kFragments = {
    "陳",   "林",  "黃", "大",  "小",  "文",   "美",        "公司", "台北", "電子",  "商行",
    "abc",  "ABC", "Ab", "x_y", "50%", "a\\b", "O'Brien",   "c00",  "C00",  "Äb",    "äb",
    "ＡＢ", " ",   "-",  "z",   "Z",   "1",    "say\"hi\"", "AND",  "*",    "NEAR(",
};

// One vector of bound values per row, in the column order of the matching INSERT in load.
struct Seed {
    std::vector<std::vector<SqlValue>> customerCategories, eventCategories, employees, customers,
        events;
};

// Joins zero to maxFragments fragments, each drawn uniformly, so empty strings are common. With
// maxFragments 2 the count is 0, 1 or 2 with equal chance.
std::string randomText(std::mt19937& rng, int maxFragments) {
    std::uniform_int_distribution<int> count(0, maxFragments);
    std::uniform_int_distribution<size_t> pick(0, kFragments.size() - 1);
    std::string s;
    for (int i = count(rng); i > 0; --i) {
        s += kFragments[pick(rng)];
    }
    return s;
}

// All data derives from seedValue, so one seed always reproduces the same rows. A single counter
// numbers every table, so oids never repeat across tables: customer categories get 1–4, event
// categories 5–7, employees 8–11, customers 12–311 and events 312–711.
Seed makeSeed(uint32_t seedValue) {
    std::mt19937 rng(seedValue);
    Seed s;
    int64_t oid = 1;
    std::vector<int64_t> custCats, evCats, emps, custs;
    // "A" and "a" differ only in ASCII case, so an equality on category.name shows whether it is
    // case-sensitive.
    for (const char* name : {"零售", "批發", "A", "a"}) {
        custCats.push_back(oid);
        s.customerCategories.push_back({oid++, S(name)});
    }
    for (const char* name : {"拜訪", "電話", "Mail"}) {
        evCats.push_back(oid);
        s.eventCategories.push_back({oid++, S(name)});
    }
    for (const char* name : {"王小明", "Bob", "bob", "陳美"}) {
        emps.push_back(oid);
        // Employee row: oid, id "E" plus the oid (oid 8 gives "E8"), name, a fixed password_hash
        // and permission 1.
        s.employees.push_back({oid, S("E") + std::to_string(oid), S(name), S("x"), int64_t{1}});
        ++oid;
    }
    std::uniform_int_distribution<int> percent(0, 99);
    // Gives 15% NULL (p 0–14), 5% the dangling oid 9999 (p 15–19), and otherwise pool[p % size].
    // With the four categories, p = 42 gives index 2, which is oid 3. 9999 lies above every oid
    // makeSeed assigns.
    auto maybeRef = [&](const std::vector<int64_t>& pool) -> SqlValue {
        int p = percent(rng);
        if (p < 15) {
            return std::monostate{};
        }
        if (p < 20) {
            return int64_t{9999};  // refers to nothing: the joined name is NULL
        }
        return pool[static_cast<size_t>(p) % pool.size()];
    };
    // Gives 10% zero and otherwise one of 40 hourly stamps: p = 45 gives 1700000000 + 3600·5 =
    // 1700018000. Repeated values let equality and range comparisons pick out some rows but not
    // all.
    auto stamp = [&]() -> int64_t {
        int p = percent(rng);
        return p < 10 ? 0 : 1700000000 + 3600 * (p % 40);
    };
    for (int i = 0; i < 300; ++i) {
        int64_t o = oid++;
        custs.push_back(o);
        // 70% of ids look like "C100012" (for oid 12). The rest are random fragments followed by
        // the oid.
        std::string id = percent(rng) < 70 ? "C" + std::to_string(100000 + o)
                                           : randomText(rng, 2) + std::to_string(o);
        // The order follows the customer INSERT: oid, id, category, name, update_date, employee,
        // email, info, version, tel, fax, expire_date, update_employee, create_date,
        // follow_employee. load reads indexes 0, 3, 9 and 10 again for the key update, so
        // reordering here breaks it.
        s.customers.push_back({o, id, maybeRef(custCats), randomText(rng, 4), stamp(),
                               maybeRef(emps), randomText(rng, 2), randomText(rng, 3),
                               int64_t{percent(rng) % 3}, randomText(rng, 1), randomText(rng, 1),
                               stamp(), maybeRef(emps), stamp(), maybeRef(emps)});
    }
    for (int i = 0; i < 400; ++i) {
        int64_t o = oid++;
        // percent·3 ranges over 0–297, so events attach only to customers whose index is a
        // multiple of three, and the others have no events. Row order: oid, customer, category,
        // employee, trans_date, title, description, version.
        s.events.push_back({o, custs[static_cast<size_t>(percent(rng) * 3)], maybeRef(evCats),
                            maybeRef(emps), stamp(), randomText(rng, 3), randomText(rng, 4),
                            int64_t{0}});
    }
    return s;
}

// Creates the schema and inserts every seed row inside one transaction, with categories and
// employees before the customers and events that refer to them.
void load(SqlDb& db, const Seed& s) {
    ensureSchema(db);
    inTransaction(db, [&] {
        for (const auto& r : s.customerCategories) {
            db.query("INSERT INTO customer_category(oid, name) VALUES (?, ?)", r);
        }
        for (const auto& r : s.eventCategories) {
            db.query("INSERT INTO event_category(oid, name) VALUES (?, ?)", r);
        }
        for (const auto& r : s.employees) {
            db.query(
                "INSERT INTO employee(oid, id, name, password_hash, permission) "
                "VALUES (?, ?, ?, ?, ?)",
                r);
        }
        for (const auto& r : s.customers) {
            db.query(
                "INSERT INTO customer(oid, id, category_oid, name, update_date, employee_oid, "
                "email, info, version, tel, fax, expire_date, update_employee_oid, create_date, "
                "follow_employee_oid) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                r);
        }
        // The duplicate keys, as kestd stores them.
        for (const auto& r : s.customers) {
            // A second pass over the customers fills the derived keys from the stored texts.
            // tel_key and fax_key come from r[9] and r[10], and name_key from the name in r[3],
            // matched by the oid in r[0].
            db.query("UPDATE customer SET tel_key = ?, fax_key = ?, name_key = ? WHERE oid = ?",
                     {wire::phoneDigits(asText(r[9])), wire::phoneDigits(asText(r[10])),
                      wire::nameKey(asText(r[3])), r[0]});
        }
        // The short-search postings, as kestd stores them.
        fillCustomerGrams(db, PostingLayout::Current);
        // Events go in last, pointing at customers inserted above.
        for (const auto& r : s.events) {
            db.query(
                "INSERT INTO event(oid, customer_oid, category_oid, employee_oid, trans_date, "
                "title, description, version) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                r);
        }
    });
}

// ---- Rows for the evaluator ------------------------------------------------------------------

struct TopicRows {
    // The topic's listed paths, in the same order as the columns readRows selects after the key.
    std::vector<ConditionPath> paths;
    // For each row, its key and its non-NULL values by path.
    std::vector<std::pair<int64_t, RowValues>> rows;
};

// Selects the key and one column per listed path over the topic's FROM clause. Column 0 is the
// key, so path i sits in column i + 1. NULL columns are left out of RowValues, so the evaluator
// sees such a path as absent, which compares false just as NULL does.
TopicRows readRows(SqlDb& db, ConditionTopic topic) {
    TopicRows t;
    t.paths = conditionPaths(topic);
    std::string sql = "SELECT " + keyColumn(topic);
    for (const auto& p : t.paths) {
        auto col = columnFor(topic, p.path);
        if (!col) {
            // An unknown path fails the test but the loop keeps going, so one run reports every
            // unknown path.
            ADD_FAILURE() << "the test does not know the path " << p.path;
            continue;
        }
        sql += ", " + *col;
    }
    sql += " FROM " + std::string(conditionFromClause(topic));
    for (auto& row : db.query(sql)) {
        RowValues values;
        for (size_t i = 0; i < t.paths.size(); ++i) {
            if (!std::holds_alternative<std::monostate>(row[i + 1])) {
                values[t.paths[i].path] = row[i + 1];
            }
        }
        t.rows.emplace_back(std::get<int64_t>(row[0]), std::move(values));
    }
    return t;
}

// ---- Random conditions -----------------------------------------------------------------------

class Generator {
  public:
    // Keeps a reference to rows, which must outlive the generator. The rows supply real column
    // values for literals and patterns.
    Generator(uint32_t seed, const TopicRows& rows) : rng_(seed), rows_(rows) {}

    // 3% of conditions have no root, and such an empty condition selects every row.
    Condition condition() {
        Condition c;
        if (chance(3)) {
            return c;  // empty
        }
        c.root = node(0);
        return c;
    }

  private:
    // True with probability percent / 100.
    bool chance(int percent) { return std::uniform_int_distribution<int>(0, 99)(rng_) < percent; }
    // Uniform index in [0, n). n must not be zero, so callers pass sizes of non-empty lists.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }

    // Alternating and/or levels as the parser builds them.
    ConditionNode node(int depth, ConditionNode::Kind parent = ConditionNode::Kind::Compare) {
        // Below depth 3 only comparisons appear. Above it a leaf still comes 45% of the time,
        // which keeps trees small.
        if (depth >= 3 || chance(45)) {
            return comparison();
        }
        ConditionNode n;
        n.kind = chance(50) ? ConditionNode::Kind::And : ConditionNode::Kind::Or;
        // A child of the same kind as its parent is flipped. The parser flattens an and inside an
        // and into one list, so such nesting would print to a text that parses into a different
        // shape.
        if (n.kind == parent) {
            n.kind = n.kind == ConditionNode::Kind::And ? ConditionNode::Kind::Or
                                                        : ConditionNode::Kind::And;
        }
        // Two to four children, since pick(3) gives 0–2.
        size_t count = 2 + pick(3);
        for (size_t i = 0; i < count; ++i) {
            n.children.push_back(node(depth + 1, n.kind));
        }
        return n;
    }

    // A value the column really holds in some row (so comparisons select something), or none.
    const SqlValue* sampleValue(const std::string& path) {
        // Tries up to eight random rows. Returns a pointer into rows_ as soon as one holds the
        // path, and nullptr when all eight lack it.
        for (int tries = 0; tries < 8; ++tries) {
            const auto& values = rows_.rows[pick(rows_.rows.size())].second;
            if (auto it = values.find(path); it != values.end()) {
                return &it->second;
            }
        }
        return nullptr;
    }

    // With a text sample, 90% of the time a piece of at most five characters is cut from it. That
    // piece becomes a pattern with an optional leading and trailing %, some characters turned into
    // _, a few % inserted and ASCII letters swapped in case. Without a text sample, or in the
    // other 10%, the pattern is random fragments with optional % around them.
    std::string likePattern(const std::string& path) {
        const SqlValue* v = sampleValue(path);
        std::u32string text;
        if (v && std::holds_alternative<std::string>(*v) && !chance(10)) {
            const auto& s = std::get<std::string>(*v);
            // Decode roughly: the generator only needs characters, and the data is valid UTF-8.
            for (size_t i = 0; i < s.size();) {
                auto c = static_cast<unsigned char>(s[i]);
                // The sequence length comes from the lead byte: below 0x80 one byte, below 0xE0
                // two, below 0xF0 three, otherwise four.
                int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
                // The lead byte's payload bits: 0x3F >> 1 = 0x1F for two bytes, 0x0F for three and
                // 0x07 for four.
                char32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
                for (int k = 1; k < len; ++k) {
                    cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
                }
                text.push_back(cp);
                i += len;
            }
            // An empty sample leaves no characters, so only the optional % signs form the pattern,
            // giving "", "%" or "%%".
            if (!text.empty()) {
                size_t from = pick(text.size());
                // Length runs from 1 up to what remains, capped at 5. In seven characters starting
                // from index 5, only 1 or 2 are possible.
                size_t len = 1 + pick(std::min<size_t>(5, text.size() - from));
                text = text.substr(from, len);
            }
        } else {
            return (chance(70) ? "%" : "") + randomText(rng_, 2) + (chance(70) ? "%" : "");
        }
        std::string out;
        if (chance(70)) {
            out += '%';
        }
        for (char32_t c : text) {
            // A _ still matches the sampled text, since it stands for any one character.
            if (chance(8)) {
                out += '_';
                continue;
            }
            if (chance(5)) {
                out += '%';
            }
            // Only ASCII letters are swapped. The like folds ASCII case alone, so a swapped letter
            // still matches the sample.
            if (c < 0x80 && chance(40)) {
                c = std::isupper(static_cast<int>(c)) ? std::tolower(static_cast<int>(c))
                                                      : std::toupper(static_cast<int>(c));
            }
            // Encode back to UTF-8.
            if (c < 0x80) {
                // One byte below 0x80. The branches after it write two bytes below 0x800, three
                // below 0x10000 and four above, each continuation byte carrying six bits under
                // 0x80.
                out += static_cast<char>(c);
            } else if (c < 0x800) {
                out += static_cast<char>(0xC0 | (c >> 6));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                out += static_cast<char>(0xE0 | (c >> 12));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            } else {
                out += static_cast<char>(0xF0 | (c >> 18));
                out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                out += static_cast<char>(0x80 | (c & 0x3F));
            }
        }
        if (chance(70)) {
            out += '%';
        }
        return out;
    }

    // Picks a listed path uniformly and gives it a literal of the path's type, text for isText
    // paths and an integer otherwise, as the whitelist requires.
    ConditionNode comparison() {
        const ConditionPath& p = rows_.paths[pick(rows_.paths.size())];
        ConditionNode n;
        n.kind = ConditionNode::Kind::Compare;
        n.compare.path = p.path;
        static const CompareOp ops[] = {CompareOp::Eq, CompareOp::Ne, CompareOp::Lt,
                                        CompareOp::Le, CompareOp::Gt, CompareOp::Ge};
        if (p.isText) {
            // Text paths get like 55% of the time. Otherwise the operator is Eq half the time and
            // one of the six operators the other half, so Eq comes to 0.5 + 0.5/6 ≈ 58%.
            if (chance(55)) {
                n.compare.op = CompareOp::Like;
                n.compare.value = likePattern(p.path);
                return n;
            }
            n.compare.op = chance(50) ? CompareOp::Eq : ops[pick(6)];
            const SqlValue* v = sampleValue(p.path);
            // 85% of the time the literal is a real value of the column, so Eq and the range
            // operators select actual rows.
            if (v && std::holds_alternative<std::string>(*v) && chance(85)) {
                n.compare.value = std::get<std::string>(*v);
            } else {
                n.compare.value = randomText(rng_, 2);
            }
            return n;
        }
        // Integer paths get Eq 40% of the time plus a sixth of the remaining 60%, so 50% in all.
        n.compare.op = chance(40) ? CompareOp::Eq : ops[pick(6)];
        const SqlValue* v = sampleValue(p.path);
        int64_t base = v && std::holds_alternative<int64_t>(*v) ? std::get<int64_t>(*v) : 0;
        // 70% of the time the sampled value is used as is, otherwise it is shifted by −3 to 3
        // (pick(7) − 3) so ranges land on both sides of real values. With no integer sample the
        // base is 0.
        n.compare.value = base + (chance(70) ? 0 : static_cast<int64_t>(pick(7)) - 3);
        return n;
    }

    // Drives every random choice, so seed and rows fully decide the conditions.
    std::mt19937 rng_;
    // Borrowed from the caller and never copied.
    const TopicRows& rows_;
};

// ---- The comparison --------------------------------------------------------------------------

std::set<int64_t> runSql(SqlDb& db, ConditionTopic topic, const SqlFragment& f) {
    std::set<int64_t> out;
    // The same SELECT shape as readRows, with the translated where and its bound params. The keys
    // are collected into a set, so row order and any repeated key do not affect the comparison.
    std::string sql = "SELECT " + keyColumn(topic) + " FROM " +
                      std::string(conditionFromClause(topic)) + " WHERE " + f.where;
    for (auto& row : db.query(sql, f.params)) {
        out.insert(std::get<int64_t>(row.at(0)));
    }
    return out;
}

// Counts summed over all topics and seeds of one test.
struct Totals {
    int conditions = 0;
    int selective = 0;  // selected some rows but not all
};

// For each topic it reads the rows once and generates perTopic conditions. Each condition is
// printed and parsed again, translated both the indexed way and the plain-scan way, and each SQL
// result must equal the keys the evaluator selects over the same rows. A failed ASSERT returns
// only from this function, so callers check HasFatalFailure.
void compareOnDatabase(SqlDb& db, uint32_t seed, int perTopic, Totals& totals) {
    for (auto topic : {ConditionTopic::Customer, ConditionTopic::CustomerReport,
                       ConditionTopic::Event, ConditionTopic::EventReport}) {
        TopicRows rows = readRows(db, topic);
        ASSERT_FALSE(rows.rows.empty());
        // Adding the topic's enum value to the seed gives each topic its own reproducible stream.
        Generator gen(seed + static_cast<uint32_t>(topic), rows);
        for (int i = 0; i < perTopic; ++i) {
            Condition generated = gen.condition();
            // Conditions go through text so the printer and parser are part of what is compared.
            std::string text = conditionToText(generated);
            SCOPED_TRACE("topic " + std::to_string(static_cast<int>(topic)) +
                         ", condition: " + text);
            auto parsed = parseCondition(text);
            ASSERT_TRUE(parsed.has_value());
            auto indexed = conditionToSql(*parsed, topic, db.dialect());
            auto plain = conditionToSqlPlainScan(*parsed, topic, db.dialect());
            ASSERT_TRUE(indexed.has_value());
            ASSERT_TRUE(plain.has_value());

            std::set<int64_t> expected;
            ConditionEvaluator evaluator(*parsed, topic);
            for (const auto& [key, values] : rows.rows) {
                if (evaluator.matches(values)) {
                    expected.insert(key);
                }
            }
            auto got = runSql(db, topic, *indexed);
            ASSERT_EQ(got, expected) << "SQL: " << indexed->where;
            ASSERT_EQ(runSql(db, topic, *plain), expected) << "SQL: " << plain->where;
            ++totals.conditions;
            // A condition counts as selective only when it picks some rows but not all. With 300
            // customer rows, that means 1 to 299 keys.
            if (!expected.empty() && expected.size() < rows.rows.size()) {
                ++totals.selective;
            }
        }
    }
}

// The client's own conditions, with texts that need the trigram path, on the same data.
void compareClientForms(SqlDb& db) {
    // Hand-written conditions of the kinds the client sends: the leading "and" of the event
    // window, doubled quotes, backslashes and wildcards in the data, and runs of one, two or more
    // characters that take different index paths. These use the free evaluate and only the indexed
    // translation, with EXPECT so every form is checked.
    const std::vector<std::pair<ConditionTopic, std::string>> forms = {
        {ConditionTopic::Customer, "name like '%公司%'"},
        {ConditionTopic::Customer, "name like '%陳%'"},
        {ConditionTopic::Customer, "name like '%%陳%%'"},
        {ConditionTopic::Customer, "name like '%a%'"},
        {ConditionTopic::Customer, "name like '%bC%'"},
        {ConditionTopic::Customer, "name like '%Ä%'"},
        {ConditionTopic::Customer, "name like '%''%'"},
        {ConditionTopic::Customer, "name like '%\\%'"},
        {ConditionTopic::Customer, "id like '%0%' and category.name='A'"},
        {ConditionTopic::Customer, "name like '%_%'"},
        {ConditionTopic::Customer, "name like '陳%'"},
        {ConditionTopic::CustomerReport, "customer.name like '%大%'"},
        {ConditionTopic::Event, "customer.name like '%北%' or customer.id like '%C1%'"},
        {ConditionTopic::Customer, "name like '%台北電子%'"},
        {ConditionTopic::Customer, "name like '%abcABC%'"},
        {ConditionTopic::Customer, "name like '%O''Brien%'"},
        {ConditionTopic::Customer, "name like '%a\\b%'"},
        {ConditionTopic::Customer, "name like '%50%%'"},
        {ConditionTopic::Customer, "name like '%x_y%'"},
        {ConditionTopic::Customer, "name like '%äbÄb%'"},
        {ConditionTopic::Customer, "category.name='A' and id like '%C1001%'"},
        {ConditionTopic::Customer, "id like '%c00%' or name like '%陳大文%'"},
        {ConditionTopic::CustomerReport,
         "category.name='零售' and customer.employee.name='Bob' and customer.name like '%ab%'"},
        {ConditionTopic::EventReport,
         "category.name='拜訪' and customer.employee.name='bob' and customer.id like '%C1000%'"},
        {ConditionTopic::Event,
         "and customer=20 and title like '%abc%' and description like "
         "'%電子%'"},
    };
    for (const auto& [topic, text] : forms) {
        SCOPED_TRACE(text);
        auto parsed = parseCondition(text);
        ASSERT_TRUE(parsed.has_value());
        // The rows are read again for each form because the forms switch topics.
        auto rows = readRows(db, topic);
        std::set<int64_t> expected;
        for (const auto& [key, values] : rows.rows) {
            if (evaluate(*parsed, topic, values)) {
                expected.insert(key);
            }
        }
        auto sql = conditionToSql(*parsed, topic, db.dialect());
        ASSERT_TRUE(sql.has_value());
        EXPECT_EQ(runSql(db, topic, *sql), expected) << sql->where;
    }
}

// Gives each test its own temporary directory, named with the process id and the test name so
// parallel runs do not share files. The directory is emptied before use and removed afterwards.
class ConditionDiff : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("kest_cond_diff_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

// Two seeds × four topics × 250 conditions make 2000 random conditions on SQLite. The PostgreSQL
// test uses only the first seed, so it runs 1000.
constexpr uint32_t kSeeds[] = {1, 2};
constexpr int kPerTopic = 250;

// Each seed gets a fresh SQLite file, so the two data sets never mix. A fatal failure in one seed
// stops the test, since compareOnDatabase's ASSERTs only left that function.
TEST_F(ConditionDiff, SqliteMatchesTheEvaluator) {
    Totals totals;
    for (uint32_t seed : kSeeds) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        auto db = openSqlite((dir_ / ("s" + std::to_string(seed) + ".db")).string());
        load(*db, makeSeed(seed));
        compareOnDatabase(*db, seed, kPerTopic, totals);
        compareClientForms(*db);
        if (HasFatalFailure()) {
            return;
        }
    }
    // The generator must produce conditions that discriminate, or the comparison proves little.
    EXPECT_GT(totals.selective * 3, totals.conditions) << totals.selective;
}

// Skips unless an admin URL is configured. Otherwise it loads the first seed's data into the
// database PgTestDatabase provides.
TEST_F(ConditionDiff, PostgresMatchesTheEvaluator) {
    if (test::pgAdminUrl().empty()) {
        GTEST_SKIP() << "KEST_TEST_PG_URL is not set (run through ctest, fixture \"pg\")";
    }
    Totals totals;
    uint32_t seed = kSeeds[0];
    test::PgTestDatabase database(test::pgAdminUrl());
    auto db = openPostgres(database.url());
    load(*db, makeSeed(seed));
    compareOnDatabase(*db, seed, kPerTopic, totals);
    compareClientForms(*db);
    // More than a third must be selective: of 1000 conditions, at least 334 must select some rows
    // but not all.
    EXPECT_GT(totals.selective * 3, totals.conditions) << totals.selective;
}

}  // namespace
}  // namespace kestd
