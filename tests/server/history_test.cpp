// The history of changes and the recycle bin, through link/requests against a real kestd on
// SQLite and on PostgreSQL (the "pg" fixture's KEST_TEST_PG_URL): what a change records, a
// delete and a restore with pictures and events, a restore under a taken number, who may see
// what, and the purge after the retention times.
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "backend_fixture.h"
#include "link/records.h"
#include "link/requests.h"
#include "server/retention.h"

namespace kestd::test {
namespace {

using wire::kStatusFailed;
using wire::kStatusOk;
using wire::kStatusRefused;

// (action, field, old, new) of history rows.
using Change = std::tuple<std::string, std::string, std::string, std::string>;

std::vector<Change> changes(const wire::HistoryReply& h, const std::string& record,
                            const std::string& action) {
    std::vector<Change> out;
    for (const auto& r : h.rows)
        if (r.record == record && r.action == action)
            out.emplace_back(r.action, r.field, r.oldValue, r.newValue);
    return out;
}

// Builds n bytes from the seed, each being seed + 7·i cut to 8 bits (seed 1 gives 1, 8, 15, …),
// then overwrites the first two with FF D8. n must be at least 2. A different seed per picture
// makes two pictures of near equal size still differ, so a restore that swapped their contents
// would fail the comparison.
std::vector<uint8_t> bytes(size_t n, uint8_t seed) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(seed + i * 7);
    b[0] = 0xFF;  // kestd takes only what starts as a JPEG picture does
    b[1] = 0xD8;
    return b;
}

// Every test starts its own kestd through SetUp. TEST_P together with KEST_ON_EVERY_BACKEND at the
// end runs each test once on SQLite and once on PostgreSQL, so expectations must hold on both.
class HistoryAndBin : public BackendTest {
  protected:
    void SetUp() override { start(ServerConfig{}); }

    // Seeds one customer category and one event category after the server starts. When serverUp()
    // is false it returns before seeding. A test that calls start again with another ServerConfig
    // gets the same seed on the new server.
    void start(ServerConfig config) {
        startServer(config);
        if (!serverUp())
            return;
        ASSERT_GE(wire::insertCustomerCategory(admin(), "一般"), 0);
        ASSERT_GE(wire::insertEventCategory(admin(), "拜訪"), 0);
    }

    // The fixed field values are the old values the history tests expect back: "客戶" + id for the
    // name, "02-1111-2222" for tel and "舊備註" for info. The employee argument becomes the
    // customer's owner, which decides who may see it.
    wire::Customer customer(const std::string& id, wire::Oid employee) {
        wire::Customer c;
        c.id = id;
        c.name = "客戶" + id;
        c.tel = "02-1111-2222";
        c.fax = "02-1111-3333";
        c.email = "台北市中山路1號";
        c.info = "舊備註";
        c.employee = employee;
        return c;
    }

