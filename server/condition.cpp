// The condition language: tokenizer, recursive-descent parser, path whitelists, translation to
// SQL and the in-memory evaluator. See condition.h for the grammar and the meaning.
//
// Invariant: every literal of a condition leaves this file as a bound parameter; the only SQL
// text produced comes from the fixed tables below.
#include "condition.h"

#include "customer_grams.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>

namespace kestd {

namespace {

// ---------------------------------------------------------------------------------------------
// UTF-8

bool validUtf8(std::string_view s) {
    // Accepts only well-formed UTF-8: lead bytes C0, C1 and F5 to FF are refused, and each
    // continuation byte must be 10xxxxxx. Example: C3 A9 decodes to (0x03 << 6) | 0x29 = U+00E9.
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra;
        char32_t cp;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + static_cast<size_t>(extra) >= s.size()) {
            return false;  // truncated sequence
        }
        for (int k = 1; k <= extra; ++k) {
            auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) {
                return false;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        // Two-byte overlongs are already excluded by refusing C0 and C1. Example: E0 80 80 decodes
        // to 0 and ED A0 80 to U+D800, and both are refused here.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Only A to Z are folded, so LIKE matching treats 'É' and 'é' as different characters.
char32_t foldAscii(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Used for keywords and path spellings. Lengths must be equal, then the bytes are compared after
// std::tolower.
bool iequalsAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Tokenizer

enum class Tok { End, Path, Int, Text, Op, LParen, RParen, And, Or };

// Only the fields of its kind are meaningful: text for Path and Text, number for Int, op for Op.
struct Token {
    Tok kind = Tok::End;
    std::string text;  // path spelling or text literal
    int64_t number = 0;
    CompareOp op = CompareOp::Eq;
};

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}
bool isIdentStart(char c) {
    return std::isalpha(static_cast<unsigned char>(c)) || c == '_';
}
bool isIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Splits the whole text into tokens; false on any lexical error.
bool tokenize(std::string_view s, std::vector<Token>& out) {
    // On success the vector always ends with one End token, which lets Parser::peek stop there
    // without a bounds check.
    size_t i = 0;
    while (true) {
        while (i < s.size() && isSpace(s[i])) {
            ++i;
        }
        if (i == s.size()) {
            out.push_back(Token{});
            return true;
        }
        Token t;
        char c = s[i];
        if (c == '(') {
            t.kind = Tok::LParen;
            ++i;
        } else if (c == ')') {
            t.kind = Tok::RParen;
            ++i;
        } else if (c == '=') {
            t.kind = Tok::Op;
            t.op = CompareOp::Eq;
            ++i;
        } else if (c == '<' || c == '>' || c == '!') {
            t.kind = Tok::Op;
            // Two-character operators are tried before single ones. Both "<>" and "!=" give Ne.
            char n = i + 1 < s.size() ? s[i + 1] : '\0';
            if (c == '<' && n == '=') {
                t.op = CompareOp::Le;
                i += 2;
            } else if (c == '<' && n == '>') {
                t.op = CompareOp::Ne;
                i += 2;
            } else if (c == '>' && n == '=') {
                t.op = CompareOp::Ge;
                i += 2;
            } else if (c == '!' && n == '=') {
                t.op = CompareOp::Ne;
                i += 2;
            } else if (c == '<') {
                t.op = CompareOp::Lt;
                ++i;
            } else if (c == '>') {
                t.op = CompareOp::Gt;
                ++i;
            } else {
                return false;  // a lone '!'
            }
        } else if (c == '\'') {
            // A doubled quote stands for one quote, so 'O''Brien' yields O'Brien. An unterminated
            // literal fails the whole text.
            t.kind = Tok::Text;
            ++i;
            bool closed = false;
            while (i < s.size()) {
                if (s[i] == '\'') {
                    if (i + 1 < s.size() && s[i + 1] == '\'') {
                        t.text.push_back('\'');
                        i += 2;
                        continue;
                    }
                    ++i;
                    closed = true;
                    break;
                }
                t.text.push_back(s[i]);
                ++i;
            }
            if (!closed) {
                return false;
            }
        } else if (isDigit(c) || (c == '-' && i + 1 < s.size() && isDigit(s[i + 1]))) {
            // A '-' starts a number only when a digit follows it, so "a = -5" gives one Int token,
            // while a '-' before anything else is a lexical error.
            bool negative = c == '-';
            if (negative) {
                ++i;
            }
            // Accumulate as unsigned so that the most negative value parses too.
            uint64_t magnitude = 0;
            const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
            while (i < s.size() && isDigit(s[i])) {
                uint64_t d = static_cast<uint64_t>(s[i] - '0');
                // Keeps magnitude*10+d within limit without overflowing. At magnitude
                // 922337203685477580 with digit 8, the positive bound (limit-8)/10 is
                // 922337203685477579, so 9223372036854775808 is refused. With a minus sign the
                // limit is one larger, the bound becomes ...580, and -9223372036854775808 is
                // accepted.
                if (magnitude > (limit - d) / 10) {
                    return false;  // out of range
                }
                magnitude = magnitude * 10 + d;
                ++i;
            }
            if (i < s.size() && isIdentChar(s[i])) {
                return false;  // "12abc"
            }
            t.kind = Tok::Int;
            // The negation is done in unsigned arithmetic before the conversion, so a magnitude of
            // 2^63 becomes the most negative int64_t without a signed overflow.
            t.number =
                negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        } else if (isIdentStart(c)) {
            size_t start = i;
            while (true) {
                while (i < s.size() && isIdentChar(s[i])) {
                    ++i;
                }
                // A dot continues the path only when a letter or underscore follows it, so
                // "employee.name" is a single Path token.
                if (i + 1 < s.size() && s[i] == '.' && isIdentStart(s[i + 1])) {
                    ++i;
                    continue;
                }
                break;
            }
            if (i < s.size() && s[i] == '.') {
                return false;  // "a." or "a.1"
            }
            std::string_view word = s.substr(start, i - start);
            // Keywords match case-insensitively and only as a whole token, so "AND" is a keyword
            // while "customer.and" stays a path.
            if (iequalsAscii(word, "and")) {
                t.kind = Tok::And;
            } else if (iequalsAscii(word, "or")) {
                t.kind = Tok::Or;
            } else if (iequalsAscii(word, "like")) {
                t.kind = Tok::Op;
                t.op = CompareOp::Like;
            } else {
                t.kind = Tok::Path;
                t.text = std::string(word);
            }
        } else {
            return false;
        }
        out.push_back(std::move(t));
    }
}

// ---------------------------------------------------------------------------------------------
// Parser

class Parser {
  public:
    explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

    // An empty or all-blank text gives a Condition without a root. One leading "and" is skipped,
    // so "and x = 1" parses like "x = 1". Anything left after the expression, such as a stray ")",
    // fails the parse.
    std::optional<Condition> parse() {
        Condition c;
        if (peek().kind == Tok::And) {
            ++pos_;
            if (peek().kind == Tok::End) {
                return std::nullopt;  // "and" alone
            }
        }
        if (peek().kind == Tok::End) {
            return c;
        }
        auto node = parseOr(0);
        if (!node || peek().kind != Tok::End) {
            return std::nullopt;
        }
        c.root = std::move(*node);
        return c;
    }

  private:
    const Token& peek() const { return tokens_[pos_]; }

    // Flattens nesting of the same kind: "(a=1 and b=2) and c=3" becomes one And with three
    // comparisons, while an Or inside an And is kept as one child.
    static void append(ConditionNode::Kind kind, ConditionNode& into, ConditionNode&& child) {
        if (child.kind == kind) {
            for (auto& g : child.children) {
                into.children.push_back(std::move(g));
            }
        } else {
            into.children.push_back(std::move(child));
        }
    }

    // Or operands are And chains and And operands are primaries, so "and" binds tighter than "or".
    // A single operand is returned unwrapped, so every And or Or node built here has at least two
    // children.
    std::optional<ConditionNode> parseChain(ConditionNode::Kind kind, Tok sep, int depth) {
        auto first = kind == ConditionNode::Kind::Or ? parseAnd(depth) : parsePrimary(depth);
        if (!first) {
            return std::nullopt;
        }
        if (peek().kind != sep) {
            return first;
        }
        ConditionNode node;
        node.kind = kind;
        append(kind, node, std::move(*first));
        while (peek().kind == sep) {
            ++pos_;
            auto next = kind == ConditionNode::Kind::Or ? parseAnd(depth) : parsePrimary(depth);
            if (!next) {
                return std::nullopt;
            }
            append(kind, node, std::move(*next));
        }
        return node;
    }

    std::optional<ConditionNode> parseOr(int depth) {
        return parseChain(ConditionNode::Kind::Or, Tok::Or, depth);
    }
    std::optional<ConditionNode> parseAnd(int depth) {
        return parseChain(ConditionNode::Kind::And, Tok::And, depth);
    }

    // depth counts the enclosing parentheses and is refused at kMaxConditionDepth, which bounds
    // the recursion. terms_ counts comparisons across the whole text against kMaxConditionTerms.
    std::optional<ConditionNode> parsePrimary(int depth) {
        const Token& t = peek();
        if (t.kind == Tok::LParen) {
            if (depth >= kMaxConditionDepth) {
                return std::nullopt;
            }
            ++pos_;
            auto inner = parseOr(depth + 1);
            if (!inner || peek().kind != Tok::RParen) {
                return std::nullopt;
            }
            ++pos_;
            return inner;
        }
        if (t.kind != Tok::Path) {
            return std::nullopt;  // literal-vs-literal, stray operator, ...
        }
        // A comparison is exactly path, operator, literal. Whether the path exists for a topic is
        // checked later, in checkComparison.
        ConditionNode node;
        node.kind = ConditionNode::Kind::Compare;
        node.compare.path = t.text;
        ++pos_;
        if (peek().kind != Tok::Op) {
            return std::nullopt;
        }
        node.compare.op = peek().op;
        ++pos_;
        const Token& v = peek();
        if (v.kind == Tok::Int) {
            node.compare.value = v.number;
        } else if (v.kind == Tok::Text) {
            node.compare.value = v.text;
        } else {
            return std::nullopt;  // path-vs-path or a missing value
        }
        ++pos_;
        if (++terms_ > kMaxConditionTerms) {
            return std::nullopt;
        }
        return node;
    }

    std::vector<Token> tokens_;
    size_t pos_ = 0;
    int terms_ = 0;
};

// ---------------------------------------------------------------------------------------------
// Whitelists

enum class Col { Int, Text };

// Each path that toSql may put into SQL, with trigram set only for the two columns the
// customer_gram and customer_fts lookups serve.
struct PathDef {
    const char* path;    // canonical spelling
    const char* column;  // alias.column
    Col type;
    bool trigram;  // customer.id / customer.name: covered by the trigram index
};

// The customer's own fields, as seen through alias c (and cc, ce for its category and employee).
// telKey, faxKey and nameKey are the stored duplicate keys (wire::phoneDigits of tel and fax,
// wire::nameKey of name); a client asks for them with the key it computed, e.g.
// `telKey = '0223456789' or faxKey = '0223456789'`. Each has an index, so equality is a lookup.
constexpr std::array<PathDef, 20> kCustomerFields{{
    {"oid", "c.oid", Col::Int, false},
    {"id", "c.id", Col::Text, true},
    {"name", "c.name", Col::Text, true},
    {"category.name", "cc.name", Col::Text, false},
    {"employee", "c.employee_oid", Col::Int, false},
    {"employee.id", "ce.id", Col::Text, false},
    {"employee.name", "ce.name", Col::Text, false},
    {"followEmployee", "c.follow_employee_oid", Col::Int, false},
    {"updateEmployee", "c.update_employee_oid", Col::Int, false},
    {"email", "c.email", Col::Text, false},
    {"info", "c.info", Col::Text, false},
    {"tel", "c.tel", Col::Text, false},
    {"fax", "c.fax", Col::Text, false},
    {"telKey", "c.tel_key", Col::Text, false},
    {"faxKey", "c.fax_key", Col::Text, false},
    {"nameKey", "c.name_key", Col::Text, false},
    {"expireDate.stamp", "c.expire_date", Col::Int, false},
    {"createDate.stamp", "c.create_date", Col::Int, false},
    {"updateDate.stamp", "c.update_date", Col::Int, false},
    {"version", "c.version", Col::Int, false},
}};

// The event's own fields (alias ev, ec, ee).
constexpr std::array<PathDef, 9> kEventFields{{
    {"oid", "ev.oid", Col::Int, false},
    {"customer", "ev.customer_oid", Col::Int, false},
    {"category.name", "ec.name", Col::Text, false},
    {"employee", "ev.employee_oid", Col::Int, false},
    {"employee.id", "ee.id", Col::Text, false},
    {"employee.name", "ee.name", Col::Text, false},
    {"transDate.stamp", "ev.trans_date", Col::Int, false},
    {"title", "ev.title", Col::Text, false},
    {"description", "ev.description", Col::Text, false},
}};

// canonical is the table spelling plus any prefix. The evaluator looks rows up by it in RowValues.
struct ResolvedPath {
    std::string canonical;
    std::string column;
    Col type = Col::Int;
    bool trigram = false;
};

// Matches the path case-insensitively against each spelling with the prefix put in front. Example:
// "Customer.NAME" with prefix "customer." returns canonical "customer.name" and column c.name.
std::optional<ResolvedPath> findIn(const auto& table, std::string_view path,
                                   std::string_view prefix, bool skipCategory) {
    for (const PathDef& d : table) {
        if (skipCategory && std::string_view(d.path) == "category.name") {
            continue;
        }
        std::string canonical = std::string(prefix) + d.path;
        if (iequalsAscii(canonical, path)) {
            return ResolvedPath{canonical, d.column, d.type, d.trigram};
        }
    }
    return std::nullopt;
}

// CustomerReport accepts every customer field both bare and with "customer." (the two reach the
// same column), plus "customer" for c.oid. Events try their own fields first, so "customer" means
// ev.customer_oid. "customer.oid" is refused there, which leaves that column one spelling.
std::optional<ResolvedPath> resolvePath(ConditionTopic topic, std::string_view path) {
    switch (topic) {
        case ConditionTopic::Customer:
            return findIn(kCustomerFields, path, "", false);
        case ConditionTopic::CustomerReport:
            if (iequalsAscii(path, "customer")) {
                return ResolvedPath{"customer", "c.oid", Col::Int, false};
            }
            if (auto r = findIn(kCustomerFields, path, "", false)) {
                return r;
            }
            return findIn(kCustomerFields, path, "customer.", false);
        case ConditionTopic::Event:
        case ConditionTopic::EventReport:
            if (auto r = findIn(kEventFields, path, "", false)) {
                return r;
            }
            // The event's customer; its category is not joined for events.
            if (auto r = findIn(kCustomerFields, path, "customer.", true)) {
                if (r->canonical == "customer.oid") {
                    return std::nullopt;  // spelled `customer`
                }
                return r;
            }
            return std::nullopt;
    }
    return std::nullopt;
}

// A text column needs a text literal and an integer column an integer one, and LIKE works only on
// text. Example: oid = '5' and version like '1%' are both refused.
std::optional<ResolvedPath> checkComparison(ConditionTopic topic, const Comparison& cmp) {
    auto r = resolvePath(topic, cmp.path);
    if (!r) {
        return std::nullopt;
    }
    bool textLiteral = std::holds_alternative<std::string>(cmp.value);
    if ((r->type == Col::Text) != textLiteral) {
        return std::nullopt;
    }
    if (cmp.op == CompareOp::Like && r->type != Col::Text) {
        return std::nullopt;
    }
    return r;
}

// ---------------------------------------------------------------------------------------------
// SQL

const char* opSql(CompareOp op) {
    switch (op) {
        case CompareOp::Eq:
            return " = ";
        case CompareOp::Ne:
            return " <> ";
        case CompareOp::Lt:
            return " < ";
        case CompareOp::Le:
            return " <= ";
        case CompareOp::Gt:
            return " > ";
        case CompareOp::Ge:
            return " >= ";
        case CompareOp::Like:
            return " LIKE ";
    }
    return " = ";
}

// The FTS5 query that narrows a LIKE pattern through the trigram table: every run of at least
// three literal characters becomes a quoted phrase (a phrase of trigrams is a substring), all
// of them ANDed. None when no run is long enough for a trigram lookup.
std::optional<std::string> trigramQuery(std::string_view pattern) {
    // Example: "%Müller_AG%" gives the runs "Müller" (six characters in seven bytes) and "AG" (two
    // characters, dropped), so the query is the one phrase "Müller". "ab%cd" gives none. A double
    // quote inside a run is doubled, which is FTS5's quoting inside a phrase.
    std::string query;
    std::string run;
    int runChars = 0;
    auto flush = [&] {
        if (runChars >= 3) {
            if (!query.empty()) {
                query += " AND ";
            }
            query += '"';
            for (char c : run) {
                query += c;
                if (c == '"') {
                    query += '"';
                }
            }
            query += '"';
        }
        run.clear();
        runChars = 0;
    };
    for (char c : pattern) {
        if (c == '%' || c == '_') {
            flush();
            continue;
        }
        run += c;
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++runChars;  // counts characters, not UTF-8 continuation bytes
        }
    }
    flush();
    if (query.empty()) {
        return std::nullopt;
    }
    return query;
}

// PostgreSQL's LIKE treats a backslash as its escape character; ours has none.
std::string pgLikePattern(std::string_view pattern) {
    // Example: a\b becomes a\\b, so PostgreSQL matches the one literal backslash as written.
    std::string out;
    out.reserve(pattern.size());
    for (char c : pattern) {
        if (c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    return out;
}

// Only the two trigram columns reach here, so every column other than c.id is the name.
GramField gramField(const ResolvedPath& r) {
    return r.column == "c.id" ? GramField::Number : GramField::Name;
}

// The gram of a comparison the short-search index answers exactly, if it is one.
std::optional<int64_t> comparisonGram(const ConditionNode& n, ConditionTopic topic) {
    // Only a LIKE on a trigram path that also passes the topic's checks can have a gram. likeGram
    // decides whether the pattern yields one.
    if (n.kind != ConditionNode::Kind::Compare || n.compare.op != CompareOp::Like)
        return std::nullopt;
    auto r = checkComparison(topic, n.compare);
    if (!r || !r->trigram)
        return std::nullopt;
    return likeGram(gramField(*r), std::get<std::string>(n.compare.value));
}

// And and Or become a parenthesised list joined by AND or OR. Each comparison appends its SQL text
// and its params in the same order, so the placeholders and params stay aligned. A refused
// comparison anywhere returns false with out partly written, and the callers then discard out.
bool toSql(const ConditionNode& n, ConditionTopic topic, Dialect dialect, bool useIndex,
           SqlFragment& out) {
    if (n.kind != ConditionNode::Kind::Compare) {
        out.where += '(';
        for (size_t i = 0; i < n.children.size(); ++i) {
            if (i > 0) {
                out.where += n.kind == ConditionNode::Kind::And ? " AND " : " OR ";
            }
            if (!toSql(n.children[i], topic, dialect, useIndex, out)) {
                return false;
            }
        }
        out.where += ')';
        return true;
    }
    const Comparison& cmp = n.compare;
    auto r = checkComparison(topic, cmp);
    if (!r) {
        return false;
    }
    if (r->type == Col::Int) {
        out.where += r->column;
        out.where += opSql(cmp.op);
        out.where += '?';
        out.params.emplace_back(std::get<int64_t>(cmp.value));
        return true;
    }
    const std::string& text = std::get<std::string>(cmp.value);
    // For a text LIKE on a trigram path with useIndex set, the gram lookup is tried first, then
    // (on SQLite) the FTS5 narrowing, then the plain comparison.
    if (cmp.op == CompareOp::Like && useIndex && r->trigram) {
        if (auto gram = likeGram(gramField(*r), text)) {
            // One or two characters: their postings are exactly the matching customers.
            out.where += "c.oid IN (SELECT g.oid FROM customer_gram g WHERE g.gram = ?)";
            out.params.emplace_back(*gram);
            return true;
        }
    }
    // SQLite gets the comparison as written. The pattern is passed unchanged, because SQLite's
    // LIKE has no escape character unless ESCAPE is given.
    if (dialect == Dialect::Sqlite) {
        std::optional<std::string> fts;
        if (cmp.op == CompareOp::Like && useIndex && r->trigram) {
            fts = trigramQuery(text);
        }
        if (fts) {
            // The FTS5 trigram table narrows the rows (phrase lookups, case-folded); the LIKE
            // beside it decides, so the rows equal those of a plain scan.
            const char* ftsColumn = r->column == "c.id" ? "id" : "name";
            // Two parameters, in this order: the FTS5 query, then the original pattern for the
            // LIKE. Example: name like '%Müller%' gives (c.oid IN (SELECT rowid FROM customer_fts
            // WHERE customer_fts.name MATCH ?) AND c.name LIKE ?).
            out.where += "(c.oid IN (SELECT rowid FROM customer_fts WHERE customer_fts.";
            out.where += ftsColumn;
            out.where += " MATCH ?) AND ";
            out.where += r->column;
            out.where += " LIKE ?)";
            out.params.emplace_back(std::move(*fts));
            out.params.emplace_back(text);
            return true;
        }
        out.where += r->column;
        out.where += opSql(cmp.op);
        out.where += '?';
        out.params.emplace_back(text);
        return true;
    }
    // PostgreSQL: collation "C" gives byte order for </>, and makes ILIKE fold ASCII letters
    // only, as SQLite's LIKE does. A pg_trgm index on a "C" column serves the ILIKE.
    if (cmp.op == CompareOp::Like) {
        if (useIndex) {
            out.where += r->column;
        } else {
            // An expression the index does not cover: a plain scan, same rows.
            out.where += "(" + r->column + " || '')";
        }
        // Example: name like '%ab%' becomes c.name COLLATE "C" ILIKE ?, with any backslashes in
        // the pattern doubled.
        out.where += " COLLATE \"C\" ILIKE ?";
        out.params.emplace_back(pgLikePattern(text));
        return true;
    }
    out.where += r->column;
    // Only the four ordering operators take the collation; = and <> are written without it.
    if (cmp.op != CompareOp::Eq && cmp.op != CompareOp::Ne) {
        out.where += " COLLATE \"C\"";
    }
    out.where += opSql(cmp.op);
    out.where += '?';
    out.params.emplace_back(text);
    return true;
}

// The posting column of customer_gram g that holds a customer column, if there is one.
const char* postingColumn(std::string_view column) {
    if (column == "c.employee_oid")
        return "g.employee_oid";
    if (column == "c.follow_employee_oid")
        return "g.follow_employee_oid";
    if (column == "c.expire_date")
        return "g.expire_date";
    return nullptr;
}

// A Query of "Customer" written against the postings alone (customer_gram g, no customer row):
// the customer's employees and expiry date are columns of the posting, a comparison of its
// category's or its responsible employee's fields is a lookup of the category or employee oids
// it allows. False when some comparison needs the customer row. NULL compares false on both
// sides alike: a posting without a category is in no category's list.
bool postingSql(const ConditionNode& n, Dialect dialect, SqlFragment& out) {
    // The topic is always Customer. Example: employee.name = 'Ann' becomes g.employee_oid IN
    // (SELECT ce.oid FROM employee ce WHERE ce.name = ?), because toSql writes ce.name, which is
    // the alias the subquery declares.
    const ConditionTopic topic = ConditionTopic::Customer;
    if (n.kind != ConditionNode::Kind::Compare) {
        out.where += '(';
        for (size_t i = 0; i < n.children.size(); ++i) {
            if (i > 0)
                out.where += n.kind == ConditionNode::Kind::And ? " AND " : " OR ";
            if (!postingSql(n.children[i], dialect, out))
                return false;
        }
        out.where += ')';
        return true;
    }
    auto r = checkComparison(topic, n.compare);
    if (!r)
        return false;
    if (const char* column = postingColumn(r->column)) {
        out.where += column;
        out.where += opSql(n.compare.op);
        out.where += '?';
        out.params.emplace_back(std::get<int64_t>(n.compare.value));
        return true;
    }
    // The category's fields go through cc and the responsible employee's through ce. Any other
    // column, such as c.name or c.tel, needs the customer row and gives false.
    const bool category = r->column.rfind("cc.", 0) == 0;
    const bool employee = r->column.rfind("ce.", 0) == 0;
    if (!category && !employee)
        return false;
    SqlFragment inner;
    if (!toSql(n, topic, dialect, true, inner))
        return false;
    out.where += category ? "g.category_oid IN (SELECT cc.oid FROM customer_category cc WHERE "
                          : "g.employee_oid IN (SELECT ce.oid FROM employee ce WHERE ";
    out.where += inner.where;
    out.where += ')';
    out.params.insert(out.params.end(), inner.params.begin(), inner.params.end());
    return true;
}

std::optional<SqlFragment> translate(const Condition& c, ConditionTopic topic, Dialect dialect,
                                     bool useIndex) {
    SqlFragment out;
    // An empty condition matches every row: "1=1" with no parameters.
    if (!c.root) {
        out.where = "1=1";
        return out;
    }
    if (!toSql(*c.root, topic, dialect, useIndex, out)) {
        return std::nullopt;
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Printing

void printNode(const ConditionNode& n, bool parenthesise, std::string& out) {
    // The path is printed as it was typed, not in canonical form, and text literals get their
    // quotes doubled again, so the printed text parses back into the same tree. Example: And(a=1,
    // Or(b=2, c=3)) prints as a=1 and (b=2 or c=3); the root is never parenthesised.
    if (n.kind == ConditionNode::Kind::Compare) {
        const Comparison& cmp = n.compare;
        out += cmp.path;
        switch (cmp.op) {
            case CompareOp::Eq:
                out += "=";
                break;
            case CompareOp::Ne:
                out += "<>";
                break;
            case CompareOp::Lt:
                out += "<";
                break;
            case CompareOp::Le:
                out += "<=";
                break;
            case CompareOp::Gt:
                out += ">";
                break;
            case CompareOp::Ge:
                out += ">=";
                break;
            case CompareOp::Like:
                out += " like ";
                break;
        }
        if (const auto* i = std::get_if<int64_t>(&cmp.value)) {
            out += std::to_string(*i);
        } else {
            out += '\'';
            for (char ch : std::get<std::string>(cmp.value)) {
                out += ch;
                if (ch == '\'') {
                    out += '\'';
                }
            }
            out += '\'';
        }
        return;
    }
    if (parenthesise) {
        out += '(';
    }
    bool isAnd = n.kind == ConditionNode::Kind::And;
    for (size_t i = 0; i < n.children.size(); ++i) {
        if (i > 0) {
            out += isAnd ? " and " : " or ";
        }
        // Inside an and, an or needs parentheses; inside an or, an and does not, but a nested
        // or (which the parser never builds) would be kept apart by them.
        const ConditionNode& child = n.children[i];
        printNode(child,
                  child.kind != ConditionNode::Kind::Compare && (isAnd || child.kind == n.kind),
                  out);
    }
    if (parenthesise) {
        out += ')';
    }
}

// ---------------------------------------------------------------------------------------------
// Evaluation

bool compareValues(const SqlValue& v, CompareOp op, const ConditionLiteral& lit) {
    // The literal's type decides how to compare. A row value of the other type compares false for
    // every operator, Ne included. Strings order by unsigned bytes.
    int cmp;
    if (const auto* li = std::get_if<int64_t>(&lit)) {
        const auto* vi = std::get_if<int64_t>(&v);
        if (!vi) {
            return false;
        }
        cmp = *vi < *li ? -1 : *vi > *li ? 1 : 0;
    } else {
        const auto* vs = std::get_if<std::string>(&v);
        if (!vs) {
            return false;
        }
        const std::string& ls = std::get<std::string>(lit);
        if (op == CompareOp::Like) {
            return conditionLike(*vs, ls);
        }
        int r = vs->compare(ls);  // char_traits<char> compares as unsigned char
        cmp = r < 0 ? -1 : r > 0 ? 1 : 0;
    }
    switch (op) {
        case CompareOp::Eq:
            return cmp == 0;
        case CompareOp::Ne:
            return cmp != 0;
        case CompareOp::Lt:
            return cmp < 0;
        case CompareOp::Le:
            return cmp <= 0;
        case CompareOp::Gt:
            return cmp > 0;
        case CompareOp::Ge:
            return cmp >= 0;
        // Reached only with an integer literal, for which LIKE matches nothing.
        case CompareOp::Like:
            return false;
    }
    return false;
}

// A condition with its paths resolved once, so that evaluating it over many rows does not look
// paths up again.
struct ResolvedNode {
    ConditionNode::Kind kind = ConditionNode::Kind::Compare;
    std::string canonical;
    // Points into the Condition the tree was resolved from, so that Condition must outlive any
    // evaluator built on it.
    const Comparison* compare = nullptr;
    std::vector<ResolvedNode> children;
};

// Checks the whole tree. At the first refused comparison it returns false with out partly filled,
// which the caller treats as a refusal of the whole condition.
bool resolveNode(const ConditionNode& n, ConditionTopic topic, ResolvedNode& out) {
    out.kind = n.kind;
    if (n.kind == ConditionNode::Kind::Compare) {
        auto r = checkComparison(topic, n.compare);
        if (!r) {
            return false;
        }
        out.canonical = std::move(r->canonical);
        out.compare = &n.compare;
        return true;
    }
    out.children.resize(n.children.size());
    for (size_t i = 0; i < n.children.size(); ++i) {
        if (!resolveNode(n.children[i], topic, out.children[i])) {
            return false;
        }
    }
    return true;
}

// Children are evaluated in order, with short-circuiting. A path missing from the row counts as
// NULL and fails every comparison, <> included.
bool evalNode(const ResolvedNode& n, const RowValues& row) {
    switch (n.kind) {
        case ConditionNode::Kind::And:
            return std::all_of(n.children.begin(), n.children.end(),
                               [&](const ResolvedNode& c) { return evalNode(c, row); });
        case ConditionNode::Kind::Or:
            return std::any_of(n.children.begin(), n.children.end(),
                               [&](const ResolvedNode& c) { return evalNode(c, row); });
        case ConditionNode::Kind::Compare:
            break;
    }
    auto it = row.find(n.canonical);
    if (it == row.end()) {
        return false;  // NULL
    }
    return compareValues(it->second, n.compare->op, n.compare->value);
}

// Applies checkComparison to every comparison without building SQL. An And or Or node passes only
// if all of its children do.
bool allowedNode(const ConditionNode& n, ConditionTopic topic) {
    if (n.kind == ConditionNode::Kind::Compare) {
        return checkComparison(topic, n.compare).has_value();
    }
    return std::all_of(n.children.begin(), n.children.end(),
                       [&](const ConditionNode& c) { return allowedNode(c, topic); });
}

}  // namespace

// The cheap checks run before any token is built: byte length against kMaxConditionBytes, UTF-8
// validity, and embedded NUL bytes. Paths are not checked against a topic here.
std::optional<Condition> parseCondition(std::string_view utf8) {
    if (utf8.size() > kMaxConditionBytes || !validUtf8(utf8) ||
        utf8.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::vector<Token> tokens;
    if (!tokenize(utf8, tokens)) {
        return std::nullopt;
    }
    return Parser(std::move(tokens)).parse();
}

// An empty condition prints as the empty string, which parseCondition reads back as an empty
// condition.
std::string conditionToText(const Condition& c) {
    std::string out;
    if (c.root) {
        printNode(*c.root, false, out);
    }
    return out;
}

// The aliases are the ones the column tables use. Customers join cc and ce. Events join ec, their
// customer c with that customer's employee ce, and ee, but not the customer's category, which is
// why resolvePath skips it for events. LEFT JOINs keep rows whose category or employee is unset;
// those columns are then NULL.
std::string_view conditionFromClause(ConditionTopic topic) {
    switch (topic) {
        case ConditionTopic::Customer:
        case ConditionTopic::CustomerReport:
            return "customer c"
                   " LEFT JOIN customer_category cc ON cc.oid = c.category_oid"
                   " LEFT JOIN employee ce ON ce.oid = c.employee_oid";
        case ConditionTopic::Event:
        case ConditionTopic::EventReport:
            return "event ev"
                   " LEFT JOIN event_category ec ON ec.oid = ev.category_oid"
                   " LEFT JOIN customer c ON c.oid = ev.customer_oid"
                   " LEFT JOIN employee ce ON ce.oid = c.employee_oid"
                   " LEFT JOIN employee ee ON ee.oid = ev.employee_oid";
    }
    return {};
}

std::optional<SqlFragment> conditionToSql(const Condition& c, ConditionTopic topic,
                                          Dialect dialect) {
    return translate(c, topic, dialect, true);
}

// Gives the same rows as conditionToSql, but without the gram lookup, the FTS5 narrowing or the
// index-served ILIKE.
std::optional<SqlFragment> conditionToSqlPlainScan(const Condition& c, ConditionTopic topic,
                                                   Dialect dialect) {
    return translate(c, topic, dialect, false);
}

// Succeeds only when a gram can drive the query: either the root is itself a gram LIKE (where
// becomes "1=1"), or the root is an And with such a child. The first such child supplies the gram.
// The rest is written against customer_gram alone when possible (onPostings), otherwise as
// customer SQL. An empty or refused condition, an Or root, or an And with no gram child gives
// none.
std::optional<CustomerSqlFragment> customerConditionToSql(const Condition& c, Dialect dialect) {
    const ConditionTopic topic = ConditionTopic::Customer;
    if (!c.root || !conditionAllowed(c, topic))
        return std::nullopt;
    const ConditionNode& root = *c.root;
    CustomerSqlFragment out;
    if (auto gram = comparisonGram(root, topic)) {
        out.gram = *gram;
        out.where = "1=1";
        out.onPostings = true;
        return out;
    }
    if (root.kind != ConditionNode::Kind::And)
        return std::nullopt;
    for (size_t i = 0; i < root.children.size(); ++i) {
        auto gram = comparisonGram(root.children[i], topic);
        if (!gram)
            continue;
        ConditionNode rest;
        rest.kind = ConditionNode::Kind::And;
        for (size_t k = 0; k < root.children.size(); ++k)
            if (k != i)
                rest.children.push_back(root.children[k]);
        Condition remaining;
        // With one child left, that child becomes the root itself, so "a and b" leaves b on its
        // own rather than inside a one-child And.
        if (rest.children.size() == 1)
            remaining.root = std::move(rest.children[0]);
        else
            remaining.root = std::move(rest);
        out.gram = *gram;
        // onPostings exists only inside this if, so a fragment partly written by a failed
        // postingSql is discarded.
        if (SqlFragment onPostings; postingSql(*remaining.root, dialect, onPostings)) {
            out.where = std::move(onPostings.where);
            out.params = std::move(onPostings.params);
            out.onPostings = true;
            return out;
        }
        auto f = translate(remaining, topic, dialect, true);
        if (!f)
            return std::nullopt;
        out.where = std::move(f->where);
        out.params = std::move(f->params);
        return out;
    }
    return std::nullopt;
}

bool conditionAllowed(const Condition& c, ConditionTopic topic) {
    return !c.root || allowedNode(*c.root, topic);
}

std::vector<ConditionPath> conditionPaths(ConditionTopic topic) {
    // Lists exactly the paths resolvePath accepts for the topic, in canonical spelling, each with
    // a flag for text paths.
    std::vector<ConditionPath> out;
    auto add = [&](const auto& table, const char* prefix, bool skipCategory) {
        for (const PathDef& d : table) {
            if (skipCategory && std::string_view(d.path) == "category.name") {
                continue;
            }
            out.push_back({std::string(prefix) + d.path, d.type == Col::Text});
        }
    };
    switch (topic) {
        case ConditionTopic::Customer:
            add(kCustomerFields, "", false);
            break;
        case ConditionTopic::CustomerReport:
            add(kCustomerFields, "", false);
            out.push_back({"customer", false});
            add(kCustomerFields, "customer.", false);
            break;
        case ConditionTopic::Event:
        case ConditionTopic::EventReport:
            add(kEventFields, "", false);
            add(kCustomerFields, "customer.", true);
            // Removed so the list matches resolvePath, which refuses customer.oid for events in
            // favour of "customer".
            std::erase_if(out, [](const ConditionPath& p) { return p.path == "customer.oid"; });
            break;
    }
    return out;
}

struct ConditionEvaluator::Node : ResolvedNode {};

// Three states: with no root, root_ stays null and every row matches; with a refused path or type,
// refused_ is set and no row matches; otherwise rows go through evalNode. Paths are resolved once
// here, not once per row.
ConditionEvaluator::ConditionEvaluator(const Condition& c, ConditionTopic topic) {
    if (!c.root) {
        return;
    }
    root_ = std::make_unique<Node>();
    refused_ = !resolveNode(*c.root, topic, *root_);  // a path or type the topic does not allow
}

ConditionEvaluator::~ConditionEvaluator() = default;

bool ConditionEvaluator::matches(const RowValues& row) const {
    if (refused_) {
        return false;
    }
    return !root_ || evalNode(*root_, row);
}

// Resolves the condition again on every call. For many rows, building one ConditionEvaluator
// avoids that.
bool evaluate(const Condition& c, ConditionTopic topic, const RowValues& row) {
    return ConditionEvaluator(c, topic).matches(row);
}

bool conditionLike(std::string_view text, std::string_view pattern) {
    // '%' matches any run of code points, '_' exactly one, and other characters match after
    // ASCII-only folding. On a mismatch the match returns to the last '%' and lets it take one
    // more character. Trace of "abcbd" against "%bd": 'a' and then 'c' fail and move the '%' on,
    // 'b' and 'd' match the last two characters, and the pattern is used up, so the result is
    // true. Trailing '%'s match an empty rest.
    std::u32string s = decodeUtf8Lenient(text);
    std::u32string p = decodeUtf8Lenient(pattern);
    // Greedy match with backtracking to the last '%': linear in practice, never recursive.
    size_t si = 0, pi = 0;
    size_t starP = std::u32string::npos, starS = 0;
    while (si < s.size()) {
        if (pi < p.size() && p[pi] == U'%') {
            starP = pi++;
            starS = si;
        } else if (pi < p.size() && (p[pi] == U'_' || foldAscii(p[pi]) == foldAscii(s[si]))) {
            ++pi;
            ++si;
        } else if (starP != std::u32string::npos) {
            pi = starP + 1;
            si = ++starS;
        } else {
            return false;
        }
    }
    while (pi < p.size() && p[pi] == U'%') {
        ++pi;
    }
    return pi == p.size();
}

}  // namespace kestd
