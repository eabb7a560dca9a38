// The request catalogue against the scripted peer: every request's bytes exactly, its reply
// parsed, and for every request with a reply the two ways a reply goes wrong: the link lost
// before it (the disconnect reply) and a reply one byte short.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <tuple>

#include "link/requests.h"
#include "link/socket.h"
#include "link/www_connection.h"
#include "loopback_peer.h"

using linktest::Bytes;
using linktest::LoopbackPeer;
using linktest::PeerConnection;

namespace {

// 客戶 王小明 台北市 in CP950.
const std::string kKehu = "\xAB\xC8\xA4\xE1";
// kWang is the wire form that customerBytes and employeeBytes send where customer() and kEmployee
// hold their name; kKehu and kTaipei stand the same way for their texts, so every decoded field is
// checked against its UTF-8 text.
const std::string kWang = "\xA4\xFD\xA4\x70\xA9\xFA";
const std::string kTaipei = "\xA5\x78\xA5\x5F\xA5\xAB";

// Intact sends the whole reply, Lost closes the link before any reply, and Cut sends the reply
// minus its last byte; for a 4-byte status reply, Cut leaves 3 bytes.
enum class Outcome { Intact, Lost, Cut };

// Used only in the SCOPED_TRACE label, so a failure names both the case and the outcome.
std::string outcomeName(Outcome o) {
    return o == Outcome::Intact ? "intact" : o == Outcome::Lost ? "lost" : "cut";
}

// One catalogue entry runs under all three outcomes; the run callback gets the outcome so it can
// expect the parsed result when intact and the failure result otherwise.
struct Case {
    // Also becomes the gtest test name through INSTANTIATE_TEST_SUITE_P, so each name must be
    // unique and made of letters, digits or underscores.
    std::string name;
    std::string request;               // the framed request expected on the wire
    std::optional<std::string> reply;  // the reply body; none for requests without a reply
    std::function<void(WWWconnection&, Outcome)> run;  // makes the call and checks its result
};

// Every expected request in the catalogue except Logout is built here, so the request code and
// body framing come from one place shared with the peer helpers.
std::string req(int32_t code, const Bytes& body) {
    return linktest::framedRequest(code, body);
}

// Writes every cell as a text, row after row, and then one empty text that ends the list; rows({})
// is only that terminator, which is the reply for an empty list.
std::string rows(const std::vector<std::vector<std::string>>& table) {
    Bytes b;
    for (const auto& row : table) {
        for (const auto& t : row) {
            b.text(t);
        }
    }
    return b.text("");
}

// The UTF-8 twin of customerBytes: field for field in the same order, with version going out as
// one byte, so a decoded customer must equal this value exactly.
wire::Customer customer() {
    wire::Customer c;
    c.id = "C0001";
    c.category = 1;
    c.name = "王小明";
    c.updateDate = 1700000000;
    c.expireDate = 1800000000;
    c.createDate = 1600000000;
    c.employee = 11;
    c.updateEmployee = 12;
    c.followEmployee = 0;
    c.email = "台北市";
    c.info = "VIP";
    c.tel = "02-1234";
    c.fax = "02-5678";
    c.version = 7;
    return c;
}

// Used both as the body of insert and update requests and inside the GetCustomer reply, so one
// field order is checked in both directions.
Bytes customerBytes() {
    return Bytes()
        .text("C0001")
        .i32(1)
        .text(kWang)
        .i32(1700000000)
        .i32(1800000000)
        .i32(1600000000)
        .i32(11)
        .i32(12)
        .i32(0)
        .text(kTaipei)
        .text("VIP")
        .text("02-1234")
        .text("02-5678")
        .u8(7);
}

// Only the first four fields go on the wire; a decoded employee equals kEmployee only if the three
// trailing fields come back as false, false and 0.
const wire::Employee kEmployee{"ADMIN", "王小明", "PW", 0x3FF, false, false, 0};
Bytes employeeBytes() {
    return Bytes().text("ADMIN").text(kWang).text("PW").i32(0x3FF);
}

// eventBytes writes the first seven fields, the seventh as one byte; the last field, 0, is not on
// the wire and must read back as 0.
const wire::Event kEvent{77, 2, 11, 1700000123, "客戶", "台北市", 9, 0};
Bytes eventBytes() {
    return Bytes().i32(77).i32(2).i32(11).i32(1700000123).text(kKehu).text(kTaipei).u8(9);
}

// A request whose reply is a single status.
Case statusCase(std::string name, std::string request, int32_t status,
                std::function<int32_t(WWWconnection&)> call) {
    // The optional reply is just the 4-byte status, so Cut leaves 3 bytes and Lost leaves none;
    // both must give kStatusFailed.
    return Case{std::move(name), std::move(request), Bytes().i32(status),
                [status, call](WWWconnection& c, Outcome o) {
                    // For a case whose status is kStatusFailed itself, every outcome gives the
                    // same value, so these checks cannot tell failure from the answer.
                    EXPECT_EQ(call(c), o == Outcome::Intact ? status : wire::kStatusFailed);
                }};
}

// A list request: the rows of an intact reply, whole (even when empty); an empty list that is
// not whole when the link is lost or the reply is cut short.
template <typename T>
std::function<void(WWWconnection&, Outcome)> listRun(
    std::function<wire::List<T>(WWWconnection&)> call, std::vector<T> want) {
    // The whole flag is the only thing that tells an empty intact list apart from a failed one, so
    // it is checked on every outcome.
    return [call, want](WWWconnection& c, Outcome o) {
        const wire::List<T> got = call(c);
        EXPECT_EQ(got.whole, o == Outcome::Intact);
        if (o == Outcome::Intact) {
            EXPECT_EQ(got, want);
        } else {
            EXPECT_TRUE(got.empty());
        }
    };
}

// Builds every case fresh for INSTANTIATE_TEST_SUITE_P; each reply here is a std::string, so the
// Cut outcome can trim its last byte.
std::vector<Case> catalogue() {
    // 70000 bytes of a repeating pattern; the image cases compare every byte, so a dropped, cut or
    // reordered byte fails.
    const std::vector<uint8_t> jpeg = [] {
        std::vector<uint8_t> v(70000);
        for (size_t i = 0; i < v.size(); ++i) {
            v[i] = static_cast<uint8_t>(i * 31);
        }
        return v;
    }();
    // The same bytes as jpeg in string form, for raw() in the reply and the request.
    const std::string jpegBytes(jpeg.begin(), jpeg.end());
    const std::string cond = "name like '%x%'";
    std::vector<Case> cases;

    // ---- Login / Logout
    cases.push_back({"LoginAccepted", req(1, Bytes().i32(10).text("ADMIN").text("PW")),
                     Bytes().i32(0).text("12").text(kKehu), [](WWWconnection& c, Outcome o) {
                         // The call must report the request as sent even when the link is lost or
                         // the reply is cut, because the request went out before the reply was
                         // read.
                         wire::LoginReply r = wire::login(c, "ADMIN", "PW");
                         EXPECT_TRUE(r.sent);
                         if (o == Outcome::Intact) {
                             EXPECT_EQ(r.status, 0);
                             // The employee oid comes from the reply's text "12", read as the
                             // number 12; the text form is kept alongside it.
                             EXPECT_EQ(r.employeeOid, 12);
                             EXPECT_EQ(r.employeeOidText, "12");
                             EXPECT_EQ(r.company, "客戶");
                         } else {
                             EXPECT_EQ(r.status, wire::kStatusFailed);
                             // On a failed reply the number falls back to 0 rather than keeping
                             // any part of a cut reply.
                             EXPECT_EQ(r.employeeOid, 0);
                         }
                     }});
    // The reply carries only a status, with no oid or company, and the company must stay empty; a
    // lost or cut reply must give -2, not -3.
    cases.push_back({"LoginOutdatedClient", req(1, Bytes().i32(10).text("ADMIN").text("PW")),
                     Bytes().i32(-3), [](WWWconnection& c, Outcome o) {
                         wire::LoginReply r = wire::login(c, "ADMIN", "PW");
                         EXPECT_EQ(r.status, o == Outcome::Intact ? -3 : -2);
                         EXPECT_EQ(r.company, "");
                     }});
    // The reply -2 equals the result a lost or cut reply gives, so the outcome is ignored.
    cases.push_back(
        {"LoginWrongPassword", req(1, Bytes().i32(10).text("ADMIN").text("X")), Bytes().i32(-2),
         [](WWWconnection& c, Outcome) { EXPECT_EQ(wire::login(c, "ADMIN", "X").status, -2); }});
    // Logout has no reply, so only the intact run does anything; the request is matched against a
    // literal four-byte frame rather than req().
    cases.push_back({"Logout", std::string("\x0B\x00\x00\x00", 4), std::nullopt,
                     [](WWWconnection& c, Outcome) { EXPECT_TRUE(wire::logout(c)); }});

    // ---- Get
    cases.push_back({"GetEmployee", req(5, Bytes().text("Employee").i32(7)),
                     Bytes().i32(-1).raw(employeeBytes()), [](WWWconnection& c, Outcome o) {
                         // The reply is status -1 and then the employee's fields, with no other
                         // terminator.
                         wire::EmployeeReply r = wire::getEmployee(c, 7);
                         if (o == Outcome::Intact) {
                             EXPECT_EQ(r.status, -1);
                             EXPECT_EQ(r.employee, kEmployee);
                         } else {
                             EXPECT_EQ(r.status, wire::kStatusFailed);
                         }
                     }});
    // A status-only reply of -2: every outcome must give -2 and a default employee, so nothing
    // half-read leaks into the result.
    cases.push_back({"GetEmployeeNotFound", req(5, Bytes().text("Employee").i32(8)),
                     Bytes().i32(-2), [](WWWconnection& c, Outcome) {
                         wire::EmployeeReply r = wire::getEmployee(c, 8);
                         EXPECT_EQ(r.status, -2);
                         EXPECT_EQ(r.employee, wire::Employee{});
                     }});
    // The reply is the status, the customer's fields, and then the picture list as rows of three
    // texts: oid, date and name.
    cases.push_back({"GetCustomer", req(5, Bytes().text("Customer").i32(77)),
                     Bytes()
                         .i32(-1)
                         .raw(customerBytes())
                         .raw(rows({{"5", "2024-01-02", kKehu}, {"6", "2024-02-03", "card"}})),
                     [](WWWconnection& c, Outcome o) {
                         wire::CustomerReply r = wire::getCustomer(c, 77);
                         if (o == Outcome::Intact) {
                             EXPECT_EQ(r.status, -1);
                             EXPECT_EQ(r.customer, customer());
                             // The picture name is CP950 on the wire and must come back as UTF-8,
                             // while "card" passes through unchanged.
                             ASSERT_EQ(r.pictures.size(), 2u);
                             EXPECT_EQ(r.pictures[0].oid, "5");
                             EXPECT_EQ(r.pictures[0].date, "2024-01-02");
                             EXPECT_EQ(r.pictures[0].name, "客戶");
                             EXPECT_EQ(r.pictures[1].name, "card");
                         } else {
                             EXPECT_EQ(r.status, wire::kStatusFailed);
                             EXPECT_TRUE(r.pictures.empty());
                         }
                     }});
    // The reply is a 4-byte length and then that many raw bytes; a cut reply lacks the last image
    // byte and must give an empty vector, never a partial image.
    cases.push_back({"GetCustomerImage", req(5, Bytes().text("CustomerImage").i32(5)),
                     Bytes().i32(static_cast<int32_t>(jpeg.size())).raw(jpegBytes),
                     [jpeg](WWWconnection& c, Outcome o) {
                         auto got = wire::getCustomerImage(c, 5);
                         EXPECT_EQ(got, o == Outcome::Intact ? jpeg : std::vector<uint8_t>{});
                     }});
    // A length of 0 gives an empty vector in every outcome, the same as a failure.
    cases.push_back(
        {"GetCustomerImageNone", req(5, Bytes().text("CustomerImage").i32(6)), Bytes().i32(0),
         [](WWWconnection& c, Outcome) { EXPECT_TRUE(wire::getCustomerImage(c, 6).empty()); }});
    cases.push_back({"GetEvent", req(5, Bytes().text("Event").i32(3)),
                     Bytes().i32(-1).raw(eventBytes()), [](WWWconnection& c, Outcome o) {
                         wire::EventReply r = wire::getEvent(c, 3);
                         if (o == Outcome::Intact) {
                             EXPECT_EQ(r.status, -1);
                             wire::Event want = kEvent;
                             EXPECT_EQ(r.event, want);
                         } else {
                             EXPECT_EQ(r.status, wire::kStatusFailed);
                         }
                     }});
    // The message check sends its request and reads nothing, so the lost and cut runs are skipped
    // for it.
    cases.push_back({"EmpMsgCheck", req(5, Bytes().text("EmpMsgCheck").i32(12)), std::nullopt,
                     [](WWWconnection& c, Outcome) { EXPECT_TRUE(wire::empMsgCheck(c, 12)); }});

    // ---- Insert
    cases.push_back({"InsertCustomer", req(6, Bytes().text("Customer").raw(customerBytes())),
                     Bytes().i32(42).text("C0042"), [](WWWconnection& c, Outcome o) {
                         // The reply is the new status 42 and then the new customer id; a failure
                         // must leave the id empty.
                         wire::InsertCustomerReply r = wire::insertCustomer(c, customer());
                         EXPECT_EQ(r.status, o == Outcome::Intact ? 42 : wire::kStatusFailed);
                         EXPECT_EQ(r.id, o == Outcome::Intact ? "C0042" : "");
                     }});
    // A refusal is the status -2 alone, with no id text after it, and it must read the same in
    // every outcome.
    cases.push_back({"InsertCustomerRefused", req(6, Bytes().text("Customer").raw(customerBytes())),
                     Bytes().i32(-2), [](WWWconnection& c, Outcome) {
                         wire::InsertCustomerReply r = wire::insertCustomer(c, customer());
                         EXPECT_EQ(r.status, -2);
                         EXPECT_EQ(r.id, "");
                     }});
    // The request sends the one-byte value, the name, the two numbers, and then the image as a
    // 4-byte length followed by its bytes; the struct's two trailing zero fields do not appear in
    // the expected bytes.
    cases.push_back(
        statusCase("InsertCustomerImage",
                   req(6, Bytes()
                              .text("CustomerImage")
                              .u8(4)
                              .text(kKehu)
                              .i32(77)
                              .i32(1700000000)
                              .i32(static_cast<int32_t>(jpeg.size()))
                              .raw(jpegBytes)),
                   88, [jpeg](WWWconnection& c) {
                       return wire::insertCustomerImage(c, 4, {"客戶", 77, 1700000000, 0, 0}, jpeg);
                   }));
    // Category texts go out as CP950 (kKehu), and ASCII texts such as "Call" go out unchanged.
    cases.push_back(
        statusCase("InsertCustomerCategory", req(6, Bytes().text("CustomerCategory").text(kKehu)),
                   -1, [](WWWconnection& c) { return wire::insertCustomerCategory(c, "客戶"); }));
    cases.push_back(
        statusCase("InsertEventCategory", req(6, Bytes().text("EventCategory").text("Call")), -1,
                   [](WWWconnection& c) { return wire::insertEventCategory(c, "Call"); }));
    cases.push_back(
        statusCase("InsertEmployee", req(6, Bytes().text("Employee").raw(employeeBytes())), 15,
                   [](WWWconnection& c) { return wire::insertEmployee(c, kEmployee); }));
    // Status 0 is a real answer here and differs from the failure result, so lost and cut still
    // show.
    cases.push_back(statusCase("InsertEvent", req(6, Bytes().text("Event").raw(eventBytes())), 0,
                               [](WWWconnection& c) { return wire::insertEvent(c, kEvent); }));

    // ---- Update
    cases.push_back(
        statusCase("UpdateCustomerChangedElsewhere",
                   req(7, Bytes().text("Customer").i32(77).raw(customerBytes())), -3,
                   [](WWWconnection& c) { return wire::updateCustomer(c, 77, customer()); }));
    // An update sends the old name before the new one.
    cases.push_back(statusCase(
        "UpdateCustomerCategory", req(7, Bytes().text("CustomerCategory").text("Old").text(kKehu)),
        -1, [](WWWconnection& c) { return wire::updateCustomerCategory(c, "Old", "客戶"); }));
    cases.push_back(
        statusCase("UpdateEventCategory", req(7, Bytes().text("EventCategory").text("A").text("B")),
                   -1, [](WWWconnection& c) { return wire::updateEventCategory(c, "A", "B"); }));
    cases.push_back(
        statusCase("UpdateEmployee", req(7, Bytes().text("Employee").i32(15).raw(employeeBytes())),
                   -1, [](WWWconnection& c) { return wire::updateEmployee(c, 15, kEmployee); }));
    cases.push_back(statusCase("UpdateEvent",
                               req(7, Bytes().text("Event").i32(3).raw(eventBytes())), -1,
                               [](WWWconnection& c) { return wire::updateEvent(c, 3, kEvent); }));

    // ---- Delete
    cases.push_back(statusCase("DeleteCustomer", req(8, Bytes().text("Customer").i32(77)), -1,
                               [](WWWconnection& c) { return wire::deleteCustomer(c, 77); }));
    cases.push_back(statusCase("DeleteCustomerImage", req(8, Bytes().text("CustomerImage").i32(5)),
                               -1,
                               [](WWWconnection& c) { return wire::deleteCustomerImage(c, 5); }));
    // The delete request for a category carries a zero int before the name that the call adds
    // itself; the caller passes only the name.
    cases.push_back(statusCase(
        "DeleteCustomerCategory", req(8, Bytes().text("CustomerCategory").i32(0).text(kKehu)), -1,
        [](WWWconnection& c) { return wire::deleteCustomerCategory(c, "客戶"); }));
    // Status -4 must come back as given, apart from the failure result.
    cases.push_back(
        statusCase("DeleteEventCategory", req(8, Bytes().text("EventCategory").i32(0).text("Call")),
                   -4, [](WWWconnection& c) { return wire::deleteEventCategory(c, "Call"); }));
    cases.push_back(statusCase("DeleteEmployee", req(8, Bytes().text("Employee").i32(15)), -1,
                               [](WWWconnection& c) { return wire::deleteEmployee(c, 15); }));
    cases.push_back(statusCase("DeleteEvent", req(8, Bytes().text("Event").i32(3)), -1,
                               [](WWWconnection& c) { return wire::deleteEvent(c, 3); }));

    // ---- Query
    using Names = std::vector<std::string>;
    // Each category reply is a row of one text, and the texts are converted to UTF-8.
    cases.push_back({"QueryCustomerCategories", req(9, Bytes().text("CustomerCategory")),
                     rows({{kKehu}, {"VIP"}}),
                     listRun<std::string>(wire::queryCustomerCategories, Names{"客戶", "VIP"})});
    // An empty list that is whole: the intact run expects whole true with no rows, and the failed
    // runs expect whole false.
    cases.push_back({"QueryCustomerCategoriesNone", req(9, Bytes().text("CustomerCategory")),
                     rows({}), listRun<std::string>(wire::queryCustomerCategories, Names{})});
    cases.push_back({"QueryEventCategories", req(9, Bytes().text("EventCategory")),
                     rows({{"Call"}, {"Visit"}}),
                     listRun<std::string>(wire::queryEventCategories, Names{"Call", "Visit"})});
    // Rows of three texts (oid, id, name); the oid stays a text here, unlike in the duplicate and
    // history replies.
    cases.push_back({"QueryEmployees", req(9, Bytes().text("Employee")),
                     rows({{"11", "ADMIN", kWang}, {"12", "B01", "Bob"}}),
                     [](WWWconnection& c, Outcome o) {
                         auto got = wire::queryEmployees(c);
                         EXPECT_EQ(got.whole, o == Outcome::Intact);
                         if (o != Outcome::Intact) {
                             EXPECT_TRUE(got.empty());
                             return;
                         }
                         ASSERT_EQ(got.size(), 2u);
                         EXPECT_EQ(got[0].oid, "11");
                         EXPECT_EQ(got[0].id, "ADMIN");
                         EXPECT_EQ(got[0].name, "王小明");
                         EXPECT_EQ(got[1].name, "Bob");
                     }});
    // Ten texts per customer row, with the name and address in CP950, matching the wire::Row
    // expected below.
    const std::vector<std::string> customerRow = {"77",  kKehu,   "C0001", kWang,   "02-1234",
                                                  "fax", kTaipei, "VIP",   "ADMIN", "2027-01-01"};
    // The request sends the condition and then a number; the reply is a total of 26 ahead of a
    // single row, so the total is read separately from the row count.
    cases.push_back({"QueryCustomers", req(9, Bytes().text("Customer").text(cond).i32(25)),
                     Bytes().i32(26).raw(rows({customerRow})), [](WWWconnection& c, Outcome o) {
                         // The literal must equal cond, because the request bytes are built from
                         // cond.
                         wire::CustomerPage p = wire::queryCustomers(c, "name like '%x%'", 25);
                         if (o != Outcome::Intact) {
                             EXPECT_FALSE(p.ok);
                             EXPECT_EQ(p.total, 0);
                             EXPECT_TRUE(p.rows.empty());
                             return;
                         }
                         EXPECT_TRUE(p.ok);
                         EXPECT_EQ(p.total, 26);
                         ASSERT_EQ(p.rows.size(), 1u);
                         EXPECT_EQ(p.rows[0],
                                   (wire::Row{"77", "客戶", "C0001", "王小明", "02-1234", "fax",
                                              "台北市", "VIP", "ADMIN", "2027-01-01"}));
                     }});
    // An empty condition and 0; the reply is total 0 and the empty list, so ok is the only thing
    // that tells this answer from a failure.
    cases.push_back({"QueryCustomersEmpty", req(9, Bytes().text("Customer").text("").i32(0)),
                     Bytes().i32(0).text(""), [](WWWconnection& c, Outcome o) {
                         wire::CustomerPage p = wire::queryCustomers(c, "", 0);
                         EXPECT_EQ(p.ok, o == Outcome::Intact);
                         EXPECT_EQ(p.total, 0);
                         EXPECT_TRUE(p.rows.empty());
                     }});
    using Rows = std::vector<wire::Row>;
    // The request order is oid, the two stamps, and then the condition text; the reply rows carry
    // six texts each.
    cases.push_back(
        {"QueryEvents",
         req(9, Bytes().text("Event").i32(77).i32(1000).i32(2000).text("title like '%a%'")),
         rows({{"3", "2024-01-02 10:00", "Call", kKehu, "sum", "ADMIN"}}),
         listRun<wire::Row>(
             [](WWWconnection& c) {
                 return wire::queryEvents(c, 77, 1000, 2000, "title like '%a%'");
             },
             Rows{{"3", "2024-01-02 10:00", "Call", "客戶", "sum", "ADMIN"}})});
    // The reply is a bare 4-byte stamp; a failure gives nullopt, so a stamp of 0 would still count
    // as an answer.
    cases.push_back({"QueryServerTime", req(9, Bytes().text("ServerTime")), Bytes().i32(1700000555),
                     [](WWWconnection& c, Outcome o) {
                         auto t = wire::queryServerTime(c);
                         EXPECT_EQ(t, o == Outcome::Intact ? std::optional<wire::Stamp>(1700000555)
                                                           : std::nullopt);
                     }});
    // The duplicate query sends the candidate's number, name, tel and fax and the oid to leave
    // out; a hidden duplicate comes with oid "0".
    const Bytes duplicateBody =
        Bytes().text("CustomerDuplicate").text("C0001").text(kWang).text("02-1234").text("02-5678");
    // Eight texts per row: the first is read as a number (77, or 0 for the hidden row) and the
    // last as match flags, "3" to kMatchNumber|kMatchTel and "8" to kMatchName.
    cases.push_back({"QueryCustomerDuplicates", req(9, Bytes(duplicateBody).i32(55)),
                     Bytes()
                         .i32(wire::kStatusOk)
                         .raw(rows({{"77", "C0001", kWang, "02-1234", "fax", kTaipei, "ADMIN", "3"},
                                    {"0", "C0002", "x", "", "", "", "", "8"}})),
                     [](WWWconnection& c, Outcome o) {
                         auto r = wire::queryCustomerDuplicates(c, customer(), 55);
                         if (o != Outcome::Intact) {
                             EXPECT_FALSE(r.ok);
                             EXPECT_TRUE(r.rows.empty());
                             return;
                         }
                         EXPECT_TRUE(r.ok);
                         std::vector<wire::DuplicateRow> want = {
                             {77, "C0001", "王小明", "02-1234", "fax", "台北市", "ADMIN",
                              wire::kMatchNumber | wire::kMatchTel},
                             {0, "C0002", "x", "", "", "", "", wire::kMatchName}};
                         EXPECT_EQ(r.rows, want);
                     }});
    // Refused (status -2 and the empty list), and a server that does not know the topic (the
    // status alone): both are "not answered", never "no duplicates".
    for (const auto& [name, reply] :
         {std::pair<std::string, std::string>{"QueryCustomerDuplicatesRefused",
                                              Bytes().i32(wire::kStatusFailed).text("")},
          std::pair<std::string, std::string>{"QueryCustomerDuplicatesOldServer",
                                              Bytes().i32(wire::kStatusFailed)}}) {
        // Both replies are sent with the 0 exclusion oid; in every outcome, ok must be false and
        // the list empty.
        cases.push_back(
            {name, req(9, Bytes(duplicateBody).i32(0)), reply, [](WWWconnection& c, Outcome) {
                 auto r = wire::queryCustomerDuplicates(c, customer(), 0);
                 EXPECT_FALSE(r.ok);
                 EXPECT_TRUE(r.rows.empty());
             }});
    }

    // The three history topics share one reply: status, then rows of nine texts.
    const auto historyRun = [](std::function<wire::HistoryReply(WWWconnection&)> call) {
        // Used for all three history topics; the ok flag must be true only for an intact reply.
        return [call](WWWconnection& c, Outcome o) {
            wire::HistoryReply r = call(c);
            EXPECT_EQ(r.ok, o == Outcome::Intact);
            if (o != Outcome::Intact) {
                EXPECT_TRUE(r.rows.empty());
                return;
            }
            ASSERT_EQ(r.rows.size(), 1u);
            const wire::HistoryRow& h = r.rows[0];
            // The first text "1700000000" and the fifth text "31" are read as numbers; the other
            // seven stay texts, and the CP950 ones are converted.
            EXPECT_EQ(h.when, 1700000000);
            EXPECT_EQ(h.employee, "ADMIN 王小明");
            EXPECT_EQ(h.address, "127.0.0.1");
            EXPECT_EQ(h.record, "customerCategory");
            EXPECT_EQ(h.recordOid, 31);
            EXPECT_EQ(std::tie(h.action, h.field, h.oldValue, h.newValue),
                      std::tie("change", "name", "客戶", "台北市"));
        };
    };
    // One shared reply for every history case, so the three calls must parse the same row layout.
    const std::string historyReply =
        Bytes()
            .i32(wire::kStatusOk)
            .raw(rows({{"1700000000", "ADMIN " + kWang, "127.0.0.1", "customerCategory", "31",
                        "change", "name", kKehu, kTaipei}}));
    cases.push_back(
        {"QueryCustomerHistory", req(9, Bytes().text("CustomerHistory").i32(77)), historyReply,
         historyRun([](WWWconnection& c) { return wire::queryCustomerHistory(c, 77); })});
    cases.push_back(
        {"QueryEmployeeHistory", req(9, Bytes().text("EmployeeHistory").i32(12)), historyReply,
         historyRun([](WWWconnection& c) { return wire::queryEmployeeHistory(c, 12); })});
    // The category history request names its list as a text ("CustomerCategory" or
    // "EventCategory") before the category name.
    cases.push_back({"QueryCategoryHistory",
                     req(9, Bytes().text("CategoryHistory").text("CustomerCategory").text(kKehu)),
                     historyReply, historyRun([](WWWconnection& c) {
                         return wire::queryCategoryHistory(c, wire::CategoryList::Customer, "客戶");
                     })});
    // A failure status followed by an empty list still counts as not answered, whatever the
    // outcome.
    cases.push_back({"QueryEventCategoryHistoryRefused",
                     req(9, Bytes().text("CategoryHistory").text("EventCategory").text(kTaipei)),
                     Bytes().i32(wire::kStatusFailed).text(""), [](WWWconnection& c, Outcome) {
                         auto r =
                             wire::queryCategoryHistory(c, wire::CategoryList::Event, "台北市");
                         EXPECT_FALSE(r.ok);
                         EXPECT_TRUE(r.rows.empty());
                     }});

    // ---- Report
    const wire::Row eventReport = {"3",     "2024-01-02", "C0001", "王小明",
                                   "ADMIN", "Call",       "客戶",  "sum"};
    // A report sends two stamps and a condition, here empty, and the reply is the bare row list
    // with no status ahead of it.
    cases.push_back(
        {"ReportEvents", req(10, Bytes().text("Event").i32(1000).i32(2000).text("")),
         rows({{"3", "2024-01-02", "C0001", kWang, "ADMIN", "Call", kKehu, "sum"}}),
         listRun<wire::Row>([](WWWconnection& c) { return wire::reportEvents(c, 1000, 2000, ""); },
                            Rows{eventReport})});
    // Nine texts per customer report row, one more than the event report.
    const wire::Row customerReport = {"77",   "2024-01-02", "C0001",      "王小明", "ADMIN",
                                      "客戶", "2027-01-01", "2024-03-04", "VIP"};
    cases.push_back({"ReportCustomers",
                     req(10, Bytes().text("Customer").i32(1000).i32(2000).text(cond)),
                     rows({{"77", "2024-01-02", "C0001", kWang, "ADMIN", kKehu, "2027-01-01",
                            "2024-03-04", "VIP"}}),
                     listRun<wire::Row>(
                         [](WWWconnection& c) {
                             return wire::reportCustomers(c, 1000, 2000, "name like '%x%'");
                         },
                         Rows{customerReport})});
    return cases;
}

// Runs one case: the peer reads the request, then answers as the outcome says and closes.
void runCase(const Case& tc, Outcome outcome) {
    // Each runCase builds its own peer and connection, so the cases share no link state.
    SCOPED_TRACE(tc.name + " " + outcomeName(outcome));
    std::string body;
    // body is captured for readRequest only; the bytes compared at the end come from
    // peer.connection().received().
    LoopbackPeer peer([&](PeerConnection& c) {
        int32_t code = 0;
        if (!c.readRequest(code, body)) {
            return;
        }
        // A case without a reply falls through and sends nothing under any outcome.
        if (tc.reply && outcome == Outcome::Lost) {
            return;  // closes before the reply
        }
        if (tc.reply && outcome == Outcome::Intact) {
            c.sendReply(*tc.reply);
        } else if (tc.reply && outcome == Outcome::Cut) {
            // Drops exactly one byte, for example a 4-byte status reply becomes 3 bytes.
            c.sendReply(tc.reply->substr(0, tc.reply->size() - 1));
        }
        // Without this the peer could close before the client finishes reading, so an intact case
        // would look like a lost one.
        c.sawEof(5000);  // keep the connection until the client is done
    });
    win_socket socket(peer.address().c_str());
    ASSERT_TRUE(socket.connect_ms(1, 0));
    WWWconnection channel;
    // The channel only points at the socket; socket must outlive every call made through channel.
    channel.socket = &socket;
    tc.run(channel, outcome);
    // Closing first lets the peer's sawEof see the end of the link, so join can return.
    socket.close();
    peer.join();
    ASSERT_TRUE(peer.accepted());
    // Read only after join, when the peer has finished; it checks every byte the client sent, so
    // an extra or stray request also fails here.
    EXPECT_EQ(peer.connection().received(), tc.request);
}

// gtest prints a parameter with this, so failure messages show the case name instead of the raw
// bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Each case runs through three tests, one per outcome.
class Catalogue : public ::testing::TestWithParam<Case> {};

TEST_P(Catalogue, RequestBytesAndReplyParsed) {
    runCase(GetParam(), Outcome::Intact);
}

// Cases without a reply pass here without running anything.
TEST_P(Catalogue, LostLinkGivesTheFailureResult) {
    if (GetParam().reply) {
        runCase(GetParam(), Outcome::Lost);
    }
}

TEST_P(Catalogue, ReplyOneByteShortGivesTheFailureResult) {
    if (GetParam().reply) {
        runCase(GetParam(), Outcome::Cut);
    }
}

// The test names come from Case::name, so a duplicate name would make gtest reject the suite.
INSTANTIATE_TEST_SUITE_P(All, Catalogue, ::testing::ValuesIn(catalogue()),
                         [](const auto& info) { return info.param.name; });

// Every call here has a text that CP950 cannot hold; each must fail without writing, and the one
// later request must go out on its own.
TEST(CatalogueText, ATextCp950CannotHoldIsNeverSent) {
    LoopbackPeer peer([](PeerConnection& c) {
        int32_t code;
        std::string body;
        if (c.readRequest(code, body)) {
            c.sendReply(Bytes().i32(-1));
        }
        c.sawEof(5000);
    });
    win_socket socket(peer.address().c_str());
    ASSERT_TRUE(socket.connect_ms(1, 0));
    WWWconnection channel;
    channel.socket = &socket;
    // Four bytes of UTF-8 that the test expects to fail conversion.
    const char* emoji = "\xF0\x9F\x98\x80";
    EXPECT_EQ(wire::insertCustomerCategory(channel, emoji), wire::kStatusFailed);
    EXPECT_FALSE(wire::login(channel, emoji, "PW").sent);
    EXPECT_TRUE(wire::queryEvents(channel, 1, 0, 0, emoji).empty());
    wire::Customer bad = customer();
    bad.info = emoji;
    EXPECT_EQ(wire::insertCustomer(channel, bad).status, wire::kStatusFailed);
    // A failed insert must leave no partly built request in the channel; otherwise the bytes would
    // go out ahead of the next request.
    EXPECT_EQ(channel.requestLength(), 0);  // nothing left behind for the next request
    // The peer answers only one request, with -1, so this succeeds only if no earlier call reached
    // the wire.
    EXPECT_EQ(wire::deleteEmployee(channel, 15), -1);
    socket.close();
    peer.join();
    // Exactly one request reached the peer, so the four failed calls sent nothing.
    EXPECT_EQ(peer.connection().received(), req(8, Bytes().text("Employee").i32(15)));
}

// A message check sent before a read must not make the client wait for a reply or swallow the next
// one.
TEST(CatalogueText, MessageCheckInterleavesWithNothing) {
    LoopbackPeer peer([](PeerConnection& c) {
        int32_t code;
        std::string body;
        // The first request is read and left unanswered, and the second one gets the employee
        // reply.
        c.readRequest(code, body);  // the message check: no answer
        if (c.readRequest(code, body)) {
            c.sendReply(Bytes().i32(-1).raw(employeeBytes()));
        }
        c.sawEof(5000);
    });
    win_socket socket(peer.address().c_str());
    ASSERT_TRUE(socket.connect_ms(1, 0));
    WWWconnection channel;
    channel.socket = &socket;
    EXPECT_TRUE(wire::empMsgCheck(channel, 11));
    // Succeeds only if the reply is read as the reply to this request, not to the message check.
    wire::EmployeeReply r = wire::getEmployee(channel, 11);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.employee, kEmployee);
}