    // A customer with two pictures and two events, as an office has them.
    struct Full {
        wire::Oid oid = 0;
        std::vector<std::vector<uint8_t>> pictures;
        std::vector<wire::Oid> events;
    };
    // Adds two pictures of 70000 and 70010 bytes (seeds 1 and 2) and two events, one hour apart
    // from 1700000000, titled 拜訪0 and 拜訪1. The version passed with each picture counts up from 0
    // per call. EXPECT rather than ASSERT lets the test go on and report every failed step.
    Full fullCustomer(const std::string& id) {
        Full f;
        f.oid = insert(customer(id, adminOid_));
        uint8_t version = 0;
        for (int i = 0; i < 2; ++i) {
            f.pictures.push_back(bytes(70000 + i * 10, static_cast<uint8_t>(i + 1)));
            wire::CustomerImage img{"名片" + std::to_string(i) + ".jpg", f.oid, 0, 0, 0};
            EXPECT_GE(wire::insertCustomerImage(admin(), version++, img, f.pictures.back()), 0);
        }
        for (int i = 0; i < 2; ++i) {
            wire::Event e{f.oid,
                          0,
                          adminOid_,
                          1700000000 + i * 3600,
                          "拜訪" + std::to_string(i),
                          "內容" + std::to_string(i),
                          0,
                          0};
            f.events.push_back(wire::insertEvent(admin(), e));
            EXPECT_GE(f.events.back(), 0);
        }
        return f;
    }
};

// A change touches name, info and tel; the history must hold exactly those three fields with their
// old and new values.
TEST_P(HistoryAndBin, AChangeOfThreeFieldsRecordsThoseThreeWithTheirOldValues) {
    wire::Oid oid = insert(customer("H1", adminOid_));
    auto got = wire::getCustomer(admin(), oid);
    ASSERT_EQ(got.status, kStatusOk);
    wire::Customer c = got.customer;
    c.tel = "03-5555-6666";
    c.info = "新備註";
    c.name = "新名稱";
    ASSERT_EQ(wire::updateCustomer(admin(), oid, c), kStatusOk);

    auto h = wire::queryCustomerHistory(admin(), oid);
    ASSERT_TRUE(h.ok);
    std::vector<Change> want{{"change", "name", "客戶H1", "新名稱"},
                             {"change", "info", "舊備註", "新備註"},
                             {"change", "tel", "02-1111-2222", "03-5555-6666"}};
    // Both lists are sorted before comparing, so the order of rows written by one save does not
    // matter here; only which rows there are.
    auto got3 = changes(h, "customer", "change");
    std::sort(got3.begin(), got3.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got3, want);
    // Newest first: the change before the insert; who and from where.
    ASSERT_FALSE(h.rows.empty());
    EXPECT_EQ(h.rows.front().action, "change");
    EXPECT_EQ(h.rows.back().action, "insert");
    // rfind with position 0 is a prefix test: the employee text must begin with "ADMIN ".
    EXPECT_EQ(h.rows.front().employee.rfind("ADMIN ", 0), 0u) << h.rows.front().employee;
    EXPECT_EQ(h.rows.front().address, "127.0.0.1");
    // The row's time must lie within 60 seconds of the test's clock, which allows for a slow run
    // without a fixed expected value.
    EXPECT_LE(std::abs(h.rows.front().when - static_cast<wire::Stamp>(time(nullptr))), 60);
    // The insert recorded the fields it set, the number among them.
    auto inserted = changes(h, "customer", "insert");
    // An insert records each set field with an empty old value; the number row is checked as a
    // sample.
    EXPECT_NE(std::find(inserted.begin(), inserted.end(), Change{"insert", "id", "", "H1"}),
              inserted.end());

    // An unchanged save records nothing more.
    c = wire::getCustomer(admin(), oid).customer;
    ASSERT_EQ(wire::updateCustomer(admin(), oid, c), kStatusOk);
    EXPECT_EQ(wire::queryCustomerHistory(admin(), oid).rows.size(), h.rows.size());
}

// Picture and event rows go under the customer's history. A password change is recorded only as
// the word "changed".
TEST_P(HistoryAndBin, PicturesEventsAndPasswordsAreRecordedWithoutTheirSecrets) {
    Full f = fullCustomer("H2");
    wire::Event e = wire::getEvent(admin(), f.events[0]).event;
    e.title = "改過的標題";
    ASSERT_EQ(wire::updateEvent(admin(), f.events[0], e), kStatusOk);
    ASSERT_EQ(wire::deleteEvent(admin(), f.events[1]), kStatusOk);
    auto pics = wire::getCustomer(admin(), f.oid).pictures;
    ASSERT_EQ(pics.size(), 2u);
    // Pictures are listed newest first, so pics[0] is 名片1 of 70010 bytes; that is why the delete
    // row below carries 70010.
    ASSERT_EQ(wire::deleteCustomerImage(admin(), std::stoi(pics[0].oid)), kStatusOk);

    auto h = wire::queryCustomerHistory(admin(), f.oid);
    ASSERT_TRUE(h.ok);
    // Picture rows carry the file name and byte count instead of the contents, newest first: 名片1
    // (70010) above 名片0 (70000).
    EXPECT_EQ(changes(h, "picture", "insert"),
              (std::vector<Change>{{"insert", "picture", "", "名片1.jpg (70010 bytes)"},
                                   {"insert", "picture", "", "名片0.jpg (70000 bytes)"}}));
    EXPECT_EQ(changes(h, "picture", "delete"),
              (std::vector<Change>{{"delete", "picture", pics[0].name + " (70010 bytes)", ""}}));
    EXPECT_EQ(changes(h, "event", "change"),
              (std::vector<Change>{{"change", "title", "拜訪0", "改過的標題"}}));
    auto deleted = changes(h, "event", "delete");
    // A deleted event writes one row per field. Only the title row is looked for, so the other
    // fields' rows need not be listed.
    EXPECT_NE(std::find(deleted.begin(), deleted.end(), Change{"delete", "title", "拜訪1", ""}),
              deleted.end());

    // A password: "changed", never a value or a hash.
    wire::Oid emp = 0;
    employee("E1", wire::kPermLogin, &emp);
    ASSERT_NE(wire::updateEmployee(admin(), emp, {"E1", "員工E1", "NEWSECRET", wire::kPermLogin}),
              kStatusFailed);
    // Read straight from the history table, since no request returns employee password rows with
    // their raw values. The LIKE counts check that no row anywhere holds the typed password or an
    // argon hash text.
    auto db = server_->openDb();
    auto rows = db->query(
        "SELECT field, old_value, new_value FROM history WHERE record_kind = 'employee' AND "
        "record_oid = ? AND action = 'change'",
        {int64_t{emp}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(asText(rows[0][0]), "password");
    EXPECT_EQ(asText(rows[0][1]), "");
    EXPECT_EQ(asText(rows[0][2]), "changed");
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM history WHERE new_value LIKE '%argon%' OR "
                           "new_value LIKE '%SECRET%' OR old_value LIKE '%argon%'"),
              0);
}

// Deleting moves the customer with its pictures and events to the bin. A restore must return them
// under the same oids and contents.
TEST_P(HistoryAndBin, ADeleteAndARestoreGiveBackTheCustomerItsPicturesAndEvents) {
    Full f = fullCustomer("R1");
    auto before = wire::getCustomer(admin(), f.oid);
    ASSERT_EQ(before.status, kStatusOk);
    // The range 0 to INT32_MAX covers every event time, so this is the customer's full event list.
    auto eventsBefore = wire::queryEvents(admin(), f.oid, 0, INT32_MAX, "");
    ASSERT_EQ(eventsBefore.size(), 2u);

    ASSERT_EQ(wire::deleteCustomer(admin(), f.oid), kStatusOk);
    // Gone from every list, search, report and duplicate lookup.
    EXPECT_EQ(wire::getCustomer(admin(), f.oid).status, kStatusFailed);
    EXPECT_EQ(wire::queryCustomers(admin(), "", 0).total, 0);
    EXPECT_TRUE(wire::queryCustomers(admin(), "name like '%R1%'", 0).rows.empty());
    // The short searches (one or two characters) are answered from their own index.
    EXPECT_EQ(wire::queryCustomers(admin(), "name like '%客%'", 0).total, 0);
    EXPECT_EQ(wire::queryCustomers(admin(), "id like '%R1%'", 0).total, 0);
    EXPECT_TRUE(wire::queryEvents(admin(), f.oid, 0, INT32_MAX, "").empty());
    EXPECT_TRUE(wire::reportEvents(admin(), 0, INT32_MAX, "").empty());
    EXPECT_TRUE(wire::reportCustomers(admin(), 0, INT32_MAX, "").empty());
    // A duplicate lookup with the same number must not match the binned customer; the 0 owner only
    // fills the field.
    EXPECT_TRUE(wire::queryCustomerDuplicates(admin(), customer("R1", 0), 0).rows.empty());
    EXPECT_TRUE(wire::getCustomerImage(admin(), std::stoi(before.pictures[0].oid)).empty());

    auto bin = wire::queryDeletedCustomers(admin());
    ASSERT_TRUE(bin.ok);
    ASSERT_EQ(bin.rows.size(), 1u);
    EXPECT_EQ(bin.rows[0].oid, f.oid);
    EXPECT_EQ(bin.rows[0].number, "R1");
    EXPECT_EQ(bin.rows[0].name, "客戶R1");
    EXPECT_EQ(bin.rows[0].pictures, 2);
    EXPECT_EQ(bin.rows[0].events, 2);
    // No live customer has R1, so the bin marks the number as free.
    EXPECT_FALSE(bin.rows[0].numberTaken);
    EXPECT_EQ(bin.rows[0].deletedBy.rfind("ADMIN ", 0), 0u);
    // What the bin's customers refer to stays.
    EXPECT_EQ(wire::deleteCustomerCategory(admin(), "一般"), kStatusFailed);
    EXPECT_EQ(wire::deleteEventCategory(admin(), "拜訪"), kStatusFailed);

    // false means the restore does not accept a new number; R1 is free here, so the customer gets
    // it back.
    auto r = wire::restoreDeletedCustomer(admin(), f.oid, false);
    ASSERT_EQ(r.status, kStatusOk);
    EXPECT_EQ(r.id, "R1");
    auto after = wire::getCustomer(admin(), f.oid);
    ASSERT_EQ(after.status, kStatusOk);
    EXPECT_EQ(after.customer, before.customer);
    ASSERT_EQ(after.pictures.size(), 2u);
    // The listing is newest first, so after.pictures[i] holds f.pictures[1 - i]: index 0 is
    // picture 1 of 70010 bytes.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(after.pictures[i].oid, before.pictures[i].oid);
        EXPECT_EQ(after.pictures[i].name, before.pictures[i].name);
        // Newest first: picture 1 is listed before picture 0.
        EXPECT_EQ(wire::getCustomerImage(admin(), std::stoi(after.pictures[i].oid)),
                  f.pictures[1 - i]);
    }
    EXPECT_EQ(wire::queryEvents(admin(), f.oid, 0, INT32_MAX, ""), eventsBefore);
    EXPECT_TRUE(wire::queryDeletedCustomers(admin()).rows.empty());
    EXPECT_EQ(wire::queryCustomers(admin(), "", 0).total, 1);
    EXPECT_EQ(wire::queryCustomers(admin(), "name like '%客%'", 0).total, 1);
    EXPECT_EQ(wire::queryCustomers(admin(), "id like '%R1%'", 0).total, 1);
    auto h = wire::queryCustomerHistory(admin(), f.oid);
    ASSERT_TRUE(h.ok);
    // Newest first: the restore row sits above the delete row.
    EXPECT_EQ(h.rows[0].action, "restore");
    EXPECT_EQ(h.rows[1].action, "delete");
}

