// The recycle bin: customers deleted with their pictures and events, kept in the deleted_*
// tables until they are restored, removed for ever, or purged after their retention time.
#include <ctime>

#include "customer_grams.h"
#include "storage.h"

// GCC 12 reports a false "may be used uninitialized" inside std::variant's copy when SqlValue
// parameters are built from integers at -O2; the values are always initialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace kestd {

using wire::Oid;

namespace {

// The columns a customer has in the live table and in the bin alike.
const char* const kCustomerColumns =
    "oid, id, category_oid, name, update_date, employee_oid, email, info, version, tel, fax, "
    "expire_date, update_employee_oid, create_date, follow_employee_oid, tel_key, fax_key, "
    "name_key";
const char* const kImageColumns = "oid, customer_oid, name, trans_date, jpeg";
const char* const kEventColumns =
    "oid, customer_oid, category_oid, employee_oid, trans_date, title, description, version";

// Copies, and does not delete, every row of `from` whose `key` column equals the bound value into
// `to`, keeping each row's oid. For example, moveRows("deleted_event", "event", kEventColumns,
// "customer_oid") gives "INSERT INTO deleted_event(oid, customer_oid, ...) SELECT oid,
// customer_oid, ... FROM event WHERE customer_oid = ?". The caller removes the source rows
// afterwards.
std::string moveRows(const char* to, const char* from, const char* columns, const char* key) {
    return std::string("INSERT INTO ") + to + "(" + columns + ") SELECT " + columns + " FROM " +
           from + " WHERE " + key + " = ?";
}

}  // namespace

// Runs in one transaction and returns kStatusFailed when the viewer cannot see the customer. With
// keepDeletedDays_ above 0 the customer, pictures and events are copied into the bin first; with 0
// they are only deleted.
int32_t Store::deleteCustomer(Oid oid, const Viewer& v) {
    return inTransaction(db_, [&]() -> int32_t {
        if (!customerVisible(oid, v))
            return wire::kStatusFailed;
        const SqlValue key{int64_t{oid}};
        auto c = db_.queryOne("SELECT id, name FROM customer WHERE oid = ?", {key});
        // "id name" becomes the history row's old value.
        const std::string what = asText((*c)[0]) + " " + asText((*c)[1]);
        removeCustomerGrams(db_, asText((*c)[0]), asText((*c)[1]));
        if (keepDeletedDays_ > 0) {
            std::string who;
            // `who` stays empty when the actor's employee oid has no employee row. deleted_by is
            // NULL when that oid is 0.
            if (auto e = db_.queryOne("SELECT id, name FROM employee WHERE oid = ?",
                                      {int64_t{actor_.employee}}))
                who = asText((*e)[0]) + " " + asText((*e)[1]);
            db_.query(
                std::string("INSERT INTO deleted_customer(") + kCustomerColumns +
                    ", deleted_at, deleted_by, deleted_by_text) SELECT " + kCustomerColumns +
                    ", ?, ?, ? FROM customer WHERE oid = ?",
                {static_cast<int64_t>(time(nullptr)),
                 actor_.employee ? SqlValue{int64_t{actor_.employee}} : SqlValue{}, who, key});
            // The pictures and events are copied before the deletes below. The copies and the
            // deletes share the transaction, so a failure leaves the customer wholly live.
            db_.query(
                moveRows("deleted_customer_image", "customer_image", kImageColumns, "customer_oid"),
                {key});
            db_.query(moveRows("deleted_event", "event", kEventColumns, "customer_oid"), {key});
        }
        db_.query("DELETE FROM customer_image WHERE customer_oid = ?", {key});
        db_.query("DELETE FROM event WHERE customer_oid = ?", {key});
        db_.query("DELETE FROM customer WHERE oid = ?", {key});
        // The action is "delete" when the bin keeps the customer and "purge" when it is gone for
        // ever.
        writeHistoryRow("customer", oid, oid, keepDeletedDays_ > 0 ? "delete" : "purge", "", what,
                        "");
        return wire::kStatusOk;
    });
}

// Each row holds eight texts: oid, deleted_at, deleted_by_text, number, name, picture count, event
// count, and 1 when a live customer now holds the same number. Rows come newest first, with oid
// breaking ties.
std::vector<TextRow> Store::deletedCustomers(RowBudget& budget) {
    std::vector<TextRow> rows;
    db_.queryEach(
        "SELECT d.oid, d.deleted_at, d.deleted_by_text, d.id, d.name, "
        "(SELECT count(*) FROM deleted_customer_image i WHERE i.customer_oid = d.oid), "
        "(SELECT count(*) FROM deleted_event e WHERE e.customer_oid = d.oid), "
        "CASE WHEN EXISTS (SELECT 1 FROM customer c WHERE c.id = d.id) THEN 1 ELSE 0 END "
        "FROM deleted_customer d ORDER BY d.deleted_at DESC, d.oid DESC",
        {}, [&](SqlRow& r) {
            TextRow row;
            for (size_t i = 0; i < 8; ++i)
                row.push_back(asText(r[i]));
            // When the budget refuses a row, that row is dropped and the scan stops.
            if (!budget.take(row))
                return false;
            rows.push_back(std::move(row));
            return true;
        });
    return rows;
}

