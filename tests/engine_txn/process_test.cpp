// Two processes on one store: readers share, a writer waits for the readers, a second reader
// asking to upgrade gets code 7, and a process killed while it holds the shared or the
// exclusive lock never blocks the next opener, nor (dead while reading or while waiting to
// write) a writer that has no lock timeout. Children talk to the parent through a pipe
// (child_process.h) and are stopped by an alarm if anything hangs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "child_process.h"
#include "engine286/cursor.h"
#include "engine286/database.h"
#include "engine286/integrity.h"
#include "txn_fixture.h"
#include "txn_records.h"

using txntest::Child;
using txntest::hear;
using txntest::say;
using txntest::TempDir;
using txntest::uniqueName;

namespace {

class TwoProcesses : public ::testing::Test {
  protected:
    TempDir dir;
    std::string name = uniqueName("proc");
    std::string file = dir.file("shared.fdb");

    void SetUp() override {
        dbDatabase db;
        ASSERT_TRUE(db.openDatabase(name.c_str(), file.c_str()));
        TxnItem item;
        item.key = 1;
        item.text = "base";
        db.insertRecord(&TxnItem::dbDescriptor, &item);
        db.closeDatabase();
    }
    bool openDb(dbDatabase& db) { return db.openDatabase(name.c_str(), file.c_str()); }
    static oid_t insert(dbDatabase& db, int key) {
        TxnItem item;
        item.key = key;
        item.text = "row";
        return db.insertRecord(&TxnItem::dbDescriptor, &item);
    }
    static int count() {
        dbCursor<TxnItem> c;
        return c.select();
    }
};

}  // namespace

TEST_F(TwoProcesses, ReadersShareTheLock) {
    // The child is forked before this process opens the store: a child must never inherit an
    // open database. Each process binds its own descriptors.
    Child child([&](int out) {
        dbDatabase other;
        if (!openDb(other)) {
            return 2;
        }
        say(out, 'o');
        hear();
        const int n = count();  // must not wait for the parent
        say(out, char('0' + n));
        say(out, char('0' + other.monitor->readers));
        other.closeDatabase();
        return 0;
    });
    ASSERT_EQ(child.next(), 'o');  // opened while nobody held a lock
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    EXPECT_EQ(count(), 1);  // holds the shared lock until the commit
    child.tell('r');
    EXPECT_EQ(child.next(), '1');
    EXPECT_EQ(child.next(), '2') << "both readers hold the lock at once";
    EXPECT_EQ(child.wait(), 0);
    db.commitTransaction();
    db.closeDatabase();
}

