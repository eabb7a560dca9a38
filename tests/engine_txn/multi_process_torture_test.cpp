// Multi-process crash torture: in each round a writer process commits random work on one table
// and is killed with SIGKILL at a random moment, while a partner process on the same store
// either reads, opens and closes, or writes a table of its own with a lock timeout. Every
// process reports through a pipe the content checksum it is about to commit ("P"), each commit
// it completed ("C") and each checksum of the writer's table it read ("R"). Required:
//   - the partner reads only states the writer committed (never a commit in flight, never a
//     mixture), goes on after the writer's death (no hang) and never crashes;
//   - after both are killed, the file's committed state is sound, and a fresh process finds
//     each table at its last commit or at the one in flight.
// Bounded by a round count and a time budget.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "engine286/cursor.h"
#include "engine286/database.h"
#include "engine286/integrity.h"
#include "torture_support.h"
#include "txn_fixture.h"

class WriterRow {
  public:
    int32_t key = 0;
    const char* text = nullptr;
    KEST_DESCRIBE(WriterRow, KEST_KEY(key, HASHED | INDEXED), KEST_FIELD(text));
};
KEST_REGISTER(WriterRow);

class PartnerRow {
  public:
    int32_t key = 0;
    const char* text = nullptr;
    KEST_DESCRIBE(PartnerRow, KEST_KEY(key, HASHED), KEST_FIELD(text));
};
KEST_REGISTER(PartnerRow);

using torture::commitRandomWork;
using torture::contentChecksum;
using torture::report;
using torture::Reports;