// channel.socket is never set; each call must return its failure value rather than touch a socket.
TEST(CatalogueText, WithoutASocketEveryReaderFails) {
    WWWconnection channel;
    EXPECT_FALSE(wire::logout(channel));
    EXPECT_FALSE(wire::login(channel, "A", "B").sent);
    EXPECT_TRUE(wire::queryCustomerCategories(channel).empty());
    EXPECT_FALSE(wire::queryCustomers(channel, "", 0).ok);
    EXPECT_EQ(wire::deleteCustomer(channel, 1), wire::kStatusFailed);
}

// writeRows must produce the same bytes as the rows() helper, and readRows with 3 columns must
// give back the table and use up every byte.
TEST(Rows, WriteRowsIsWhatReadRowsReads) {
    std::vector<wire::Row> table = {{"1", "客戶", ""}, {"2", "b", "王小明"}};
    wire::StringWriter w;
    // The writer converts UTF-8 to CP950, so the expected bytes use kKehu and kWang.
    ASSERT_TRUE(wire::writeRows(w, table));
    EXPECT_EQ(w.bytes(), rows({{"1", kKehu, ""}, {"2", "b", kWang}}));
    wire::WireReader r(w.bytes().data(), w.bytes().size());
    EXPECT_EQ(wire::readRows(r, 3), table);
    EXPECT_TRUE(r.atEnd());
}