// Another customer takes the number while the first is in the bin. A restore then needs consent to
// a new number and records the change of id.
TEST_P(HistoryAndBin, ARestoreUnderATakenNumberSaysSoAndTakesANewNumber) {
    Full f = fullCustomer("T1");
    ASSERT_EQ(wire::deleteCustomer(admin(), f.oid), kStatusOk);
    // The number is free at once.
    wire::Oid other = insert(customer("T1", adminOid_));
    ASSERT_GE(other, 0);
    auto bin = wire::queryDeletedCustomers(admin());
    ASSERT_EQ(bin.rows.size(), 1u);
    EXPECT_TRUE(bin.rows[0].numberTaken);

    // Without consent the restore is refused, and the customer stays in the bin and out of Get.
    EXPECT_EQ(wire::restoreDeletedCustomer(admin(), f.oid, false).status, kStatusRefused);
    EXPECT_EQ(wire::getCustomer(admin(), f.oid).status, kStatusFailed);
    auto r = wire::restoreDeletedCustomer(admin(), f.oid, true);
    ASSERT_EQ(r.status, kStatusOk);
    EXPECT_NE(r.id, "T1");
    EXPECT_FALSE(r.id.empty());
    auto restored = wire::getCustomer(admin(), f.oid);
    ASSERT_EQ(restored.status, kStatusOk);
    EXPECT_EQ(restored.customer.id, r.id);
    EXPECT_EQ(restored.pictures.size(), 2u);
    EXPECT_EQ(wire::getCustomer(admin(), other).customer.id, "T1");
    EXPECT_EQ(wire::queryCustomers(admin(), "", 0).total, 2);
    // Found under its new number by a short search, and no more under the old one.
    const std::string tail = r.id.substr(r.id.size() - 2);
    EXPECT_EQ(wire::queryCustomers(admin(), "id like '%" + tail + "%'", 0).total, 1);
    // The old number now finds only the customer that took it.
    EXPECT_EQ(wire::queryCustomers(admin(), "id like '%T1%'", 0).total, 1);
    auto h = wire::queryCustomerHistory(admin(), f.oid);
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(changes(h, "customer", "restore"),
              (std::vector<Change>{{"restore", "id", "T1", r.id}}));
    // Nothing left to restore.
    EXPECT_EQ(wire::restoreDeletedCustomer(admin(), f.oid, true).status, kStatusFailed);
}

