// Store: kestd's storage logic, written once over SqlDb so that SQLite and PostgreSQL behave
// identically. Every method that changes data runs in one transaction (all or nothing); a
// database failure is thrown as SqlError after the rollback. Methods answer with the status the
// wire expects (-1 done, -2 refused or not found, -3 stale customer, an oid for inserts).
//
// Visibility: a Viewer without the all-customers right sees only customers where he is the
// responsible or the follow-up employee; every read and change of a customer, its pictures and
// its events goes through that rule. The one exception is customerDuplicates(): it tells him
// that a customer he may not see is a likely duplicate, by its number and name only. Category
// references are list positions: the rank of the category by oid (creation order).
//
// History: every insert, change and delete of a customer, picture, event, employee and category
// writes its history rows (history.cpp) in the same transaction, for the Actor set on the Store:
// one row per field that changed (an insert: per field it sets; a delete: per field it had),
// with the old and new value as text. Bookkeeping fields (version, update date, the last
// changer, the duplicate keys) are not recorded; a picture is recorded by its name and size; a
// password only as "changed".
//
// Recycle bin: with keepDeletedDays above 0, deleteCustomer() moves the customer with its
// pictures and events into the deleted_* tables (recycle_bin.cpp); restoreCustomer() moves them
// back with their oids. A category or employee that a customer or event in the bin refers to
// cannot be deleted, so a restore always finds what it refers to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/protocol.h"
#include "link/records.h"
#include "sql_db.h"

namespace kestd {

// A WHERE fragment over the fixed aliases of a list query, with its bound parameters.
struct SqlFilter {
    std::string where;  // empty = everything
    std::vector<SqlValue> params;
    // For a Query of "Customer": the short-search gram (customer_grams.h) whose postings lead
    // the query, ANDed with `where` (see customerConditionToSql).
    std::optional<int64_t> gram;
    // `where` is written against the postings (customer_gram g) alone: see
    // CustomerSqlFragment::onPostings.
    bool onPostings = false;
};

// Where a customer page starts when it continues an earlier one of the same condition.
struct PageContinuation {
    std::optional<std::string> afterKey;  // the customer number of the earlier page's last row
    std::optional<int64_t> knownTotal;    // the count, still right (no change since)
};

struct Viewer {
    wire::Oid employee = 0;
    bool allCustomers = false;  // permission bit 9
};

struct StoredEmployee {
    wire::Employee record;  // password left empty
    std::string passwordHash;
};

using TextRow = std::vector<std::string>;

// A customer being entered or changed, as far as duplicates go: the texts the user typed and
// the customer to leave out (the one being changed; 0 for a new one).
struct DuplicateCandidate {
    std::string number;
    std::string name;
    std::string tel;
    std::string fax;
    wire::Oid leaveOut = 0;
};

// How much a list may still collect: it stops before the row that would pass either bound, so
// a reply never grows past its byte budget (see size_limits.h) however long the stored texts are.
struct RowBudget {
    size_t rows = SIZE_MAX;
    size_t bytes = SIZE_MAX;  // texts with their closing zeros, counted as UTF-8 (>= CP950)
    bool cutByBytes = false;  // a row was left out for the byte budget
    // Charges the row and answers true when it fits; false (and the budget is spent) otherwise.
    bool take(const TextRow& row);
};

struct CustomerPageRows {
    int64_t total = 0;
    std::vector<TextRow> rows;
};

// Who makes the changes: the logged-in employee and the peer address it came from.
struct Actor {
    wire::Oid employee = 0;
    std::string address;
};

// One history row, newest first, in the layout of the "CustomerHistory" reply: stamp (decimal),
// employee ("number name" at the time), address, record kind ("customer", "event", "picture",
// "employee", "customerCategory", "eventCategory"), record oid (decimal), action ("insert",
// "change", "delete", "restore"), field, old value, new value.
constexpr int kHistoryColumns = 9;

// What a purge removed.
struct PurgeResult {
    int64_t customers = 0;    // customers (with their pictures and events) out of the bin
    int64_t historyRows = 0;  // history rows older than the history's retention
};

class Store {
  public:
    // keepDeletedDays: how long a deleted customer stays in the bin; 0 deletes at once.
    explicit Store(SqlDb& db, int keepDeletedDays = 30)
        : db_(db), keepDeletedDays_(keepDeletedDays) {}
    SqlDb& db() { return db_; }
    void setActor(Actor a) { actor_ = std::move(a); }

