// The condition language without a database: which texts parse (every form the client builds)
// and into what, which are refused (injection attempts, unescaped quotes, literal-only
// comparisons, limits), the path whitelist per topic, the SQL produced, and the like semantics
// of the evaluator.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "server/condition.h"
#include "server/customer_grams.h"

namespace kestd {
namespace {

// Builds a comparison leaf the way the parser should, for the expected trees below.
ConditionNode cmp(std::string path, CompareOp op, ConditionLiteral v) {
    ConditionNode n;
    n.kind = ConditionNode::Kind::Compare;
    n.compare = Comparison{std::move(path), op, std::move(v)};
    return n;
}
// Builds an and or an or node over the given children. all and any are the two shorthands.
ConditionNode group(ConditionNode::Kind kind, std::vector<ConditionNode> children) {
    ConditionNode n;
    n.kind = kind;
    n.children = std::move(children);
    return n;
}
ConditionNode all(std::vector<ConditionNode> c) {
    return group(ConditionNode::Kind::And, std::move(c));
}
ConditionNode any(std::vector<ConditionNode> c) {
    return group(ConditionNode::Kind::Or, std::move(c));
}
using S = std::string;
// Short names for the operators the expected trees use most.
constexpr auto Eq = CompareOp::Eq;
constexpr auto Ge = CompareOp::Ge;
constexpr auto Le = CompareOp::Le;
constexpr auto Like = CompareOp::Like;

// A text and the exact tree it must parse into.
struct Accepted {
    const char* text;
    ConditionNode ast;
};

// Every shape the client's windows build, and the small extensions of the grammar.
TEST(ConditionParse, AcceptsTheClientsForms) {
    // The leading "and" of the event window disappears, and a single comparison gets no group
    // around it. and binds tighter than or, so "oid<5 or oid>7 and oid!=9" becomes or(<5, and(>7,
    // !=9)). Paths keep their case as written ("NAME", "ID").
    const std::vector<Accepted> cases = {
        // Customer list.
        {"category.name='A' and id like '%12%'",
         all({cmp("category.name", Eq, S("A")), cmp("id", Like, S("%12%"))})},
        {"name like '%x%' and (employee=57 or followEmployee=57)",
         all({cmp("name", Like, S("%x%")),
              any({cmp("employee", Eq, int64_t{57}), cmp("followEmployee", Eq, int64_t{57})})})},
        {"expireDate.stamp>=1700000000 and expireDate.stamp<=1700086399",
         all({cmp("expireDate.stamp", Ge, int64_t{1700000000}),
              cmp("expireDate.stamp", Le, int64_t{1700086399})})},
        {"name like '%陳大%'", cmp("name", Like, S("%陳大%"))},
        // Event list: the leading "and".
        {"and customer=57", cmp("customer", Eq, int64_t{57})},
        {"and customer=57 and category.name='拜訪' and title like '%t%' and "
         "description like '%d%'",
         all({cmp("customer", Eq, int64_t{57}), cmp("category.name", Eq, S("拜訪")),
              cmp("title", Like, S("%t%")), cmp("description", Like, S("%d%"))})},
        // Reports.
        {"category.name='A' and customer.name like '%B%'",
         all({cmp("category.name", Eq, S("A")), cmp("customer.name", Like, S("%B%"))})},
        {"customer.employee.name='王小明' and customer.id like '%X%'",
         all({cmp("customer.employee.name", Eq, S("王小明")), cmp("customer.id", Like, S("%X%"))})},
        // Literals: doubled quotes, negative and extreme integers, empty text.
        {"name='O''Brien'", cmp("name", Eq, S("O'Brien"))},
        {"name=''''", cmp("name", Eq, S("'"))},
        {"name=''", cmp("name", Eq, S(""))},
        {"expireDate.stamp>=-86400", cmp("expireDate.stamp", Ge, int64_t{-86400})},
        {"oid=-9223372036854775808", cmp("oid", Eq, INT64_MIN)},
        {"oid=9223372036854775807", cmp("oid", Eq, INT64_MAX)},
        // Keywords in any case, spacing, the other operators, precedence of and over or.
        {"  NAME LIKE 'a'\tAND\n(ID = 'b' Or ID <> 'c')  ",
         all({cmp("NAME", Like, S("a")),
              any({cmp("ID", Eq, S("b")), cmp("ID", CompareOp::Ne, S("c"))})})},
        {"oid<5 or oid>7 and oid!=9", any({cmp("oid", CompareOp::Lt, int64_t{5}),
                                           all({cmp("oid", CompareOp::Gt, int64_t{7}),
                                                cmp("oid", CompareOp::Ne, int64_t{9})})})},
        // Redundant parentheses disappear, chains flatten.
        {"((name='a'))", cmp("name", Eq, S("a"))},
        {"(name='a' and name='b') and name='c'",
         all({cmp("name", Eq, S("a")), cmp("name", Eq, S("b")), cmp("name", Eq, S("c"))})},
        // Text that looks like SQL stays a literal.
        {"name='x'' or 1=1 --'", cmp("name", Eq, S("x' or 1=1 --"))},
        {"name like '%\\%'", cmp("name", Like, S("%\\%"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseCondition(c.text);
        ASSERT_TRUE(parsed.has_value());
        ASSERT_TRUE(parsed->root.has_value());
        // Compares the whole tree, so dropped parentheses and flattened chains are checked too.
        EXPECT_EQ(*parsed->root, c.ast);
        // Printing and parsing again gives the same tree.
        auto again = parseCondition(conditionToText(*parsed));
        // The streamed text shows what the printer produced when it does not parse again.
        ASSERT_TRUE(again.has_value()) << conditionToText(*parsed);
        EXPECT_EQ(*again, *parsed);
    }
}

TEST(ConditionParse, EmptyConditionSelectsEverything) {
    // Empty, spaces only, and tab plus newline.
    for (const char* text : {"", "   ", "\t\n"}) {
        auto parsed = parseCondition(text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_FALSE(parsed->root.has_value());
        auto sql = conditionToSql(*parsed, ConditionTopic::Customer, Dialect::Sqlite);
        ASSERT_TRUE(sql.has_value());
        EXPECT_EQ(sql->where, "1=1");
        EXPECT_TRUE(sql->params.empty());
        // An empty row: with no root, no value is read.
        EXPECT_TRUE(evaluate(*parsed, ConditionTopic::Customer, {}));
    }
}

TEST(ConditionParse, RefusesMalformedAndHostileTexts) {
    // Each entry must fail to parse, not merely fail the whitelist. A comparison needs a path on
    // the left and a literal on the right. Literals go only in single quotes with quotes doubled,
    // integers must fit int64, and text must hold no zero byte and be valid UTF-8.
    const std::vector<std::string> refused = {
        "name like '%O'Brien%'",   // the client does not escape quotes
        "1=1 or ''=''",            // literal-vs-literal
        "1=1",                     //
        "''=''",                   //
        "'; drop table customer",  // unterminated literal
        "name='x'; drop table customer; --'",
        "name='a' and (id='b'",  // unbalanced
        "name='a')",
        "(name='a'",
        "()",
        "name='a' and",  // dangling operators
        "and",
        "or name='a'",
        "and and name='a'",
        "name='a' or",
        "name",  // incomplete comparisons
        "name=",
        "name like",
        "=5",
        "name='a' name='b'",
        "name=id",  // path-vs-path
        "5=name",   // literal on the left
        "name=5x",
        "name.=1",
        "name..id=1",
        "oid=9223372036854775808",  // out of int64
        "oid=-9223372036854775809",
        "oid=- 5",
        "name!'a'",
        "name=='a'",
        "name not like 'a'",
        "name='a' -- comment",
        "name=\"a\"",
        "name=`a`",
        "name='a';",
        "name=?",
        "name=$1",
        std::string("name='a\0b'", 10),  // a zero byte
        "name='\xff\xfe'",               // not UTF-8
        "name='\xe9\x99'",               // truncated UTF-8
    };
    for (const auto& text : refused) {
        SCOPED_TRACE(text);
        // Only a parse failure counts here, since none of these texts ever reaches the whitelist.
        EXPECT_FALSE(parseCondition(text).has_value());
    }
}

TEST(ConditionParse, LimitsDepthLengthAndTerms) {
    // nested(2) is "((name='a'))". Exactly kMaxConditionDepth levels parse, and one more does not.
    auto nested = [](int depth) {
        return std::string(depth, '(') + "name='a'" + std::string(depth, ')');
    };
    EXPECT_TRUE(parseCondition(nested(kMaxConditionDepth)).has_value());
    EXPECT_FALSE(parseCondition(nested(kMaxConditionDepth + 1)).has_value());
    // Far beyond the limit: refused without exhausting the stack.
    EXPECT_FALSE(parseCondition(std::string(kMaxConditionBytes / 2, '(')).has_value());

    // chain(3) is "oid=1 or oid=2 or oid=3": that many comparisons in one flat or.
    auto chain = [](int terms) {
        std::string s = "oid=1";
        for (int i = 1; i < terms; ++i) {
            s += " or oid=" + std::to_string(i + 1);
        }
        return s;
    };
    // kMaxConditionTerms comparisons parse and one more is refused, even though the nesting stays
    // at a single or.
    EXPECT_TRUE(parseCondition(chain(kMaxConditionTerms)).has_value());
    EXPECT_FALSE(parseCondition(chain(kMaxConditionTerms + 1)).has_value());

    // The literal alone fills the limit, and the seven bytes of name='' take the text over it.
    std::string longText = "name='" + std::string(kMaxConditionBytes, 'a') + "'";
    EXPECT_FALSE(parseCondition(longText).has_value());
}

// A condition, a topic, and whether that topic's whitelist admits it.
struct PathCase {
    const char* text;
    ConditionTopic topic;
    bool allowed;
};

TEST(ConditionWhitelist, PathsAndTypesPerTopic) {
    using T = ConditionTopic;
    // Every text here parses, and only the whitelist differs. A path must belong to the topic,
    // matched without regard to case, and the literal must have the path's type. The customer
    // report reads customer.X as the customer's own field. Events reach customer fields through
    // customer.X, except category.name and oid.
    const std::vector<PathCase> cases = {
        {"category.name='A'", T::Customer, true},
        {"id like '%1%'", T::Customer, true},
        {"employee=3 or followEmployee=3", T::Customer, true},
        {"expireDate.stamp>=0 and createDate.stamp<=0 and updateDate.stamp>=0", T::Customer, true},
        {"employee.name='x' and tel='1' and fax='2' and email='e' and info='i'", T::Customer, true},
        {"FollowEmployee=3", T::Customer, true},  // paths are case-insensitive
        {"customer.name like '%x%'", T::Customer, false},
        {"customer=1", T::Customer, false},
        {"title='x'", T::Customer, false},
        {"password_hash='x'", T::Customer, false},
        {"employee.password='x'", T::Customer, false},
        {"c.name='x'", T::Customer, false},
        {"name=5", T::Customer, false},         // text path, integer literal
        {"employee='57'", T::Customer, false},  // integer path, text literal
        {"employee like '5%'", T::Customer, false},
        {"expireDate='x'", T::Customer, false},  // the date itself is not a path; its stamp is
        // The customer report: customer.-paths mean the customer itself.
        {"category.name='A' and customer.employee.name='B' and customer.id like '%X%' and "
         "customer.name like '%Y%'",
         T::CustomerReport, true},
        {"customer=5", T::CustomerReport, true},
        {"title like '%x%'", T::CustomerReport, false},
        // Events.
        {"customer=57 and category.name='A' and title like '%t%' and description like '%d%'",
         T::Event, true},
        {"customer.employee.name='B' and customer.id like '%X%' and customer.name like '%Y%'",
         T::EventReport, true},
        {"transDate.stamp>=0 and employee=1 and employee.name='x'", T::Event, true},
        {"customer.followEmployee=1 and customer.expireDate.stamp>=0", T::Event, true},
        {"customer.category.name='A'", T::Event, false},  // not joined for events
        {"customer.oid=1", T::Event, false},
        {"name='x'", T::Event, false},
        {"id like '%1%'", T::EventReport, false},
        {"customer='57'", T::Event, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Parsing must succeed, so any refusal comes from the topic check alone.
        auto parsed = parseCondition(c.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(conditionAllowed(*parsed, c.topic), c.allowed);
        // Translation succeeds exactly when the whitelist allows it, on both dialects.
        for (Dialect d : {Dialect::Sqlite, Dialect::Postgres}) {
            EXPECT_EQ(conditionToSql(*parsed, c.topic, d).has_value(), c.allowed);
        }
    }
}

// Every path conditionPaths lists must translate on both dialects with a literal of its type, so
// the list and the translator stay in step.
TEST(ConditionWhitelist, EveryListedPathTranslates) {
    for (auto topic : {ConditionTopic::Customer, ConditionTopic::CustomerReport,
                       ConditionTopic::Event, ConditionTopic::EventReport}) {
        auto paths = conditionPaths(topic);
        ASSERT_FALSE(paths.empty());
        for (const auto& p : paths) {
            SCOPED_TRACE(p.path);
            Condition c;
            // Text paths get "v" and the others the integer literal 1.
            c.root = cmp(p.path, Eq, p.isText ? ConditionLiteral(S("v")) : ConditionLiteral(1));
            EXPECT_TRUE(conditionToSql(c, topic, Dialect::Sqlite).has_value());
            EXPECT_TRUE(conditionToSql(c, topic, Dialect::Postgres).has_value());
        }
    }
}

// A condition with its topic and dialect, and the exact WHERE text and bound values expected.
struct SqlCase {
    const char* text;
    ConditionTopic topic;
    Dialect dialect;
    const char* where;
    std::vector<SqlValue> params;
};

TEST(ConditionSql, BoundParametersOnly) {
    using T = ConditionTopic;
    const auto L = Dialect::Sqlite;
    const auto P = Dialect::Postgres;
    // Literals reach only the params, never the WHERE text. A customer name or id like of one or
    // two characters between % signs reads customer_gram by gram key. On SQLite, any pattern
    // holding a run of three or more literal characters asks customer_fts for each such run as a
    // quoted phrase, joined with AND, and keeps the LIKE to decide. Other patterns and event
    // fields use a plain LIKE. PostgreSQL compares text with COLLATE "C", uses ILIKE, and doubles
    // each backslash of a like parameter.
    const std::vector<SqlCase> cases = {
        {"category.name='A' and id like '%12%'",
         T::Customer,
         L,
         "(cc.name = ? AND c.oid IN (SELECT g.oid FROM customer_gram g WHERE g.gram = ?))",
         {S("A"), gramKey(GramField::Number, U'1', U'2')}},
        // Three literal characters: the trigram table narrows, the LIKE decides.
        {"name like '%陳大文%'",
         T::Customer,
         L,
         "(c.oid IN (SELECT rowid FROM customer_fts WHERE customer_fts.name MATCH ?) AND c.name "
         "LIKE ?)",
         {S("\"陳大文\""), S("%陳大文%")}},
        // Every run of three or more characters is a phrase; quotes inside are doubled.
        {"name like 'ab%台北電子%x_say\"hi\"%'",
         T::Customer,
         L,
         "(c.oid IN (SELECT rowid FROM customer_fts WHERE customer_fts.name MATCH ?) AND c.name "
         "LIKE ?)",
         {S("\"台北電子\" AND \"say\"\"hi\"\"\""), S("ab%台北電子%x_say\"hi\"%")}},
        {"customer.id like 'C00%'",
         T::EventReport,
         L,
         "(c.oid IN (SELECT rowid FROM customer_fts WHERE customer_fts.id MATCH ?) AND c.id LIKE "
         "?)",
         {S("\"C00\""), S("C00%")}},
        // One or two characters: the postings of their gram are the matches.
        {"name like '%陳大%'",
         T::Customer,
         L,
         "c.oid IN (SELECT g.oid FROM customer_gram g WHERE g.gram = ?)",
         {gramKey(GramField::Name, U'陳', U'大')}},
        {"name like '陳大%'", T::Customer, L, "c.name LIKE ?", {S("陳大%")}},
        {"name like 'a_c%'", T::Customer, L, "c.name LIKE ?", {S("a_c%")}},
        {"title like '%abcd%'", T::Event, L, "ev.title LIKE ?", {S("%abcd%")}},
        {"name like '%x%' and (employee=57 or followEmployee=57)",
         T::Customer,
         P,
         "(c.oid IN (SELECT g.oid FROM customer_gram g WHERE g.gram = ?) AND (c.employee_oid = ? "
         "OR c.follow_employee_oid = ?))",
         {gramKey(GramField::Name, U'x'), int64_t{57}, int64_t{57}}},
        {"name like '%xyz%' and (employee=57 or followEmployee=57)",
         T::Customer,
         P,
         "(c.name COLLATE \"C\" ILIKE ? AND (c.employee_oid = ? OR c.follow_employee_oid = ?))",
         {S("%xyz%"), int64_t{57}, int64_t{57}}},
        // No escape character: a backslash is matched as itself on PostgreSQL too.
        {"name like '%a\\b%'", T::Customer, P, "c.name COLLATE \"C\" ILIKE ?", {S("%a\\\\b%")}},
        {"name>='m'", T::Customer, P, "c.name COLLATE \"C\" >= ?", {S("m")}},
        {"and customer=57 and category.name='A'",
         T::Event,
         P,
         "(ev.customer_oid = ? AND ec.name = ?)",
         {int64_t{57}, S("A")}},
        {"customer.employee.name='B'", T::CustomerReport, L, "ce.name = ?", {S("B")}},
        {"category.name='B'", T::CustomerReport, L, "cc.name = ?", {S("B")}},
        {"customer.employee.name='B'", T::EventReport, L, "ce.name = ?", {S("B")}},
        {"employee.name='B'", T::EventReport, L, "ee.name = ?", {S("B")}},
        {"name='x'' or ''1''=''1'", T::Customer, L, "c.name = ?", {S("x' or '1'='1")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseCondition(c.text);
        ASSERT_TRUE(parsed.has_value());
        // The indexed translation.
        auto sql = conditionToSql(*parsed, c.topic, c.dialect);
        ASSERT_TRUE(sql.has_value());
        EXPECT_EQ(sql->where, c.where);
        // Params compare by value and order, matching the ? placeholders from left to right.
        EXPECT_EQ(sql->params, c.params);
    }
}

TEST(ConditionSql, PlainScanNeverUsesTheTrigramIndex) {
    auto parsed = parseCondition("name like '%陳大文%' or id like '%C000%'");
    ASSERT_TRUE(parsed.has_value());
    // Takes the same parsed tree, with patterns that would otherwise go to customer_fts.
    auto lite = conditionToSqlPlainScan(*parsed, ConditionTopic::Customer, Dialect::Sqlite);
    ASSERT_TRUE(lite.has_value());
    EXPECT_EQ(lite->where, "(c.name LIKE ? OR c.id LIKE ?)");
    auto pg = conditionToSqlPlainScan(*parsed, ConditionTopic::Customer, Dialect::Postgres);
    ASSERT_TRUE(pg.has_value());
    // On PostgreSQL each column appears as (column || '') before COLLATE "C" ILIKE.
    EXPECT_EQ(pg->where,
              "((c.name || '') COLLATE \"C\" ILIKE ? OR (c.id || '') COLLATE \"C\" ILIKE ?)");
}

// A text, a pattern, and whether conditionLike must match them.
struct LikeCase {
    const char* text;
    const char* pattern;
    bool match;
};

TEST(ConditionLike, WildcardsAndAsciiOnlyCaseFolding) {
    // % matches any run, including none, and _ exactly one character, so "陳_文" matches three
    // Chinese characters. Case folds for ASCII letters only, and a backslash is an ordinary
    // character: "a\%" matches "a\b" because % takes the "b", but it does not match "ab".
    const std::vector<LikeCase> cases = {
        {"abc", "abc", true},
        {"abc", "ABC", true},
        {"ABC", "%b%", true},
        {"abc", "ab", false},
        {"abc", "a%", true},
        {"abc", "%c", true},
        {"abc", "%", true},
        {"", "%", true},
        {"", "_", false},
        {"", "", true},
        {"a", "", false},
        {"abc", "a_c", true},
        {"abc", "a__c", false},
        {"陳大文", "陳_文", true},  // '_' is one character, not one byte
        {"陳大文", "陳___文", false},
        {"陳大文", "%大%", true},
        {"ÄBC", "äbc", false},  // non-ASCII letters keep their case
        {"Äbc", "ÄBC", true},
        {"ＡＢ", "ａｂ", false},  // full-width letters too
        {"a\\b", "a\\b", true},   // no escape character
        {"a\\b", "a\\%", true},
        {"ab", "a\\%", false},
        {"a%b", "a%b", true},
        {"mississippi", "%iss%ppi", true},
        {"mississippi", "m%s%s%s%i", true},
        {"mississippi", "m%x%", false},
        {"aaa", "%a%a%a%a%", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " like " + c.pattern);
        // Text first, pattern second.
        EXPECT_EQ(conditionLike(c.text, c.pattern), c.match);
    }
}

TEST(ConditionEvaluate, NullComparesFalseUnderEveryOperator) {
    auto parsed = parseCondition(
        "category.name='A' or category.name<>'A' or category.name>='' "
        "or category.name like '%'");
    ASSERT_TRUE(parsed.has_value());
    // A path present with monostate stands for a NULL column, and RowValues{} stands for an absent
    // one, as readRows in the differential test produces.
    RowValues withNull{{"category.name", std::monostate{}}};
    EXPECT_FALSE(evaluate(*parsed, ConditionTopic::Customer, withNull));
    EXPECT_FALSE(evaluate(*parsed, ConditionTopic::Customer, RowValues{}));
    // With "B", the <>'A' term alone makes the or true.
    RowValues withValue{{"category.name", S("B")}};
    EXPECT_TRUE(evaluate(*parsed, ConditionTopic::Customer, withValue));
}

TEST(ConditionEvaluate, ClientConditionsOnOneRow) {
    // One customer row. Paths not in it, such as tel, count as absent.
    RowValues row{{"name", S("台北陳大文商行")},  {"id", S("C000123")},
                  {"category.name", S("零售")},   {"employee", int64_t{57}},
                  {"followEmployee", int64_t{0}}, {"expireDate.stamp", int64_t{1700000000}}};
    struct Case {
        const char* text;
        bool match;
    };
    // "id like '%c000%'" matches "C000123" through ASCII folding. "employee<>57 or name>'台'" holds
    // through its second term, because the name starts with 台 and is longer. "title='x'" is not a
    // customer path, so evaluate gives false.
    const std::vector<Case> cases = {
        {"name like '%陳大%'", true},
        {"name like '%陳小%'", false},
        {"category.name='零售' and id like '%123%'", true},
        {"category.name='批發' and id like '%123%'", false},
        {"id like '%c000%'", true},
        {"name like '%x%' and (employee=57 or followEmployee=57)", false},
        {"name like '%商行' and (employee=1 or followEmployee=0)", true},
        {"expireDate.stamp>=1700000000 and expireDate.stamp<=1700000000", true},
        {"expireDate.stamp>=1700000001", false},
        {"employee<>57 or name>'台'", true},
        {"title='x'", false},  // not a customer path: refused, so false
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseCondition(c.text);
        ASSERT_TRUE(parsed.has_value());
        // Every text is evaluated for the Customer topic.
        EXPECT_EQ(evaluate(*parsed, ConditionTopic::Customer, row), c.match);
    }
}

// Which patterns the short-search postings answer exactly, and with which gram.
TEST(ShortSearchGrams, PatternsAndKeys) {
    // Keys built directly from one or two characters of the name field.
    const int64_t chen = gramKey(GramField::Name, U'陳');
    const int64_t chenLin = gramKey(GramField::Name, U'陳', U'林');
    struct Case {
        const char* pattern;
        std::optional<int64_t> gram;
    };
    // likeGram yields a key only for % … % around one or two literal characters. Repeated %
    // collapse, ASCII letters fold to lowercase and other letters keep their case. Anchored
    // patterns, a _, three characters or none give nullopt.
    const std::vector<Case> cases = {
        {"%陳%", chen},
        {"%%陳%%", chen},
        {"%陳林%", chenLin},
        {"%A%", gramKey(GramField::Name, U'a')},  // like folds ASCII letters
        {"%aB%", gramKey(GramField::Name, U'a', U'b')},
        {"%Ä%", gramKey(GramField::Name, U'Ä')},  // and no other letter
        {"%陳林黃%", std::nullopt},               // three characters: the trigram path
        {"陳%", std::nullopt},                    // anchored
        {"%陳", std::nullopt},
        {"陳", std::nullopt},
        {"%陳_%", std::nullopt},
        {"%_%", std::nullopt},
        {"%%", std::nullopt},
        {"%", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        EXPECT_EQ(likeGram(GramField::Name, c.pattern), c.gram);
    }
    // Keys differ by field, by a second character even when it is '\0', and by the order of the
    // two characters.
    EXPECT_NE(gramKey(GramField::Number, U'陳'), chen);
    EXPECT_NE(gramKey(GramField::Name, U'陳', U'\0'), chen);
    EXPECT_NE(gramKey(GramField::Name, U'林', U'陳'), chenLin);
    // Each gram once, from both fields.
    const auto grams = customerGrams("C1", "陳陳A");
    EXPECT_EQ(grams.size(), 7u);  // c, 1, c1; 陳, a, 陳陳, 陳a
    // binary_search relies on customerGrams returning its keys sorted.
    EXPECT_TRUE(
        std::binary_search(grams.begin(), grams.end(), gramKey(GramField::Name, U'陳', U'a')));
}

// A short search leads a customer query only from the top level of an and.
TEST(ShortSearchGrams, WhichConditionsAreLedByPostings) {
    struct Case {
        const char* text;
        bool led;
        bool onPostings;
        const char* rest;
    };
    // customerConditionToSql leads with postings only when a name like of one or two characters
    // stands alone or directly under the top and. Then gram is that gram's key, and where holds
    // the remaining terms, or "1=1" when there are none. onPostings stays true while every
    // remaining term reads g.category_oid, g.employee_oid, g.follow_employee_oid or g.expire_date,
    // and turns false once one needs the customer row.
    const std::vector<Case> cases = {
        {"name like '%陳%'", true, true, "1=1"},
        // The main window's filters are read from the postings.
        {"category.name='A' and name like '%陳%'", true, true,
         "g.category_oid IN (SELECT cc.oid FROM customer_category cc WHERE cc.name = ?)"},
        {"name like '%陳%' and (employee=5 or followEmployee=5)", true, true,
         "(g.employee_oid = ? OR g.follow_employee_oid = ?)"},
        {"name like '%陳%' and expireDate.stamp>=10 and expireDate.stamp<=20", true, true,
         "(g.expire_date >= ? AND g.expire_date <= ?)"},
        {"employee.name like '%王%' and name like '%陳%'", true, true,
         "g.employee_oid IN (SELECT ce.oid FROM employee ce WHERE ce.name LIKE ?)"},
        // Anything else of the customer needs its row.
        {"name like '%陳%' and tel like '%02%'", true, false, "c.tel LIKE ?"},
        {"category.name='A' and name like '%陳%' and createDate.stamp>5", true, false,
         "(cc.name = ? AND c.create_date > ?)"},
        {"name like '%陳%' and (employee=5 or tel='1')", true, false,
         "(c.employee_oid = ? OR c.tel = ?)"},
        {"name like '%陳%' or id like '%1%'", false, false, ""},
        {"name like '%陳林黃%'", false, false, ""},
        {"info like '%陳%'", false, false, ""},
        {"", false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parseCondition(c.text);
        ASSERT_TRUE(parsed.has_value());
        // Built for SQLite. The expected gram is always that of 陳, since every led case searches
        // '%陳%'.
        auto f = customerConditionToSql(*parsed, Dialect::Sqlite);
        ASSERT_EQ(f.has_value(), c.led);
        if (f) {
            EXPECT_EQ(f->where, c.rest);
            EXPECT_EQ(f->onPostings, c.onPostings);
            EXPECT_EQ(f->gram, gramKey(GramField::Name, U'陳'));
        }
    }
}

}  // namespace
}  // namespace kestd