TEST_P(HistoryAndBin, RightsAreCheckedByKestd) {
    wire::Oid clerkOid = 0;
    // The clerk may add, change and delete customers but has neither the employees right nor the
    // all-customers right.
    const int32_t clerkRights = wire::kPermLogin | wire::kPermInsertCustomer |
                                wire::kPermChangeCustomer | wire::kPermDeleteCustomer;
    auto clerk = employee("C1", clerkRights, &clerkOid);
    wire::Oid mine = insert(customer("M1", clerkOid), &clerk->channel);
    wire::Oid notMine = insert(customer("N1", adminOid_));
    wire::Oid binned = insert(customer("B1", clerkOid));
    ASSERT_EQ(wire::deleteCustomer(clerk->channel, binned), kStatusOk);

    // The bin: the employees right only; the refusal carries no rows.
    auto refused = wire::queryDeletedCustomers(clerk->channel);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.rows.empty());
    // Restore and purge, like the bin listing, are refused without the employees right; the
    // admin's listing shows the customer is still there.
    EXPECT_EQ(wire::restoreDeletedCustomer(clerk->channel, binned, true).status, kStatusFailed);
    EXPECT_EQ(wire::purgeDeletedCustomer(clerk->channel, binned), kStatusFailed);
    EXPECT_EQ(wire::queryDeletedCustomers(admin()).rows.size(), 1u);

    // The history: whoever may see the customer.
    EXPECT_TRUE(wire::queryCustomerHistory(clerk->channel, mine).ok);
    EXPECT_FALSE(wire::queryCustomerHistory(clerk->channel, notMine).ok);
    EXPECT_FALSE(wire::queryCustomerHistory(clerk->channel, binned).ok);
    EXPECT_FALSE(wire::queryCustomerHistory(clerk->channel, 999999).ok);
    auto seer = employee("S1", wire::kPermLogin | wire::kPermAllCustomers);
    EXPECT_TRUE(wire::queryCustomerHistory(seer->channel, notMine).ok);
    EXPECT_TRUE(wire::queryCustomerHistory(admin(), mine).ok);

    // The employee behind a customer in the bin stays until it leaves the bin.
    ASSERT_EQ(wire::deleteCustomer(admin(), mine), kStatusOk);
    // The clerk's session is closed before his employee record is deleted.
    clerk.reset();
    // Both binned customers name the clerk, so deleting him fails until both are purged from the
    // bin.
    EXPECT_EQ(wire::deleteEmployee(admin(), clerkOid), kStatusFailed);
    ASSERT_EQ(wire::purgeDeletedCustomer(admin(), mine), kStatusOk);
    ASSERT_EQ(wire::purgeDeletedCustomer(admin(), binned), kStatusOk);
    EXPECT_EQ(wire::deleteEmployee(admin(), clerkOid), kStatusOk);
    EXPECT_TRUE(wire::queryDeletedCustomers(admin()).rows.empty());
}

