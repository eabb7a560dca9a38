// Faults around a commit, each reproduced deterministically: a committer held at a named step
// of its commit (through the engine's test seam) and killed there while another process reads,
// closes or writes; a flush that fails; a disk that fills up while the file grows; a header
// whose formatted mark is damaged; a clean file whose working root is not a copy of the
// committed one. After each, the store must hold exactly a committed state and open again.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"
#include "engine286/cursor.h"
#include "engine286/database.h"
#include "engine286/integrity.h"
#include "engine286/test_seam.h"
#include "txn_fixture.h"
#include "txn_records.h"

using txntest::Child;
using txntest::hear;
using txntest::readBytes;
using txntest::say;
using txntest::TempDir;
using txntest::uniqueName;
using txntest::writeBytes;

namespace {

constexpr int kCommitted = 5;  // rows of the store before each case
constexpr int kInFlight = 3;   // rows the killed committer adds

int count() {
    dbCursor<TxnItem> c;
    return c.select();
}

oid_t insert(dbDatabase& db, int key, const char* text = "row") {
    TxnItem item;
    item.key = key;
    item.text = text;
    return db.insertRecord(&TxnItem::dbDescriptor, &item);
}

// In the committer's process: the step to stop at and where to say so.
dbCommitStep holdStep;
int holdFd = -1;

void holdAtStep(dbCommitStep step) {
    if (step == holdStep) {
        say(holdFd, 'h');
        pause();  // until the parent kills this process
    }
}

const char* stepName(dbCommitStep step) {
    switch (step) {
        case dbCommitStep::oldVersionsFreed:
            return "old versions freed, before the first flush";
        case dbCommitStep::rootSwitched:
            return "root switched, before the second flush";
        case dbCommitStep::switchDurable:
            return "switch durable, before the next working root";
    }
    return "?";
}

// Rows a reader finds once a committer held at `step` is gone: the switch decides.
int rowsAfter(dbCommitStep step) {
    return step == dbCommitStep::oldVersionsFreed ? kCommitted : kCommitted + kInFlight;
}

const dbCommitStep kSteps[] = {dbCommitStep::oldVersionsFreed, dbCommitStep::rootSwitched,
                               dbCommitStep::switchDurable};

// Resets the seam when a test ends, whatever it set.
struct SeamGuard {
    ~SeamGuard() { dbTestHooks = dbTestSeam{}; }
};

class CommitFaults : public ::testing::Test {
  protected:
    TempDir dir;
    std::string name = uniqueName("fault");
    std::string file = dir.file("shared.fdb");
    SeamGuard seam;

    void SetUp() override { resetStore(); }

    void resetStore() {
        std::filesystem::remove(file);
        dbDatabase db;
        ASSERT_TRUE(openDb(db));
        for (int i = 0; i < kCommitted; i++) {
            insert(db, i);
        }
        db.commitTransaction();
        db.closeDatabase();
    }
    bool openDb(dbDatabase& db, unsigned timeout = dbDatabase::dbWaitLockTimeoutInfinite) {
        return db.openDatabase(name.c_str(), file.c_str(), timeout);
    }

    // A process that opens the store, then on the parent's word adds kInFlight rows and
    // commits, stopping (for good) at `step` of the commit.
    Child committer(dbCommitStep step) {
        return Child([this, step](int out) {
            dbDatabase db;
            if (!openDb(db)) {
                return 2;
            }
            say(out, 'o');
            hear();
            for (int i = 0; i < kInFlight; i++) {
                insert(db, 100 + i);
            }
            holdStep = step;
            holdFd = out;
            dbTestHooks.commitStep = holdAtStep;
            db.commitTransaction();
            return 3;  // never reached: the hold lasts until the kill
        });
    }

    // Opens a fresh store (a first opener) and checks rows and structure.
    void expectStore(int rows) {
        dbDatabase db;
        ::testing::internal::CaptureStderr();
        const bool opened = openDb(db);
        const std::string err = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(opened) << err;
        EXPECT_EQ(count(), rows);
        db.commitTransaction();
        db.closeDatabase();
        for (const std::string& f : dbCheckFile(file.c_str())) {
            ADD_FAILURE() << f;
        }
    }
};

}  // namespace

// A reader open since before a commit neither reads the commit in flight nor, closing while
// the committer is held, leaves the file marked clean under a half-written working root.
TEST_F(CommitFaults, ReaderWaitsForACommitInFlightAndItsCloseKeepsTheFileDirty) {
    for (const dbCommitStep step : kSteps) {
        SCOPED_TRACE(stepName(step));
        Child reader([this](int out) {
            dbDatabase db;
            if (!openDb(db)) {
                return 2;
            }
            say(out, 'o');
            hear();
            say(out, char('0' + count()));
            db.commitTransaction();
            db.closeDatabase();
            say(out, 'c');
            return 0;
        });
        ASSERT_EQ(reader.next(), 'o');
        Child writer = committer(step);
        ASSERT_EQ(writer.next(), 'o');
        writer.tell('c');
        ASSERT_EQ(writer.next(), 'h');
        reader.tell('r');
        EXPECT_EQ(reader.next(300), -1) << "the reader did not wait for the commit in flight";
        writer.killNow();
        EXPECT_EQ(reader.next(), '0' + rowsAfter(step));
        EXPECT_EQ(reader.next(), 'c');
        EXPECT_EQ(reader.wait(), 0);
        expectStore(rowsAfter(step));
        resetStore();
    }
}

