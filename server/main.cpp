// kestd's entry: parse the command line, prepare the database, serve until SIGINT/SIGTERM.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "link/big5.h"
#include "log.h"
#include "options.h"
#include "retention.h"
#include "schema.h"
#include "server.h"
#include "setup.h"

namespace {

// Read by onSignal. It is set only once the server is listening and cleared when run() returns;
// while it is null a SIGINT or SIGTERM reaching onSignal does nothing.
kestd::Server* gServer = nullptr;

void onSignal(int) {
    if (gServer)
        gServer->requestStopFromSignal();
}

}  // namespace

int main(int argc, char** argv) {
    // Drops argv[0], because parseOptions expects the arguments without the program name.
    std::vector<std::string> args(argv + 1, argv + argc);
    kestd::Options o = kestd::parseOptions(args);
    // Help is checked before the error. "kestd --help --bogus" stops parsing at --bogus, but help
    // was already set, so it prints the text and exits 0.
    if (o.help) {
        fputs(kestd::usageText().c_str(), stdout);
        return 0;
    }
    // Exit code 2 means the command line is wrong; runtime failures below exit with 1.
    if (!o.error.empty()) {
        fprintf(stderr, "kestd: %s (see kestd --help)\n", o.error.c_str());
        return 2;
    }
    const kestd::ServerConfig& cfg = o.config;
    // The backup sub-command finishes here, before the Big5 check and the schema work, and never
    // opens the database through openDb.
    if (!o.backupFile.empty()) {
        if (!cfg.pgUrl.empty()) {
            fprintf(stderr, "kestd: for PostgreSQL use pg_dump, e.g. pg_dump -Fc -f FILE URL\n");
            return 2;
        }
        std::string error;
        if (!kestd::backupSqlite(cfg.dbPath, o.backupFile, error)) {
            fprintf(stderr, "kestd: backup failed: %s\n", error.c_str());
            return 1;
        }
        fprintf(stderr, "kestd: %s copied to %s\n", cfg.dbPath.c_str(), o.backupFile.c_str());
        return 0;
    }
    if (!wire::representableInBig5(cfg.company)) {
        fprintf(stderr, "kestd: the company name must be writable in Big5\n");
        return 2;
    }
    // With SIGPIPE ignored, writing to a socket whose client has gone returns an error instead of
    // ending the process.
    signal(SIGPIPE, SIG_IGN);
    try {
        // Captures a copy of cfg, so the Server can keep calling this factory to open further
        // connections; each call opens a new one.
        auto openDb = [cfg]() -> std::unique_ptr<kestd::SqlDb> {
            return cfg.pgUrl.empty() ? kestd::openSqlite(cfg.dbPath)
                                     : kestd::openPostgres(cfg.pgUrl);
        };
        if (o.purge) {
            auto db = openDb();
            kestd::ensureSchema(*db);
            kestd::PurgeResult r = kestd::purgeDue(*db, cfg, static_cast<int64_t>(time(nullptr)));
            fprintf(stderr,
                    "kestd: purged %lld customers from the recycle bin and %lld history rows\n",
                    static_cast<long long>(r.customers), static_cast<long long>(r.historyRows));
            return 0;
        }
        {
            // This scope ends before the Server is built, so the preparation connection and the
            // hasher are released before serving starts.
            auto db = openDb();
            kestd::PasswordHasher hasher(cfg.hashCost, cfg.maxConcurrentHashes);
            kestd::prepareDatabase(*db, hasher);
            if (o.demoCustomers > 0)
                kestd::seedDemo(*db, hasher, o.demoCustomers, o.demoEvents);
        }
        kestd::Server server(cfg, openDb);
        server.listen();
        // Set before the handlers are installed. Until sigaction runs, SIGINT and SIGTERM keep
        // their default action and end the process.
        gServer = &server;
        struct sigaction sa {};
        sa.sa_handler = onSignal;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, nullptr);
        sigaction(SIGTERM, &sa, nullptr);
        kestd::logLine(std::string("database ") +
                       (cfg.pgUrl.empty() ? cfg.dbPath : std::string("PostgreSQL")));
        server.run();
        // Cleared before the server is destroyed at the end of the try block; a later signal still
        // reaches onSignal, which then does nothing.
        gServer = nullptr;
    } catch (const std::exception& e) {
        fprintf(stderr, "kestd: %s\n", e.what());
        return 1;
    }
    return 0;
}
