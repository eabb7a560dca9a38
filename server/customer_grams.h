// The short-search index: for every customer, each character and each pair of adjacent
// characters of its number and of its name, ASCII letters folded to lower case, is one posting
// (gram, cid, oid, ...) in the table customer_gram, keyed by (gram, cid). cid is the customer
// number, the sort key of every customer page, so the postings of one gram come in page order.
// Beside the key each posting carries the customer's category_oid, employee_oid,
// follow_employee_oid and expire_date, so a short search combined with the category, the
// employee filters or the expiry range is counted and paged from the postings alone.
//
// Invariant: customer_gram holds exactly the postings of every stored customer's current number
// and name, with the customer's current category, employees and expiry date. Store rewrites a
// customer's postings with every insert and change and removes them with every delete; the demo
// seeding and the schema steps fill them for whole tables.
//
// Why it is exact: the `like` of the condition language folds ASCII letters only and otherwise
// compares characters, so a text matches '%x%' exactly when it holds the folded character x, and
// '%xy%' exactly when it holds the folded pair xy next to each other. The postings of that one
// gram are therefore the matches themselves: no row needs a second look, and the count is the
// number of postings.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sql_db.h"

namespace kestd {

enum class GramField { Name = 0, Number = 1 };

// Decodes UTF-8 into code points; a byte that does not start a valid sequence stands for itself
// (the reading the `like` of the condition language uses).
std::u32string decodeUtf8Lenient(std::string_view s);

// The gram of one character, or of two adjacent ones, of a field. Keys of one field never equal
// those of another, and a pair never equals a single character.
int64_t gramKey(GramField field, char32_t a);
int64_t gramKey(GramField field, char32_t a, char32_t b);

// Every gram of a customer's number and name, sorted, each once.
std::vector<int64_t> customerGrams(std::string_view number, std::string_view name);

// The gram that answers `like pattern` exactly: the pattern is one or two characters (neither
// '%' nor '_') with at least one '%' before and after them. None for any other pattern.
std::optional<int64_t> likeGram(GramField field, std::string_view pattern);

// Keeping customer_gram in step (inside the caller's transaction): the postings of the stored
// customer `oid` as it is now, and the removal of those of a number and name.
void addCustomerGrams(SqlDb& db, int64_t oid);
void removeCustomerGrams(SqlDb& db, const std::string& number, const std::string& name);

// The columns of customer_gram: those of schema step 3 (gram, cid, oid), or today's.
enum class PostingLayout { Step3, Current };
// The postings of every customer, page by page; the table must hold none of them yet.
// `progress(done, total)` is called at the start and after every 100 000 customers.
void fillCustomerGrams(SqlDb& db, PostingLayout layout,
                       const std::function<void(int64_t, int64_t)>& progress = {});

}  // namespace kestd