// A process that waits for the lock of a committer that died inside its commit rolls the
// dead commit back to the root the header names and goes on, with a lock timeout and without.
TEST_F(CommitFaults, SurvivorRollsBackACommitterThatDiedAndCommitsOnTop) {
    for (const unsigned timeout : {300u, unsigned(dbDatabase::dbWaitLockTimeoutInfinite)}) {
        for (const dbCommitStep step : kSteps) {
            SCOPED_TRACE(std::string(stepName(step)) + ", lock timeout " +
                         std::to_string(int(timeout)));
            Child survivor([this, timeout](int out) {
                dbDatabase db;
                if (!openDb(db, timeout)) {
                    return 2;
                }
                say(out, 'o');
                hear();
                insert(db, 500);  // waits for the committer's lock
                db.commitTransaction();
                say(out, char('0' + count()));
                db.commitTransaction();
                db.closeDatabase();
                return 0;
            });
            ASSERT_EQ(survivor.next(), 'o');
            Child writer = committer(step);
            ASSERT_EQ(writer.next(), 'o');
            writer.tell('c');
            ASSERT_EQ(writer.next(), 'h');
            survivor.tell('w');
            EXPECT_EQ(survivor.next(400), -1) << "the survivor wrote under a live commit";
            writer.killNow();
            EXPECT_EQ(survivor.next(10000), '0' + rowsAfter(step) + 1);
            EXPECT_EQ(survivor.wait(), 0);
            expectStore(rowsAfter(step) + 1);
            resetStore();
            if (HasFailure()) {
                return;
            }
        }
    }
}

// A flush that fails fails the commit: the root is not switched, the caller gets code 5, the
// open commits nothing more, and the next open finds the last commit.
TEST_F(CommitFaults, FailedFlushFailsTheCommitAndKeepsTheCommittedState) {
    static int flushes;
    static int failAt;
    for (const int nth : {1, 2}) {  // the flush before the switch, the one after it
        SCOPED_TRACE(nth == 1 ? "first flush" : "second flush");
        dbDatabase db;
        ASSERT_TRUE(openDb(db));
        for (int i = 0; i < kInFlight; i++) {
            insert(db, 100 + i);
        }
        const uint32_t root = db.header()->currentRoot;
        flushes = 0;
        failAt = nth;
        dbTestHooks.flushResult = [](int rc) { return ++flushes == failAt ? EIO : rc; };
        int code = -1;
        ::testing::internal::CaptureStderr();
        try {
            db.commitTransaction();
        } catch (const dbException& e) {
            code = e.getErrCode();
        }
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, dbDatabase::FileError);
        EXPECT_NE(err.find("Failed to flush database file"), std::string::npos) << err;
        EXPECT_EQ(db.header()->currentRoot, root) << "the root was switched on a failed flush";
        dbTestHooks.flushResult = nullptr;
        db.rollbackTransaction();
        EXPECT_EQ(count(), kCommitted);
        insert(db, 200);
        code = -1;
        ::testing::internal::CaptureStderr();
        try {
            db.commitTransaction();
        } catch (const dbException& e) {
            code = e.getErrCode();
        }
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(code, dbDatabase::FileError) << "a commit followed a failed flush";
        db.closeDatabase();  // rolls the refused work back
        expectStore(kCommitted);
    }
}