// (record, action, field, old, new) of every row, in the reply's order.
using Row5 = std::tuple<std::string, std::string, std::string, std::string, std::string>;
// Unlike changes(), keeps every row of the reply and its order, so a comparison also checks the
// newest-first order and the record kind.
std::vector<Row5> rows5(const wire::HistoryReply& h) {
    std::vector<Row5> out;
    for (const auto& r : h.rows)
        out.emplace_back(r.record, r.action, r.field, r.oldValue, r.newValue);
    return out;
}

// E2 gets a permission change, a change back together with a new password, and an insert. E3's
// edit must not show in E2's history.
TEST_P(HistoryAndBin, AnEmployeesHistoryIsItsOwnNewestFirstForTheEmployeesRightOnly) {
    wire::Oid e2 = 0;
    wire::Oid e3 = 0;
    employee("E2", wire::kPermLogin, &e2);
    employee("E3", wire::kPermLogin, &e3);
    ASSERT_EQ(wire::updateEmployee(admin(), e2,
                                   {"E2", "王小明", "", wire::kPermLogin | wire::kPermReports}),
              kStatusOk);
    ASSERT_EQ(wire::updateEmployee(admin(), e2, {"E2", "王小明", "NEWPW", wire::kPermLogin}),
              kStatusOk);
    ASSERT_EQ(wire::updateEmployee(admin(), e3, {"E3", "別人", "", wire::kPermLogin}), kStatusOk);

    auto h = wire::queryEmployeeHistory(admin(), e2);
    ASSERT_TRUE(h.ok);
    // Permissions are recorded as the decimal value of the bit mask, so the expected texts are
    // built the same way.
    const std::string login = std::to_string(wire::kPermLogin);
    const std::string reports = std::to_string(wire::kPermLogin | wire::kPermReports);
    // Newest first. Within one save the order is fixed by kestd: the password row above the
    // permission row, and the insert's rows as permission, name, id.
    EXPECT_EQ(rows5(h), (std::vector<Row5>{
                            {"employee", "change", "password", "", "changed"},
                            {"employee", "change", "permission", reports, login},
                            {"employee", "change", "permission", login, reports},
                            {"employee", "change", "name", "員工E2", "王小明"},
                            {"employee", "insert", "permission", "", login},
                            {"employee", "insert", "name", "", "員工E2"},
                            {"employee", "insert", "id", "", "E2"},
                        }));
    for (const auto& r : h.rows) {
        EXPECT_EQ(r.recordOid, e2);
        EXPECT_EQ(r.employee.rfind("ADMIN ", 0), 0u) << r.employee;
    }

    // A deleted employee's rows stay readable by its oid; an oid never used has none.
    ASSERT_EQ(wire::deleteEmployee(admin(), e3), kStatusOk);
    auto gone = wire::queryEmployeeHistory(admin(), e3);
    ASSERT_TRUE(gone.ok);
    ASSERT_FALSE(gone.rows.empty());
    EXPECT_EQ(gone.rows.front().action, "delete");
    auto none = wire::queryEmployeeHistory(admin(), 999999);
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.rows.empty());

    // Every right but the employees right is refused, with no rows; that right alone suffices.
    auto clerk = employee("C2", wire::kPermAll & ~wire::kPermEmployees);
    auto refused = wire::queryEmployeeHistory(clerk->channel, e2);
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.rows.empty());
    auto keeper = employee("K2", wire::kPermLogin | wire::kPermEmployees);
    EXPECT_EQ(wire::queryEmployeeHistory(keeper->channel, e2).rows.size(), h.rows.size());
}