// Returns kStatusFailed when the oid is not in the bin. Returns kStatusRefused when its number is
// taken and newNumber is false; otherwise a taken number is replaced by nextCustomerNumber().
// assignedId is set only on success.
int32_t Store::restoreCustomer(Oid oid, bool newNumber, std::string& assignedId) {
    return inTransaction(db_, [&]() -> int32_t {
        const SqlValue key{int64_t{oid}};
        auto row = db_.queryOne("SELECT id, name FROM deleted_customer WHERE oid = ?", {key});
        if (!row)
            return wire::kStatusFailed;
        const std::string oldId = asText((*row)[0]);
        std::string id = oldId;
        if (db_.queryOne("SELECT 1 FROM customer WHERE id = ?", {id})) {
            if (!newNumber)
                return wire::kStatusRefused;
            id = nextCustomerNumber();
        }
        // The number is given with the row: the live table's numbers are unique.
        std::string columns = kCustomerColumns;
        std::string values = columns;
        // Only the select list changes, so the bound number is inserted in place of the stored
        // one. " id, " first occurs right after "oid," ("oid, id, category_oid" becomes "oid, ?,
        // category_oid"). The parameters bind in order: the number, then the bin oid.
        values.replace(values.find(" id, "), 5, " ?, ");
        db_.query("INSERT INTO customer(" + columns + ") SELECT " + values +
                      " FROM deleted_customer WHERE oid = ?",
                  {id, key});
        // The postings are added once the row is live again.
        addCustomerGrams(db_, oid);
        db_.query(
            moveRows("customer_image", "deleted_customer_image", kImageColumns, "customer_oid"),
            {key});
        db_.query(moveRows("event", "deleted_event", kEventColumns, "customer_oid"), {key});
        // The bin rows are deleted only after everything has been copied back.
        dropFromBin(oid);
        if (id != oldId)
            writeHistoryRow("customer", oid, oid, "restore", "id", oldId, id);
        else
            writeHistoryRow("customer", oid, oid, "restore", "", "", "");
        assignedId = id;
        return wire::kStatusOk;
    });
}

// Opens no transaction of its own; each caller shown runs it inside one. The child rows go before
// the customer row.
void Store::dropFromBin(Oid oid) {
    const SqlValue key{int64_t{oid}};
    db_.query("DELETE FROM deleted_customer_image WHERE customer_oid = ?", {key});
    db_.query("DELETE FROM deleted_event WHERE customer_oid = ?", {key});
    db_.query("DELETE FROM deleted_customer WHERE oid = ?", {key});
}

int32_t Store::purgeDeletedCustomer(Oid oid) {
    return inTransaction(db_, [&]() -> int32_t {
        auto row =
            db_.queryOne("SELECT id, name FROM deleted_customer WHERE oid = ?", {int64_t{oid}});
        if (!row)
            return wire::kStatusFailed;
        dropFromBin(oid);
        writeHistoryRow("customer", oid, oid, "purge", "",
                        asText((*row)[0]) + " " + asText((*row)[1]), "");
        return wire::kStatusOk;
    });
}

// Bin customers deleted before now − keepDeletedDays·86400 are purged, for example now − 2,592,000
// for 30 days. Each batch of up to 1000 oids gets its own transaction, and the loop ends when a
// select finds none.
PurgeResult Store::purgeExpired(int64_t now, int keepDeletedDays, int keepHistoryDays) {
    constexpr int64_t kBatch = 1000;
    PurgeResult out;
    const int64_t binCutoff = now - int64_t{keepDeletedDays} * 86400;
    for (;;) {
        auto oids =
            db_.query("SELECT oid FROM deleted_customer WHERE deleted_at < ? ORDER BY oid LIMIT ?",
                      {binCutoff, kBatch});
        if (oids.empty())
            break;
        inTransaction(db_, [&] {
            for (const auto& r : oids) {
                Oid oid = static_cast<Oid>(asInt(r[0]));
                // The oids are selected outside the transaction, so a customer restored or purged
                // meanwhile is skipped.
                auto row = db_.queryOne("SELECT id, name FROM deleted_customer WHERE oid = ?",
                                        {int64_t{oid}});
                if (!row)
                    continue;
                dropFromBin(oid);
                writeHistoryRow("customer", oid, oid, "purge", "",
                                asText((*row)[0]) + " " + asText((*row)[1]), "");
                ++out.customers;
            }
        });
    }
    if (keepHistoryDays > 0) {
        const int64_t historyCutoff = now - int64_t{keepHistoryDays} * 86400;
        for (;;) {
            int64_t n = inTransaction(db_, [&] {
                // The oldest 10,000 expired history rows are selected. The delete then removes
                // exactly those, because they are all the expired rows with an id up to the last
                // one selected. n is therefore the number of rows deleted, and 0 ends the loop.
                auto ids = db_.query("SELECT id FROM history WHERE at < ? ORDER BY id LIMIT ?",
                                     {historyCutoff, kBatch * 10});
                if (ids.empty())
                    return int64_t{0};
                db_.query("DELETE FROM history WHERE at < ? AND id <= ?",
                          {historyCutoff, ids.back()[0]});
                return static_cast<int64_t>(ids.size());
            });
            out.historyRows += n;
            if (n == 0)
                break;
        }
    }
    return out;
}

}  // namespace kestd
