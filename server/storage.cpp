// Store: the storage logic over SqlDb. SQL here is plain enough for both dialects: '?'
// parameters, LEFT JOIN, LIMIT/OFFSET, UPDATE ... RETURNING. Filters from the condition
// translator arrive as a fragment over the fixed aliases (c, cc, ce; ev, ec, ee) with their own
// parameters and are only ever ANDed into a statement, never concatenated with values.
#include "storage.h"

// GCC 12 reports a false "may be used uninitialized" inside std::variant's copy when SqlValue
// parameters are built from integers at -O2; the values are always initialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <bit>
#include <cctype>
#include <ctime>
#include <map>

#include "customer_grams.h"
#include "link/customer_keys.h"

namespace kestd {
namespace {

using wire::Oid;

// Any kind other than Customer maps to the event table. Callers splice the returned name straight
// into SQL text, so only these two literal table names ever reach a statement this way.
const char* categoryTable(Store::CategoryKind kind) {
    return kind == Store::CategoryKind::Customer ? "customer_category" : "event_category";
}

// Converts a Unix stamp in the process's local time zone, so the same stamp can print differently
// on servers with different zone settings. An empty string comes back when localtime_r fails.
std::string strf(int64_t stamp, const char* format) {
    time_t t = static_cast<time_t>(stamp);
    struct tm tm {};
    if (!localtime_r(&t, &tm))
        return {};
    char buf[64];
    // strftime returns 0 when the result does not fit in the 64-byte buffer, so an overlong result
    // also yields an empty string.
    size_t n = strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

// " AND (fragment)" with the fragment's parameters appended, or nothing for an empty filter.
void appendFilter(std::string& sql, std::vector<SqlValue>& params, const SqlFilter& f) {
    // The fragment's parameters are skipped along with its text, so an empty filter adds no
    // placeholders and no values, and the two stay in step.
    if (f.where.empty())
        return;
    // The parentheses keep an OR inside the fragment from escaping the AND: "a OR b" becomes " AND
    // (a OR b)", not " AND a OR b".
    sql += " AND (" + f.where + ")";
    params.insert(params.end(), f.params.begin(), f.params.end());
}

// `alias` is the customer (c) or its postings (g), which carry both employees too.
void appendVisibility(std::string& sql, std::vector<SqlValue>& params, const Viewer& v,
                      const std::string& alias = "c") {
    // A viewer with allCustomers gets no clause and no parameters.
    if (v.allCustomers)
        return;
    // Both placeholders take the viewer's employee, pushed in the order they appear, because
    // parameters are bound by position.
    sql += " AND (" + alias + ".employee_oid = ? OR " + alias + ".follow_employee_oid = ?)";
    params.push_back(int64_t{v.employee});
    params.push_back(int64_t{v.employee});
}

// The first row of `select`, a statement over customer c that ends in "WHERE <alias>.oid = ?",
// for the record `oid`, when the viewer may see that customer.
std::optional<SqlRow> visibleRow(SqlDb& db, std::string select, Oid oid, const Viewer& v) {
    // The oid is bound first because it fills the "WHERE <alias>.oid = ?" that ends `select`; the
    // visibility clause is appended after it, so its two values follow.
    std::vector<SqlValue> params{int64_t{oid}};
    appendVisibility(select, params, v);
    return db.queryOne(select, params);
}

// Oid 0 means no reference and is stored as SQL NULL. For example, refOrNull(0) binds NULL and
// refOrNull(5) binds 5.
SqlValue refOrNull(Oid oid) {
    if (oid == 0)
        return std::monostate{};
    return int64_t{oid};
}

// A generated number is 'C' followed by digits only, with at least six digits. For example,
// "C000042" passes, while "C42" is too short and "C00004A" has a letter.
bool isGeneratedNumber(const std::string& id) {
    if (id.size() < 7 || id[0] != 'C')
        return false;
    for (size_t i = 1; i < id.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(id[i])))
            return false;
    return true;
}

// Seconds since the Unix epoch; this is the stamp stored in the date columns.
int64_t nowStamp() {
    return static_cast<int64_t>(time(nullptr));
}

}  // namespace

// Date only, as year/month/day, in local time.
std::string formatDate(int64_t stamp) {
    return strf(stamp, "%Y/%m/%d");
}
// Date plus hour and minute, in local time.
std::string formatDateTime(int64_t stamp) {
    return strf(stamp, "%Y/%m/%d %H:%M");
}
// A stamp of 0 stores "no expiry" and is shown as "NA" rather than as the epoch date.
std::string formatExpiry(int64_t stamp) {
    return stamp == 0 ? "NA" : formatDate(stamp);
}

// Reserves `count` consecutive ids with one UPDATE ... RETURNING and returns the first. For
// example, with next_oid 100 and count 3, the counter becomes 103, first is 100, and the caller
// owns 100, 101 and 102. The -1 default makes a missing counter row fail the next < 0 test.
Oid Store::allocateOids(int64_t count) {
    int64_t next = db_.queryInt(
        "UPDATE oid_counter SET next_oid = next_oid + ? WHERE id = 1 RETURNING next_oid", {count},
        -1);
    int64_t first = next - count;
    // first <= 0 rejects blocks that would start at or below zero, and next > INT32_MAX keeps
    // every id in the block within 32 bits before the cast to Oid.
    if (next < 0 || first <= 0 || next > INT32_MAX)
        throw SqlError("object ids exhausted");
    return static_cast<Oid>(first);
}

// ---------------------------------------------------------------- employees

static StoredEmployee employeeFromRow(const SqlRow& r) {
    // The column order oid, id, name, password_hash, permission is fixed; both SELECTs below must
    // list their columns in exactly this order.
    StoredEmployee e;
    e.record.oid = static_cast<Oid>(asInt(r[0]));
    e.record.id = asText(r[1]);
    e.record.name = asText(r[2]);
    e.passwordHash = asText(r[3]);
    e.record.permission = static_cast<int32_t>(asInt(r[4]));
    return e;
}

// Looks an employee up by the login number, which insertEmployee and updateEmployee keep unique.
std::optional<StoredEmployee> Store::employeeByNumber(const std::string& id) {
    auto r = db_.queryOne(
        "SELECT oid, id, name, password_hash, permission FROM employee WHERE id = ?", {id});
    if (!r)
        return std::nullopt;
    return employeeFromRow(*r);
}

std::optional<StoredEmployee> Store::employeeByOid(Oid oid) {
    auto r =
        db_.queryOne("SELECT oid, id, name, password_hash, permission FROM employee WHERE oid = ?",
                     {int64_t{oid}});
    if (!r)
        return std::nullopt;
    return employeeFromRow(*r);
}

// A row costs the length of each field plus one per field. For example, with rows 2 and bytes 10,
// the row {"ab","cde"} costs 3+4=7, leaving bytes 3 and rows 1. A next row {"xyz"} costs 4 > 3, so
// cutByBytes is set and that row is refused whole.
bool RowBudget::take(const TextRow& row) {
    // Running out of rows zeroes bytes but leaves cutByBytes alone, so a caller can tell a
    // row-count cut from a byte cut.
    if (rows == 0) {
        bytes = 0;
        return false;
    }
    size_t size = 0;
    for (const auto& t : row)
        size += t.size() + 1;
    if (size > bytes) {
        // Zeroing both counters makes every later call refuse, so no smaller row can slip in after
        // a larger one was cut.
        cutByBytes = true;
        rows = 0;
        bytes = 0;
        return false;
    }
    bytes -= size;
    --rows;
    return true;
}

namespace {

// Runs the statement and collects its rows, converted by `convert`, while the budget lasts.
template <class Convert>
std::vector<TextRow> collect(SqlDb& db, const std::string& sql, const std::vector<SqlValue>& params,
                             RowBudget& budget, Convert convert) {
    // Each row is converted to text before the budget check, so sizes are measured on the text
    // that is sent. When the budget refuses a row, returning false ends the step loop early.
    std::vector<TextRow> rows;
    db.queryEach(sql, params, [&](SqlRow& r) {
        TextRow row = convert(r);
        if (!budget.take(row))
            return false;
        rows.push_back(std::move(row));
        return true;
    });
    return rows;
}

}  // namespace

// Lists employees in oid order as text oid, number and name, cut by the budget.
std::vector<TextRow> Store::employeeRows(RowBudget& budget) {
    return collect(db_, "SELECT oid, id, name FROM employee ORDER BY oid", {}, budget,
                   [](SqlRow& r) -> TextRow {
                       return {asText(r[0]), asText(r[1]), asText(r[2])};
                   });
}

int64_t Store::employeeCount() {
    return db_.queryInt("SELECT count(*) FROM employee");
}

// Returns the hashes in oid order, the same order as employeeRows.
std::vector<std::string> Store::passwordHashes() {
    std::vector<std::string> hashes;
    for (const SqlRow& r : db_.query("SELECT password_hash FROM employee ORDER BY oid"))
        hashes.push_back(asText(r[0]));
    return hashes;
}

// The extra "AND password_hash = ?" makes this a compare-and-set. If the hash changed after
// `stored` was read, for example by a password change, the UPDATE matches no row and the newer
// hash stays.
void Store::rehashPassword(Oid oid, const std::string& stored, const std::string& newHash) {
    db_.query("UPDATE employee SET password_hash = ? WHERE oid = ? AND password_hash = ?",
              {newHash, int64_t{oid}, stored});
}

bool Store::employeeExists(Oid oid) {
    return db_.queryOne("SELECT 1 FROM employee WHERE oid = ?", {int64_t{oid}}).has_value();
}

// An empty number fails before any transaction starts. On success this returns the new oid;
// otherwise it returns kStatusFailed.
int32_t Store::insertEmployee(const wire::Employee& e, const std::string& passwordHash) {
    if (e.id.empty())
        return wire::kStatusFailed;
    return inTransaction(db_, [&]() -> int32_t {
        // The duplicate check and the INSERT run in the same transaction.
        if (db_.queryOne("SELECT 1 FROM employee WHERE id = ?", {e.id}))
            return wire::kStatusFailed;
        Oid oid = allocateOids();
        db_.query(
            "INSERT INTO employee(oid, id, name, password_hash, permission) VALUES (?,?,?,?,?)",
            {int64_t{oid}, e.id, e.name, passwordHash, int64_t{e.permission}});
        // Passes 0 in the slot where customer, event and picture history pass the owning customer.
        // The "after" fields are read back from the row just inserted.
        writeHistory("employee", oid, 0, "insert", {}, employeeFields(oid));
        return oid;
    });
}

// Holders of both the login and the employees right: the accounts that can still manage
// employees. There must always be one.
static constexpr int64_t kAdminBits = wire::kPermLogin | wire::kPermEmployees;

// An empty passwordHash keeps the stored hash. On success this returns kStatusOk, not the oid.
int32_t Store::updateEmployee(Oid oid, const wire::Employee& e, const std::string& passwordHash) {
    if (e.id.empty())
        return wire::kStatusFailed;
    return inTransaction(db_, [&]() -> int32_t {
        auto old = db_.queryOne("SELECT permission FROM employee WHERE oid = ?", {int64_t{oid}});
        if (!old)
            return wire::kStatusFailed;
        // The number must not belong to another employee; keeping one's own number passes because
        // the employee's own oid is excluded.
        if (db_.queryOne("SELECT 1 FROM employee WHERE id = ? AND oid <> ?", {e.id, int64_t{oid}}))
            return wire::kStatusFailed;
        // The change is refused only when it strips an admin of either bit and no other admin
        // remains. For example, the sole admin changed to login-only sees a count of 0 and the
        // update fails.
        bool wasAdmin = (asInt((*old)[0]) & kAdminBits) == kAdminBits;
        bool staysAdmin = (e.permission & kAdminBits) == kAdminBits;
        if (wasAdmin && !staysAdmin &&
            db_.queryInt("SELECT count(*) FROM employee WHERE oid <> ? AND "
                         "(permission & ?) = ?",
                         {int64_t{oid}, kAdminBits, kAdminBits}) == 0)
            return wire::kStatusFailed;
        // The snapshot is taken before the UPDATE so the history shows the real old values.
        Fields before = employeeFields(oid);
        if (passwordHash.empty())
            db_.query("UPDATE employee SET id = ?, name = ?, permission = ? WHERE oid = ?",
                      {e.id, e.name, int64_t{e.permission}, int64_t{oid}});
        else
            db_.query(
                "UPDATE employee SET id = ?, name = ?, permission = ?, password_hash = ? "
                "WHERE oid = ?",
                {e.id, e.name, int64_t{e.permission}, passwordHash, int64_t{oid}});
        writeHistory("employee", oid, 0, "change", before, employeeFields(oid));
        // The password itself, nor its hash, is never written: only that it changed.
        if (!passwordHash.empty())
            writeHistoryRow("employee", oid, 0, "change", "password", "", "changed");
        return wire::kStatusOk;
    });
}

// An employee cannot delete themselves. Deletion is also refused while any live or recycled
// customer or event still refers to them, so those references never point at a missing employee.
int32_t Store::deleteEmployee(Oid oid, Oid loggedIn) {
    if (oid == loggedIn)
        return wire::kStatusFailed;
    return inTransaction(db_, [&]() -> int32_t {
        auto row = db_.queryOne("SELECT permission FROM employee WHERE oid = ?", {int64_t{oid}});
        if (!row)
            return wire::kStatusFailed;
        // The same oid fills the three OR'd columns of both the customer and deleted_customer
        // checks.
        const std::vector<SqlValue> p{int64_t{oid}, int64_t{oid}, int64_t{oid}};
        if (db_.queryOne("SELECT 1 FROM customer WHERE employee_oid = ? OR "
                         "follow_employee_oid = ? OR update_employee_oid = ? LIMIT 1",
                         p) ||
            db_.queryOne("SELECT 1 FROM event WHERE employee_oid = ? LIMIT 1", {int64_t{oid}}) ||
            db_.queryOne("SELECT 1 FROM deleted_customer WHERE employee_oid = ? OR "
                         "follow_employee_oid = ? OR update_employee_oid = ? LIMIT 1",
                         p) ||
            db_.queryOne("SELECT 1 FROM deleted_event WHERE employee_oid = ? LIMIT 1",
                         {int64_t{oid}}))
            return wire::kStatusFailed;
        // This is the same last-admin rule as updateEmployee: removing the only employee with both
        // admin bits fails.
        if ((asInt((*row)[0]) & kAdminBits) == kAdminBits &&
            db_.queryInt("SELECT count(*) FROM employee WHERE oid <> ? AND (permission & ?) = ?",
                         {int64_t{oid}, kAdminBits, kAdminBits}) == 0)
            return wire::kStatusFailed;
        // History is written before the DELETE because employeeFields reads the row that the
        // DELETE removes.
        writeHistory("employee", oid, 0, "delete", employeeFields(oid), {});
        db_.query("DELETE FROM employee WHERE oid = ?", {int64_t{oid}});
        return wire::kStatusOk;
    });
}

// ---------------------------------------------------------------- categories

std::vector<std::string> Store::categoryNames(CategoryKind kind, RowBudget& budget) {
    // Returns names in oid order, which is the order that categoryPosition and categoryAt count
    // in. The budget may cut the list short.
    std::vector<std::string> names;
    for (auto& row :
         collect(db_, std::string("SELECT name FROM ") + categoryTable(kind) + " ORDER BY oid", {},
                 budget, [](SqlRow& r) -> TextRow { return {asText(r[0])}; }))
        names.push_back(std::move(row[0]));
    return names;
}

// A category's position is the number of categories with a smaller oid. For example, with oids 10,
// 20 and 35, oid 35 is at position 2. NULL or an oid missing from the table gives -1.
int32_t Store::categoryPosition(CategoryKind kind, const SqlValue& oid) {
    if (std::holds_alternative<std::monostate>(oid))
        return -1;
    const std::string t = categoryTable(kind);
    if (!db_.queryOne("SELECT 1 FROM " + t + " WHERE oid = ?", {oid}))
        return -1;
    return static_cast<int32_t>(
        db_.queryInt("SELECT count(*) FROM " + t + " WHERE oid < ?", {oid}));
}

// This is the inverse of categoryPosition: position 2 is OFFSET 2, which gives oid 35. A negative
// position, or one past the end, gives nullopt, which the insert and update paths turn into
// kStatusFailed.
std::optional<int64_t> Store::categoryAt(CategoryKind kind, int32_t position) {
    if (position < 0)
        return std::nullopt;
    auto r = db_.queryOne(
        std::string("SELECT oid FROM ") + categoryTable(kind) + " ORDER BY oid LIMIT 1 OFFSET ?",
        {int64_t{position}});
    if (!r)
        return std::nullopt;
    return asInt((*r)[0]);
}

// Names are unique within each table; the check runs in the same transaction as the INSERT.
// Returns the new oid, which is above every existing one, so the new category takes the last
// position.
int32_t Store::insertCategory(CategoryKind kind, const std::string& name) {
    if (name.empty())
        return wire::kStatusFailed;
    const std::string t = categoryTable(kind);
    return inTransaction(db_, [&]() -> int32_t {
        if (db_.queryOne("SELECT 1 FROM " + t + " WHERE name = ?", {name}))
            return wire::kStatusFailed;
        Oid oid = allocateOids();
        db_.query("INSERT INTO " + t + "(oid, name) VALUES (?, ?)", {int64_t{oid}, name});
        writeHistory(categoryKindName(kind), oid, 0, "insert", {}, categoryFields(kind, oid));
        return oid;
    });
}

// The old name must exist even when it equals the new one; only then is an unchanged name accepted
// as a no-op.
int32_t Store::renameCategory(CategoryKind kind, const std::string& oldName,
                              const std::string& newName) {
    if (newName.empty())
        return wire::kStatusFailed;
    const std::string t = categoryTable(kind);
    return inTransaction(db_, [&]() -> int32_t {
        auto row = db_.queryOne("SELECT oid FROM " + t + " WHERE name = ?", {oldName});
        if (!row)
            return wire::kStatusFailed;
        if (oldName == newName)
            return wire::kStatusOk;
        if (db_.queryOne("SELECT 1 FROM " + t + " WHERE name = ?", {newName}))
            return wire::kStatusFailed;
        const int64_t oid = asInt((*row)[0]);
        Fields before = categoryFields(kind, oid);
        // Binds the oid value exactly as read from the row.
        db_.query("UPDATE " + t + " SET name = ? WHERE oid = ?", {newName, (*row)[0]});
        writeHistory(categoryKindName(kind), static_cast<Oid>(oid), 0, "change", before,
                     categoryFields(kind, oid));
        return wire::kStatusOk;
    });
}

// Deletion is refused while any live or recycled customer or event uses the category. Deleting one
// shifts the positions of every category with a larger oid down by one.
int32_t Store::deleteCategory(CategoryKind kind, const std::string& name) {
    const std::string t = categoryTable(kind);
    return inTransaction(db_, [&]() -> int32_t {
        auto row = db_.queryOne("SELECT oid FROM " + t + " WHERE name = ?", {name});
        if (!row)
            return wire::kStatusFailed;
        // Picks the table pair, live and deleted_, that refers to this kind of category.
        const char* user = kind == CategoryKind::Customer ? "customer" : "event";
        // A customer or event in the recycle bin keeps its category for its restore.
        if (db_.queryOne(std::string("SELECT 1 FROM ") + user + " WHERE category_oid = ? LIMIT 1",
                         {(*row)[0]}) ||
            db_.queryOne(
                std::string("SELECT 1 FROM deleted_") + user + " WHERE category_oid = ? LIMIT 1",
                {(*row)[0]}))
            return wire::kStatusFailed;
        const int64_t oid = asInt((*row)[0]);
        writeHistory(categoryKindName(kind), static_cast<Oid>(oid), 0, "delete",
                     categoryFields(kind, oid), {});
        db_.query("DELETE FROM " + t + " WHERE oid = ?", {(*row)[0]});
        return wire::kStatusOk;
    });
}

// ---------------------------------------------------------------- customers

bool Store::customerVisible(Oid oid, const Viewer& v) {
    // True only when the customer exists and the viewer may see it; a hidden customer looks the
    // same as a missing one.
    return visibleRow(db_, "SELECT 1 FROM customer c WHERE c.oid = ?", oid, v).has_value();
}

// Reads the customer's fields through the visibility check, then lists its pictures as text oid,
// date and name. Pictures come newest transfer date first, ties broken by higher oid, and are cut
// by the budget.
std::optional<Store::CustomerWithPictures> Store::customer(Oid oid, const Viewer& v,
                                                           RowBudget& budget) {
    auto r = visibleRow(
        db_,
        "SELECT c.id, c.category_oid, c.name, c.update_date, c.employee_oid, c.email, c.info, "
        "c.version, c.tel, c.fax, c.expire_date, c.update_employee_oid, c.create_date, "
        "c.follow_employee_oid FROM customer c WHERE c.oid = ?",
        oid, v);
    if (!r)
        return std::nullopt;
    CustomerWithPictures out;
    wire::Customer& c = out.customer;
    c.oid = oid;
    c.id = asText((*r)[0]);
    // The stored category oid is sent as a position; NULL or a deleted category becomes -1.
    c.category = categoryPosition(CategoryKind::Customer, (*r)[1]);
    c.name = asText((*r)[2]);
    c.updateDate = static_cast<wire::Stamp>(asInt((*r)[3]));
    c.employee = static_cast<Oid>(asInt((*r)[4]));
    c.email = asText((*r)[5]);
    c.info = asText((*r)[6]);
    // Versions are kept modulo 256 by every writer, so the value fits uint8_t.
    c.version = static_cast<uint8_t>(asInt((*r)[7]));
    c.tel = asText((*r)[8]);
    c.fax = asText((*r)[9]);
    c.expireDate = static_cast<wire::Stamp>(asInt((*r)[10]));
    c.updateEmployee = static_cast<Oid>(asInt((*r)[11]));
    c.createDate = static_cast<wire::Stamp>(asInt((*r)[12]));
    c.followEmployee = static_cast<Oid>(asInt((*r)[13]));
    out.pictures = collect(db_,
                           "SELECT oid, trans_date, name FROM customer_image "
                           "WHERE customer_oid = ? ORDER BY trans_date DESC, oid DESC",
                           {int64_t{oid}}, budget, [](SqlRow& p) -> TextRow {
                               return {asText(p[0]), formatDate(asInt(p[1])), asText(p[2])};
                           });
    return out;
}

// Ids compare as text, so "C1000000" sorts below "C999999". For that reason the 64 highest ids in
// the range are read and compared by number instead of taking the first. The limit of at most 10
// characters keeps the digits to nine, so stoll stays in range.
std::string Store::nextCustomerNumber() {
    int64_t highest = 0;
    for (auto& r : db_.query("SELECT id FROM customer WHERE id >= 'C000000' AND id < 'D' "
                             "ORDER BY id DESC LIMIT 64")) {
        std::string id = asText(r[0]);
        if (isGeneratedNumber(id) && id.size() <= 10)
            highest = std::max<int64_t>(highest, std::stoll(id.substr(1)));
    }
    // Probes upward from one past the highest number until an id is unused. For example, with
    // C000041 and C000042 present, the first probe is C000043.
    for (int64_t n = highest + 1;; ++n) {
        char buf[32];
        // Pads to six digits; longer numbers print in full, for example 1234567 becomes
        // "C1234567".
        snprintf(buf, sizeof buf, "C%06lld", static_cast<long long>(n));
        if (!db_.queryOne("SELECT 1 FROM customer WHERE id = ?", {std::string(buf)}))
            return buf;
    }
}

// Checks, in order, that the category position exists, that any nonzero employee and follow
// employee exist, and that the number (given or generated) is unused. assignedId is written only
// on success. The version starts at 0.
int32_t Store::insertCustomer(const wire::Customer& c, Oid byEmployee, std::string& assignedId) {
    return inTransaction(db_, [&]() -> int32_t {
        auto category = categoryAt(CategoryKind::Customer, c.category);
        if (!category)
            return wire::kStatusFailed;
        if ((c.employee && !employeeExists(c.employee)) ||
            (c.followEmployee && !employeeExists(c.followEmployee)))
            return wire::kStatusFailed;
        std::string id = c.id.empty() ? nextCustomerNumber() : c.id;
        if (db_.queryOne("SELECT 1 FROM customer WHERE id = ?", {id}))
            return wire::kStatusFailed;
        Oid oid = allocateOids();
        int64_t now = nowStamp();
        db_.query(
            "INSERT INTO customer(oid, id, category_oid, name, update_date, employee_oid, email, "
            "info, version, tel, fax, expire_date, update_employee_oid, create_date, "
            "follow_employee_oid, tel_key, fax_key, name_key) "
            "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
            {int64_t{oid}, id, *category, c.name, c.updateDate ? int64_t{c.updateDate} : now,
             refOrNull(c.employee), c.email, c.info, int64_t{0}, c.tel, c.fax,
             int64_t{c.expireDate}, refOrNull(byEmployee),
             c.createDate ? int64_t{c.createDate} : now, refOrNull(c.followEmployee),
             wire::phoneDigits(c.tel), wire::phoneDigits(c.fax), wire::nameKey(c.name)});
        // Called after the INSERT with only the oid, so the postings are built from the stored
        // row.
        addCustomerGrams(db_, oid);
        writeHistory("customer", oid, oid, "insert", {}, customerFields(oid));
        assignedId = id;
        return oid;
    });
}

// Uses optimistic locking: a version different from the stored one returns kStatusRefused,
// separate from kStatusFailed. Without fullChange, only the employees and expiry change, along
// with the update stamp, updater and version; with it, every field changes.
int32_t Store::updateCustomer(Oid oid, const wire::Customer& c, const Viewer& v, bool fullChange,
                              Oid byEmployee) {
    return inTransaction(db_, [&]() -> int32_t {
        auto row = visibleRow(db_, "SELECT c.version, c.id, c.name FROM customer c WHERE c.oid = ?",
                              oid, v);
        if (!row)
            return wire::kStatusFailed;
        int64_t version = asInt((*row)[0]);
        if (version != c.version)
            return wire::kStatusRefused;
        if ((c.employee && !employeeExists(c.employee)) ||
            (c.followEmployee && !employeeExists(c.followEmployee)))
            return wire::kStatusFailed;
        // The version wraps at 256. For example, 255 becomes 0.
        int64_t newVersion = (version + 1) % 256;
        Fields before = customerFields(oid);
        int64_t updated = c.updateDate ? int64_t{c.updateDate} : nowStamp();
        // The old number and name are read before the UPDATE because removeCustomerGrams finds the
        // old postings by them; read afterwards, the old postings would stay.
        const std::string oldId = asText((*row)[1]), oldName = asText((*row)[2]);
        if (!fullChange) {
            db_.query(
                "UPDATE customer SET employee_oid = ?, follow_employee_oid = ?, expire_date = ?, "
                "update_date = ?, update_employee_oid = ?, version = ? WHERE oid = ?",
                {refOrNull(c.employee), refOrNull(c.followEmployee), int64_t{c.expireDate}, updated,
                 refOrNull(byEmployee), newVersion, int64_t{oid}});
            // The postings carry the employees and the expiry date.
            removeCustomerGrams(db_, oldId, oldName);
            addCustomerGrams(db_, oid);
            writeHistory("customer", oid, oid, "change", before, customerFields(oid));
            return wire::kStatusOk;
        }
        auto category = categoryAt(CategoryKind::Customer, c.category);
        if (!category)
            return wire::kStatusFailed;
        // In a full change an empty number draws a new generated number, replacing the old one.
        std::string id = c.id.empty() ? nextCustomerNumber() : c.id;
        // The customer's own oid is excluded, so keeping the same number passes.
        if (db_.queryOne("SELECT 1 FROM customer WHERE id = ? AND oid <> ?", {id, int64_t{oid}}))
            return wire::kStatusFailed;
        db_.query(
            "UPDATE customer SET id = ?, category_oid = ?, name = ?, update_date = ?, "
            "employee_oid = ?, email = ?, info = ?, version = ?, tel = ?, fax = ?, "
            "expire_date = ?, update_employee_oid = ?, follow_employee_oid = ?, tel_key = ?, "
            "fax_key = ?, name_key = ? WHERE oid = ?",
            {id, *category, c.name, updated, refOrNull(c.employee), c.email, c.info, newVersion,
             c.tel, c.fax, int64_t{c.expireDate}, refOrNull(byEmployee),
             refOrNull(c.followEmployee), wire::phoneDigits(c.tel), wire::phoneDigits(c.fax),
             wire::nameKey(c.name), int64_t{oid}});
        // The postings carry the number, the name, the category, the employees and the expiry.
        removeCustomerGrams(db_, oldId, oldName);
        addCustomerGrams(db_, oid);
        writeHistory("customer", oid, oid, "change", before, customerFields(oid));
        return wire::kStatusOk;
    });
}

// Pages with a default-constructed budget and continuation, so the total is counted and the page
// is found by offset.
CustomerPageRows Store::customerPage(const SqlFilter& f, int32_t offset, const Viewer& v) {
    RowBudget unbounded;
    return customerPage(f, offset, v, unbounded, {});
}

int64_t Store::changeCounter() {
    return db_.queryInt("SELECT counter FROM customer_change WHERE id = 1");
}

// One WHERE string serves both the count and the page. Parameters are pushed in the order their
// placeholders appear: the gram, the filter's values, the visibility values, then the afterKey or
// the limit and offset.
CustomerPageRows Store::customerPage(const SqlFilter& f, int32_t offset, const Viewer& v,
                                     RowBudget& budget, const PageContinuation& from) {
    CustomerPageRows out;
    // Driven by the postings of a short search: they come in customer-number order, so the
    // rows of a page are the next postings whose customers pass the rest of the condition.
    // When the rest is written against the postings (f.onPostings), the count and the choice
    // of a page's rows read the postings alone; only the page's rows read the customer.
    const bool driven = f.gram.has_value();
    const bool onPostings = driven && f.onPostings;
    // "WHERE 1=1" lets every later clause start with AND.
    std::string where = driven ? " WHERE g.gram = ?" : " WHERE 1=1";
    std::vector<SqlValue> params;
    if (driven)
        params.emplace_back(*f.gram);
    appendFilter(where, params, f);
    // When the filter is on the postings, visibility is checked on the postings' own employee
    // columns.
    appendVisibility(where, params, v, onPostings ? "g" : "c");
    // The count joins the category and employee tables only when the filter names them.
    bool needsJoins = !onPostings && (f.where.find("cc.") != std::string::npos ||
                                      f.where.find("ce.") != std::string::npos);
    const std::string joins =
        " LEFT JOIN customer_category cc ON cc.oid = c.category_oid"
        " LEFT JOIN employee ce ON ce.oid = c.employee_oid";
    // CROSS JOIN keeps SQLite's planner from starting at a joined table: the postings lead.
    const std::string source =
        driven ? " FROM customer_gram g CROSS JOIN customer c" : " FROM customer c";
    const std::string link = driven ? " AND c.oid = g.oid" : "";
    // A total from the continuation skips the count query altogether.
    if (from.knownTotal) {
        out.total = *from.knownTotal;
    } else if (onPostings) {
        // Only the postings are read here; with the filter and visibility both on g, the customer
        // table is not needed for the count.
        out.total = db_.queryInt("SELECT count(*) FROM customer_gram g" + where, params);
    } else {
        out.total = db_.queryInt(
            "SELECT count(*)" + source + (needsJoins ? joins : "") + where + link, params);
    }
    where += link;
    // A negative offset is treated as the first page.
    if (offset < 0)
        offset = 0;
    // The postings carry the customer number as g.cid, so ordering by it follows the postings' own
    // order.
    const std::string key = driven ? "g.cid" : "c.id";
    // No offset check is made here, because the page is found by key and may be empty.
    if (from.afterKey) {
        // The page after the one that ended at afterKey, wherever it is: found by the key,
        // not by counting the rows before it.
        where += " AND " + key + " > ?";
        params.emplace_back(*from.afterKey);
        params.push_back(int64_t{wire::kCustomerPageSize});
        where += " ORDER BY " + key + " LIMIT ?";
    } else {
        // An offset at or past the total returns the total with no rows, without querying the
        // page. For example, with a total of 30 and an offset of 30, nothing is read.
        if (offset >= out.total)
            return out;
        params.push_back(int64_t{wire::kCustomerPageSize});
        params.push_back(int64_t{offset});
        where += " ORDER BY " + key + " LIMIT ? OFFSET ?";
    }
    // Columns are oid, category name, number, name, tel, fax, email, info, employee name and
    // expiry, with the expiry formatted so that 0 shows "NA".
    out.rows = collect(
        db_,
        "SELECT c.oid, cc.name, c.id, c.name, c.tel, c.fax, c.email, c.info, "
        "ce.name, c.expire_date" +
            source + joins + where,
        params, budget, [](SqlRow& r) -> TextRow {
            return {
                asText(r[0]), asText(r[1]), asText(r[2]), asText(r[3]), asText(r[4]),
                asText(r[5]), asText(r[6]), asText(r[7]), asText(r[8]), formatExpiry(asInt(r[9]))};
        });
    return out;
}

// Normalises the candidate's keys, runs up to four indexed lookups, merges the results by oid and
// ranks them. The result holds at most maxRows rows.
std::vector<TextRow> Store::customerDuplicates(const DuplicateCandidate& d, const Viewer& v,
                                               size_t maxRows) {
    const std::string tel = wire::phoneDigits(d.tel);
    const std::string fax = wire::phoneDigits(d.fax);
    const std::string name = wire::nameKey(d.name);
    std::vector<SqlValue> phones;
    // A fax equal to the tel is not added twice. For example, "012 345" and "012345" have the same
    // digits, so phones holds one value and the list is "(?)".
    for (const std::string* k : {&tel, &fax})
        if (!k->empty() && (phones.empty() || std::get<std::string>(phones[0]) != *k))
            phones.push_back(*k);
    const std::string phoneList = phones.size() == 2 ? "(?, ?)" : "(?)";

    struct Found {
        SqlRow row;
        int32_t matched = 0;
    };
    // The map keeps the first row found for each oid; later lookups skip it. Iterating the map
    // gives oid order, which the stable sort keeps among equal ranks.
    std::map<int64_t, Found> found;
    // One indexed lookup per key, each at most maxRows rows; a row's matched bits come from its
    // stored keys, so a row found by one lookup also shows what else it matches.
    auto lookup = [&](const std::string& term, std::vector<SqlValue> params) {
        // The oid d.leaveOut is excluded from every lookup.
        params.push_back(int64_t{d.leaveOut});
        params.push_back(static_cast<int64_t>(maxRows));
        for (auto& r : db_.query(
                 "SELECT c.oid, c.id, c.name, c.tel, c.fax, c.email, ce.name, c.employee_oid, "
                 "c.follow_employee_oid, c.tel_key, c.fax_key, c.name_key FROM customer c "
                 "LEFT JOIN employee ce ON ce.oid = c.employee_oid WHERE " +
                     term + " AND c.oid <> ? ORDER BY c.oid LIMIT ?",
                 params)) {
            int64_t oid = asInt(r[0]);
            if (found.count(oid))
                continue;
            int32_t m = 0;
            const std::string telKey = asText(r[9]), faxKey = asText(r[10]);
            // Match bits are computed from the row's stored keys against all candidate keys, so
            // the candidate's tel also matches a stored fax key and the reverse.
            if (!d.number.empty() && asText(r[1]) == d.number)
                m |= wire::kMatchNumber;
            if (!tel.empty() && (telKey == tel || faxKey == tel))
                m |= wire::kMatchTel;
            if (!fax.empty() && (telKey == fax || faxKey == fax))
                m |= wire::kMatchFax;
            if (!name.empty() && asText(r[11]) == name)
                m |= wire::kMatchName;
            found[oid] = Found{std::move(r), m};
        }
    };
    // Each lookup runs only when its key is non-empty, so a candidate with no keys returns an
    // empty list.
    if (!d.number.empty())
        lookup("c.id = ?", {d.number});
    if (!phones.empty()) {
        lookup("c.tel_key IN " + phoneList, phones);
        lookup("c.fax_key IN " + phoneList, phones);
    }
    if (!name.empty())
        lookup("c.name_key = ?", {name});

    std::vector<std::pair<int64_t, Found*>> order;
    for (auto& [oid, f] : found)
        order.emplace_back(oid, &f);
    // A number match is worth 8 plus its own bit, which is 9 in all. Without one, at most three
    // bits (tel, fax, name) are possible, so any number match outranks every combination without
    // one.
    auto rank = [](int32_t m) {
        return (m & wire::kMatchNumber ? 8 : 0) + std::popcount(static_cast<uint32_t>(m));
    };
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) {
        return rank(a.second->matched) > rank(b.second->matched);
    });
    // Each lookup may add up to maxRows rows, so the cap applies after merging and ranking.
    if (order.size() > maxRows)
        order.resize(maxRows);
    std::vector<TextRow> rows;
    for (auto& [oid, f] : order) {
        const SqlRow& r = f->row;
        std::string matched = std::to_string(f->matched);
        // Visibility is decided here rather than in SQL, so duplicates the viewer may not open are
        // still reported. Their oid is sent as "0" and their contact fields are blank, but their
        // number and name are kept.
        bool visible = v.allCustomers || asInt(r[7]) == v.employee || asInt(r[8]) == v.employee;
        if (visible)
            rows.push_back({asText(r[0]), asText(r[1]), asText(r[2]), asText(r[3]), asText(r[4]),
                            asText(r[5]), asText(r[6]), matched});
        else
            rows.push_back({"0", asText(r[1]), asText(r[2]), "", "", "", "", matched});
    }
    return rows;
}