// The rows handed over one by one are those readRows keeps, and countRows counts them ahead
// without converting: a reply cut inside a row, or a text that is not CP950, stop both.
TEST(Rows, RowsHandedOverOneByOneAreTheRowsReadRowsKeeps) {
    // Three rows of three texts; row 2 holds the only "b", which the replace below finds.
    const std::string whole = rows({{"1", kKehu, ""}, {"2", "b", kWang}, {"3", "c", "d"}});
    // Dropping the last 4 bytes ends the reply inside row 3, so two whole rows remain.
    const std::string cut = whole.substr(0, whole.size() - 4);  // inside row 3
    std::string notCp950 = whole;
    notCp950.replace(notCp950.find("b"), 1, "\xff");  // a lead byte no CP950 text has
    const struct {
        const char* what;
        std::string bytes;
        size_t counted;  // countRows
        size_t read;     // readRows and forEachRow
        bool broken;
    } cases[] = {{"whole", whole, 3, 3, false},
                 {"cut inside a row", cut, 2, 2, true},
                 {"not CP950 in row 2", notCp950, 3, 1, true}};
    // For each input, countRows gives one count and readRows and forEachRow give another; the
    // not-CP950 input shows the gap, 3 rows counted but only 1 read.
    for (const auto& c : cases) {
        wire::WireReader counting(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(wire::countRows(counting, 3), c.counted) << c.what;
        // Counting must not move the reader, so a caller can count and then read from the same
        // reader.
        EXPECT_EQ(counting.position(), 0u) << c.what;

        wire::WireReader a(c.bytes.data(), c.bytes.size());
        const std::vector<wire::Row> kept = wire::readRows(a, 3);
        wire::WireReader b(c.bytes.data(), c.bytes.size());
        std::vector<wire::Row> handed;
        // forEachRow must stop at the same row readRows stops at and mark the reader broken the
        // same way.
        wire::forEachRow(b, 3, [&handed](wire::Row& row) { handed.push_back(std::move(row)); });
        EXPECT_EQ(kept.size(), c.read) << c.what;
        EXPECT_EQ(handed, kept) << c.what;
        EXPECT_EQ(b.broken(), c.broken) << c.what;
        EXPECT_EQ(a.broken(), c.broken) << c.what;
    }
}

}  // namespace