// A category's history is found by its current name and includes the rows written under its
// earlier name.
TEST_P(HistoryAndBin, ACategorysHistoryFollowsItThroughARenameForTheSettingsRightOnly) {
    ASSERT_GE(wire::insertCustomerCategory(admin(), "批發"), 0);
    ASSERT_EQ(wire::updateCustomerCategory(admin(), "批發", "經銷"), kStatusOk);
    // The same name in the event list has a separate history, shown by the eventCategory record
    // kind.
    ASSERT_GE(wire::insertEventCategory(admin(), "經銷"), 0);  // the same name in the other list
    ASSERT_GE(wire::insertCustomerCategory(admin(), "零售"), 0);

    auto h = wire::queryCategoryHistory(admin(), wire::CategoryList::Customer, "經銷");
    ASSERT_TRUE(h.ok);
    EXPECT_EQ(rows5(h), (std::vector<Row5>{
                            {"customerCategory", "change", "name", "批發", "經銷"},
                            {"customerCategory", "insert", "name", "", "批發"},
                        }));
    auto ev = wire::queryCategoryHistory(admin(), wire::CategoryList::Event, "經銷");
    ASSERT_TRUE(ev.ok);
    EXPECT_EQ(rows5(ev), (std::vector<Row5>{{"eventCategory", "insert", "name", "", "經銷"}}));
    // The old name is no category any more; an unknown list is refused.
    EXPECT_FALSE(wire::queryCategoryHistory(admin(), wire::CategoryList::Customer, "批發").ok);
    // Built by hand because the wire helper only sends the two category lists. The employee topic
    // stands as the list here, and the first int32 of the reply must be the failure status.
    WWWconnection& c = admin();
    c.resetRequest();
    c.appendString(wire::kTopicCategoryHistory);
    c.appendString(wire::kTopicEmployee);
    ASSERT_TRUE(c.appendText("經銷"));
    ASSERT_TRUE(c.sendRequest(wire::kQuery));
    ASSERT_TRUE(c.receiveReply());
    EXPECT_EQ(c.reply().readInt32(), kStatusFailed);

    // Every right but the settings right is refused, with no rows; that right alone suffices.
    auto clerk = employee("C3", wire::kPermAll & ~wire::kPermSettings);
    auto refused = wire::queryCategoryHistory(clerk->channel, wire::CategoryList::Customer, "經銷");
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(refused.rows.empty());
    EXPECT_FALSE(wire::queryCategoryHistory(clerk->channel, wire::CategoryList::Event, "經銷").ok);
    auto keeper = employee("K3", wire::kPermLogin | wire::kPermSettings);
    EXPECT_EQ(
        rows5(wire::queryCategoryHistory(keeper->channel, wire::CategoryList::Customer, "經銷")),
        rows5(h));
    // The session goes on after a refusal.
    EXPECT_TRUE(wire::queryCategoryHistory(admin(), wire::CategoryList::Customer, "零售").ok);
}