// ---------------------------------------------------------------- pictures

int32_t Store::insertPicture(uint8_t customerVersion, const wire::CustomerImage& image,
                             std::vector<uint8_t> jpeg, const Viewer& v) {
    // Checks the customer's version and visibility, inserts the picture, then bumps the customer's
    // version. Returns the picture's oid.
    return inTransaction(db_, [&]() -> int32_t {
        auto row =
            visibleRow(db_, "SELECT c.version FROM customer c WHERE c.oid = ?", image.customer, v);
        if (!row)
            return wire::kStatusFailed;
        int64_t version = asInt((*row)[0]);
        if (version != customerVersion)
            return wire::kStatusRefused;
        Oid oid = allocateOids();
        db_.query(
            "INSERT INTO customer_image(oid, customer_oid, name, trans_date, jpeg) "
            "VALUES (?,?,?,?,?)",
            {int64_t{oid}, int64_t{image.customer}, image.name,
             image.transDate ? int64_t{image.transDate} : nowStamp(), Blob{std::move(jpeg)}});
        // Bumping the version makes other clients' copies of the customer stale, so their next
        // updateCustomer or insertPicture with the old version is refused.
        db_.query("UPDATE customer SET version = ? WHERE oid = ?",
                  {(version + 1) % 256, int64_t{image.customer}});
        // Written after the INSERT, since pictureText is given the new picture's oid.
        writeHistoryRow("picture", oid, image.customer, "insert", "picture", "", pictureText(oid));
        return oid;
    });
}

