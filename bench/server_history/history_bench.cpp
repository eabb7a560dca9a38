// history_bench: what the history of changes and the recycle bin cost the ordinary requests.
//
// One run, against one database (a fresh SQLite file, or --pg URL):
//   1. seeds --customers N demo customers (default 1 000 000);
//   2. without history (after a warm-up): --samples changes of random customers (Update "Customer",
//   as the
//      editor sends it) and searches by name (Query "Customer", a page of 25 and its count),
//      p50/p99 over the wire;
//   3. fills the history with --changes-per-customer rows per customer (default 10) in bulk;
//   4. the same changes and searches again, and the history of one customer;
//   5. deletes 500 customers one request each, as the main window does for 500 selected
//      rows, and restores them, wall time of each.
// The server runs in this process on a loopback port. Only figures are printed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "link/requests.h"
#include "link/socket.h"
#include "link/www_connection.h"
#include "server/config.h"
#include "server/server.h"
#include "server/setup.h"
#include "server/sql_db.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

struct Stats {
    double p50 = 0, p99 = 0;
};

Stats stats(std::vector<double> v) {
    Stats s;
    if (v.empty())
        return s;
    std::sort(v.begin(), v.end());
    s.p50 = v[v.size() / 2];
    s.p99 = v[std::min(v.size() - 1, v.size() * 99 / 100)];
    return s;
}

struct Figures {
    Stats change, search;
};

Figures measure(WWWconnection& c, const std::vector<wire::Oid>& oids, int samples,
                std::mt19937& rng) {
    std::vector<double> change, search;
    std::uniform_int_distribution<size_t> pick(0, oids.size() - 1);
    for (int i = 0; i < samples; ++i) {
        wire::Oid oid = oids[pick(rng)];
        auto got = wire::getCustomer(c, oid);
        if (got.status != wire::kStatusOk)
            continue;
        wire::Customer cu = got.customer;
        cu.tel = "02-" + std::to_string(10000000 + rng() % 89999999);
        cu.info = "bench " + std::to_string(i);
        auto t0 = Clock::now();
        int32_t s = wire::updateCustomer(c, oid, cu);
        change.push_back(ms(Clock::now() - t0));
        if (s != wire::kStatusOk)
            fprintf(stderr, "update %d: status %d\n", oid, s);
        // A search as the main window sends it: a name fragment and the first page.
        std::string name =
            got.customer.name.substr(0, std::min<size_t>(6, got.customer.name.size()));
        t0 = Clock::now();
        auto page = wire::queryCustomers(c, "name like '%" + name + "%'", 0);
        search.push_back(ms(Clock::now() - t0));
        if (!page.ok)
            fprintf(stderr, "search failed\n");
    }
    return {stats(change), stats(search)};
}

}  // namespace

