// Request decoding, permission checks and reply layouts of one session. The database work is
// Store's; this file only decides who may do what and how each reply is laid out.
#include "session.h"

#include <ctime>
#include <thread>

#include "condition.h"
#include "duplicates.h"
#include "link/protocol.h"
#include "link/records.h"
#include "link/requests.h"
#include "log.h"
#include "size_limits.h"

namespace kestd {

using wire::Oid;

// The body being decoded. complete() holds when every field was there and nothing is left.
struct Session::Request {
    // Each handler gets this reader with the topic already consumed by handle(). It reads its own
    // fields in wire order and only then checks complete(), so a short body and one with trailing
    // bytes are refused alike.
    wire::WireReader r;
    bool complete() const { return !r.broken() && r.atEnd(); }
};

namespace {

// Builds a reply of one int32 and nothing else. It serves both as a bare status and as a leading
// count or value, such as a picture length of 0.
std::string status(int32_t s) {
    wire::StringWriter w;
    w.appendInt32(s);
    return std::move(w.bytes());
}

// A text for a reply. Everything stored came in as CP950, so a text that cannot go back is a
// damaged row; it is shown as "?" rather than shifting the fields after it.
void putText(wire::WireWriter& w, const std::string& text) {
    // clearFailed resets the writer's failed state before the "?" is written in the text's place,
    // so the row still carries as many fields as it should.
    if (!w.appendText(text)) {
        w.clearFailed();
        w.appendString("?");
    }
}

// The budget of one reply's rows: what is left of the byte budget after the reply's fixed part.
RowBudget replyBudget(size_t rows = SIZE_MAX) {
    // The default SIZE_MAX leaves the row count unbounded, so only kReplyByteBudget stops a list.
    // Reports pass maxReportRows as the row bound instead.
    return RowBudget{rows, limits::kReplyByteBudget};
}

// Rows go out back to back with no row count in front and nothing between rows. The single closing
// zero byte is written even for an empty vector, so an empty list costs one byte.
void putRows(wire::WireWriter& w, const std::vector<TextRow>& rows) {
    for (const auto& row : rows) {
        // The list ends at the first empty text of a row's first column.
        if (row.empty() || row[0].empty())
            continue;
        for (const auto& t : row)
            putText(w, t);
    }
    w.appendByte(0);
}

// The kind of category a category topic names; the caller has checked it is one of the two.
Store::CategoryKind categoryKind(const std::string& topic) {
    // Any topic other than the customer category name falls to Event. Callers therefore compare
    // the topic with both category names before calling this.
    return topic == wire::kTopicCustomerCategory ? Store::CategoryKind::Customer
                                                 : Store::CategoryKind::Event;
}

// What a session logged in as `employee` with these rights may see of the customers.
Viewer viewerFor(Oid employee, int32_t permission) {
    // allCustomers is true exactly when the kPermAllCustomers bit is set in permission. The
    // employee oid goes along so the Store can apply its own visibility to everyone else.
    return Viewer{employee, (permission & wire::kPermAllCustomers) != 0};
}

// Keeps log lines short. A 500-byte topic or condition logs as its first 200 bytes followed by
// "...". The cut is by bytes, not by characters.
std::string clip(std::string_view s) {
    constexpr size_t kMax = 200;
    if (s.size() <= kMax)
        return std::string(s);
    return std::string(s.substr(0, kMax)) + "...";
}

// Used only in log lines. A code outside the eight known ones logs as "unknown" rather than as its
// number.
const char* codeName(int32_t code) {
    switch (code) {
        case wire::kLogin:
            return "Login";
        case wire::kGet:
            return "Get";
        case wire::kInsert:
            return "Insert";
        case wire::kUpdate:
            return "Update";
        case wire::kDelete:
            return "Delete";
        case wire::kQuery:
            return "Query";
        case wire::kReport:
            return "Report";
        case wire::kLogout:
            return "Logout";
        default:
            return "unknown";
    }
}

}  // namespace

// The Store is built on the database connection passed in, which belongs to this session.
// keepDeletedDays comes from the shared configuration.
Session::Session(SessionServices services, SqlDb& db, std::string peer)
    : services_(services), store_(db, services.config.keepDeletedDays), peer_(std::move(peer)) {}

// The peer is passed as the key of the refusals limiter. Once logged in, the line also names the
// employee number, as in "refused <peer> <number>: Get Event (no permission)".
void Session::refuseLog(const std::string& what) {
    services_.refusals.line(
        peer_,
        "refused " + peer_ + (employeeNumber_.empty() ? "" : " " + employeeNumber_) + ": " + what);
}

// Logs only when the byte budget ended the list. A stop by the row count alone, as in reports, is
// not logged here. rows is how many rows made it into the reply.
void Session::noteCut(const std::string& what, const RowBudget& budget, size_t rows) {
    if (budget.cutByBytes)
        logLine(what + " for " + peer_ + " cut at " + std::to_string(rows) + " rows (" +
                std::to_string(limits::kReplyByteBudget) + " bytes)");
}

// field is the name of the first text that is too long, as limits::tooLong returns it, or null
// when every text fits. So null means true and a name means a logged refusal.
bool Session::textsFit(const char* field, const char* what) {
    if (!field)
        return true;
    refuseLog(std::string(what) + ": the " + field + " is too long");
    return false;
}

// Any one of the bits is enough, because the test is a bitwise AND against zero. Get Event, for
// example, passes with kPermReports alone.
bool Session::permitted(int32_t bits, const char* what) {
    if (permission_ & bits)
        return true;
    refuseLog(std::string(what) + " (no permission)");
    return false;
}

// Gives each refused request a reply laid out like its normal reply, so the client can read a
// failure without losing its place. The same shapes are used before login, after an exception and
// for a reply that would be too long.
std::string Session::refusal(int32_t code, const std::string& topic) const {
    if (code == wire::kQuery) {
        // Query Customer normally carries a total and then a row list. The refusal is a total of 0
        // and an empty list.
        if (topic == wire::kTopicCustomer)
            return status(0) + std::string(1, '\0');
        // The server time is still answered on refusal, including before login.
        if (topic == wire::kTopicServerTime)
            return status(static_cast<int32_t>(time(nullptr)));
        if (topic == wire::kTopicCustomerDuplicate || topic == wire::kTopicCustomerHistory ||
            topic == wire::kTopicEmployeeHistory || topic == wire::kTopicCategoryHistory ||
            topic == wire::kTopicDeletedCustomer)
            return customerDuplicateRefusal();
        // Every other Query topic, like every Report below, refuses with an empty row list: the
        // single terminating zero byte.
        return std::string(1, '\0');
    }
    if (code == wire::kReport)
        return std::string(1, '\0');
    // A picture is answered as a length followed by that many bytes, so a length of 0 reads as "no
    // picture".
    if (code == wire::kGet && topic == wire::kTopicCustomerImage)
        return status(0);
    return status(wire::kStatusFailed);
}

// Returns nullopt only for Logout and for Get of EmpMsgCheck, the two requests for which it builds
// no reply. Every other path returns a reply, a refusal included.
std::optional<std::string> Session::handle(int32_t code, std::string_view body) {
    // Logout clears the session even when nobody is logged in. The log line is written only when
    // somebody was.
    if (code == wire::kLogout) {
        if (employee_)
            logLine("logout " + peer_ + " " + employeeNumber_);
        employee_ = 0;
        employeeNumber_.clear();
        permission_ = 0;
        return std::nullopt;
    }
    // A Login body has no topic, so it is routed before the topic is read.
    if (code == wire::kLogin)
        return login(body);

    Request rq;
    rq.r.reset(body.data(), body.size());
    // The topic is read before the login check so that a refusal can take the topic's reply shape.
    // If the reader broke, this is whatever part of the text decoded.
    std::string topic = rq.r.readText();
    // EmpMsgCheck gets no reply at all, whether the session is logged in or not, because this test
    // comes before the login check.
    if (code == wire::kGet && topic == wire::kTopicEmpMsgCheck)
        return std::nullopt;
    // Before login every request except the two above is refused. The refusal still takes the
    // shape its code and topic call for.
    if (!employee_) {
        refuseLog(std::string(codeName(code)) + " " + clip(topic) + " before login");
        return refusal(code, topic);
    }
    // A topic that fails to decode is only reported after login. Before login the refusal above is
    // chosen from the partial text instead.
    if (rq.r.broken()) {
        refuseLog(std::string(codeName(code)) + ": the topic does not decode");
        return status(wire::kStatusFailed);
    }
    try {
        // The rights are read afresh for every request, so a change by an administrator (or the
        // account's deletion) takes effect at once.
        auto me = store_.employeeByOid(employee_);
        // A missing account or a lost login right logs the session out just as Logout does. Every
        // later request is then refused until a new Login succeeds.
        if (!me || !(me->record.permission & wire::kPermLogin)) {
            refuseLog("the account was removed or lost its login right");
            employee_ = 0;
            employeeNumber_.clear();
            permission_ = 0;
            return refusal(code, topic);
        }
        // The handlers build their Viewer from permission_, so they see the rights read just now
        // and not those of login time.
        permission_ = me->record.permission;
        std::string reply = dispatch(code, topic, rq);
        // This runs for every code except Get and Query on the Employee topic, whether or not the
        // store accepted the change.
        if (topic == wire::kTopicEmployee && code != wire::kGet && code != wire::kQuery)
            services_.decoys.invalidate();  // an account or its password may have changed
        // The row budgets keep every list far below this; a single record stored before the
        // text limits existed could still pass it, and the client would refuse the reply.
        if (reply.size() > static_cast<size_t>(wire::kMaxReplyLength)) {
            // The oversized reply is dropped and a refusal of the topic's shape is returned
            // instead. The database change, if there was one, has already been made.
            logLine(std::string(codeName(code)) + " " + clip(topic) + " for " + peer_ +
                    ": a reply of " + std::to_string(reply.size()) + " bytes refused");
            return refusal(code, topic);
        }
        return reply;
    } catch (const SqlError& e) {
        logLine("database error " + peer_ + " " + codeName(code) + " " + clip(topic) + ": " +
                e.what());
    } catch (const std::exception& e) {
        logLine("error " + peer_ + " " + codeName(code) + " " + clip(topic) + ": " + e.what());
    }
    return refusal(code, topic);
}

// Three failure statuses are used. kStatusRefused means only a version mismatch. kStatusFailed
// covers a bad body, overlong fields, a throttle denial, wrong credentials, a missing login right
// and database errors.
std::string Session::login(std::string_view body) {
    // A new Login replaces the old one, whatever its outcome: a failed attempt leaves the
    // connection logged out.
    employee_ = 0;
    employeeNumber_.clear();
    permission_ = 0;
    wire::WireReader r(body.data(), body.size());
    // The body is an int32 client version, then the employee number text, then the password text,
    // with nothing after them.
    int32_t version = r.readInt32();
    std::string id = r.readText();
    std::string password = r.readText();
    if (r.broken() || !r.atEnd()) {
        refuseLog("Login: the body does not decode");
        return status(wire::kStatusFailed);
    }
    // The version must equal acceptVersion exactly. Both an older and a newer client are refused.
    if (version != services_.config.acceptVersion) {
        refuseLog("Login " + clip(id) + ": client version " + std::to_string(version));
        return status(wire::kStatusRefused);
    }
    // The lengths are checked before the throttle is asked for a turn, so an overlong attempt uses
    // no turn.
    if (!limits::fits(id, limits::kEmployeeNumberBytes) ||
        !limits::fits(password, limits::kPasswordBytes)) {
        refuseLog("Login " + clip(id) + ": employee number or password too long");
        return status(wire::kStatusFailed);
    }
    // The turn is keyed by both the peer and the employee number. A denial answers kStatusFailed,
    // the same status as a wrong password, and writes no refusal line here.
    LoginThrottle::Turn turn = services_.throttle.take(peer_, id);
    if (!turn.granted())
        return status(wire::kStatusFailed);
    try {
        // The hashes are supplied through a lambda that reads them with this session's store. That
        // happens before the lookup, so known and unknown numbers do the same work in this step.
        services_.decoys.refresh([this] { return store_.passwordHashes(); });
        auto e = store_.employeeByNumber(id);
        bool ok;
        if (e) {
            ok = services_.hasher.verify(e->passwordHash, password);
        } else {
            // The same work as for a known number, at a known number's cost (see LoginDecoys),
            // so the answer time does not tell which employee numbers exist.
            const std::string decoy = services_.decoys.pick(id);
            if (decoy.empty())
                services_.hasher.hash(password);
            else
                services_.hasher.verify(decoy, password);
            ok = false;
        }
        // Only a failed verification is reported to the turn as failed. The log line does not say
        // whether the number exists.
        if (!ok) {
            turn.failed();
            refuseLog("Login " + clip(id) + ": wrong employee number or password");
            return status(wire::kStatusFailed);
        }
        // Success is recorded before the login right is checked. A correct password on an account
        // without that right counts as a success for the throttle and may be rehashed, yet it
        // still answers kStatusFailed below.
        turn.succeeded();
        if (services_.hasher.needsRehash(e->passwordHash)) {
            // Made at another cost than today's: the account joins the others, so its answers
            // cost what everybody's do.
            // A failure to store it only leaves the old hash in place.
            try {
                const std::string fresh = services_.hasher.hash(password);
                // An empty result means hashing produced nothing. The stored hash is left alone
                // then.
                if (!fresh.empty()) {
                    // The hash that was just verified goes along with the new one, so the store is
                    // told which value is being replaced.
                    store_.rehashPassword(e->record.oid, e->passwordHash, fresh);
                    // A stored hash changed, so the decoys are rebuilt from the hashes on their
                    // next refresh.
                    services_.decoys.invalidate();
                }
            } catch (const std::exception& ex) {
                logLine("database error " + peer_ + " Login " + clip(id) +
                        ": the password hash of another cost was kept: " + ex.what());
            }
        }
        if (!(e->record.permission & wire::kPermLogin)) {
            refuseLog("Login " + clip(id) + ": no login right");
            return status(wire::kStatusFailed);
        }
        // employee_ is set before setActor, which uses it together with the peer. After this point
        // the session counts as logged in.
        employee_ = e->record.oid;
        store_.setActor({employee_, peer_});
        employeeNumber_ = e->record.id;
        permission_ = e->record.permission;
        logLine("login " + peer_ + " " + employeeNumber_);
        wire::StringWriter w;
        // The success reply is kStatusOk, then the employee oid as decimal text, then the
        // configured company name.
        w.appendInt32(wire::kStatusOk);
        putText(w, std::to_string(employee_));
        putText(w, services_.config.company);
        return std::move(w.bytes());
    } catch (const std::exception& ex) {
        // Any error after the turn was taken leaves the session logged out, because the state was
        // cleared on entry.
        logLine("database error " + peer_ + " Login: " + ex.what());
        return status(wire::kStatusFailed);
    }
}

// Only the six data codes reach this point. Login and Logout were handled in handle(), so any
// other code is refused here with kStatusFailed.
std::string Session::dispatch(int32_t code, const std::string& topic, Request& rq) {
    switch (code) {
        case wire::kGet:
            return get(topic, rq);
        case wire::kInsert:
            return insert(topic, rq);
        case wire::kUpdate:
            return update(topic, rq);
        case wire::kDelete:
            return remove(topic, rq);
        case wire::kQuery:
            return query(topic, rq);
        case wire::kReport:
            return report(topic, rq);
        default:
            refuseLog("unknown request code " + std::to_string(code));
            return status(wire::kStatusFailed);
    }
}

// Expects a local named rq and a refusal of the enclosing Session in scope. Use it only after
// every field of the body has been read, or a well-formed body is refused as having bytes left
// over.
#define KEST_REQUIRE_COMPLETE(code, topic)                                         \
    if (!rq.complete()) {                                                          \
        refuseLog(std::string(codeName(code)) + " " + topic + ": malformed body"); \
        return refusal(code, topic);                                               \
    }

// Employee and Customer are readable by any logged-in account. Event needs one of three rights.
// Visibility of customers, pictures and events is left to the Store through the Viewer.
std::string Session::get(const std::string& topic, Request& rq) {
    const int32_t code = wire::kGet;
    Viewer v = viewerFor(employee_, permission_);
    if (topic == wire::kTopicEmployee) {
        Oid oid = rq.r.readInt32();
        KEST_REQUIRE_COMPLETE(code, topic);
        auto e = store_.employeeByOid(oid);
        if (!e)
            return status(wire::kStatusFailed);
        wire::StringWriter w;
        w.appendInt32(wire::kStatusOk);
        e->record.password.clear();  // a password never leaves the server
        if (!wire::writeEmployee(w, e->record))
            return status(wire::kStatusFailed);
        return std::move(w.bytes());
    }
    if (topic == wire::kTopicCustomer) {
        Oid oid = rq.r.readInt32();
        KEST_REQUIRE_COMPLETE(code, topic);
        // Only the picture rows count against this budget. The customer record is written first,
        // outside it.
        RowBudget budget = replyBudget();
        auto c = store_.customer(oid, v, budget);
        if (!c)
            return status(wire::kStatusFailed);
        noteCut("Get Customer pictures", budget, c->pictures.size());
        wire::StringWriter w;
        w.appendInt32(wire::kStatusOk);
        if (!wire::writeCustomer(w, c->customer))
            return status(wire::kStatusFailed);
        // After the customer record comes the list of picture rows, closed by a zero byte.
        putRows(w, c->pictures);
        return std::move(w.bytes());
    }
    if (topic == wire::kTopicCustomerImage) {
        Oid oid = rq.r.readInt32();
        KEST_REQUIRE_COMPLETE(code, topic);
        auto jpeg = store_.picture(oid, v);
        // A missing or invisible picture answers a length of 0, the same shape as its refusal.
        if (!jpeg)
            return status(0);
        wire::StringWriter w;
        // This reply has no status field: it is an int32 byte count followed by the raw JPEG
        // bytes.
        w.appendInt32(static_cast<int32_t>(jpeg->size()));
        w.appendBytes(jpeg->data(), jpeg->size());
        return std::move(w.bytes());
    }
    if (topic == wire::kTopicEvent) {
        Oid oid = rq.r.readInt32();
        KEST_REQUIRE_COMPLETE(code, topic);
        // Any one of the event, report or change-events rights allows reading one event.
        if (!permitted(wire::kPermEvents | wire::kPermReports | wire::kPermChangeEvents,
                       "Get Event"))
            return status(wire::kStatusFailed);
        auto e = store_.event(oid, v);
        if (!e)
            return status(wire::kStatusFailed);
        wire::StringWriter w;
        w.appendInt32(wire::kStatusOk);
        if (!wire::writeEvent(w, *e))
            return status(wire::kStatusFailed);
        return std::move(w.bytes());
    }
    refuseLog("Get: unknown topic " + clip(topic));
    return status(wire::kStatusFailed);
}

std::string Session::insert(const std::string& topic, Request& rq) {
    const int32_t code = wire::kInsert;
    Viewer v = viewerFor(employee_, permission_);
    // s starts as kStatusFailed and each topic branch replaces it with the store's status. The
    // tail of the method turns it into the reply.
    int32_t s = wire::kStatusFailed;
    if (topic == wire::kTopicCustomer) {
        wire::Customer c;
        // The body is decoded and checked for completeness before any permission check. A
        // malformed body from an account without the right is therefore logged as malformed.
        wire::readCustomer(rq.r, c);
        KEST_REQUIRE_COMPLETE(code, topic);
        if (!permitted(wire::kPermInsertCustomer, "Insert Customer") ||
            !textsFit(limits::tooLong(c), "Insert Customer"))
            return refusal(code, topic);
        std::string id;
        // Only this insert returns more than a status: on success the store fills id, and the
        // reply is the status followed by that id as text.
        s = store_.insertCustomer(c, employee_, id);
        if (!wire::insertSucceeded(s)) {
            refuseLog("Insert Customer " + clip(c.id) + ": refused by the store");
            return status(s);
        }
        wire::StringWriter w;
        w.appendInt32(s);
        putText(w, id);
        return std::move(w.bytes());
    } else if (topic == wire::kTopicCustomerImage) {
        // The body is a version byte, the image record, an int32 byte count, then exactly that
        // many JPEG bytes.
        uint8_t version = rq.r.readByte();
        wire::CustomerImage image;
        wire::readCustomerImage(rq.r, image);
        int32_t n = rq.r.readInt32();
        // n must be positive and match the bytes left exactly. With 1000 bytes left, n of 1000
        // passes, while 999 or 1001 is refused. This also keeps the buffer below no larger than
        // the body.
        if (rq.r.broken() || n <= 0 || static_cast<size_t>(n) != rq.r.remaining()) {
            refuseLog("Insert CustomerImage: malformed body");
            return refusal(code, topic);
        }
        std::vector<uint8_t> jpeg(static_cast<size_t>(n));
        rq.r.readBytes(jpeg.data(), jpeg.size());
        // Confirms that readBytes did not break the reader and that nothing follows the picture.
        KEST_REQUIRE_COMPLETE(code, topic);
        if (!textsFit(limits::tooLong(image), "Insert CustomerImage"))
            return refusal(code, topic);
        // Requires the JPEG start-of-image marker, FF D8, as the first two bytes. Bodies shorter
        // than two bytes are refused too.
        if (jpeg.size() < 2 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) {
            refuseLog("Insert CustomerImage: not a JPEG picture");
            return refusal(code, topic);
        }
        s = store_.insertPicture(version, image, std::move(jpeg), v);
    } else if (topic == wire::kTopicCustomerCategory || topic == wire::kTopicEventCategory) {
        std::string name = rq.r.readText();
        KEST_REQUIRE_COMPLETE(code, topic);
        // The customer import creates the categories it meets, so adding customers is
        // enough to add a customer category.
        int32_t bits = topic == wire::kTopicCustomerCategory
                           ? wire::kPermSettings | wire::kPermInsertCustomer
                           : wire::kPermSettings;
        if (!permitted(bits, ("Insert " + topic).c_str()) ||
            !textsFit(limits::fits(name, limits::kCategoryNameBytes) ? nullptr : "category name",
                      ("Insert " + topic).c_str()))
            return refusal(code, topic);
        s = store_.insertCategory(categoryKind(topic), name);
    } else if (topic == wire::kTopicEmployee) {
        wire::Employee e;
        wire::readEmployee(rq.r, e);
        KEST_REQUIRE_COMPLETE(code, topic);
        if (!permitted(wire::kPermEmployees, "Insert Employee") ||
            !textsFit(limits::tooLong(e), "Insert Employee"))
            return refusal(code, topic);
        // The password is hashed before the store is called. An empty hash is taken as a hashing
        // failure and refused without touching the store.
        std::string hash = services_.hasher.hash(e.password);
        if (hash.empty())
            return refusal(code, topic);
        s = store_.insertEmployee(e, hash);
    } else if (topic == wire::kTopicEvent) {
        wire::Event e;
        wire::readEvent(rq.r, e);
        KEST_REQUIRE_COMPLETE(code, topic);
        if (!permitted(wire::kPermEvents, "Insert Event") ||
            !textsFit(limits::tooLong(e), "Insert Event"))
            return refusal(code, topic);
        s = store_.insertEvent(e, employee_, v);
    } else {
        refuseLog("Insert: unknown topic " + clip(topic));
        return status(wire::kStatusFailed);
    }
    if (!wire::insertSucceeded(s))
        refuseLog("Insert " + topic + ": refused by the store");
    return status(s);
}

std::string Session::update(const std::string& topic, Request& rq) {
    const int32_t code = wire::kUpdate;
    Viewer v = viewerFor(employee_, permission_);
    int32_t s = wire::kStatusFailed;
    if (topic == wire::kTopicCustomer) {
        Oid oid = rq.r.readInt32();
        wire::Customer c;
        wire::readCustomer(rq.r, c);
        KEST_REQUIRE_COMPLETE(code, topic);
        if (!textsFit(limits::tooLong(c), "Update Customer"))
            return refusal(code, topic);
        // Without the change right the client still lets a user set the employees and the
        // expiry date; only those are taken then.
        bool full = (permission_ & wire::kPermChangeCustomer) != 0;
        s = store_.updateCustomer(oid, c, v, full, employee_);
    } else if (topic == wire::kTopicCustomerCategory || topic == wire::kTopicEventCategory) {
        std::string oldName = rq.r.readText();
        std::string newName = rq.r.readText();
        KEST_REQUIRE_COMPLETE(code, topic);
        if (!permitted(wire::kPermSettings, ("Update " + topic).c_str()) ||
            !textsFit(limits::fits(newName, limits::kCategoryNameBytes) ? nullptr : "category name",
                      ("Update " + topic).c_str()))
            return refusal(code, topic);
        s = store_.renameCategory(categoryKind(topic), oldName, newName);
    } else if (topic == wire::kTopicEmployee) {
        Oid oid = rq.r.readInt32();
        wire::Employee e;
        wire::readEmployee(rq.r, e);
        KEST_REQUIRE_COMPLETE(code, topic);
        if (!permitted(wire::kPermEmployees, "Update Employee") ||
            !textsFit(limits::tooLong(e), "Update Employee"))
            return refusal(code, topic);
        std::string hash;
        // An empty password leaves hash empty, so hashing runs only when a new password was sent.
        if (!e.password.empty()) {
            hash = services_.hasher.hash(e.password);
            if (hash.empty())
                return refusal(code, topic);
        }
        s = store_.updateEmployee(oid, e, hash);
    } else if (topic == wire::kTopicEvent) {
        Oid oid = rq.r.readInt32();
        wire::Event e;
        wire::readEvent(rq.r, e);
        KEST_REQUIRE_COMPLETE(code, topic);
        if (!permitted(wire::kPermChangeEvents, "Update Event") ||
            !textsFit(limits::tooLong(e), "Update Event"))
            return refusal(code, topic);
        s = store_.updateEvent(oid, e, employee_, v);
    } else if (topic == wire::kTopicDeletedCustomer) {
        Oid oid = rq.r.readInt32();
        // A non-zero byte is passed to the store as true.
        uint8_t newNumber = rq.r.readByte();
        KEST_REQUIRE_COMPLETE(code, topic);
        if (!permitted(wire::kPermEmployees, "Update DeletedCustomer"))
            return refusal(code, topic);
        std::string id;
        s = store_.restoreCustomer(oid, newNumber != 0, id);
        // Only kStatusOk counts as success here, unlike inserts, which go through insertSucceeded.
        // On success the reply carries the customer's id as text after the status.
        if (s != wire::kStatusOk) {
            refuseLog("Update DeletedCustomer: status " + std::to_string(s));
            return status(s);
        }
        wire::StringWriter w;
        w.appendInt32(s);
        putText(w, id);
        return std::move(w.bytes());
    } else {
        refuseLog("Update: unknown topic " + clip(topic));
        return status(wire::kStatusFailed);
    }
    if (s != wire::kStatusOk)
        refuseLog("Update " + topic + ": status " + std::to_string(s));
    return status(s);
}

std::string Session::remove(const std::string& topic, Request& rq) {
    const int32_t code = wire::kDelete;
    Viewer v = viewerFor(employee_, permission_);
    int32_t s = wire::kStatusFailed;
    if (topic == wire::kTopicCustomerCategory || topic == wire::kTopicEventCategory) {
        // The body keeps an int32 slot in front of the name. It is read only to move past it.
        rq.r.readInt32();  // always 0: categories are addressed by name
        std::string name = rq.r.readText();
        KEST_REQUIRE_COMPLETE(code, topic);
        if (!permitted(wire::kPermSettings, ("Delete " + topic).c_str()))
            return refusal(code, topic);
        s = store_.deleteCategory(categoryKind(topic), name);
    } else {
        // Every other topic starts with an oid, read once here. Each branch then checks that
        // nothing follows it.
        Oid oid = rq.r.readInt32();
        if (topic == wire::kTopicCustomer) {
            KEST_REQUIRE_COMPLETE(code, topic);
            if (!permitted(wire::kPermDeleteCustomer, "Delete Customer"))
                return refusal(code, topic);
            s = store_.deleteCustomer(oid, v);
        } else if (topic == wire::kTopicCustomerImage) {
            KEST_REQUIRE_COMPLETE(code, topic);
            if (!permitted(wire::kPermChangeCustomer, "Delete CustomerImage"))
                return refusal(code, topic);
            s = store_.deletePicture(oid, v);
        } else if (topic == wire::kTopicEmployee) {
            KEST_REQUIRE_COMPLETE(code, topic);
            if (!permitted(wire::kPermEmployees, "Delete Employee"))
                return refusal(code, topic);
            s = store_.deleteEmployee(oid, employee_);
        } else if (topic == wire::kTopicEvent) {
            KEST_REQUIRE_COMPLETE(code, topic);
            if (!permitted(wire::kPermChangeEvents, "Delete Event"))
                return refusal(code, topic);
            s = store_.deleteEvent(oid, v);
        } else if (topic == wire::kTopicDeletedCustomer) {
            KEST_REQUIRE_COMPLETE(code, topic);
            if (!permitted(wire::kPermEmployees, "Delete DeletedCustomer"))
                return refusal(code, topic);
            s = store_.purgeDeletedCustomer(oid);
        } else {
            refuseLog("Delete: unknown topic " + clip(topic));
            return status(wire::kStatusFailed);
        }
    }
    if (s != wire::kStatusOk)
        refuseLog("Delete " + topic + ": status " + std::to_string(s));
    return status(s);
}

// The length is checked before parsing, so a condition over kConditionBytes is never parsed. Its
// caller also logs a "condition refused" line, so such a condition gives two log lines.
bool Session::conditionFits(const std::string& condition, const char* what) {
    if (limits::fits(condition, limits::kConditionBytes))
        return true;
    refuseLog(std::string(what) + ": the condition is too long");
    return false;
}

namespace {

// A parse failure or a failed conversion both give nullopt. A WHERE of "1=1", meaning no
// restriction, becomes an empty string. The gram is left empty and onPostings false, so no
// posting-led search is used.
std::optional<SqlFilter> translate(const std::string& text, ConditionTopic topic, Dialect d) {
    auto c = parseCondition(text);
    if (!c)
        return std::nullopt;
    auto f = conditionToSql(*c, topic, d);
    if (!f)
        return std::nullopt;
    return SqlFilter{f->where == "1=1" ? std::string() : f->where, std::move(f->params), {}, false};
}

// The Query of "Customer": a short search leads by its postings when it can.
std::optional<SqlFilter> translateCustomer(const std::string& text, Dialect d) {
    // The customer-specific conversion is tried first. When it yields nothing, the text is parsed
    // again and converted the general way.
    auto c = parseCondition(text);
    if (!c)
        return std::nullopt;
    if (auto f = customerConditionToSql(*c, d))
        return SqlFilter{f->where == "1=1" ? std::string() : f->where, std::move(f->params),
                         f->gram, f->onPostings};
    return translate(text, ConditionTopic::Customer, d);
}

}  // namespace

std::string Session::query(const std::string& topic, Request& rq) {
    const int32_t code = wire::kQuery;
    Viewer v = viewerFor(employee_, permission_);
    wire::StringWriter w;
    // Category lists have no fields after the topic. The reply is the names followed by a zero
    // byte, with no status or total.
    if (topic == wire::kTopicCustomerCategory || topic == wire::kTopicEventCategory) {
        KEST_REQUIRE_COMPLETE(code, topic);
        RowBudget budget = replyBudget();
        auto names = store_.categoryNames(categoryKind(topic), budget);
        noteCut("Query " + topic, budget, names.size());
        for (const auto& name : names)
            putText(w, name);
        w.appendByte(0);
    } else if (topic == wire::kTopicEmployee) {
        KEST_REQUIRE_COMPLETE(code, topic);
        RowBudget budget = replyBudget();
        auto rows = store_.employeeRows(budget);
        noteCut("Query Employee", budget, rows.size());
        putRows(w, rows);
    } else if (topic == wire::kTopicCustomer) {
        // The body is the condition text, then the int32 offset of the first row wanted.
        std::string condition = rq.r.readText();
        int32_t offset = rq.r.readInt32();
        KEST_REQUIRE_COMPLETE(code, topic);
        auto f = conditionFits(condition, "Query Customer")
                     ? translateCustomer(condition, store_.db().dialect())
                     : std::nullopt;
        if (!f) {
            refuseLog("Query Customer: condition refused: " + clip(condition));
            return refusal(code, topic);
        }
        RowBudget budget = replyBudget();
        // Read before the count: a change that commits meanwhile makes the next page count again.
        const int64_t counter = store_.changeCounter();
        PageMemo& memo = pageMemo_;
        // A memo is reused only for the same condition text and the same viewer and all-customers
        // flag. Anything else starts a fresh count and search.
        const bool same = memo.valid && memo.condition == condition && memo.viewer == v.employee &&
                          memo.allCustomers == v.allCustomers;
        PageContinuation from;
        // The total is reused only when no change has been counted since it was taken.
        if (same && memo.counter == counter)
            from.knownTotal = memo.total;
        // Continuing after a key needs the offset to be exactly where the last page ended. If
        // offset 0 returned 50 rows, then offset 50 continues after the remembered key, while
        // offset 30 searches anew.
        if (same && offset > 0 && offset == memo.nextOffset)
            from.afterKey = memo.lastKey;
        auto page = store_.customerPage(*f, offset, v, budget, from);
        noteCut("Query Customer", budget, page.rows.size());
        // A page with rows replaces the memo. An empty page invalidates it, so the next request
        // counts and searches from scratch.
        if (!page.rows.empty())
            memo = PageMemo{true,
                            condition,
                            v.employee,
                            v.allCustomers,
                            std::max(offset, 0) + static_cast<int32_t>(page.rows.size()),
                            page.rows.back()[2],
                            page.total,
                            counter};
        else
            memo.valid = false;
        // The total goes out as an int32 and is capped at INT32_MAX. The rows follow.
        w.appendInt32(static_cast<int32_t>(std::min<int64_t>(page.total, INT32_MAX)));
        putRows(w, page.rows);
    } else if (topic == wire::kTopicEvent) {
        // The body is the customer oid, the from and to stamps, then the condition text.
        Oid customer = rq.r.readInt32();
        wire::Stamp from = rq.r.readInt32();
        wire::Stamp to = rq.r.readInt32();
        std::string condition = rq.r.readText();
        KEST_REQUIRE_COMPLETE(code, topic);
        if (!permitted(wire::kPermEvents, "Query Event"))
            return refusal(code, topic);
        auto f = conditionFits(condition, "Query Event")
                     ? translate(condition, ConditionTopic::Event, store_.db().dialect())
                     : std::nullopt;
        if (!f) {
            refuseLog("Query Event: condition refused: " + clip(condition));
            return refusal(code, topic);
        }
        RowBudget budget = replyBudget();
        auto rows = store_.customerEvents(customer, from, to, *f, v, budget);
        noteCut("Query Event", budget, rows.size());
        putRows(w, rows);
    } else if (topic == wire::kTopicServerTime) {
        KEST_REQUIRE_COMPLETE(code, topic);
        // The server time goes out as the int32 of time(), in seconds, with no status.
        w.appendInt32(static_cast<int32_t>(time(nullptr)));
    } else if (topic == wire::kTopicCustomerDuplicate) {
        // This topic is decoded, checked and laid out entirely by customerDuplicateReply. Its
        // refusals are logged through this session's refuseLog.
        return customerDuplicateReply(store_, rq.r, employee_, permission_,
                                      [this](const std::string& what) { refuseLog(what); });
    } else if (topic == wire::kTopicCustomerHistory) {
        Oid oid = rq.r.readInt32();
        KEST_REQUIRE_COMPLETE(code, topic);
        RowBudget budget = replyBudget();
        auto rows = store_.customerHistory(oid, v, budget);
        // nullopt means the customer is not visible to this viewer. That is refused, unlike an
        // empty history.
        if (!rows) {
            refuseLog("Query CustomerHistory: customer " + std::to_string(oid) + " not visible");
            return refusal(code, topic);
        }
        noteCut("Query CustomerHistory", budget, rows->size());
        // The history topics and DeletedCustomer lead with kStatusOk before their row list, unlike
        // the other queries.
        w.appendInt32(wire::kStatusOk);
        putRows(w, *rows);
    } else if (topic == wire::kTopicEmployeeHistory) {
        Oid oid = rq.r.readInt32();
        KEST_REQUIRE_COMPLETE(code, topic);
        if (!permitted(wire::kPermEmployees, "Query EmployeeHistory"))
            return refusal(code, topic);
        RowBudget budget = replyBudget();
        auto rows = store_.employeeHistory(oid, budget);
        noteCut("Query EmployeeHistory", budget, rows.size());
        w.appendInt32(wire::kStatusOk);
        putRows(w, rows);
    } else if (topic == wire::kTopicCategoryHistory) {
        std::string list = rq.r.readText();
        std::string name = rq.r.readText();
        KEST_REQUIRE_COMPLETE(code, topic);
        if (!permitted(wire::kPermSettings, "Query CategoryHistory"))
            return refusal(code, topic);
        // list must name one of the two category lists, so categoryKind below never falls to Event
        // by mistake.
        if (list != wire::kTopicCustomerCategory && list != wire::kTopicEventCategory) {
            refuseLog("Query CategoryHistory: unknown list " + clip(list));
            return refusal(code, topic);
        }
        RowBudget budget = replyBudget();
        auto rows = store_.categoryHistory(categoryKind(list), name, budget);
        if (!rows) {
            refuseLog("Query CategoryHistory: no " + list + " " + clip(name));
            return refusal(code, topic);
        }
        noteCut("Query CategoryHistory", budget, rows->size());
        w.appendInt32(wire::kStatusOk);
        putRows(w, *rows);
    } else if (topic == wire::kTopicDeletedCustomer) {
        KEST_REQUIRE_COMPLETE(code, topic);
        if (!permitted(wire::kPermEmployees, "Query DeletedCustomer"))
            return refusal(code, topic);
        RowBudget budget = replyBudget();
        auto rows = store_.deletedCustomers(budget);
        noteCut("Query DeletedCustomer", budget, rows.size());
        w.appendInt32(wire::kStatusOk);
        putRows(w, rows);
    } else {
        refuseLog("Query: unknown topic " + clip(topic));
        return status(wire::kStatusFailed);
    }
    return std::move(w.bytes());
}

std::string Session::report(const std::string& topic, Request& rq) {
    const int32_t code = wire::kReport;
    Viewer v = viewerFor(employee_, permission_);
    // Only Event and Customer reports exist. The topic is checked before any field of the body is
    // read.
    bool events = topic == wire::kTopicEvent;
    if (!events && topic != wire::kTopicCustomer) {
        refuseLog("Report: unknown topic " + clip(topic));
        return status(wire::kStatusFailed);
    }
    wire::Stamp from = rq.r.readInt32();
    wire::Stamp to = rq.r.readInt32();
    std::string condition = rq.r.readText();
    KEST_REQUIRE_COMPLETE(code, topic);
    if (!permitted(wire::kPermReports, ("Report " + topic).c_str()))
        return refusal(code, topic);
    auto f = conditionFits(condition, ("Report " + topic).c_str())
                 ? translate(condition,
                             events ? ConditionTopic::EventReport : ConditionTopic::CustomerReport,
                             store_.db().dialect())
                 : std::nullopt;
    if (!f) {
        refuseLog("Report " + topic + ": condition refused: " + clip(condition));
        return refusal(code, topic);
    }
    // maxReportRows becomes the row bound of the budget, next to the byte budget.
    size_t max = services_.config.maxReportRows;
    RowBudget budget = replyBudget(max);
    auto rows = events ? store_.eventReport(from, to, *f, v, budget)
                       : store_.customerReport(from, to, *f, v, budget);
    // A report of exactly max rows is logged as cut as well, since the store's result cannot tell
    // whether more rows existed.
    if (rows.size() >= max)
        logLine("Report " + topic + " for " + peer_ + " cut at " + std::to_string(max) + " rows");
    noteCut("Report " + topic, budget, rows.size());
    wire::StringWriter w;
    // A report reply is only the row list with its closing zero byte, with no status or total.
    putRows(w, rows);
    return std::move(w.bytes());
}

}  // namespace kestd