// Backdates the bin and history times directly in the database, then calls purgeDue with a chosen
// now instead of waiting.
TEST_P(HistoryAndBin, PurgeAfterTheRetentionTimes) {
    Full a = fullCustomer("P1");
    Full b = fullCustomer("P2");
    ASSERT_EQ(wire::deleteCustomer(admin(), a.oid), kStatusOk);
    ASSERT_EQ(wire::deleteCustomer(admin(), b.oid), kStatusOk);
    auto db = server_->openDb();
    // P1 was deleted 40 days ago, P2 10 days ago.
    const int64_t now = time(nullptr);
    // 40 days is past the 30-day bin time and 10 days is within it, so exactly one customer is
    // purged.
    db->query("UPDATE deleted_customer SET deleted_at = ? WHERE oid = ?",
              {now - 40 * 86400, int64_t{a.oid}});
    db->query("UPDATE deleted_customer SET deleted_at = ? WHERE oid = ?",
              {now - 10 * 86400, int64_t{b.oid}});
    // Only P1's history is backdated. With the default keeping all history, the first purge must
    // remove no history rows.
    db->query("UPDATE history SET at = ? WHERE customer_oid = ?",
              {now - 40 * 86400, int64_t{a.oid}});

    ServerConfig config;  // 30 days in the bin, all the history kept
    PurgeResult r = purgeDue(*db, config, now);
    EXPECT_EQ(r.customers, 1);
    EXPECT_EQ(r.historyRows, 0);
    auto bin = wire::queryDeletedCustomers(admin());
    ASSERT_EQ(bin.rows.size(), 1u);
    EXPECT_EQ(bin.rows[0].oid, b.oid);
    // The purged customer's binned pictures and events go with it, and it can no longer be
    // restored.
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM deleted_customer_image WHERE customer_oid = ?",
                           {int64_t{a.oid}}),
              0);
    EXPECT_EQ(
        db->queryInt("SELECT count(*) FROM deleted_event WHERE customer_oid = ?", {int64_t{a.oid}}),
        0);
    EXPECT_EQ(wire::restoreDeletedCustomer(admin(), a.oid, true).status, kStatusFailed);

    // History older than 30 days goes when the history is kept 30 days; the newer stays.
    config.keepHistoryDays = 30;
    // Counts the rows written within the last day before the purge. The backdated rows must all go
    // and these must all stay, so the total afterwards equals this count.
    const int64_t newer = db->queryInt("SELECT count(*) FROM history WHERE at >= ?", {now - 86400});
    r = purgeDue(*db, config, now);
    EXPECT_GT(r.historyRows, 0);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM history WHERE at < ?", {now - 30 * 86400}), 0);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM history"), newer);
    // A second run at the same time finds nothing more due in the bin.
    EXPECT_EQ(purgeDue(*db, config, now).customers, 0);
}

// keepDeletedDays = 0 turns the bin off. start() replaces the server SetUp made with one running
// this config.
TEST_P(HistoryAndBin, WithoutTheBinADeleteRemovesAtOnce) {
    ServerConfig config;
    config.keepDeletedDays = 0;
    start(config);
    Full f = fullCustomer("Z1");
    ASSERT_EQ(wire::deleteCustomer(admin(), f.oid), kStatusOk);
    EXPECT_TRUE(wire::queryDeletedCustomers(admin()).rows.empty());
    EXPECT_EQ(wire::getCustomer(admin(), f.oid).status, kStatusFailed);
    auto db = server_->openDb();
    // Neither the live nor the binned picture table keeps any row, and the removal is recorded as
    // one 'purge' history row.
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM deleted_customer_image"), 0);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM customer_image"), 0);
    EXPECT_EQ(db->queryInt("SELECT count(*) FROM history WHERE customer_oid = ? AND action = "
                           "'purge'",
                           {int64_t{f.oid}}),
              1);
}

// Instantiates every TEST_P above once per backend.
KEST_ON_EVERY_BACKEND(HistoryAndBin);

}  // namespace
}  // namespace kestd::test