    // Reserves `count` consecutive oids and returns the first (call inside a transaction).
    wire::Oid allocateOids(int64_t count = 1);

    // ---- Employees
    std::optional<StoredEmployee> employeeByNumber(const std::string& id);
    std::optional<StoredEmployee> employeeByOid(wire::Oid oid);
    // Rows: oid, number, name in creation order.
    std::vector<TextRow> employeeRows(RowBudget& budget);
    int32_t insertEmployee(const wire::Employee& e, const std::string& passwordHash);
    // passwordHash empty keeps the stored hash.
    int32_t updateEmployee(wire::Oid oid, const wire::Employee& e, const std::string& passwordHash);
    int32_t deleteEmployee(wire::Oid oid, wire::Oid loggedIn);
    int64_t employeeCount();
    // Every account's stored password hash, in creation order (what LoginDecoys picks from).
    std::vector<std::string> passwordHashes();
    // The same password hashed anew (at today's cost, after a successful login): replaces the
    // stored hash while it is still `stored`. No history row: the password did not change.
    void rehashPassword(wire::Oid oid, const std::string& stored, const std::string& newHash);

    // ---- Categories (customer or event)
    enum class CategoryKind { Customer, Event };
    std::vector<std::string> categoryNames(CategoryKind kind, RowBudget& budget);
    int32_t insertCategory(CategoryKind kind, const std::string& name);
    int32_t renameCategory(CategoryKind kind, const std::string& oldName,
                           const std::string& newName);
    int32_t deleteCategory(CategoryKind kind, const std::string& name);
    // The record kind of a category's history rows: "customerCategory" or "eventCategory".
    static const char* categoryKindName(CategoryKind kind);

    // ---- Customers
    struct CustomerWithPictures {
        wire::Customer customer;
        std::vector<TextRow> pictures;  // oid, date added, name; newest first
    };
    // `budget` bounds the picture rows.
    std::optional<CustomerWithPictures> customer(wire::Oid oid, const Viewer& v, RowBudget& budget);
    // On success `assignedId` holds the customer number as stored.
    int32_t insertCustomer(const wire::Customer& c, wire::Oid byEmployee, std::string& assignedId);
    // fullChange false (no change-customer right): only the employees and the expiry date are
    // taken from `c`; the version is checked and raised either way.
    int32_t updateCustomer(wire::Oid oid, const wire::Customer& c, const Viewer& v, bool fullChange,
                           wire::Oid byEmployee);
    int32_t deleteCustomer(wire::Oid oid, const Viewer& v);
    CustomerPageRows customerPage(const SqlFilter& f, int32_t offset, const Viewer& v);
    // The likely duplicates of a candidate, at most maxRows: rows of 8 texts in the layout of
    // the "CustomerDuplicate" reply (oid, number, name, tel, fax, address, employee name,
    // matched bits). Every customer is searched; one the viewer may not see is given with its
    // number, name and matched bits only ("0" for its oid, the other texts empty).
    std::vector<TextRow> customerDuplicates(const DuplicateCandidate& d, const Viewer& v,
                                            size_t maxRows);
    // With from.afterKey the rows are the page after that customer number (offset only
    // decides nothing then); with from.knownTotal the count is not taken again.
    CustomerPageRows customerPage(const SqlFilter& f, int32_t offset, const Viewer& v,
                                  RowBudget& budget, const PageContinuation& from = {});
    // Grows with every change of a customer, a customer category or an employee, in any kestd
    // on this database.
    int64_t changeCounter();

    // ---- Pictures
    int32_t insertPicture(uint8_t customerVersion, const wire::CustomerImage& image,
                          std::vector<uint8_t> jpeg, const Viewer& v);
    std::optional<std::vector<uint8_t>> picture(wire::Oid oid, const Viewer& v);
    int32_t deletePicture(wire::Oid oid, const Viewer& v);

    // ---- Events
    std::optional<wire::Event> event(wire::Oid oid, const Viewer& v);
    int32_t insertEvent(const wire::Event& e, wire::Oid byEmployee, const Viewer& v);
    int32_t updateEvent(wire::Oid oid, const wire::Event& e, wire::Oid byEmployee, const Viewer& v);
    int32_t deleteEvent(wire::Oid oid, const Viewer& v);
    // Rows of 6: oid, date and time, category, title, summary, employee number; newest first.
    std::vector<TextRow> customerEvents(wire::Oid customer, wire::Stamp from, wire::Stamp to,
                                        const SqlFilter& f, const Viewer& v, RowBudget& budget);

