// What the event and report tests share: a kestd with two event categories, a customer
// category, customers and employees arranged through an ADMIN connection, and logged-in
// connections for the windows under test.
// Invariant: every record the fixture creates is created through the server's own requests, so
// the windows meet exactly what a user's earlier work would have left.
#pragma once

#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <optional>

#include "link/records.h"
#include "tests/app/client_test_support.h"
#include "tests/ui/kestd_fixture.h"

namespace admintest {

using clienttest::ServerLink;

class EventServer : public ::testing::Test {
  protected:
    // Starts kestd with `extraArgs`; creates the customer category "一般" and, unless told
    // otherwise, the event categories "電話" and "拜訪". Call through ASSERT_NO_FATAL_FAILURE.
    void startServer(const QStringList& extraArgs = {}, bool eventCategories = true);

    WWWconnection& admin() { return admin_->channel; }
    wire::Oid adminOid() const { return adminOid_; }

    // A customer of `employee` (ADMIN when 0); returns its oid.
    wire::Oid addCustomer(const QString& number, const QString& name, wire::Oid employee = 0);
    // An event of `customer` in category position `category`; returns its oid.
    wire::Oid addEvent(wire::Oid customer, int category, const QString& title, long long stamp,
                       const QString& description = {});
    // An employee with `permission` and the password "PW"; returns its oid.
    wire::Oid addEmployee(const QString& number, const QString& name, int32_t permission);
    // The event as the server holds it now.
    wire::Event event(wire::Oid oid);

    kest::testkit::KestdServer server;

  private:
    std::optional<ServerLink> admin_;
    wire::Oid adminOid_ = 0;
};

}  // namespace admintest
