// libFuzzer target for kestd's request decoding: the input is one request (4-byte code, then
// the body) handed to a logged-in Session over an in-memory SQLite database, without sockets,
// and, when the body is no longer than the server takes before a login, to a Session that has
// not logged in. Any crash, sanitizer report or exception escaping Session::handle is a
// finding, and so is a broken limit: a reply before login other than a refusal (at most 8
// bytes), a reply past the client's reply limit, or a log line that is not one line.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "link/protocol.h"
#include "link/wire_io.h"
#include "server/log.h"
#include "server/session.h"
#include "server/setup.h"
#include "server/size_limits.h"

namespace {

struct World {
    kestd::ServerConfig config;
    std::unique_ptr<kestd::SqlDb> db;
    kestd::PasswordHasher hasher{kestd::HashCost::Minimum, 1};
    kestd::LoginThrottle throttle{std::chrono::milliseconds(0), std::chrono::milliseconds(0)};
    kestd::LogLimiter refusals{0};
    kestd::LoginDecoys decoys;
    std::unique_ptr<kestd::Session> session;
    std::unique_ptr<kestd::Session> stranger;  // never logged in (unless it guesses a password)
    std::string adminHash;

    World() {
        kestd::setLogSink([](std::string_view line) {
            if (line.find_first_of("\n\r") != std::string_view::npos)
                __builtin_trap();
        });
        db = kestd::openSqlite(":memory:");
        kestd::prepareDatabase(*db, hasher);
        adminHash = kestd::asText(db->query("SELECT password_hash FROM employee")[0][0]);
        db->execScript(
            "INSERT INTO customer_category(oid, name) VALUES (100000, 'A');"
            "INSERT INTO event_category(oid, name) VALUES (100001, 'E');"
            "INSERT INTO customer(oid, id, category_oid, name, update_date, employee_oid, email,"
            " info, version, tel, fax, expire_date, update_employee_oid, create_date,"
            " follow_employee_oid) VALUES (100002, 'C1', 100000, 'n', 0, 1, '', '', 0, '', '',"
            " 0, 1, 0, NULL);"
            "UPDATE oid_counter SET next_oid = 200000;");
        session = std::make_unique<kestd::Session>(
            kestd::SessionServices{config, hasher, throttle, refusals, decoys}, *db, "fuzz");
        login();
        stranger = std::make_unique<kestd::Session>(
            kestd::SessionServices{config, hasher, throttle, refusals, decoys}, *db, "stranger");
    }
    void login() {
        wire::StringWriter w;
        w.appendInt32(10);
        w.appendString("ADMIN");
        w.appendString("PLOVK");
        session->handle(1, w.bytes());
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    if (size < 4)
        return 0;
    int32_t code;
    std::memcpy(&code, data, 4);
    std::string body(reinterpret_cast<const char*>(data + 4), size - 4);
    if (body.size() <= kestd::limits::kPreLoginBodyBytes) {
        // The server reads no longer body before a login. A Login is tried here (the cheap
        // hash keeps it fast); anything else must get its bare refusal.
        auto reply = world.stranger->handle(code, body);
        if (world.stranger->loggedIn())
            world.stranger->handle(11, {});
        else if (code != 1 && reply && reply->size() > 8)
            __builtin_trap();
    }
    if (code == 1)
        return 0;
    auto reply = world.session->handle(code, body);
    if (reply && reply->size() > static_cast<size_t>(wire::kMaxReplyLength))
        __builtin_trap();
    if (!world.session->loggedIn()) {
        // The input may have renamed the account or changed its password or rights.
        world.db->query(
            "UPDATE employee SET id = 'ADMIN', permission = 1023, password_hash = ? "
            "WHERE oid = 1",
            {world.adminHash});
        world.login();
    }
    return 0;
}
