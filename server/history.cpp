// The history of changes: the rows Store writes with every insert, change and delete, and the
// history of one customer, employee or category. Values are the texts a person reads (a category or
// employee by its name, a date as yyyy/MM/dd), taken when the change is made, so a later rename
// does not rewrite what the history says.
#include <ctime>

#include "storage.h"

// GCC 12 reports a false "may be used uninitialized" inside std::variant's copy when SqlValue
// parameters are built from integers at -O2; the values are always initialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace kestd {

using wire::Oid;

namespace {

// Only Customer selects customer_category; every other kind reads event_category.
const char* categoryTableOf(Store::CategoryKind kind) {
    return kind == Store::CategoryKind::Customer ? "customer_category" : "event_category";
}

}  // namespace

Store::Fields Store::customerFields(Oid oid) {
    auto r = db_.queryOne(
        "SELECT c.id, cc.name, c.name, ce.name, c.email, c.info, c.tel, c.fax, c.expire_date, "
        "fe.name FROM customer c LEFT JOIN customer_category cc ON cc.oid = c.category_oid "
        "LEFT JOIN employee ce ON ce.oid = c.employee_oid "
        "LEFT JOIN employee fe ON fe.oid = c.follow_employee_oid WHERE c.oid = ?",
        {int64_t{oid}});
    // A missing customer yields an empty list, which writeHistory treats as the absent side of an
    // insert or a delete.
    if (!r)
        return {};
    const SqlRow& c = *r;
    return {{"id", asText(c[0])},
            {"category", asText(c[1])},
            {"name", asText(c[2])},
            {"employee", asText(c[3])},
            {"email", asText(c[4])},
            {"info", asText(c[5])},
            {"tel", asText(c[6])},
            {"fax", asText(c[7])},
            {"expireDate", asInt(c[8]) ? formatDate(asInt(c[8])) : std::string()},
            {"followEmployee", asText(c[9])}};
}

Store::Fields Store::eventFields(Oid oid) {
    auto r = db_.queryOne(
        "SELECT ec.name, ev.trans_date, ev.title, ev.description FROM event ev "
        "LEFT JOIN event_category ec ON ec.oid = ev.category_oid WHERE ev.oid = ?",
        {int64_t{oid}});
    if (!r)
        return {};
    return {{"category", asText((*r)[0])},
            {"transDate", formatDateTime(asInt((*r)[1]))},
            {"title", asText((*r)[2])},
            {"description", asText((*r)[3])}};
}

Store::Fields Store::employeeFields(Oid oid) {
    auto r =
        db_.queryOne("SELECT id, name, permission FROM employee WHERE oid = ?", {int64_t{oid}});
    if (!r)
        return {};
    return {{"id", asText((*r)[0])}, {"name", asText((*r)[1])}, {"permission", asText((*r)[2])}};
}

// The table name is chosen by categoryTableOf, never from caller text, and only the oid is bound.
Store::Fields Store::categoryFields(CategoryKind kind, int64_t oid) {
    auto r = db_.queryOne(
        std::string("SELECT name FROM ") + categoryTableOf(kind) + " WHERE oid = ?", {oid});
    if (!r)
        return {};
    return {{"name", asText((*r)[0])}};
}

std::string Store::pictureText(Oid oid) {
    auto r =
        db_.queryOne("SELECT name, length(jpeg) FROM customer_image WHERE oid = ?", {int64_t{oid}});
    if (!r)
        return {};
    // Reads as the image name with its JPEG size, e.g. "front.jpg (48213 bytes)".
    return asText((*r)[0]) + " (" + std::to_string(asInt((*r)[1])) + " bytes)";
}