    // ---- Reports, oldest first; at most budget.rows rows.
    std::vector<TextRow> eventReport(wire::Stamp from, wire::Stamp to, const SqlFilter& f,
                                     const Viewer& v, RowBudget& budget);
    std::vector<TextRow> customerReport(wire::Stamp from, wire::Stamp to, const SqlFilter& f,
                                        const Viewer& v, RowBudget& budget);

    // Position of a category oid in its list, or -1 when there is none.
    int32_t categoryPosition(CategoryKind kind, const SqlValue& oid);
    // The category oid at a list position, or none.
    std::optional<int64_t> categoryAt(CategoryKind kind, int32_t position);

    // ---- History
    // The customer's history (its own rows and those of its events and pictures), newest
    // first; none when the viewer may not see the customer (or it does not exist).
    std::optional<std::vector<TextRow>> customerHistory(wire::Oid customer, const Viewer& v,
                                                        RowBudget& budget);
    // An employee's history, newest first: the rows kept of that oid, also after a delete.
    std::vector<TextRow> employeeHistory(wire::Oid employee, RowBudget& budget);
    // The history of the category named `name` now, newest first (its rows from before a
    // rename included); none when no category of the kind has the name.
    std::optional<std::vector<TextRow>> categoryHistory(CategoryKind kind, const std::string& name,
                                                        RowBudget& budget);

    // ---- Recycle bin
    // Rows of 8, newest deletion first: oid, deleted (stamp, decimal), deleted by ("number
    // name"), customer number, customer name, pictures, events, "1" when the number is taken
    // by a live customer now else "0".
    std::vector<TextRow> deletedCustomers(RowBudget& budget);
    // Moves the customer with its pictures and events back. When its number is taken: with
    // newNumber false kStatusRefused, with newNumber true it gets the next generated number.
    // `assignedId` holds the number as stored.
    int32_t restoreCustomer(wire::Oid oid, bool newNumber, std::string& assignedId);
    // Removes a customer of the bin for ever.
    int32_t purgeDeletedCustomer(wire::Oid oid);
    // Removes the bin's customers deleted before now - keepDeletedDays and, when
    // keepHistoryDays > 0, the history rows older than now - keepHistoryDays, in batches of
    // their own transactions.
    PurgeResult purgeExpired(int64_t now, int keepDeletedDays, int keepHistoryDays);

  private:
    using Fields = std::vector<std::pair<const char*, std::string>>;
    // Writes the rows of one insert (before empty), change or delete (after empty) of a record.
    void writeHistory(const char* kind, wire::Oid record, wire::Oid customer, const char* action,
                      const Fields& before, const Fields& after);
    // One row with no field (a customer into or out of the bin).
    void writeHistoryRow(const char* kind, wire::Oid record, wire::Oid customer, const char* action,
                         const char* field, const std::string& oldValue,
                         const std::string& newValue);
    Fields customerFields(wire::Oid oid);
    Fields eventFields(wire::Oid oid);
    Fields employeeFields(wire::Oid oid);
    Fields categoryFields(CategoryKind kind, int64_t oid);
    // The history rows `where` selects (a condition on history's columns), newest first.
    std::vector<TextRow> historyRows(const char* where, const std::vector<SqlValue>& params,
                                     RowBudget& budget);
    std::string pictureText(wire::Oid oid);  // "name (size bytes)"
    // Removes a customer of the bin with its pictures and events (inside a transaction).
    void dropFromBin(wire::Oid oid);

    bool employeeExists(wire::Oid oid);
    bool customerVisible(wire::Oid oid, const Viewer& v);
    std::string nextCustomerNumber();

    SqlDb& db_;
    int keepDeletedDays_;
    Actor actor_;
};

// Row texts of dates in the server's local time zone.
std::string formatDate(int64_t stamp);      // yyyy/MM/dd
std::string formatDateTime(int64_t stamp);  // yyyy/MM/dd HH:mm
// The expiry column: "NA" for no date, else formatDate.
std::string formatExpiry(int64_t stamp);

}  // namespace kestd