namespace {

constexpr int kMaxRounds = 60;
constexpr int kMaxOps = 20;  // changes per commit, at most
constexpr auto kBudget = std::chrono::seconds(18);
constexpr unsigned kPartnerTimeoutMs = 200;

enum class Partner { reader, opener, timedWriter };

const char* partnerName(Partner p) {
    switch (p) {
        case Partner::reader:
            return "reader";
        case Partner::opener:
            return "opener";
        case Partner::timedWriter:
            return "writer with a lock timeout";
    }
    return "?";
}

[[noreturn]] void writerProcess(const std::string& name, const std::string& file, int out,
                                unsigned seed) {
    alarm(30);
    dbDatabase db;
    if (!db.openDatabase(name.c_str(), file.c_str())) {
        _exit(2);
    }
    std::mt19937 rng(seed);
    torture::Rows rows;
    contentChecksum<WriterRow>(&rows);
    db.commitTransaction();
    for (;;) {
        commitRandomWork<WriterRow>(db, rng, rows, out, kMaxOps);
    }
}

[[noreturn]] void partnerProcess(Partner kind, const std::string& name, const std::string& file,
                                 int out, unsigned seed) {
    alarm(30);
    std::mt19937 rng(seed);
    const unsigned timeout =
        kind == Partner::timedWriter ? kPartnerTimeoutMs : dbDatabase::dbWaitLockTimeoutInfinite;
    dbDatabase db;
    if (kind != Partner::opener && !db.openDatabase(name.c_str(), file.c_str(), timeout)) {
        _exit(2);
    }
    torture::Rows rows;
    if (kind == Partner::timedWriter) {
        contentChecksum<PartnerRow>(&rows);
        db.commitTransaction();
    }
    for (;;) {
        if (kind == Partner::opener && !db.openDatabase(name.c_str(), file.c_str(), timeout)) {
            _exit(2);
        }
        report(out, 'R', contentChecksum<WriterRow>());
        db.commitTransaction();
        if (kind == Partner::timedWriter) {
            commitRandomWork<PartnerRow>(db, rng, rows, out, kMaxOps);
        }
        if (kind == Partner::opener) {
            db.closeDatabase();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
    }
}

int openPipe(int fds[2]) {
    if (pipe(fds) != 0) {
        return -1;
    }
    fcntl(fds[0], F_SETFL, O_NONBLOCK);
    return 0;
}

// The way a killed child ended: SIGKILL is the only acceptable one.
std::string endOf(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
        return "";
    }
    return WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                               : "exit " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

TEST(MultiProcessTorture, KilledWriterBesideAReaderOpenerOrTimedWriter) {
    txntest::TempDir dir;
    const std::string name = txntest::uniqueName("mptorture");
    const std::string file = dir.file("torture.fdb");
    {
        dbDatabase db;
        ASSERT_TRUE(db.openDatabase(name.c_str(), file.c_str()));
        db.closeDatabase();
    }
    std::mt19937 rng(20261212);
    uint64_t committed = 0;
    uint64_t partnerCommitted = 0;
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    int commits = 0;
    int killedInFlight = 0;
    for (; rounds < kMaxRounds && std::chrono::steady_clock::now() - start < kBudget; rounds++) {
        const Partner kind = Partner(rounds % 3);
        SCOPED_TRACE("round " + std::to_string(rounds) + ", " + partnerName(kind));
        int wfd[2];
        int pfd[2];
        ASSERT_EQ(openPipe(wfd), 0);
        ASSERT_EQ(openPipe(pfd), 0);
        const unsigned partnerSeed = unsigned(rng());
        const pid_t partner = fork();
        ASSERT_GE(partner, 0);
        if (partner == 0) {
            close(pfd[0]);
            close(wfd[0]);
            close(wfd[1]);
            partnerProcess(kind, name, file, pfd[1], partnerSeed);
        }
        close(pfd[1]);
        const unsigned writerSeed = unsigned(rng());
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            close(wfd[0]);
            close(pfd[0]);
            writerProcess(name, file, wfd[1], writerSeed);
        }
        close(wfd[1]);

        Reports w;
        Reports p;
        std::this_thread::sleep_for(std::chrono::milliseconds(30 + rng() % 400));
        kill(writer, SIGKILL);
        const std::string writerEnd = endOf(writer);
        EXPECT_EQ(writerEnd, "") << "the writer ended otherwise than by the kill";
        w.take(wfd[0]);
        close(wfd[0]);
        commits += int(w.proposed.size());
        killedInFlight += w.inFlight;

        // The partner goes on after the writer's death.
        p.take(pfd[0]);
        const size_t before = p.lines;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (p.lines < before + 2 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            p.take(pfd[0]);
        }
        EXPECT_GE(p.lines, before + 2) << "the partner did not go on after the writer died";
        kill(partner, SIGKILL);
        EXPECT_EQ(endOf(partner), "") << "the partner ended otherwise than by the kill";
        p.take(pfd[0]);
        close(pfd[0]);

        // The partner read only committed states of the writer's table.
        std::set<uint64_t> states = w.proposed;
        states.insert(committed);
        for (const uint64_t sum : p.seen) {
            EXPECT_TRUE(states.count(sum)) << "the partner read a state never committed";
        }

        // The file as the kills left it, then a fresh process.
        for (const std::string& f : dbCheckFile(file.c_str())) {
            ADD_FAILURE() << "before recovery: " << f;
        }
        dbDatabase db;
        ASSERT_TRUE(db.openDatabase(name.c_str(), file.c_str()));
        const uint64_t found = contentChecksum<WriterRow>();
        const uint64_t partnerFound = contentChecksum<PartnerRow>();
        db.commitTransaction();
        db.closeDatabase();
        // The last commit a process completed, or the one in flight when the file holds it.
        auto expected = [](const Reports& r, uint64_t before, uint64_t found) {
            const uint64_t last = r.sawCommit ? r.committed : before;
            return r.inFlight && found == r.pending ? r.pending : last;
        };
        committed = expected(w, committed, found);
        EXPECT_EQ(found, committed) << "the writer's table is neither its last commit nor the "
                                       "one in flight";
        partnerCommitted = expected(p, partnerCommitted, partnerFound);
        EXPECT_EQ(partnerFound, partnerCommitted)
            << "the partner's table is neither its last commit nor the one in flight";
        for (const std::string& f : dbCheckFile(file.c_str())) {
            ADD_FAILURE() << "after recovery: " << f;
        }
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_GE(rounds, 6);
    EXPECT_GT(commits, rounds) << "the writers hardly committed: the torture tested little";
    printf("%d rounds, %d commits begun, %d kills with a commit in flight\n", rounds, commits,
           killedInFlight);
}
