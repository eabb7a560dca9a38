// The request catalogue. Every function builds its body from scratch, sends it, and for the
// requests that have a reply reads exactly that reply's layout through the bounded reader.
// A body that could not be built (a text CP950 cannot hold) is never sent; a failed send or
// receive, a disconnect reply or a reply that ends early gives the failure result: an empty
// list, kStatusFailed, or ok = false.
#include "requests.h"

#include <charconv>
#include <limits>

#include "www_connection.h"

namespace wire {
namespace {

// Every body except Login's and Logout's starts this way: any earlier body is discarded, then the
// topic is written as the first string, which is the order the reply readers expect.
void begin(WWWconnection& c, const char* topic) {
    c.resetRequest();
    c.appendString(topic);
}

// Sends the body built so far. A body marked failed, or one whose send failed, is dropped so
// that it cannot leak into the next request.
bool send(WWWconnection& c, int32_t code) {
    // A body marks itself failed when a text could not be written, for example one that CP950
    // cannot hold; it is then never sent. Resetting on both kinds of failure leaves the connection
    // with an empty body for the next request.
    if (c.failed() || !c.sendRequest(code)) {
        c.resetRequest();
        return false;
    }
    return true;
}

// Short-circuits, so no reply is awaited for a request that never went out.
bool exchange(WWWconnection& c, int32_t code) {
    return send(c, code) && c.receiveReply();
}

// For the replies that are a single status.
int32_t statusReply(WWWconnection& c, int32_t code) {
    // A send or receive failure and a reply cut off before its status word both come back as
    // kStatusFailed, so callers see only the status values.
    if (!exchange(c, code)) {
        return kStatusFailed;
    }
    int32_t status = c.reply().readInt32();
    return c.reply().broken() ? kStatusFailed : status;
}

// For the replies that are one list of rows.
List<Row> rowsReply(WWWconnection& c, int32_t code, int columns) {
    // Left empty, with whole not set, on any failure, so an empty list with whole set means the
    // server really had no rows.
    List<Row> list;
    if (!exchange(c, code)) {
        return list;
    }
    std::vector<Row> rows = readRows(c.reply(), columns);
    if (c.reply().broken()) {
        return list;
    }
    // List is assigned through its std::vector<Row> base, so the rows replace the list's contents
    // while its own whole flag is set separately below.
    static_cast<std::vector<Row>&>(list) = std::move(rows);
    list.whole = true;
    return list;
}

// For the replies that are a status followed, when hasBody(status) holds, by a body that
// readBody(reader, reply) reads into the reply. A reply that ends early, in the status or in
// the body, gives the failure result; readBody fills the reply only once all of it is read.
template <class Reply, class HasBody, class ReadBody>
Reply statusBodyReply(WWWconnection& c, int32_t code, HasBody hasBody, ReadBody readBody) {
    // On every early return the reply stays as default-constructed and its status field is never
    // written, so callers can tell a broken exchange from a server status.
    Reply reply;
    if (!exchange(c, code)) {
        return reply;
    }
    WireReader& r = c.reply();
    int32_t status = r.readInt32();
    if (r.broken()) {
        return reply;
    }
    // hasBody decides from the status alone whether a body follows, for example isOk for Get, or
    // insertSucceeded for Insert, where 0 and up is a new oid.
    if (hasBody(status) && !readBody(r, reply)) {
        return reply;
    }
    // The status is stored last, so a reply whose status is set was read completely.
    reply.status = status;
    return reply;
}

// The body predicate for Get replies, which carry a record only when the status is exactly
// kStatusOk.
bool isOk(int32_t status) {
    return status == kStatusOk;
}

// For category lists: one column per row, flattened into plain names. whole is copied across, so a
// failed exchange still gives an empty list that is not whole.
List<std::string> namesReply(WWWconnection& c) {
    List<Row> rows = rowsReply(c, kQuery, 1);
    List<std::string> names;
    for (Row& row : rows) {
        names.push_back(std::move(row[0]));
    }
    names.whole = rows.whole;
    return names;
}

// Converts a decimal text column to a number and returns 0 for anything else. For example, "42"
// gives 42, while "42x", "", " 42" and a value beyond int32 range all give 0, which is also the
// no-object oid.
int32_t parseOid(const std::string& text) {
    int32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

}  // namespace

// Rows are read column after column until a row whose first column is empty; that empty text ends
// the list. Three columns over "a","b","c","" give one row.
void forEachRow(WireReader& r, int columns, const std::function<void(Row&)>& take) {
    if (columns <= 0) {
        return;
    }
    Row row(static_cast<size_t>(columns));
    for (;;) {
        // The first column is read alone because an empty text there is the end marker, not a row.
        row[0] = r.readText();
        if (r.broken() || row[0].empty()) {
            return;
        }
        for (int i = 1; i < columns; ++i) {
            row[static_cast<size_t>(i)] = r.readText();
        }
        if (r.broken()) {
            return;  // a row cut short is not handed over
        }
        take(row);
        // The same Row object is reused for every row. If take moved it out, its size is no longer
        // guaranteed, so it is sized back to columns before the next row is written by index.
        row.resize(static_cast<size_t>(columns));  // `take` may have moved the row away
    }
}

// Collects the rows that forEachRow hands over. A caller must still check r.broken(), because the
// rows read before a break are kept.
std::vector<Row> readRows(WireReader& r, int columns) {
    std::vector<Row> rows;
    forEachRow(r, columns, [&rows](Row& row) { rows.push_back(std::move(row)); });
    return rows;
}

// Counts the rows that forEachRow would read, without consuming the caller's reader.
size_t countRows(const WireReader& r, int columns) {
    if (columns <= 0) {
        return 0;
    }
    // The count runs on a copy of the reader, so r still stands at the first row afterwards.
    WireReader ahead = r;
    for (size_t rows = 0;; ++rows) {
        if (*ahead.readString() == '\0' || ahead.broken()) {
            return rows;
        }
        for (int i = 1; i < columns; ++i) {
            ahead.readString();
        }
        if (ahead.broken()) {
            return rows;
        }
    }
}

// Writes every column of every row as text in order, then a single zero byte as the end marker
// that forEachRow stops at. A text that cannot be written stops the loop and gives false.
bool writeRows(WireWriter& w, const std::vector<Row>& rows) {
    for (const Row& row : rows) {
        for (const std::string& text : row) {
            if (!w.appendText(text)) {
                return false;
            }
        }
    }
    w.appendByte(0);
    return !w.failed();
}

// ---- Login / Logout

LoginReply login(WWWconnection& c, std::string_view employeeId, std::string_view password,
                 int32_t clientVersion) {
    // Login's body has no topic: it carries the client version, the employee id and the password,
    // in that order.
    LoginReply reply;
    c.resetRequest();
    c.appendInt32(clientVersion);
    c.appendText(employeeId);
    c.appendText(password);
    // sent and answered let the caller tell a request that never left from a link that gave no
    // reply.
    reply.sent = send(c, kLogin);
    if (!reply.sent || !c.receiveReply()) {
        return reply;
    }
    reply.answered = true;
    WireReader& r = c.reply();
    int32_t status = r.readInt32();
    if (r.broken()) {
        return reply;
    }
    // Only the two refusal statuses come without the employee oid text and company name; any other
    // status is followed by both.
    if (status != kStatusFailed && status != kStatusRefused) {
        reply.employeeOidText = r.readText();
        reply.company = r.readText();
        if (r.broken()) {
            // A reply cut short inside the two texts leaves neither text and no status, the same
            // as a reply with no status at all.
            reply.employeeOidText.clear();
            reply.company.clear();
            return reply;
        }
        // An oid text that is not a plain number gives employeeOid 0, while employeeOidText keeps
        // the text as received.
        reply.employeeOid = parseOid(reply.employeeOidText);
    }
    reply.status = status;
    return reply;
}

// Logout has no body, and no reply is read.
bool logout(WWWconnection& c) {
    c.resetRequest();
    return send(c, kLogout);
}

// ---- Get

EmployeeReply getEmployee(WWWconnection& c, Oid oid) {
    begin(c, kTopicEmployee);
    c.appendInt32(oid);
    // The employee is moved into the reply only after readEmployee succeeds, so a broken record
    // leaves reply.employee untouched.
    return statusBodyReply<EmployeeReply>(c, kGet, isOk, [](WireReader& r, EmployeeReply& reply) {
        Employee e;
        if (!readEmployee(r, e)) {
            return false;
        }
        reply.employee = std::move(e);
        return true;
    });
}

CustomerReply getCustomer(WWWconnection& c, Oid oid) {
    begin(c, kTopicCustomer);
    c.appendInt32(oid);
    return statusBodyReply<CustomerReply>(c, kGet, isOk, [](WireReader& r, CustomerReply& reply) {
        Customer customer;
        if (!readCustomer(r, customer)) {
            return false;
        }
        // The customer record is followed by its picture list, kPictureRowColumns texts per row,
        // each turned into a three-field entry below.
        std::vector<Row> rows = readRows(r, kPictureRowColumns);
        if (r.broken()) {
            return false;
        }
        reply.customer = std::move(customer);
        for (Row& row : rows) {
            reply.pictures.push_back({std::move(row[0]), std::move(row[1]), std::move(row[2])});
        }
        return true;
    });
}

// The reply is a length word followed by that many JPEG bytes. Any failure gives an empty vector,
// so an empty result cannot be told apart from an error.
std::vector<uint8_t> getCustomerImage(WWWconnection& c, Oid pictureOid) {
    begin(c, kTopicCustomerImage);
    c.appendInt32(pictureOid);
    if (!exchange(c, kGet)) {
        return {};
    }
    WireReader& r = c.reply();
    int32_t n = r.readInt32();
    // The length is checked against the bytes the reply still holds before anything is allocated,
    // so a negative, zero or oversized length word gives an empty result.
    if (r.broken() || n <= 0 || static_cast<size_t>(n) > r.remaining()) {
        return {};
    }
    std::vector<uint8_t> jpeg(static_cast<size_t>(n));
    if (!r.readBytes(jpeg.data(), jpeg.size())) {
        return {};
    }
    return jpeg;
}

EventReply getEvent(WWWconnection& c, Oid oid) {
    begin(c, kTopicEvent);
    c.appendInt32(oid);
    return statusBodyReply<EventReply>(c, kGet, isOk, [](WireReader& r, EventReply& reply) {
        Event e;
        if (!readEvent(r, e)) {
            return false;
        }
        reply.event = std::move(e);
        return true;
    });
}

// A notice only: the request is sent and no reply is read here.
bool empMsgCheck(WWWconnection& c, Oid employeeOid) {
    begin(c, kTopicEmpMsgCheck);
    c.appendInt32(employeeOid);
    return send(c, kGet);
}

// ---- Insert

InsertCustomerReply insertCustomer(WWWconnection& c, const Customer& customer) {
    begin(c, kTopicCustomer);
    writeCustomer(c, customer);
    // On a successful insert the server sends the customer number as a text after the status.
    return statusBodyReply<InsertCustomerReply>(c, kInsert, insertSucceeded,
                                                [](WireReader& r, InsertCustomerReply& reply) {
                                                    std::string id = r.readText();
                                                    if (r.broken()) {
                                                        return false;
                                                    }
                                                    reply.id = std::move(id);
                                                    return true;
                                                });
}

int32_t insertCustomerImage(WWWconnection& c, uint8_t customerVersion, const CustomerImage& image,
                            std::span<const uint8_t> jpeg) {
    // The picture length travels as an int32 word, so a JPEG larger than INT32_MAX bytes cannot be
    // described and is refused before anything is written.
    if (jpeg.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())) {
        return kStatusFailed;
    }
    begin(c, kTopicCustomerImage);
    // The customer version byte goes before the picture record and its bytes.
    c.appendByte(customerVersion);
    writeCustomerImage(c, image);
    c.appendInt32(static_cast<int32_t>(jpeg.size()));
    c.appendBytes(jpeg.data(), jpeg.size());
    return statusReply(c, kInsert);
}

namespace {

// Customer and event categories share this request: only the topic differs, and the body is just
// the name.
int32_t insertCategory(WWWconnection& c, const char* topic, std::string_view name) {
    begin(c, topic);
    c.appendText(name);
    return statusReply(c, kInsert);
}

}  // namespace

int32_t insertCustomerCategory(WWWconnection& c, std::string_view name) {
    return insertCategory(c, kTopicCustomerCategory, name);
}

int32_t insertEventCategory(WWWconnection& c, std::string_view name) {
    return insertCategory(c, kTopicEventCategory, name);
}

int32_t insertEmployee(WWWconnection& c, const Employee& e) {
    begin(c, kTopicEmployee);
    writeEmployee(c, e);
    return statusReply(c, kInsert);
}

int32_t insertEvent(WWWconnection& c, const Event& e) {
    begin(c, kTopicEvent);
    writeEvent(c, e);
    return statusReply(c, kInsert);
}

// ---- Update

int32_t updateCustomer(WWWconnection& c, Oid oid, const Customer& customer) {
    begin(c, kTopicCustomer);
    c.appendInt32(oid);
    writeCustomer(c, customer);
    return statusReply(c, kUpdate);
}

namespace {

// A category is renamed by name: the old name, then the new one.
int32_t renameCategory(WWWconnection& c, const char* topic, std::string_view oldName,
                       std::string_view newName) {
    begin(c, topic);
    c.appendText(oldName);
    c.appendText(newName);
    return statusReply(c, kUpdate);
}

}  // namespace

int32_t updateCustomerCategory(WWWconnection& c, std::string_view oldName,
                               std::string_view newName) {
    return renameCategory(c, kTopicCustomerCategory, oldName, newName);
}

int32_t updateEventCategory(WWWconnection& c, std::string_view oldName, std::string_view newName) {
    return renameCategory(c, kTopicEventCategory, oldName, newName);
}

int32_t updateEmployee(WWWconnection& c, Oid oid, const Employee& e) {
    begin(c, kTopicEmployee);
    c.appendInt32(oid);
    writeEmployee(c, e);
    return statusReply(c, kUpdate);
}

int32_t updateEvent(WWWconnection& c, Oid oid, const Event& e) {
    begin(c, kTopicEvent);
    c.appendInt32(oid);
    writeEvent(c, e);
    return statusReply(c, kUpdate);
}

// ---- Delete

namespace {

// The shared shape for deleting one record of any topic by its oid.
int32_t deleteByOid(WWWconnection& c, const char* topic, Oid oid) {
    begin(c, topic);
    c.appendInt32(oid);
    return statusReply(c, kDelete);
}

int32_t deleteCategory(WWWconnection& c, const char* topic, std::string_view name) {
    begin(c, topic);
    // Categories are deleted by name. The oid word is still sent, as 0, which means no object, so
    // the body keeps the same leading int32 as a delete by oid.
    c.appendInt32(0);
    c.appendText(name);
    return statusReply(c, kDelete);
}

}  // namespace

int32_t deleteCustomer(WWWconnection& c, Oid oid) {
    return deleteByOid(c, kTopicCustomer, oid);
}

int32_t deleteCustomerImage(WWWconnection& c, Oid pictureOid) {
    return deleteByOid(c, kTopicCustomerImage, pictureOid);
}

int32_t deleteCustomerCategory(WWWconnection& c, std::string_view name) {
    return deleteCategory(c, kTopicCustomerCategory, name);
}

int32_t deleteEventCategory(WWWconnection& c, std::string_view name) {
    return deleteCategory(c, kTopicEventCategory, name);
}

int32_t deleteEmployee(WWWconnection& c, Oid oid) {
    return deleteByOid(c, kTopicEmployee, oid);
}

int32_t deleteEvent(WWWconnection& c, Oid oid) {
    return deleteByOid(c, kTopicEvent, oid);
}

// ---- Query

List<std::string> queryCustomerCategories(WWWconnection& c) {
    begin(c, kTopicCustomerCategory);
    return namesReply(c);
}

List<std::string> queryEventCategories(WWWconnection& c) {
    begin(c, kTopicEventCategory);
    return namesReply(c);
}

List<EmployeeRow> queryEmployees(WWWconnection& c) {
    begin(c, kTopicEmployee);
    List<Row> rows = rowsReply(c, kQuery, kEmployeeRowColumns);
    List<EmployeeRow> employees;
    for (Row& row : rows) {
        employees.push_back({std::move(row[0]), std::move(row[1]), std::move(row[2])});
    }
    employees.whole = rows.whole;
    return employees;
}

// A customer page: the matching total, then the rows that start at offset.
CustomerPage queryCustomers(WWWconnection& c, std::string_view condition, int32_t offset) {
    CustomerPage page;
    begin(c, kTopicCustomer);
    c.appendText(condition);
    c.appendInt32(offset);
    if (!exchange(c, kQuery)) {
        return page;
    }
    WireReader& r = c.reply();
    // The total is read before the rows because the server sends it first. One broken check after
    // both reads decides whether the page is ok.
    int32_t total = r.readInt32();
    std::vector<Row> rows = readRows(r, kCustomerRowColumns);
    if (r.broken()) {
        return page;
    }
    page.ok = true;
    page.total = total;
    page.rows = std::move(rows);
    return page;
}

List<Row> queryEvents(WWWconnection& c, Oid customer, Stamp from, Stamp to,
                      std::string_view condition) {
    begin(c, kTopicEvent);
    c.appendInt32(customer);
    c.appendInt32(from);
    c.appendInt32(to);
    c.appendText(condition);
    return rowsReply(c, kQuery, kEventRowColumns);
}

DuplicateReply queryCustomerDuplicates(WWWconnection& c, const Customer& candidate, Oid leaveOut) {
    DuplicateReply out;
    begin(c, kTopicCustomerDuplicate);
    c.appendText(candidate.id);
    c.appendText(candidate.name);
    c.appendText(candidate.tel);
    c.appendText(candidate.fax);
    // leaveOut is the oid of a stored customer not to list, for example the one being edited; 0
    // names none.
    c.appendInt32(leaveOut);
    if (!exchange(c, kQuery)) {
        return out;
    }
    WireReader& r = c.reply();
    int32_t status = r.readInt32();
    // Unlike the plain row replies, this one opens with a status word, and any status other than
    // kStatusOk gives an empty reply that is not ok.
    if (r.broken() || status != kStatusOk) {
        return out;
    }
    std::vector<Row> rows = readRows(r, kDuplicateRowColumns);
    if (r.broken()) {
        return out;
    }
    for (const Row& row : rows) {
        DuplicateRow d;
        d.oid = parseOid(row[0]);
        d.number = row[1];
        d.name = row[2];
        d.tel = row[3];
        d.fax = row[4];
        d.address = row[5];
        d.employee = row[6];
        // The last column holds the DuplicateMatch bits as a decimal text. For example, "10" is
        // 2|8, which is kMatchTel and kMatchName.
        d.matched = parseOid(row[7]);
        out.rows.push_back(std::move(d));
    }
    out.ok = true;
    return out;
}

namespace {

// The rows after a leading status word; nullopt on a refusal, an old server or a broken reply.
std::optional<std::vector<Row>> statusRows(WWWconnection& c, int32_t code, int columns) {
    // Shared by the history and recycle-bin queries, whose replies put a status word in front of
    // the usual row list.
    if (!exchange(c, code)) {
        return std::nullopt;
    }
    WireReader& r = c.reply();
    int32_t status = r.readInt32();
    if (r.broken() || status != kStatusOk) {
        return std::nullopt;
    }
    std::vector<Row> rows = readRows(r, columns);
    if (r.broken()) {
        return std::nullopt;
    }
    return rows;
}

}  // namespace

namespace {

// The reply of the three history topics, read once the request's body is built.
HistoryReply historyReply(WWWconnection& c) {
    HistoryReply out;
    auto rows = statusRows(c, kQuery, kHistoryRowColumns);
    if (!rows) {
        return out;
    }
    for (Row& row : *rows) {
        HistoryRow h;
        // The time column is a decimal text. parseOid reads it as an int32, the same width as
        // Stamp, and text that is not a number gives 0.
        h.when = parseOid(row[0]);
        h.employee = std::move(row[1]);
        h.address = std::move(row[2]);
        h.record = std::move(row[3]);
        h.recordOid = parseOid(row[4]);
        h.action = std::move(row[5]);
        h.field = std::move(row[6]);
        h.oldValue = std::move(row[7]);
        h.newValue = std::move(row[8]);
        out.rows.push_back(std::move(h));
    }
    out.ok = true;
    return out;
}

}  // namespace

HistoryReply queryCustomerHistory(WWWconnection& c, Oid customer) {
    begin(c, kTopicCustomerHistory);
    c.appendInt32(customer);
    return historyReply(c);
}

HistoryReply queryEmployeeHistory(WWWconnection& c, Oid employee) {
    begin(c, kTopicEmployeeHistory);
    c.appendInt32(employee);
    return historyReply(c);
}

HistoryReply queryCategoryHistory(WWWconnection& c, CategoryList list, std::string_view name) {
    begin(c, kTopicCategoryHistory);
    // The category list is named by its own topic string, written the way begin writes topics,
    // followed by the category's name.
    c.appendString(list == CategoryList::Customer ? kTopicCustomerCategory : kTopicEventCategory);
    c.appendText(name);
    return historyReply(c);
}

DeletedCustomersReply queryDeletedCustomers(WWWconnection& c) {
    DeletedCustomersReply out;
    begin(c, kTopicDeletedCustomer);
    auto rows = statusRows(c, kQuery, kDeletedRowColumns);
    if (!rows) {
        return out;
    }
    for (Row& row : *rows) {
        DeletedCustomerRow d;
        d.oid = parseOid(row[0]);
        // The deletion time is a decimal stamp, and the picture and event counts are also decimal
        // columns; any text that is not a number gives 0.
        d.deleted = parseOid(row[1]);
        d.deletedBy = std::move(row[2]);
        d.number = std::move(row[3]);
        d.name = std::move(row[4]);
        d.pictures = parseOid(row[5]);
        d.events = parseOid(row[6]);
        // Only the exact text "1" counts as true, so "", "0" and anything else give false.
        d.numberTaken = row[7] == "1";
        out.rows.push_back(std::move(d));
    }
    out.ok = true;
    return out;
}

RestoreReply restoreDeletedCustomer(WWWconnection& c, Oid oid, bool newNumber) {
    RestoreReply out;
    begin(c, kTopicDeletedCustomer);
    c.appendInt32(oid);
    // The byte asks for a new customer number (1) or for the stored one (0).
    c.appendByte(newNumber ? 1 : 0);
    if (!exchange(c, kUpdate)) {
        return out;
    }
    WireReader& r = c.reply();
    int32_t status = r.readInt32();
    if (r.broken()) {
        return out;
    }
    // Only a successful restore carries the customer number after its status; any other status is
    // returned with an empty id.
    if (status == kStatusOk) {
        std::string id = r.readText();
        if (r.broken()) {
            return out;
        }
        out.id = std::move(id);
    }
    out.status = status;
    return out;
}

int32_t purgeDeletedCustomer(WWWconnection& c, Oid oid) {
    begin(c, kTopicDeletedCustomer);
    c.appendInt32(oid);
    return statusReply(c, kDelete);
}

std::optional<Stamp> queryServerTime(WWWconnection& c) {
    begin(c, kTopicServerTime);
    if (!exchange(c, kQuery)) {
        return std::nullopt;
    }
    // This reply has no status word; its first int32 is the server's time.
    Stamp now = c.reply().readInt32();
    if (c.reply().broken()) {
        return std::nullopt;
    }
    return now;
}

// ---- Report

namespace {

// Both report topics send the time range and the condition in this order. The report's rows are
// the whole reply, with no status word in front.
List<Row> report(WWWconnection& c, const char* topic, Stamp from, Stamp to,
                 std::string_view condition, int columns) {
    begin(c, topic);
    c.appendInt32(from);
    c.appendInt32(to);
    c.appendText(condition);
    return rowsReply(c, kReport, columns);
}

bool reportRows(WWWconnection& c, const char* topic, Stamp from, Stamp to,
                std::string_view condition, int columns, const RowSink& sink) {
    begin(c, topic);
    c.appendInt32(from);
    c.appendInt32(to);
    c.appendText(condition);
    if (!exchange(c, kReport)) {
        return false;
    }
    WireReader& r = c.reply();
    // The rows are counted on a copy of the reader before they are read, so the sink learns how
    // many to expect before it takes the first one.
    sink.expect(countRows(r, columns));
    forEachRow(r, columns, sink.take);
    // Rows taken before a break stay with the sink; false only tells the caller that the report
    // was cut short.
    return !r.broken();
}

}  // namespace

bool reportEvents(WWWconnection& c, Stamp from, Stamp to, std::string_view condition,
                  const RowSink& sink) {
    return reportRows(c, kTopicEvent, from, to, condition, kEventReportColumns, sink);
}

bool reportCustomers(WWWconnection& c, Stamp from, Stamp to, std::string_view condition,
                     const RowSink& sink) {
    return reportRows(c, kTopicCustomer, from, to, condition, kCustomerReportColumns, sink);
}

// These overloads collect the whole report into one list instead of handing rows to a sink.
List<Row> reportEvents(WWWconnection& c, Stamp from, Stamp to, std::string_view condition) {
    return report(c, kTopicEvent, from, to, condition, kEventReportColumns);
}

List<Row> reportCustomers(WWWconnection& c, Stamp from, Stamp to, std::string_view condition) {
    return report(c, kTopicCustomer, from, to, condition, kCustomerReportColumns);
}

}  // namespace wire
