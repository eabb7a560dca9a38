// The event and report tests' server fixture. See admin_fixture.h.
#include "admin_fixture.h"

#include <gtest/gtest.h>

#include "link/requests.h"

namespace admintest {

// Starts the test server, opens an admin connection and finds the ADMIN employee's oid; the other
// helpers then insert customers, events and employees or read an event as that admin, returning
// the reply status (the new oid on success). A status below zero is flagged with EXPECT, so the
// test goes on. startServer must run first, because every helper uses admin() and adminOid_.
void EventServer::startServer(const QStringList& extraArgs, bool eventCategories) {
    ASSERT_TRUE(server.start(extraArgs)) << qPrintable(server.error());
    admin_.emplace(server);
    ASSERT_TRUE(admin_->ok());
    // The admin oid is the one whose employee number is "ADMIN"; no match leaves it 0 and fails
    // the assertion below.
    for (const wire::EmployeeRow& row : wire::queryEmployees(admin())) {
        if (row.id == "ADMIN") {
            adminOid_ = QString::fromStdString(row.oid).toInt();
        }
    }
    ASSERT_NE(adminOid_, 0);
    // Creation order fixes each category's list position, since positions rank categories by oid.
    if (eventCategories) {
        ASSERT_GE(wire::insertEventCategory(admin(), "電話"), wire::kStatusOk);
        ASSERT_GE(wire::insertEventCategory(admin(), "拜訪"), wire::kStatusOk);
    }
    ASSERT_GE(wire::insertCustomerCategory(admin(), "一般"), wire::kStatusOk);
}

wire::Oid EventServer::addCustomer(const QString& number, const QString& name, wire::Oid employee) {
    wire::Customer c;
    c.id = number.toStdString();
    c.name = name.toStdString();
    // An employee of 0 makes the admin the responsible employee.
    c.employee = employee != 0 ? employee : adminOid_;
    c.updateEmployee = adminOid_;
    const wire::InsertCustomerReply reply = wire::insertCustomer(admin(), c);
    EXPECT_GE(reply.status, 0) << number.toStdString();
    return reply.status;
}

wire::Oid EventServer::addEvent(wire::Oid customer, int category, const QString& title,
                                long long stamp, const QString& description) {
    wire::Event e;
    e.customer = customer;
    e.category = category;
    e.employee = adminOid_;
    e.transDate = static_cast<wire::Stamp>(stamp);
    e.title = title.toStdString();
    e.description = description.toStdString();
    const int32_t status = wire::insertEvent(admin(), e);
    EXPECT_GE(status, 0) << title.toStdString();
    return status;
}

wire::Oid EventServer::addEmployee(const QString& number, const QString& name, int32_t permission) {
    wire::Employee e;
    e.id = number.toStdString();
    e.name = name.toStdString();
    e.password = "PW";
    e.permission = permission;
    const int32_t status = wire::insertEmployee(admin(), e);
    EXPECT_GE(status, 0) << number.toStdString();
    return status;
}

wire::Event EventServer::event(wire::Oid oid) {
    const wire::EventReply reply = wire::getEvent(admin(), oid);
    // On a failed status the reply's event is still returned as it came.
    EXPECT_EQ(reply.status, wire::kStatusOk) << oid;
    return reply.event;
}

}  // namespace admintest
