// The fixture of the server tests that run every case on SQLite and on PostgreSQL: a TestServer
// on the test's backend (PostgreSQL from the "pg" fixture's KEST_TEST_PG_URL; skipped without
// it), ADMIN logged in, and helpers to store customers and log other employees in. A suite
// derives from BackendTest, adds what its cases share in its own SetUp after
// BackendTest::SetUp() (returning when !serverUp()), and is instantiated with
// KEST_ON_EVERY_BACKEND(Suite).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "link/requests.h"
#include "test_server.h"

namespace kestd::test {

class BackendTest : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override { startServer(); }

    // Starts kestd on a fresh database with `config` (stopping the one before) and logs ADMIN in.
    void startServer(ServerConfig config = {}) {
        if (GetParam() == Backend::Postgres && pgAdminUrl().empty())
            GTEST_SKIP() << "KEST_TEST_PG_URL is not set (run through ctest and its pg fixture)";
        admin_.reset();
        server_ = std::make_unique<TestServer>(GetParam(), config);
        admin_ = std::make_unique<Client>(*server_);
        ASSERT_TRUE(admin_->connected());
        auto r = admin_->login("ADMIN", "PLOVK");
        ASSERT_EQ(r.status, wire::kStatusOk);
        adminOid_ = r.employeeOid;
    }
    // False when the start was skipped or failed: a derived SetUp stops there.
    bool serverUp() const { return !IsSkipped() && !HasFatalFailure() && admin_; }

    WWWconnection& admin() { return admin_->channel; }

    // Stores a customer through ADMIN's connection, or `by`.
    wire::Oid insert(const wire::Customer& c, WWWconnection* by = nullptr) {
        auto r = wire::insertCustomer(by ? *by : admin(), c);
        EXPECT_GE(r.status, 0) << c.id;
        return r.status;
    }

    // A new employee with `permission`, logged in on a connection of its own (its password
    // is "PW" + id).
    std::unique_ptr<Client> employee(const std::string& id, int32_t permission,
                                     wire::Oid* oid = nullptr) {
        int32_t s = wire::insertEmployee(admin(), {id, "員工" + id, "PW" + id, permission});
        EXPECT_GE(s, 0) << id;
        if (oid)
            *oid = s;
        auto c = std::make_unique<Client>(*server_);
        EXPECT_EQ(c->login(id, "PW" + id).status, wire::kStatusOk) << id;
        return c;
    }

    std::unique_ptr<TestServer> server_;
    std::unique_ptr<Client> admin_;
    wire::Oid adminOid_ = 0;
};

#define KEST_ON_EVERY_BACKEND(Suite)                                            \
    INSTANTIATE_TEST_SUITE_P(                                                   \
        Backends, Suite, ::testing::Values(Backend::Sqlite, Backend::Postgres), \
        [](const auto& info) { return std::string(backendName(info.param)); })

}  // namespace kestd::test
