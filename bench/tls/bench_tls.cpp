// TLS against clear over loopback, in one run, against an in-process kestd (SQLite): one
// customer search round trip (25 rows of 200 customers) and one 5 MiB picture fetched through
// the chunked transfer. The connection and its handshake are made once, outside the timing.
// The CPU column is the whole process's (the client and the in-process kestd both), so the
// cost of TLS shows even when a loaded machine makes the wall times wander.
#include <benchmark/benchmark.h>

#include <vector>

#include "link/requests.h"
#include "server/setup.h"
#include "tests/server/test_server.h"
#include "tls_bench_support.h"

namespace {

using kestd::test::Backend;
using kestd::test::TestServer;

struct Fixture {
    kestbench::Certificate certificate;
    std::unique_ptr<TestServer> server;
    int32_t picture = 0;
    Fixture() {
        kestd::ServerConfig config;
        config.tlsCert = certificate.cert();
        config.tlsKey = certificate.key();
        server = std::make_unique<TestServer>(Backend::Sqlite, config);
        {
            auto db = server->openDb();
            kestd::PasswordHasher hasher(kestd::HashCost::Minimum, 1);
            kestd::seedDemo(*db, hasher, 200, 0);
        }
        kestbench::Link admin(server->port(), false);
        wire::login(admin.channel, "ADMIN", "PLOVK");
        wire::Customer cu;
        cu.id = "BIG";
        cu.name = "大圖客戶";
        cu.employee = 1;
        int32_t oid = wire::insertCustomer(admin.channel, cu).status;
        std::vector<uint8_t> jpeg(5 * 1024 * 1024);
        for (size_t i = 0; i < jpeg.size(); ++i)
            jpeg[i] = static_cast<uint8_t>(i * 131 + 7);
        jpeg[0] = 0xFF;
        jpeg[1] = 0xD8;
        picture = wire::insertCustomerImage(admin.channel, 0, {"圖", oid, 1700000000, 0, 0}, jpeg);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_SearchRoundTrip(benchmark::State& state) {
    Fixture& f = fixture();
    kestbench::Link link(f.server->port(), state.range(0) != 0);
    wire::login(link.channel, "ADMIN", "PLOVK");
    for (auto _ : state) {
        auto page = wire::queryCustomers(link.channel, "", 0);
        if (!page.ok)
            state.SkipWithError("search failed");
        benchmark::DoNotOptimize(page);
    }
    state.SetLabel(state.range(0) ? "TLS" : "clear");
}
BENCHMARK(BM_SearchRoundTrip)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(2.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_FiveMiBPicture(benchmark::State& state) {
    Fixture& f = fixture();
    kestbench::Link link(f.server->port(), state.range(0) != 0);
    wire::login(link.channel, "ADMIN", "PLOVK");
    for (auto _ : state) {
        auto bytes = wire::getCustomerImage(link.channel, f.picture);
        if (bytes.size() != 5 * 1024 * 1024)
            state.SkipWithError("picture not whole");
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 5 * 1024 * 1024);
    state.SetLabel(state.range(0) ? "TLS" : "clear");
}
BENCHMARK(BM_FiveMiBPicture)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