TEST_F(TwoProcesses, WriterWaitsForTheReader) {
    // The child is forked before this process opens the store: a child must never inherit an
    // open database. Each process binds its own descriptors.
    Child child([&](int out) {
        dbDatabase other;
        if (!openDb(other)) {
            return 2;
        }
        say(out, 'o');
        hear();
        insert(other, 2);  // waits for the parent's shared lock
        say(out, 'w');
        other.commitTransaction();
        other.closeDatabase();
        return 0;
    });
    ASSERT_EQ(child.next(), 'o');
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    EXPECT_EQ(count(), 1);
    child.tell('w');
    for (int i = 0; i < 2000 && db.monitor->waitingWriters == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(db.monitor->waitingWriters, 1u);
    EXPECT_EQ(child.next(200), -1) << "the writer did not wait for the reader";
    db.commitTransaction();  // releases the shared lock
    EXPECT_EQ(child.next(), 'w');
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(count(), 2);
    db.commitTransaction();
    db.closeDatabase();
    EXPECT_TRUE(dbCheckFile(file.c_str()).empty());
}

TEST_F(TwoProcesses, SecondUpgradeGetsCode7) {
    // The child is forked before this process opens the store: a child must never inherit an
    // open database. Each process binds its own descriptors.
    Child child([&](int out) {
        dbDatabase other;
        if (!openDb(other)) {
            return 2;
        }
        say(out, 'o');
        hear();
        count();
        say(out, 'r');
        insert(other, 3);  // upgrade: waits for the parent's shared lock
        say(out, 'u');
        other.commitTransaction();
        other.closeDatabase();
        return 0;
    });
    ASSERT_EQ(child.next(), 'o');
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    EXPECT_EQ(count(), 1);
    child.tell('r');
    ASSERT_EQ(child.next(), 'r');
    for (int i = 0; i < 2000 && db.monitor->upgradeWaiting == 0; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(db.monitor->upgradeWaiting, 1u);
    int code = -1;
    ::testing::internal::CaptureStderr();
    try {
        insert(db, 4);
    } catch (const dbException& e) {
        code = e.getErrCode();
    }
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, dbDatabase::Deadlock);
    db.rollbackTransaction();
    EXPECT_EQ(child.next(), 'u');
    EXPECT_EQ(child.wait(), 0);
    EXPECT_EQ(count(), 2);
    db.commitTransaction();
    db.closeDatabase();
}

TEST_F(TwoProcesses, KilledLockHolderNeverBlocksTheNextOpener) {
    for (const bool exclusive : {false, true}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        Child holder([&](int out) {
            dbDatabase db;
            if (!openDb(db)) {
                return 2;
            }
            if (exclusive) {
                insert(db, 99);  // uncommitted write under the exclusive lock
            } else {
                count();
            }
            say(out, 'h');
            pause();
            return 0;
        });
        ASSERT_EQ(holder.next(), 'h');
        holder.killNow();
        Child next([&](int out) {
            dbDatabase db;
            if (!openDb(db)) {
                return 2;
            }
            insert(db, 5);
            db.commitTransaction();
            say(out, char('0' + count()));
            db.closeDatabase();
            return 0;
        });
        EXPECT_EQ(next.next(), '2') << "the next opener did not proceed or saw the dead write";
        EXPECT_EQ(next.wait(), 0);
        dbDatabase db;  // put the store back to one row for the next round
        ASSERT_TRUE(openDb(db));
        dbCursor<TxnItem> c(dbCursorForUpdate);
        c.select();
        c.currentId = c.lastId;
        c.fetch();
        c.remove();
        db.commitTransaction();
        db.closeDatabase();
        EXPECT_TRUE(dbCheckFile(file.c_str()).empty());
    }
}

TEST_F(TwoProcesses, WriterThatDiedIsRecoveredAfterTheLockTimeout) {
    Child writer([&](int out) {
        dbDatabase db;
        if (!openDb(db)) {
            return 2;
        }
        say(out, 'o');
        hear();
        insert(db, 42);  // exclusive lock, never committed: the process dies holding it
        say(out, 'h');
        pause();
        return 0;
    });
    ASSERT_EQ(writer.next(), 'o');
    dbDatabase db;
    ASSERT_TRUE(db.openDatabase(name.c_str(), file.c_str(), 300));  // 300 ms lock timeout
    writer.tell('w');
    ASSERT_EQ(writer.next(), 'h');
    writer.killNow();
    EXPECT_EQ(db.monitor->writers, 1u) << "the dead writer is still recorded";
    EXPECT_EQ(count(), 1) << "the reader did not get the lock or saw the dead write";
    insert(db, 7);
    db.commitTransaction();
    EXPECT_EQ(count(), 2);
    db.commitTransaction();
    db.closeDatabase();
    EXPECT_TRUE(dbCheckFile(file.c_str()).empty());
}

TEST_F(TwoProcesses, ReaderFollowsTheFileGrownByAnotherProcess) {
    Child grower([&](int out) {
        dbDatabase db;
        if (!openDb(db)) {
            return 2;
        }
        say(out, 'o');
        hear();
        const std::string big(4000, 'g');
        for (int i = 0; i < 2000; i++) {  // about 8 MB: the file grows several times
            TxnItem item;
            item.key = i;
            item.text = big.c_str();
            db.insertRecord(&TxnItem::dbDescriptor, &item);
        }
        db.commitTransaction();
        say(out, char('0' + (db.monitor->fileGeneration > 1)));
        db.closeDatabase();
        return 0;
    });
    ASSERT_EQ(grower.next(), 'o');
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    const uint32_t size = db.header()->fileSize;
    db.commitTransaction();
    grower.tell('g');
    EXPECT_EQ(grower.next(), '1') << "the file did not grow";
    EXPECT_EQ(grower.wait(), 0);
    EXPECT_EQ(count(), 2001);  // remaps to the new generation at the lock
    EXPECT_GT(db.header()->fileSize, size);
    EXPECT_EQ(db.file.getSize(), db.header()->fileSize);
    db.commitTransaction();
    db.closeDatabase();
    EXPECT_TRUE(dbCheckFile(file.c_str()).empty());
}

// With no lock timeout (the client's setting), a process that died holding the shared lock, or
// waiting for the exclusive one (and then handed it by the reader's release), never blocks the
// next writer: the waiter finds the process gone and takes its part out of the counts.
TEST_F(TwoProcesses, DeadReaderOrDeadWaitingWriterNeverBlocksAWriterWithoutTimeout) {
    for (const bool deadWaiter : {false, true}) {
        SCOPED_TRACE(deadWaiter ? "a writer that died waiting" : "a reader that died");
        Child reader([&](int out) {
            dbDatabase db;
            if (!openDb(db)) {
                return 2;
            }
            count();  // holds the shared lock
            say(out, 'h');
            hear();
            db.commitTransaction();  // releases it: hands the lock to the waiting writer
            say(out, 'r');
            hear();
            db.closeDatabase();
            return 0;
        });
        ASSERT_EQ(reader.next(), 'h');
        if (deadWaiter) {
            Child waiter([&](int) {
                dbDatabase db;
                openDb(db);  // its schema check waits for the exclusive lock
                return 3;
            });
            EXPECT_EQ(waiter.next(300), -1);
            waiter.killNow();
            reader.tell('c');
            ASSERT_EQ(reader.next(), 'r');
        }
        Child writer([&](int out) {
            dbDatabase db;
            if (!openDb(db)) {
                return 2;
            }
            insert(db, 8);
            db.commitTransaction();
            say(out, char('0' + count()));
            db.commitTransaction();
            db.closeDatabase();
            return 0;
        });
        if (!deadWaiter) {
            EXPECT_EQ(writer.next(300), -1) << "the writer did not wait for the reader";
            reader.killNow();
        }
        EXPECT_EQ(writer.next(10000), '2') << "the writer stayed blocked";
        EXPECT_EQ(writer.wait(), 0);
        if (deadWaiter) {
            reader.tell('x');
            EXPECT_EQ(reader.wait(), 0);
        }
        dbDatabase db;  // back to one row for the next round
        ASSERT_TRUE(openDb(db));
        dbCursor<TxnItem> c(dbCursorForUpdate);
        c.select();
        c.currentId = c.lastId;
        c.fetch();
        c.remove();
        db.commitTransaction();
        db.closeDatabase();
        EXPECT_TRUE(dbCheckFile(file.c_str()).empty());
    }
}