int main(int argc, char** argv) {
    int64_t customers = 1000000;
    int changesPerCustomer = 10;
    int samples = 300;
    std::string pg;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string a = argv[i];
        if (a == "--customers")
            customers = std::atoll(argv[i + 1]);
        else if (a == "--changes-per-customer")
            changesPerCustomer = std::atoi(argv[i + 1]);
        else if (a == "--samples")
            samples = std::atoi(argv[i + 1]);
        else if (a == "--pg")
            pg = argv[i + 1];
        else {
            fprintf(stderr,
                    "usage: history_bench [--customers N] [--changes-per-customer N] "
                    "[--samples N] [--pg URL]\n");
            return 2;
        }
    }
    std::string path = (std::filesystem::temp_directory_path() /
                        ("history_bench_" + std::to_string(getpid()) + ".db"))
                           .string();
    kestd::Server::DbFactory openDb = [&]() -> std::unique_ptr<kestd::SqlDb> {
        return pg.empty() ? kestd::openSqlite(path) : kestd::openPostgres(pg);
    };
    auto db = openDb();
    {
        kestd::PasswordHasher hasher(kestd::HashCost::Minimum, 1);
        kestd::prepareDatabase(*db, hasher);
        auto t0 = Clock::now();
        kestd::seedDemo(*db, hasher, customers, 0);
        printf("seeded %lld customers in %.1f s (%s)\n", static_cast<long long>(customers),
               ms(Clock::now() - t0) / 1000, pg.empty() ? "SQLite" : "PostgreSQL");
    }
    db->query("DELETE FROM history");
    std::vector<wire::Oid> oids;
    for (auto& r : db->query("SELECT oid FROM customer ORDER BY oid"))
        oids.push_back(static_cast<wire::Oid>(kestd::asInt(r[0])));

    kestd::ServerConfig config;
    config.listen = "127.0.0.1:0";
    config.hashCost = kestd::HashCost::Minimum;
    kestd::Server server(config, openDb);
    server.listen();
    std::thread serving([&] { server.run(); });
    win_socket socket(("127.0.0.1:" + std::to_string(server.port())).c_str());
    socket.connect_ms(3, 50);
    WWWconnection c;
    c.socket = &socket;
    if (wire::login(c, "ADMIN", "PLOVK").status < wire::kStatusOk) {
        fprintf(stderr, "login failed\n");
        return 1;
    }
    std::mt19937 rng(286);
    measure(c, oids, samples / 3 + 1, rng);  // warm-up: the file into the page cache
    Figures before = measure(c, oids, samples, rng);

    auto t0 = Clock::now();
    // Ten changes per customer, as kestd writes them (one row per changed field).
    db->begin();
    for (int k = 0; k < changesPerCustomer; ++k)
        db->query(
            "INSERT INTO history(at, employee_oid, employee_text, address, record_kind, "
            "record_oid, customer_oid, action, field, old_value, new_value) "
            "SELECT ?, NULL, 'ADMIN 管理者', '192.168.1.20', 'customer', oid, oid, 'change', "
            "'tel', tel, tel FROM customer",
            {int64_t{1700000000 + k * 86400}});
    db->commit();
    // The bulk rows leave a large write-ahead log; the ordinary requests after a day of single
    // changes meet a checkpointed file, so the run checkpoints too.
    if (pg.empty())
        db->execScript("ANALYZE; PRAGMA wal_checkpoint(TRUNCATE);");
    else
        db->execScript("ANALYZE history");
    int64_t rows = db->queryInt("SELECT count(*) FROM history");
    printf("history filled with %lld rows in %.1f s\n", static_cast<long long>(rows),
           ms(Clock::now() - t0) / 1000);
    Figures after = measure(c, oids, samples, rng);

    std::vector<double> history;
    std::uniform_int_distribution<size_t> pick(0, oids.size() - 1);
    for (int i = 0; i < samples; ++i) {
        auto t = Clock::now();
        auto h = wire::queryCustomerHistory(c, oids[pick(rng)]);
        history.push_back(ms(Clock::now() - t));
        if (!h.ok)
            fprintf(stderr, "history refused\n");
    }
    Stats hs = stats(history);

    printf("\n%-34s %14s %14s\n", "ms (p50 / p99)", "no history", "with history");
    printf("%-34s %6.2f /%6.2f %6.2f /%6.2f\n", "change of a customer (Update)", before.change.p50,
           before.change.p99, after.change.p50, after.change.p99);
    printf("%-34s %6.2f /%6.2f %6.2f /%6.2f\n", "search by name + count (Query)", before.search.p50,
           before.search.p99, after.search.p50, after.search.p99);
    printf("%-34s %14s %6.2f /%6.2f\n", "history of one customer", "", hs.p50, hs.p99);

    // 500 customers into the bin and back, one request each.
    std::vector<wire::Oid> batch(oids.begin(), oids.begin() + std::min<size_t>(500, oids.size()));
    t0 = Clock::now();
    int failed = 0;
    for (wire::Oid oid : batch)
        failed += wire::deleteCustomer(c, oid) != wire::kStatusOk;
    double deleteMs = ms(Clock::now() - t0);
    t0 = Clock::now();
    auto bin = wire::queryDeletedCustomers(c);
    double listMs = ms(Clock::now() - t0);
    t0 = Clock::now();
    for (wire::Oid oid : batch)
        failed += wire::restoreDeletedCustomer(c, oid, true).status != wire::kStatusOk;
    double restoreMs = ms(Clock::now() - t0);
    printf(
        "\ndelete of %zu customers: %.0f ms; the bin's list (%zu rows): %.1f ms; their "
        "restore: %.0f ms; failures: %d\n",
        batch.size(), deleteMs, bin.rows.size(), listMs, restoreMs, failed);

    server.stop();
    serving.join();
    db.reset();
    if (pg.empty())
        for (const char* suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path + suffix);
    return 0;
}
