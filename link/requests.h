// The request catalogue: one typed function per request the client sends. Each appends its
// body, sends it under its code, receives the reply and reads exactly the reply's layout.
// Texts in and out are UTF-8. When a text argument cannot be written in CP950 the request
// is not sent and the function returns its failure result. When the reply is the disconnect
// reply or ends early, lists come back empty (and not whole) and statuses as kStatusFailed (-2):
// nothing is read past the end of a reply. Logout and the message check read no reply.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol.h"
#include "records.h"

class WWWconnection;

namespace wire {

// A list row: a fixed number of texts.
using Row = std::vector<std::string>;

// A list reply: its rows, and whether the reply arrived whole. A failed send, the disconnect
// reply or a reply cut short give an empty list that is not whole, so a caller can tell a lost
// link from a list with nothing in it.
template <class T>
struct List : std::vector<T> {
    bool whole = false;
};

// ---- Login / Logout (codes 1, 11)
struct LoginReply {
    int32_t status = kStatusFailed;
    bool sent = false;      // the request went out (the login acts on this)
    bool answered = false;  // a reply came back (false: the server closed the connection)
    Oid employeeOid = 0;    // parsed from the decimal text
    std::string employeeOidText;
    std::string company;
};
LoginReply login(WWWconnection& c, std::string_view employeeId, std::string_view password,
                 int32_t clientVersion = kClientVersion);
// The code alone; no reply is read. True when the send succeeded.
bool logout(WWWconnection& c);

// ---- Get (code 5)
struct EmployeeReply {
    int32_t status = kStatusFailed;
    Employee employee;
};
EmployeeReply getEmployee(WWWconnection& c, Oid oid);

struct PictureRow {
    std::string oid;   // decimal
    std::string date;  // date added, as the server formats it
    std::string name;
};
struct CustomerReply {
    int32_t status = kStatusFailed;
    Customer customer;
    std::vector<PictureRow> pictures;
};
CustomerReply getCustomer(WWWconnection& c, Oid oid);

// The JPEG bytes of a picture; empty when the server has none (n <= 0) or on failure.
std::vector<uint8_t> getCustomerImage(WWWconnection& c, Oid pictureOid);

struct EventReply {
    int32_t status = kStatusFailed;
    Event event;
};
EventReply getEvent(WWWconnection& c, Oid oid);

// The periodic message check; no reply is read. True when the send succeeded.
bool empMsgCheck(WWWconnection& c, Oid employeeOid);

// ---- Insert (code 6): statuses of kStatusOk or more mean created (0+ is the new oid).
struct InsertCustomerReply {
    int32_t status = kStatusFailed;
    std::string id;  // the customer number as stored by the server
};
InsertCustomerReply insertCustomer(WWWconnection& c, const Customer& customer);
int32_t insertCustomerImage(WWWconnection& c, uint8_t customerVersion, const CustomerImage& image,
                            std::span<const uint8_t> jpeg);
int32_t insertCustomerCategory(WWWconnection& c, std::string_view name);
int32_t insertEventCategory(WWWconnection& c, std::string_view name);
int32_t insertEmployee(WWWconnection& c, const Employee& e);
int32_t insertEvent(WWWconnection& c, const Event& e);

// ---- Update (code 7)
int32_t updateCustomer(WWWconnection& c, Oid oid, const Customer& customer);
int32_t updateCustomerCategory(WWWconnection& c, std::string_view oldName,
                               std::string_view newName);
int32_t updateEventCategory(WWWconnection& c, std::string_view oldName, std::string_view newName);
int32_t updateEmployee(WWWconnection& c, Oid oid, const Employee& e);
int32_t updateEvent(WWWconnection& c, Oid oid, const Event& e);

// ---- Delete (code 8)
int32_t deleteCustomer(WWWconnection& c, Oid oid);
int32_t deleteCustomerImage(WWWconnection& c, Oid pictureOid);
int32_t deleteCustomerCategory(WWWconnection& c, std::string_view name);
int32_t deleteEventCategory(WWWconnection& c, std::string_view name);
int32_t deleteEmployee(WWWconnection& c, Oid oid);
int32_t deleteEvent(WWWconnection& c, Oid oid);

// ---- Query (code 9)
List<std::string> queryCustomerCategories(WWWconnection& c);
List<std::string> queryEventCategories(WWWconnection& c);
struct EmployeeRow {
    std::string oid;  // decimal
    std::string id;
    std::string name;
};
List<EmployeeRow> queryEmployees(WWWconnection& c);

struct CustomerPage {
    bool ok = false;    // false: disconnect reply or a reply cut short
    int32_t total = 0;  // customers matching the condition
    // Rows of 10: oid, category, number, name, tel, fax, address, notes, employee, expiry.
    std::vector<Row> rows;
};
CustomerPage queryCustomers(WWWconnection& c, std::string_view condition, int32_t offset);

// Rows of 6: oid, date, category, title, summary, employee.
List<Row> queryEvents(WWWconnection& c, Oid customer, Stamp from, Stamp to,
                      std::string_view condition);
std::optional<Stamp> queryServerTime(WWWconnection& c);

// "CustomerDuplicate": the stored customers that are probably `candidate` (its number, name,
// tel and fax are sent; the other fields are not), without the customer `leaveOut` (the one
// being changed; 0 for a new customer). A stored customer is a likely duplicate when it has
// the same non-empty customer number, when its telephone or fax digits (phoneDigits) equal the
// candidate's telephone or fax digits, or when its name key (nameKey) equals the candidate's;
// a field without a key never matches.
//   Body:  text topic, text number, text name, text tel, text fax, int32 leaveOut.
//   Reply: int32 status (kStatusOk answered; kStatusFailed refused), then rows of
//          kDuplicateRowColumns texts: oid (decimal), number, name, tel, fax, address,
//          responsible employee's name, matched (decimal DuplicateMatch bits); the list ends
//          with an empty text. At most kMaxDuplicateRows rows, those matching the number first,
//          then by how many fields matched, then oldest first.
// Without the all-customers right, a duplicate the employee may not see comes with its number,
// name and matched bits only: oid "0" and the other texts empty.
// A server that does not know the topic answers the status alone: ok stays false.
struct DuplicateRow {
    Oid oid = 0;  // 0: a customer the employee may not open
    std::string number;
    std::string name;
    std::string tel;
    std::string fax;
    std::string address;
    std::string employee;  // the responsible employee's name
    int32_t matched = 0;   // DuplicateMatch bits
    bool operator==(const DuplicateRow&) const = default;
};
struct DuplicateReply {
    bool ok = false;  // false: refused, an old server, a disconnect or a reply cut short
    std::vector<DuplicateRow> rows;
};
DuplicateReply queryCustomerDuplicates(WWWconnection& c, const Customer& candidate, Oid leaveOut);

// "CustomerHistory": who changed what of one customer, its events and its pictures, newest
// first. kestd writes these rows itself with every change; a client never sends one.
//   Body:  text topic, int32 customer oid.
//   Reply: int32 status (kStatusOk answered; kStatusFailed when the customer does not exist or
//          the employee may not see it: not his own and no all-customers right), then rows of
//          kHistoryRowColumns texts: when (decimal stamp), employee ("number name" at the time),
//          the address the change came from, record ("customer", "event", "picture"), the
//          record's oid (decimal), action ("insert", "change", "delete", "restore"), field
//          (the record field's name: "tel", "title", "picture", ...; empty for a whole record),
//          old value, new value; the list ends with an empty text. A picture's value is its name
//          and size ("card.jpg (5120 bytes)"), never its bytes.
// A server that does not know the topic answers the status alone: ok stays false.
struct HistoryRow {
    Stamp when = 0;
    std::string employee;
    std::string address;
    std::string record;
    Oid recordOid = 0;
    std::string action;
    std::string field;
    std::string oldValue;
    std::string newValue;
};
struct HistoryReply {
    bool ok = false;  // false: refused, an old server, a disconnect or a reply cut short
    std::vector<HistoryRow> rows;
};
HistoryReply queryCustomerHistory(WWWconnection& c, Oid customer);

// "EmployeeHistory": who changed what of one employee, newest first: record "employee", fields
// "id", "name", "permission" (the rights as a decimal number) and "password" (new value
// "changed", never the password nor its hash).
//   Body:  text topic, int32 employee oid.
//   Reply: as "CustomerHistory"'s; kStatusFailed alone without the employees right. An oid no
//          employee has (any more) gives the rows kestd still keeps of it, perhaps none.
HistoryReply queryEmployeeHistory(WWWconnection& c, Oid employee);
// "CategoryHistory": who changed what of one category, newest first: record "customerCategory"
// or "eventCategory", field "name". The category is named as the lists name it, by its name
// now; its rows from before a rename are part of its history.
//   Body:  text topic, text the category's topic ("CustomerCategory" or "EventCategory"),
//          text name.
//   Reply: as "CustomerHistory"'s; kStatusFailed alone without the settings right, for another
//          topic, or when no category of that kind has the name.
enum class CategoryList { Customer, Event };
HistoryReply queryCategoryHistory(WWWconnection& c, CategoryList list, std::string_view name);

// The recycle bin (topic "DeletedCustomer"); every request needs the employees right, and
// without it gets the refusal (kStatusFailed, and for the list no rows).
// Query lists the deleted customers, newest deletion first.
//   Body:  text topic.
//   Reply: int32 status, then rows of kDeletedRowColumns texts: oid (decimal), deleted (decimal
//          stamp), deleted by ("number name"), customer number, customer name, pictures
//          (decimal), events (decimal), "1" when a live customer has the number now else "0";
//          the list ends with an empty text.
struct DeletedCustomerRow {
    Oid oid = 0;
    Stamp deleted = 0;
    std::string deletedBy;
    std::string number;
    std::string name;
    int32_t pictures = 0;
    int32_t events = 0;
    bool numberTaken = false;
};
struct DeletedCustomersReply {
    bool ok = false;  // false: refused, an old server, a disconnect or a reply cut short
    std::vector<DeletedCustomerRow> rows;
};
DeletedCustomersReply queryDeletedCustomers(WWWconnection& c);
// Update restores a customer with its pictures and events (their oids unchanged).
//   Body:  text topic, int32 oid, byte newNumber (1: when the number is taken, restore under
//          the next number kestd generates).
//   Reply: int32 status: kStatusOk, then text the customer number as stored; kStatusRefused
//          (-3) alone when the number is taken and newNumber was 0; kStatusFailed alone.
struct RestoreReply {
    int32_t status = kStatusFailed;
    std::string id;  // the customer number as stored
};
RestoreReply restoreDeletedCustomer(WWWconnection& c, Oid oid, bool newNumber);
// Delete removes a customer of the bin for ever.
//   Body:  text topic, int32 oid.    Reply: int32 status (kStatusOk removed).
int32_t purgeDeletedCustomer(WWWconnection& c, Oid oid);

// ---- Report (code 10)
// Rows of 8: ID, 事項日期, 客戶編號, 客戶名稱, 負責員工, 事項類別, 事項標題, 事項摘要.
List<Row> reportEvents(WWWconnection& c, Stamp from, Stamp to, std::string_view condition);
// Rows of 9: ID, 建立日期, 客戶編號, 客戶名稱, 負責員工, 客戶類別, 到期日期, 更改日期, 客戶備註.
List<Row> reportCustomers(WWWconnection& c, Stamp from, Stamp to, std::string_view condition);

// A report's rows handed over as they are read, without a list of them: `expect` first gets
// the number of whole rows the reply holds, then `take` each row in turn (its texts may be
// moved from). A listing of a hundred thousand rows then never exists twice in memory.
struct RowSink {
    std::function<void(size_t rows)> expect;
    std::function<void(Row& row)> take;
};
// The same requests as above. True when the reply was read whole; false when the link failed
// (nothing handed over) or a text of the reply was not CP950 (the rows before it were handed
// over: the caller drops them, as the list forms above give no rows then).
bool reportEvents(WWWconnection& c, Stamp from, Stamp to, std::string_view condition,
                  const RowSink& sink);
bool reportCustomers(WWWconnection& c, Stamp from, Stamp to, std::string_view condition,
                     const RowSink& sink);

// Column counts of the list replies (shared with the server's writers).
constexpr int kCustomerRowColumns = 10;
constexpr int kEventRowColumns = 6;
constexpr int kEventReportColumns = 8;
constexpr int kCustomerReportColumns = 9;
constexpr int kEmployeeRowColumns = 3;
constexpr int kPictureRowColumns = 3;
constexpr int kDuplicateRowColumns = 8;
constexpr int kHistoryRowColumns = 9;
constexpr int kDeletedRowColumns = 8;

// Reads rows of `columns` texts until an empty text in the first column. Stops with what it
// has when the reader breaks (callers check reader.broken()).
std::vector<Row> readRows(WireReader& r, int columns);
// The same rows, each handed to `take` as it is read instead of kept.
void forEachRow(WireReader& r, int columns, const std::function<void(Row&)>& take);
// The number of whole rows readRows would read from `r`, counted without converting a text;
// `r` itself does not move.
size_t countRows(const WireReader& r, int columns);
// Writes rows and the closing empty text (server side). False when a text is not CP950.
bool writeRows(WireWriter& w, const std::vector<Row>& rows);

}  // namespace wire
