// The settings of one kestd run, filled from the command line (see options.cpp for --help).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "accounts.h"

namespace kestd {

struct ServerConfig {
    std::string listen = "127.0.0.1:8001";
    std::string dbPath = "kestd.db";  // SQLite file; ignored when pgUrl is set
    std::string pgUrl;                // PostgreSQL URL or conninfo
    std::string company = "KestDB";
    int32_t acceptVersion = 10;
    size_t maxBody = 32u * 1024 * 1024;  // largest request body accepted
    int maxSessions = 64;
    int idleTimeoutSeconds = 300;               // always above the client's 30-second message check
    HashCost hashCost = HashCost::Interactive;  // argon2id at libsodium's INTERACTIVE limits
    int maxConcurrentHashes = 2;
    int loginDelayMs = 250;       // first gap after a failed login from an address
    int loginDelayCapMs = 10000;  // largest gap
    size_t maxReportRows = 100000;
    // What a client may hold before it logs in, and how long a peer may keep a reply waiting.
    int loginTimeoutSeconds = 10;  // a connection not logged in by then is closed
    // Connections from one peer address, logged in or not; 0 (the default) follows maxSessions,
    // so an office behind one address (NAT, a terminal server) is limited only by the sessions.
    int maxPerAddress = 0;
    int maxPreLoginPerAddress = 4;  // connections from one address logging in at once
    // Connections from one address waiting for one of those turns (each waits at most
    // loginTimeoutSeconds from its connect, then is closed).
    int maxWaitingPerAddress = 16;
    int sendTimeoutSeconds = 30;  // a reply (or one chunk of it) not taken by then ends the session
    int logLinesPerMinute = 60;   // refusal lines about one address; the rest are counted
    // TLS: a PEM certificate (chain) and its key; both empty = clear only. With them, clients in
    // TLS and in clear share the port, unless requireTls refuses those in clear.
    std::string tlsCert;
    std::string tlsKey;
    bool requireTls = false;
    // Retention: days a deleted customer stays in the recycle bin (0: a delete removes it at
    // once) and days of history kept (0: all of it).
    int keepDeletedDays = 30;
    int keepHistoryDays = 0;
};

}  // namespace kestd