void Store::writeHistoryRow(const char* kind, Oid record, Oid customer, const char* action,
                            const char* field, const std::string& oldValue,
                            const std::string& newValue) {
    // The actor's id and name at the moment of the change, so the row keeps saying who acted after
    // a rename.
    std::string who;
    if (auto e =
            db_.queryOne("SELECT id, name FROM employee WHERE oid = ?", {int64_t{actor_.employee}}))
        who = asText((*e)[0]) + " " + asText((*e)[1]);
    db_.query(
        "INSERT INTO history(at, employee_oid, employee_text, address, record_kind, record_oid, "
        "customer_oid, action, field, old_value, new_value) VALUES (?,?,?,?,?,?,?,?,?,?,?)",
        {static_cast<int64_t>(time(nullptr)),
         actor_.employee ? SqlValue{int64_t{actor_.employee}} : SqlValue{}, who, actor_.address,
         std::string(kind), int64_t{record}, customer ? SqlValue{int64_t{customer}} : SqlValue{},
         std::string(action), std::string(field), oldValue, newValue});
}

void Store::writeHistory(const char* kind, Oid record, Oid customer, const char* action,
                         const Fields& before, const Fields& after) {
    // Both lists come from the same snapshot function, so a field is at the same place in each.
    const Fields& names = before.empty() ? after : before;
    bool wrote = false;
    for (size_t i = 0; i < names.size(); ++i) {
        // A side missing a field counts as an empty text, so an insert records each non-empty
        // field as "" to its value.
        std::string oldValue = i < before.size() ? before[i].second : std::string();
        std::string newValue = i < after.size() ? after[i].second : std::string();
        // Unchanged fields leave no row: before {name "A", tel "1"} and after {name "B", tel "1"}
        // write only name A to B.
        if (oldValue == newValue)
            continue;
        writeHistoryRow(kind, record, customer, action, names[i].first, oldValue, newValue);
        wrote = true;
    }
    // An insert or delete of a record whose fields are all empty still leaves its row.
    if (!wrote && (before.empty() || after.empty()))
        writeHistoryRow(kind, record, customer, action, "", "", "");
}

// The record_kind texts under which category rows are stored and looked up in categoryHistory.
const char* Store::categoryKindName(CategoryKind kind) {
    return kind == CategoryKind::Customer ? "customerCategory" : "eventCategory";
}

// `where` is joined into the SQL text, so callers pass fixed conditions and bind their values
// through params.
std::vector<TextRow> Store::historyRows(const char* where, const std::vector<SqlValue>& params,
                                        RowBudget& budget) {
    std::vector<TextRow> rows;
    db_.queryEach(
        std::string("SELECT at, employee_text, address, record_kind, record_oid, action, field, "
                    "old_value, new_value FROM history WHERE ") +
            where + " ORDER BY id DESC",
        params, [&](SqlRow& r) {
            TextRow row;
            row.reserve(kHistoryColumns);
            for (int i = 0; i < kHistoryColumns; ++i)
                row.push_back(asText(r[i]));
            // When the budget refuses a row it is dropped and false goes back to queryEach; rows
            // already taken are still returned.
            if (!budget.take(row))
                return false;
            rows.push_back(std::move(row));
            return true;
        });
    return rows;
}

std::optional<std::vector<TextRow>> Store::customerHistory(Oid customer, const Viewer& v,
                                                           RowBudget& budget) {
    // A customer the viewer may not see is answered as absent, the same as no customer.
    if (!customerVisible(customer, v))
        return std::nullopt;
    return historyRows("customer_oid = ?", {int64_t{customer}}, budget);
}

std::vector<TextRow> Store::employeeHistory(Oid employee, RowBudget& budget) {
    return historyRows("record_kind = 'employee' AND record_oid = ?", {int64_t{employee}}, budget);
}

std::optional<std::vector<TextRow>> Store::categoryHistory(CategoryKind kind,
                                                           const std::string& name,
                                                           RowBudget& budget) {
    auto row = db_.queryOne(
        std::string("SELECT oid FROM ") + categoryTableOf(kind) + " WHERE name = ?", {name});
    // No category of that kind has this name, so there is no history to show.
    if (!row)
        return std::nullopt;
    return historyRows("record_kind = ? AND record_oid = ?",
                       {std::string(categoryKindName(kind)), (*row)[0]}, budget);
}

}  // namespace kestd
