// Session: the requests of one connection, decoded and answered without any socket, so the
// same code serves the network loop, the tests and the fuzzer.
//
// Invariants: before a successful Login (and once the account lost its login right) every
// request with a reply gets that request's refusal reply; Logout and the message check
// ("EmpMsgCheck") never get a reply; every other request gets exactly one reply in its
// catalogue layout. A body that does not decode (cut short, a text without its zero, bytes that
// are not CP950, extra bytes) or holds a text over its limit (size_limits.h) is refused with the
// request's refusal reply and a log line (limited per peer address). Every list stops at the
// reply's byte budget, and no reply passes the client's reply limit. Every permission is
// checked here against the employee's bits as stored now.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "accounts.h"
#include "config.h"
#include "log.h"
#include "sql_db.h"
#include "storage.h"

namespace kestd {

// What all sessions of one server share.
struct SessionServices {
    const ServerConfig& config;
    PasswordHasher& hasher;
    LoginThrottle& throttle;
    LogLimiter& refusals;  // refusal lines, limited per peer address
    LoginDecoys& decoys;   // what an unknown employee number's login is checked against
};

class Session {
  public:
    Session(SessionServices services, SqlDb& db, std::string peer);

    // Answers one request: the reply body, or none when the request gets no reply.
    std::optional<std::string> handle(int32_t code, std::string_view body);

    bool loggedIn() const { return employee_ != 0; }
    wire::Oid employee() const { return employee_; }
    const std::string& peer() const { return peer_; }

  private:
    struct Request;
    std::string login(std::string_view body);
    std::string dispatch(int32_t code, const std::string& topic, Request& rq);
    std::string get(const std::string& topic, Request& rq);
    std::string insert(const std::string& topic, Request& rq);
    std::string update(const std::string& topic, Request& rq);
    std::string remove(const std::string& topic, Request& rq);
    std::string query(const std::string& topic, Request& rq);
    std::string report(const std::string& topic, Request& rq);
    // The refusal reply of a request: the shape the client reads as "refused / nothing".
    std::string refusal(int32_t code, const std::string& topic) const;
    bool permitted(int32_t bits, const char* what);
    void refuseLog(const std::string& what);
    // Logs (and answers false) when a text field is over its limit; field is the name
    // limits::tooLong gave, nullptr when every text fits.
    bool textsFit(const char* field, const char* what);
    bool conditionFits(const std::string& condition, const char* what);
    // Logs a list that stopped at the reply's byte budget.
    void noteCut(const std::string& what, const RowBudget& budget, size_t rows);

    // Where the last customer page of this session ended, so the next page of the same
    // condition continues from its last customer number, and its count, reused while the
    // database's change counter stands still.
    struct PageMemo {
        bool valid = false;
        std::string condition;
        wire::Oid viewer = 0;
        bool allCustomers = false;
        int32_t nextOffset = 0;
        std::string lastKey;
        int64_t total = 0;
        int64_t counter = 0;
    };

    SessionServices services_;
    Store store_;
    PageMemo pageMemo_;
    std::string peer_;
    wire::Oid employee_ = 0;
    std::string employeeNumber_;
    int32_t permission_ = 0;
};

}  // namespace kestd