namespace {

// Mounts a tmpfs of `bytes` on `path` in a mount namespace of this (forked, single-threaded)
// process; as an unprivileged user through a user namespace of its own. False when neither is
// allowed here.
bool mountSmallDisk(const std::string& path, size_t bytes) {
    if (unshare(CLONE_NEWNS) != 0) {
        const uid_t uid = geteuid();
        const gid_t gid = getegid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            return false;
        }
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << uid << " " << uid << " 1";
        std::ofstream("/proc/self/gid_map") << gid << " " << gid << " 1";
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        return false;
    }
    const std::string options = "size=" + std::to_string(bytes);
    return mount("tmpfs", path.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

}  // namespace

// A disk that fills up while the file grows: the growth fails with code 5 (not SIGBUS), the
// transaction is rolled back, and the committed rows stay as they were.
TEST_F(CommitFaults, FullDiskFailsTheGrowthAndKeepsTheCommittedRows) {
    const std::string disk = dir.file("disk");
    std::filesystem::create_directory(disk);
    Child child([&](int out) {
        constexpr size_t kDisk = 1536 * 1024;  // room for the new 1 MB file, not for its growth
        if (!mountSmallDisk(disk, kDisk)) {
            // No mount allowed here: the reservation fails as on a full disk.
            dbTestHooks.reserveSpace = [](int fd, off_t offset, off_t length) {
                return offset + length > off_t(kDisk) ? ENOSPC
                                                      : posix_fallocate(fd, offset, length);
            };
        }
        say(out, 'm');
        const std::string path = disk + "/small.fdb";
        const std::string big(4000, 'x');
        {
            dbDatabase db;
            if (!db.openDatabase((name + "_disk").c_str(), path.c_str())) {
                return 2;
            }
            for (int i = 0; i < 20; i++) {
                insert(db, i, big.c_str());
            }
            db.commitTransaction();
            int code = -1;
            ::testing::internal::CaptureStderr();
            try {
                for (int i = 0; i < 2000; i++) {  // 8 MB: more than the disk holds
                    insert(db, 1000 + i, big.c_str());
                }
            } catch (const dbException& e) {
                code = e.getErrCode();
            }
            ::testing::internal::GetCapturedStderr();
            if (code != dbDatabase::FileError) {
                return 3;
            }
            db.rollbackTransaction();
            if (count() != 20) {
                return 4;
            }
            db.commitTransaction();
            db.closeDatabase();
        }
        dbDatabase db;
        if (!db.openDatabase((name + "_disk").c_str(), path.c_str())) {
            return 5;
        }
        const int rows = count();
        db.commitTransaction();
        db.closeDatabase();
        if (rows != 20) {
            return 6;
        }
        return dbCheckFile(path.c_str()).empty() ? 0 : 7;
    });
    ASSERT_EQ(child.next(), 'm');
    EXPECT_EQ(child.wait(), 0) << "135 is SIGBUS; 3: no code 5; 4, 6: rows lost; 7: unsound";
}

// A non-empty file whose header lost its formatted mark is moved aside, never reformatted in
// place; a new, empty file is still formatted without a word.
TEST_F(CommitFaults, DamagedHeaderMovesTheFileAsideAndEmptyFileIsFormatted) {
    std::vector<char> bytes = readBytes(file);
    const uint32_t damaged = 0x55;
    memcpy(bytes.data() + offsetof(dbHeader, initialized), &damaged, 4);
    writeBytes(file, bytes);
    {
        dbDatabase db;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(openDb(db));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("the header is damaged"), std::string::npos) << err;
        EXPECT_EQ(count(), 0);
        db.commitTransaction();
        db.closeDatabase();
    }
    const std::string empty = dir.file("empty.fdb");
    writeBytes(empty, {});
    {
        dbDatabase db;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(db.openDatabase((name + "_empty").c_str(), empty.c_str()));
        EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
        db.closeDatabase();
        EXPECT_TRUE(dbCheckFile(empty.c_str()).empty());
    }
    int aside = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path)) {
        const std::string leaf = entry.path().filename().string();
        if (leaf.find(".damaged-") != std::string::npos) {
            aside++;
            EXPECT_EQ(leaf.rfind("shared.fdb.damaged-", 0), 0u) << leaf;
            EXPECT_TRUE(readBytes(entry.path().string()) == bytes) << "the moved file changed";
        }
    }
    EXPECT_EQ(aside, 1) << "the damaged file alone is moved aside";
}

// A clean file whose working root is not a copy of the committed root opens: the working root
// is rebuilt from the checked committed one, with a line on standard error.
TEST_F(CommitFaults, CleanFileWithADifferingWorkingRootIsRebuilt) {
    const std::vector<char> good = readBytes(file);
    struct Case {
        const char* what;
        size_t offset;  // in the working root (root 1 - currentRoot) or its index array
        bool inIndex;
    };
    const Case cases[] = {
        {"working root's id count", offsetof(dbRoot, usedIds), false},
        {"an entry of the working index", 8200 * 4, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bytes = good;
        dbHeader h;
        memcpy(&h, bytes.data(), sizeof h);
        const dbRoot& w = h.root[1 - h.currentRoot];
        const size_t at =
            c.inIndex ? w.indexOffset + c.offset
                      : offsetof(dbHeader, root) + (1 - h.currentRoot) * sizeof(dbRoot) + c.offset;
        uint32_t v;
        memcpy(&v, bytes.data() + at, 4);
        v += 16;
        memcpy(bytes.data() + at, &v, 4);
        writeBytes(file, bytes);
        dbDatabase db;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(openDb(db));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("it is rebuilt from the committed root"), std::string::npos) << err;
        EXPECT_EQ(count(), kCommitted);
        insert(db, 300);
        db.commitTransaction();
        db.closeDatabase();
        expectStore(kCommitted + 1);
        writeBytes(file, good);
    }
}
