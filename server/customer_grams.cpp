// The short-search index; see customer_grams.h.
#include "customer_grams.h"

// GCC 12 reports a false "may be used uninitialized" inside std::variant's copy when SqlValue
// parameters are built from integers at -O2; the values are always initialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>

namespace kestd {
namespace {

// Only ASCII A to Z are lowered, matching the `like` of the condition language, so 'É' and 'é'
// stay different grams while 'A' and 'a' share one.
char32_t fold(char32_t c) {
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// Code points stay below 2^21. A single character is its code point; a pair is the first
// character plus one, shifted above every single character, then the second; the field sits
// above both.
constexpr int kCharBits = 21;
// Field 1 (Number) sits at bit 43; a pair's high part, at most 2^21 shifted by 21, stays below bit
// 43, so the three kinds of key never overlap.
constexpr int kFieldShift = 2 * kCharBits + 1;

// Each position adds its single character and, except the last, the pair it starts: "abc" gives a,
// ab, b, bc, c; duplicates are removed later by customerGrams.
void addGrams(GramField field, std::string_view text, std::vector<int64_t>& out) {
    std::u32string s = decodeUtf8Lenient(text);
    for (size_t i = 0; i < s.size(); ++i) {
        out.push_back(gramKey(field, s[i]));
        if (i + 1 < s.size())
            out.push_back(gramKey(field, s[i], s[i + 1]));
    }
}

// One customer's values beside its grams.
struct PostedCustomer {
    std::string cid;
    // Kept as SqlValue so NULL columns pass to the posting rows unchanged; the name is not stored,
    // as callers read it straight from the row.
    SqlValue oid, category, employee, follow, expire;
};

struct Posting {
    int64_t gram;
    // Points into a PostedCustomer the caller keeps alive and unmoved until insertPostings
    // returns.
    const PostedCustomer* customer;
};

// Writes postings in statements of at most kRows rows.
void insertPostings(SqlDb& db, PostingLayout layout, std::vector<Posting>& postings) {
    constexpr size_t kRows = 1000;
    // Rows are written in (gram, cid) order, the key order of customer_gram; the sort reorders the
    // caller's vector.
    std::sort(postings.begin(), postings.end(), [](const Posting& a, const Posting& b) {
        return a.gram != b.gram ? a.gram < b.gram : a.customer->cid < b.customer->cid;
    });
    const bool current = layout == PostingLayout::Current;
    // Step3 tables have only gram, cid and oid, so each row binds 3 values instead of 7.
    const char* const row = current ? "(?,?,?,?,?,?,?)" : "(?,?,?)";
    for (size_t from = 0; from < postings.size(); from += kRows) {
        size_t to = std::min(postings.size(), from + kRows);
        std::string sql = current ? "INSERT INTO customer_gram(gram, cid, oid, category_oid, "
                                    "employee_oid, follow_employee_oid, expire_date) VALUES "
                                  : "INSERT INTO customer_gram(gram, cid, oid) VALUES ";
        std::vector<SqlValue> params;
        params.reserve((to - from) * (current ? 7 : 3));
        for (size_t i = from; i < to; ++i) {
            if (i > from)
                sql += ',';
            sql += row;
            const PostedCustomer& c = *postings[i].customer;
            params.emplace_back(postings[i].gram);
            params.emplace_back(c.cid);
            params.push_back(c.oid);
            if (current) {
                params.push_back(c.category);
                params.push_back(c.employee);
                params.push_back(c.follow);
                params.push_back(c.expire);
            }
        }
        // With 1000 rows a Current statement binds 7000 values; the last chunk holds the
        // remainder, and an empty list issues no statement.
        db.query(sql, params);
    }
}

constexpr const char* kPostedColumns =
    "SELECT oid, id, name, category_oid, employee_oid, follow_employee_oid, expire_date "
    "FROM customer";

PostedCustomer postedCustomer(SqlRow& r) {
    // Column order follows kPostedColumns: 0 oid, 1 id (the cid), 2 name, then category, employee,
    // follow employee and expiry.
    return {asText(r[1]), r[0], r[3], r[4], r[5], r[6]};
}

}  // namespace

std::u32string decodeUtf8Lenient(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte alone decides the length (0xC0 and up: 1 extra, 0xE0: 2, 0xF0: 3); no
        // overlong or range check is made.
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        // A sequence that would run past the end is not decoded, so its lead byte falls through
        // and stands for itself.
        if (extra > 0 && i + static_cast<size_t>(extra) < s.size()) {
            // Keeps the payload bits of the lead byte: for "é", C3 A9, 0x03 then (0x03 << 6) |
            // 0x29 gives 0xE9.
            char32_t cp = c & (0x3F >> extra);
            bool ok = true;
            for (int k = 1; k <= extra; ++k) {
                auto d = static_cast<unsigned char>(s[i + k]);
                if ((d & 0xC0) != 0x80) {
                    ok = false;
                    break;
                }
                cp = (cp << 6) | (d & 0x3F);
            }
            if (ok) {
                out.push_back(cp);
                i += extra + 1;
                continue;
            }
        }
        // A stray continuation byte or a broken sequence yields its own byte value and decoding
        // resumes at the next byte.
        out.push_back(c);
        ++i;
    }
    return out;
}

int64_t gramKey(GramField field, char32_t a) {
    return (static_cast<int64_t>(field) << kFieldShift) | static_cast<int64_t>(fold(a));
}

int64_t gramKey(GramField field, char32_t a, char32_t b) {
    return (static_cast<int64_t>(field) << kFieldShift) |
           ((static_cast<int64_t>(fold(a)) + 1) << kCharBits) | static_cast<int64_t>(fold(b));
}

std::vector<int64_t> customerGrams(std::string_view number, std::string_view name) {
    std::vector<int64_t> out;
    addGrams(GramField::Number, number, out);
    addGrams(GramField::Name, name, out);
    std::sort(out.begin(), out.end());
    // A repeated character or pair posts once: name "aa" yields just the gram of a and that of aa.
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

std::optional<int64_t> likeGram(GramField field, std::string_view pattern) {
    std::u32string p = decodeUtf8Lenient(pattern);
    size_t first = 0, last = p.size();
    while (first < last && p[first] == U'%')
        ++first;
    while (last > first && p[last - 1] == U'%')
        --last;
    // Both ends must be '%': "ab%" fails here, and "%%" too, since trimming leaves last equal to
    // the size.
    if (first == 0 || last == p.size())
        return std::nullopt;  // anchored at a start or an end
    size_t n = last - first;
    // Longer middles such as "%abc%" would need several grams, so they are left to the normal
    // search.
    if (n < 1 || n > 2)
        return std::nullopt;
    for (size_t i = first; i < last; ++i)
        if (p[i] == U'%' || p[i] == U'_')
            return std::nullopt;
    // "%aB%" on Name gives gramKey(Name, 'a', 'B'), which folds to the same key as any "ab" pair
    // in stored names.
    return n == 1 ? gramKey(field, p[first]) : gramKey(field, p[first], p[first + 1]);
}

void addCustomerGrams(SqlDb& db, int64_t oid) {
    auto r = db.queryOne(std::string(kPostedColumns) + " WHERE oid = ?", {oid});
    // No stored customer with that oid means no postings to add.
    if (!r)
        return;
    const PostedCustomer c = postedCustomer(*r);
    std::vector<Posting> postings;
    for (int64_t g : customerGrams(c.cid, asText((*r)[2])))
        postings.push_back({g, &c});
    insertPostings(db, PostingLayout::Current, postings);
}

// Rebuilds the grams from the given number and name, so callers must pass the values the postings
// were written for; empty texts produce no grams and no statement.
void removeCustomerGrams(SqlDb& db, const std::string& number, const std::string& name) {
    std::vector<int64_t> grams = customerGrams(number, name);
    constexpr size_t kPerStatement = 500;
    for (size_t from = 0; from < grams.size(); from += kPerStatement) {
        size_t to = std::min(grams.size(), from + kPerStatement);
        std::string sql = "DELETE FROM customer_gram WHERE cid = ? AND gram IN (";
        // Each statement binds the cid plus up to 500 grams, so 501 values at most.
        std::vector<SqlValue> params{number};
        for (size_t i = from; i < to; ++i) {
            sql += i > from ? ",?" : "?";
            params.emplace_back(grams[i]);
        }
        db.query(sql + ")", params);
    }
}

void fillCustomerGrams(SqlDb& db, PostingLayout layout,
                       const std::function<void(int64_t, int64_t)>& progress) {
    constexpr int64_t kPage = 2000;
    const int64_t total = db.queryInt("SELECT count(*) FROM customer");
    // An empty customer table gets no progress call at all.
    if (total > 0 && progress)
        progress(0, total);
    int64_t after = 0, done = 0, nextReport = 100000;
    std::vector<PostedCustomer> customers;
    std::vector<Posting> postings;
    for (;;) {
        // Keyset paging on oid: each page starts after the last oid of the previous one, so no row
        // is skipped or read twice.
        auto rows = db.query(std::string(kPostedColumns) + " WHERE oid > ? ORDER BY oid LIMIT ?",
                             {after, kPage});
        if (rows.empty())
            break;
        customers.clear();
        // Reserving before filling keeps the addresses stable that the postings below take.
        customers.reserve(rows.size());
        for (auto& r : rows)
            customers.push_back(postedCustomer(r));
        postings.clear();
        for (size_t i = 0; i < rows.size(); ++i)
            for (int64_t g : customerGrams(customers[i].cid, asText(rows[i][2])))
                postings.push_back({g, &customers[i]});
        insertPostings(db, layout, postings);
        after = asInt(rows.back()[0]);
        done += static_cast<int64_t>(rows.size());
        // Pages are 2000 rows, so done reaches each multiple of 100000 exactly and reports there.
        if (done >= nextReport && progress) {
            progress(done, total);
            nextReport += 100000;
        }
    }
}

}  // namespace kestd