// Visibility follows the owning customer. A jpeg column that comes back as text is still returned
// as its bytes.
std::optional<std::vector<uint8_t>> Store::picture(Oid oid, const Viewer& v) {
    auto r =
        visibleRow(db_,
                   "SELECT i.jpeg FROM customer_image i JOIN customer c ON c.oid = i.customer_oid "
                   "WHERE i.oid = ?",
                   oid, v);
    if (!r)
        return std::nullopt;
    if (const Blob* b = asBlob((*r)[0]))
        return b->bytes;
    std::string s = asText((*r)[0]);
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Unlike insertPicture, this leaves the customer's version unchanged. The history row is written
// before the DELETE so pictureText can still read the picture.
int32_t Store::deletePicture(Oid oid, const Viewer& v) {
    return inTransaction(db_, [&]() -> int32_t {
        auto row = visibleRow(db_,
                              "SELECT i.customer_oid FROM customer_image i JOIN customer c ON "
                              "c.oid = i.customer_oid WHERE i.oid = ?",
                              oid, v);
        if (!row)
            return wire::kStatusFailed;
        writeHistoryRow("picture", oid, static_cast<Oid>(asInt((*row)[0])), "delete", "picture",
                        pictureText(oid), "");
        db_.query("DELETE FROM customer_image WHERE oid = ?", {int64_t{oid}});
        return wire::kStatusOk;
    });
}

// ---------------------------------------------------------------- events

std::optional<wire::Event> Store::event(Oid oid, const Viewer& v) {
    // The inner JOIN and the visibility clause on c mean an event is visible exactly when its
    // customer is.
    auto r = visibleRow(
        db_,
        "SELECT ev.customer_oid, ev.category_oid, ev.employee_oid, ev.trans_date, ev.title, "
        "ev.description, ev.version FROM event ev JOIN customer c ON c.oid = ev.customer_oid "
        "WHERE ev.oid = ?",
        oid, v);
    if (!r)
        return std::nullopt;
    wire::Event e;
    e.oid = oid;
    e.customer = static_cast<Oid>(asInt((*r)[0]));
    e.category = categoryPosition(CategoryKind::Event, (*r)[1]);
    e.employee = static_cast<Oid>(asInt((*r)[2]));
    e.transDate = static_cast<wire::Stamp>(asInt((*r)[3]));
    e.title = asText((*r)[4]);
    e.description = asText((*r)[5]);
    e.version = static_cast<uint8_t>(asInt((*r)[6]));
    return e;
}

// The event's employee is the one making the insert, not e.employee. Its version starts at 0.
int32_t Store::insertEvent(const wire::Event& e, Oid byEmployee, const Viewer& v) {
    return inTransaction(db_, [&]() -> int32_t {
        if (!customerVisible(e.customer, v))
            return wire::kStatusFailed;
        auto category = categoryAt(CategoryKind::Event, e.category);
        if (!category)
            return wire::kStatusFailed;
        Oid oid = allocateOids();
        db_.query(
            "INSERT INTO event(oid, customer_oid, category_oid, employee_oid, trans_date, title, "
            "description, version) VALUES (?,?,?,?,?,?,?,?)",
            {int64_t{oid}, int64_t{e.customer}, *category, refOrNull(byEmployee),
             int64_t{e.transDate}, e.title, e.description, int64_t{0}});
        writeHistory("event", oid, e.customer, "insert", {}, eventFields(oid));
        return oid;
    });
}

// The customer of an event is never changed here; the employee is set to the one making the
// change.
int32_t Store::updateEvent(Oid oid, const wire::Event& e, Oid byEmployee, const Viewer& v) {
    return inTransaction(db_, [&]() -> int32_t {
        auto row = visibleRow(db_,
                              "SELECT ev.version, ev.customer_oid FROM event ev JOIN customer c ON "
                              "c.oid = ev.customer_oid WHERE ev.oid = ?",
                              oid, v);
        if (!row)
            return wire::kStatusFailed;
        int64_t version = asInt((*row)[0]);
        // A stale event copy is refused with a plain failure; the client reads any status but
        // -1 as "changed by another user".
        if (version != e.version)
            return wire::kStatusFailed;
        // The category position is checked only after the version check passes.
        auto category = categoryAt(CategoryKind::Event, e.category);
        if (!category)
            return wire::kStatusFailed;
        Fields before = eventFields(oid);
        db_.query(
            "UPDATE event SET category_oid = ?, employee_oid = ?, trans_date = ?, title = ?, "
            "description = ?, version = ? WHERE oid = ?",
            {*category, refOrNull(byEmployee), int64_t{e.transDate}, e.title, e.description,
             (version + 1) % 256, int64_t{oid}});
        writeHistory("event", oid, static_cast<Oid>(asInt((*row)[1])), "change", before,
                     eventFields(oid));
        return wire::kStatusOk;
    });
}

int32_t Store::deleteEvent(Oid oid, const Viewer& v) {
    return inTransaction(db_, [&]() -> int32_t {
        auto row = visibleRow(db_,
                              "SELECT ev.customer_oid FROM event ev JOIN customer c ON "
                              "c.oid = ev.customer_oid WHERE ev.oid = ?",
                              oid, v);
        if (!row)
            return wire::kStatusFailed;
        // History is written before the DELETE because eventFields reads the row.
        writeHistory("event", oid, static_cast<Oid>(asInt((*row)[0])), "delete", eventFields(oid),
                     {});
        db_.query("DELETE FROM event WHERE oid = ?", {int64_t{oid}});
        return wire::kStatusOk;
    });
}

// These joins supply the fixed aliases that filter fragments use: ev for the event, c for its
// customer, ec for the event category, ce for the customer's employee and ee for the event's
// employee.
static const char* const kEventJoins =
    " FROM event ev JOIN customer c ON c.oid = ev.customer_oid"
    " LEFT JOIN event_category ec ON ec.oid = ev.category_oid"
    " LEFT JOIN employee ce ON ce.oid = c.employee_oid"
    " LEFT JOIN employee ee ON ee.oid = ev.employee_oid";

// The date range includes both ends. Events come newest first, ties broken by higher oid, and only
// the budget limits the count.
std::vector<TextRow> Store::customerEvents(Oid customer, wire::Stamp from, wire::Stamp to,
                                           const SqlFilter& f, const Viewer& v, RowBudget& budget) {
    std::string sql = std::string(
                          "SELECT ev.oid, ev.trans_date, ec.name, ev.title, "
                          "ev.description, ee.id") +
                      kEventJoins +
                      " WHERE ev.customer_oid = ? AND ev.trans_date >= ? AND ev.trans_date <= ?";
    std::vector<SqlValue> params{int64_t{customer}, int64_t{from}, int64_t{to}};
    appendFilter(sql, params, f);
    appendVisibility(sql, params, v);
    sql += " ORDER BY ev.trans_date DESC, ev.oid DESC";
    return collect(db_, sql, params, budget, [](SqlRow& r) -> TextRow {
        return {asText(r[0]), formatDateTime(asInt(r[1])), asText(r[2]), asText(r[3]), asText(r[4]),
                asText(r[5])};
    });
}

// The date range includes both ends and events come oldest first. Columns are oid, date and time,
// customer number, customer name, customer's employee name, category, title and description.
std::vector<TextRow> Store::eventReport(wire::Stamp from, wire::Stamp to, const SqlFilter& f,
                                        const Viewer& v, RowBudget& budget) {
    std::string sql = std::string(
                          "SELECT ev.oid, ev.trans_date, c.id, c.name, ce.name, ec.name, "
                          "ev.title, ev.description") +
                      kEventJoins + " WHERE ev.trans_date >= ? AND ev.trans_date <= ?";
    std::vector<SqlValue> params{int64_t{from}, int64_t{to}};
    appendFilter(sql, params, f);
    appendVisibility(sql, params, v);
    sql += " ORDER BY ev.trans_date, ev.oid LIMIT ?";
    // LIMIT lets the database stop at the budget's row count. The min with INT64_MAX keeps a huge
    // size_t from wrapping to a negative value when it is cast.
    params.push_back(static_cast<int64_t>(std::min<size_t>(budget.rows, INT64_MAX)));
    return collect(db_, sql, params, budget, [](SqlRow& r) -> TextRow {
        return {asText(r[0]), formatDateTime(asInt(r[1])),
                asText(r[2]), asText(r[3]),
                asText(r[4]), asText(r[5]),
                asText(r[6]), asText(r[7])};
    });
}

// Selects customers created within the inclusive range, oldest first. Expiry shows "NA" for 0, and
// both the create and update dates print as dates.
std::vector<TextRow> Store::customerReport(wire::Stamp from, wire::Stamp to, const SqlFilter& f,
                                           const Viewer& v, RowBudget& budget) {
    std::string sql =
        "SELECT c.oid, c.create_date, c.id, c.name, ce.name, cc.name, c.expire_date, "
        "c.update_date, c.info FROM customer c"
        " LEFT JOIN customer_category cc ON cc.oid = c.category_oid"
        " LEFT JOIN employee ce ON ce.oid = c.employee_oid"
        " WHERE c.create_date >= ? AND c.create_date <= ?";
    std::vector<SqlValue> params{int64_t{from}, int64_t{to}};
    appendFilter(sql, params, f);
    appendVisibility(sql, params, v);
    sql += " ORDER BY c.create_date, c.oid LIMIT ?";
    // As in eventReport, the row budget is also the SQL limit.
    params.push_back(static_cast<int64_t>(std::min<size_t>(budget.rows, INT64_MAX)));
    return collect(db_, sql, params, budget, [](SqlRow& r) -> TextRow {
        return {asText(r[0]),
                formatDate(asInt(r[1])),
                asText(r[2]),
                asText(r[3]),
                asText(r[4]),
                asText(r[5]),
                formatExpiry(asInt(r[6])),
                formatDate(asInt(r[7])),
                asText(r[8])};
    });
}

}  // namespace kestd
