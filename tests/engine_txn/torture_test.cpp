// Crash torture: a child process runs random inserts, updates, removes and commits on a store
// and reports through a pipe the content checksum it is about to commit ("P") and each commit
// it completed ("C"). The parent kills it with SIGKILL at a random moment, checks the file as
// it lies on disk, reopens it (recovery) and requires the content to be exactly the last
// completed commit or the one in flight - never a mixture - and the store sound after close.
// Bounded by a round count and a time budget.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <thread>

#include "engine286/cursor.h"
#include "engine286/database.h"
#include "engine286/integrity.h"
#include "torture_support.h"
#include "txn_fixture.h"

class TortureRow {
  public:
    int32_t key = 0;
    const char* text = nullptr;
    KEST_DESCRIBE(TortureRow, KEST_KEY(key, HASHED | INDEXED), KEST_FIELD(text));
};
KEST_REGISTER(TortureRow);

namespace {

constexpr int kMaxRounds = 40;
constexpr auto kBudget = std::chrono::seconds(25);
constexpr int kMaxOps = 25;  // changes per commit, at most

using torture::contentChecksum;

// The child's endless work; it only ends by the parent's SIGKILL (or the alarm).
[[noreturn]] void work(const std::string& name, const std::string& file, int out, unsigned seed) {
    alarm(30);
    dbDatabase db;
    if (!db.openDatabase(name.c_str(), file.c_str())) {
        _exit(2);
    }
    std::mt19937 rng(seed);
    torture::Rows rows;
    contentChecksum<TortureRow>(&rows);
    db.commitTransaction();
    for (;;) {
        torture::commitRandomWork<TortureRow>(db, rng, rows, out, kMaxOps);
    }
}

}  // namespace

TEST(CrashTorture, KilledWriterLeavesTheLastCommitOrTheOneInFlight) {
    txntest::TempDir dir;
    const std::string name = txntest::uniqueName("torture");
    const std::string file = dir.file("torture.fdb");
    uint64_t committed = 0;
    {
        dbDatabase db;
        ASSERT_TRUE(db.openDatabase(name.c_str(), file.c_str()));
        db.closeDatabase();
    }
    std::mt19937 rng(20261211);
    const auto start = std::chrono::steady_clock::now();
    int rounds = 0;
    int killedInFlight = 0;
    int commits = 0;
    for (; rounds < kMaxRounds && std::chrono::steady_clock::now() - start < kBudget; rounds++) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const unsigned seed = unsigned(rng());
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            work(name, file, fds[1], seed);
        }
        close(fds[1]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + rng() % 400));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself: " << status;

        // Everything the child reported before it died.
        torture::Reports reports;
        reports.take(fds[0]);
        close(fds[0]);
        if (reports.sawCommit) {
            committed = reports.committed;
        }
        commits += reports.commits;
        const bool inFlight = reports.inFlight;
        const uint64_t pending = reports.pending;
        killedInFlight += inFlight;

        // The file as the crash left it: its committed state is sound.
        for (const std::string& f : dbCheckFile(file.c_str())) {
            ADD_FAILURE() << "round " << rounds << ", before recovery: " << f;
        }
        dbDatabase db;
        ASSERT_TRUE(db.openDatabase(name.c_str(), file.c_str())) << "round " << rounds;
        const uint64_t found = contentChecksum<TortureRow>();
        if (inFlight && found == pending) {
            committed = pending;  // the commit in flight reached the disk
        }
        EXPECT_EQ(found, committed) << "round " << rounds << ": neither the last commit nor "
                                    << (inFlight ? "the one in flight" : "(none in flight)");
        db.commitTransaction();
        db.closeDatabase();
        for (const std::string& f : dbCheckFile(file.c_str())) {
            ADD_FAILURE() << "round " << rounds << ", after recovery: " << f;
        }
        if (HasFailure()) {
            break;
        }
    }
    EXPECT_GE(rounds, 5);
    EXPECT_GT(commits, rounds) << "the children hardly committed: the torture tested little";
    printf("%d rounds, %d commits, %d kills with a commit in flight\n", rounds, commits,
           killedInFlight);
}
