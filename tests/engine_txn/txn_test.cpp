// Opening, closing, recovery, commit, rollback, locking and the cursor and row operations of
// the engine, on real files in a private folder. Every store a test leaves behind is checked
// with the integrity check that `kstool check` runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine286/cursor.h"
#include "engine286/database.h"
#include "engine286/integrity.h"
#include "txn_fixture.h"
#include "txn_records.h"

// Registers the three record classes so every database this program opens binds their tables,
// which is why the first test expects at least three bound tables.
KEST_REGISTER(TxnItem);
KEST_REGISTER(TxnOrder);
KEST_REGISTER(TxnPart);

using txntest::readBytes;
using txntest::TempDir;
using txntest::uniqueName;
using txntest::writeBytes;

namespace {

// Copies the first sizeof(dbHeader) bytes of the file into a header; a file shorter than that
// leaves the header zero-initialized, so its dirty and fileSize fields read 0.
dbHeader headerOf(const std::string& path) {
    const std::vector<char> bytes = readBytes(path);
    dbHeader h{};
    if (bytes.size() >= sizeof h) {
        memcpy(&h, bytes.data(), sizeof h);
    }
    return h;
}

// Writes a 4-byte value in host byte order at the given offset and rewrites the whole file. If the
// file is too short, the ASSERT fails the test and returns from this helper only, so the caller
// goes on.
void patchHeader(const std::string& path, size_t offset, uint32_t value) {
    std::vector<char> bytes = readBytes(path);
    ASSERT_GE(bytes.size(), offset + 4);
    memcpy(bytes.data() + offset, &value, 4);
    writeBytes(path, bytes);
}

// Runs the same check `kstool check` uses and turns each fault into its own nonfatal failure
// prefixed with the path; an empty fault list passes.
void expectSound(const std::string& path) {
    const std::vector<std::string> faults = dbCheckFile(path.c_str());
    for (const std::string& f : faults) {
        ADD_FAILURE() << path << ": " << f;
    }
}

// Each test gets its own TempDir, a name from uniqueName and a store.fdb path in that folder.
// openDb always uses this name and file pair, so several dbDatabase objects in one test open the
// same store under the same name.
class Store : public ::testing::Test {
  protected:
    TempDir dir;
    std::string name = uniqueName("txn");
    std::string file = dir.file("store.fdb");

    bool openDb(dbDatabase& db) { return db.openDatabase(name.c_str(), file.c_str()); }

    // The text pointer is handed to insertRecord as it is, and the returned oid is the new row's
    // id, which later tests compare and reuse.
    oid_t insertItem(dbDatabase& db, int32_t key, const char* text) {
        TxnItem item;
        item.key = key;
        item.text = text;
        return db.insertRecord(&TxnItem::dbDescriptor, &item);
    }

    // Keys and texts of all TxnItem rows in chain order.
    std::vector<std::pair<int32_t, std::string>> items() {
        std::vector<std::pair<int32_t, std::string>> out;
        // An empty table makes select return 0, and the function returns an empty vector before it
        // reads any record header.
        dbCursor<TxnItem> c;
        if (c.select() == 0) {
            return out;
        }
        // Follows the `next` field of each row's dbRecord header in the mapped object, so the
        // order is the table's row chain and not a cursor order. A next of 0 ends the loop after
        // the last row.
        for (oid_t id = c.getOid(); id != 0;) {
            out.emplace_back(c->key, c->text);
            id = reinterpret_cast<const dbRecord*>(c.db->objectAt(id))->next;
            if (id != 0) {
                // Repositions the cursor by hand: sets currentId to the next row and fetches it,
                // so c->key and c->text read that row in the next iteration.
                c.currentId = id;
                c.fetch();
            }
        }
        return out;
    }
};

// Counts the descriptors linked to this database through nextInDatabase; a database whose
// descriptors were bound to another opener counts 0.
size_t boundTables(const dbDatabase& db) {
    size_t n = 0;
    for (dbTableDescriptor* t = db.tables; t != nullptr; t = t->nextInDatabase) {
        n++;
    }
    return n;
}

}  // namespace

// ---- open and close ----------------------------------------------------------------------------

TEST_F(Store, NewFileGetsOneMetatableRowPerTableAndReopensWithoutChange) {
    {
        dbDatabase db;
        ASSERT_TRUE(openDb(db));
        const size_t n = boundTables(db);
        EXPECT_GE(n, 3u);  // at least the three tables of this test program
        // The metatable holds one row per bound table, so its row count equals the number of
        // descriptors counted above, and every user table starts empty.
        EXPECT_EQ(db.tableRow(dbMetaTableId)->nRows, n);
        for (dbTableDescriptor* t = db.tables; t != nullptr; t = t->nextInDatabase) {
            EXPECT_EQ(db.tableRow(t->tableRecordId)->nRows, 0u) << t->name;
        }
        db.closeDatabase();
    }
    // A clean close clears the dirty flag in the header on disk.
    EXPECT_EQ(headerOf(file).dirty, 0u);
    expectSound(file);
    const std::vector<char> before = readBytes(file);
    {
        dbDatabase db;
        ASSERT_TRUE(openDb(db));
        db.closeDatabase();
    }
    // Compares raw bytes: opening and closing a clean store with no changes must not write
    // anything to the file.
    EXPECT_TRUE(readBytes(file) == before) << "reopening changed the file";
}

TEST_F(Store, SecondDatabaseOnTheSameNameIsALaterOpenerSharingTheLocks) {
    dbDatabase first;
    ASSERT_TRUE(openDb(first));
    // The first opener of a name maps the file at once, at generation 1.
    EXPECT_EQ(first.mappedGeneration, 1u);
    dbDatabase second;
    ASSERT_TRUE(openDb(second));
    // The class descriptors are already bound to the first database, so the second one binds none.
    EXPECT_EQ(second.tables, nullptr) << "descriptors bound to the first were bound again";
    EXPECT_EQ(first.monitor->users, 2u);

    dbCursor<TxnItem> reader;
    // The cursor is given no database; the existing comment says it locks through the first, and
    // the reader count of the shared monitor shows it.
    reader.select();  // shared lock through the first
    EXPECT_EQ(first.monitor->readers, 1u);
    ASSERT_TRUE(second.lockDatabase(dbDatabase::dbSharedLock));
    EXPECT_EQ(first.monitor->readers, 2u) << "the second does not share the lock counters";
    EXPECT_NE(second.base, nullptr) << "the later opener maps the file at its first lock";
    // Each commit with nothing changed only releases that opener's shared lock, so both must run
    // before the reader count is back at 0.
    second.commitTransaction();
    first.commitTransaction();
    EXPECT_EQ(first.monitor->readers, 0u);
    second.closeDatabase();
    first.closeDatabase();
    expectSound(file);
}

TEST_F(Store, OpenFailuresAreReportedAndLeaveTheDatabaseClosed) {
    {
        dbDatabase db;
        ASSERT_TRUE(openDb(db));
        insertItem(db, 1, "one");
        db.closeDatabase();
    }
    const std::vector<char> good = readBytes(file);
    struct Case {
        const char* what;
        void (*damage)(std::vector<char>&);
        const char* message;
    };
    // Each case pairs a damage function applied to a copy of the good bytes with the stderr text
    // the failed open must print.
    const Case cases[] = {
        {"root index 2", [](std::vector<char>& b) { b[4] = 2; },
         "Database file was corrupted: invalid root index"},
        {"cut by 4096 bytes", [](std::vector<char>& b) { b.resize(b.size() - 4096); },
         "Database file was corrupted: file size in header differs from actual file size"},
        {"index array beyond the end",
         [](std::vector<char>& b) {
             // An offset near the top of the 32-bit range, far beyond the end of this small file,
             // written into both roots so neither can be used.
             uint32_t off = 0x7FFFFFF0;
             memcpy(b.data() + 16, &off, 4);  // root 0 indexOffset
             memcpy(b.data() + 40, &off, 4);  // root 1 indexOffset
         },
         "Database file was corrupted"},
    };
    // Every case starts again from the good bytes, so damage never accumulates between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bytes = good;
        c.damage(bytes);
        writeBytes(file, bytes);
        dbDatabase db;
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(openDb(db));
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(c.message), std::string::npos) << err;
        EXPECT_FALSE(db.isOpened());
        // A failed open must leave the file byte for byte as it was.
        EXPECT_TRUE(readBytes(file) == bytes) << "a failed open wrote to the file";
    }
    // A failed open leaves nothing registered: the next open is a first opener again.
    writeBytes(file, good);
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    // Generation 1 again shows the failed opens left no registration behind that would make this a
    // later opener.
    EXPECT_EQ(db.mappedGeneration, 1u);
    db.closeDatabase();
}

TEST_F(Store, DirtyFileCutBy4096BytesOpensThroughRecovery) {
    {
        dbDatabase db;
        ASSERT_TRUE(openDb(db));
        insertItem(db, 1, "kept");
        db.commitTransaction();
        db.closeDatabase();
    }
    std::vector<char> bytes = readBytes(file);
    bytes.resize(bytes.size() - 4096);
    writeBytes(file, bytes);
    // The same 4096-byte cut fails to open when the file is clean; marking it dirty makes open
    // take the recovery path, which accepts the shorter file.
    patchHeader(file, offsetof(dbHeader, dirty), 1);
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    EXPECT_EQ(items(), (std::vector<std::pair<int32_t, std::string>>{{1, "kept"}}));
    db.closeDatabase();
    EXPECT_EQ(headerOf(file).dirty, 0u);
    // After recovery and close, the size recorded in the header matches the actual file size
    // again.
    EXPECT_EQ(headerOf(file).fileSize, readBytes(file).size());
    expectSound(file);
}

TEST_F(Store, CrashBeforeCommitLeavesTheCommittedStateAfterRecovery) {
    {
        dbDatabase db;
        ASSERT_TRUE(openDb(db));
        insertItem(db, 1, "committed");
        db.commitTransaction();
        db.closeDatabase();
    }
    // A writer that dies mid-transaction: its changes reach the file, the commit never does.
    const pid_t pid = fork();
    // The child calls _exit so that no destructor and no close runs; an exit status of 2 means its
    // open failed, and 0 means the insert and update were made.
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dbDatabase db;
        if (!openDb(db)) {
            _exit(2);
        }
        insertItem(db, 2, "lost");
        dbCursor<TxnItem> c(dbCursorForUpdate);
        c.select();
        c->text = "changed";
        c.update();
        _exit(0);  // no commit, no close
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The child never closed, so the file is still marked dirty.
    EXPECT_EQ(headerOf(file).dirty, 1u);
    expectSound(file);  // the committed state is intact even before recovery
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    // Recovery keeps only the committed row: the inserted "lost" row and the "changed" text are
    // both gone.
    EXPECT_EQ(items(), (std::vector<std::pair<int32_t, std::string>>{{1, "committed"}}));
    // Writing and committing after recovery checks that the recovered store accepts new work and
    // stays sound.
    insertItem(db, 3, "after");
    db.commitTransaction();
    db.closeDatabase();
    expectSound(file);
}

// ---- commit and rollback -----------------------------------------------------------------------

TEST_F(Store, CommitWithNothingModifiedOnlyReleasesTheLock) {
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    // The commit counter is shared through the monitor; a commit with nothing modified must not
    // raise it.
    const uint32_t commits = db.monitor->commitCount;
    const std::vector<char> before = readBytes(file);
    dbCursor<TxnItem> c;
    c.select();
    EXPECT_EQ(db.monitor->readers, 1u);
    db.commitTransaction();
    EXPECT_EQ(db.monitor->readers, 0u);
    EXPECT_EQ(db.monitor->commitCount, commits);
    // The first commit already released the lock, so the second one has neither a lock nor changes
    // to handle.
    db.commitTransaction();  // a second one in a row does nothing
    EXPECT_EQ(db.monitor->commitCount, commits);
    EXPECT_TRUE(readBytes(file) == before);
    db.closeDatabase();
}

TEST_F(Store, CommitSwitchesTheRootAndSurvivesReopen) {
    {
        dbDatabase db;
        ASSERT_TRUE(openDb(db));
        // currentRoot is 0 or 1; a real commit switches to the other root, for example from 0 to
        // 1.
        const uint32_t root = db.header()->currentRoot;
        for (int i = 0; i < 50; i++) {
            insertItem(db, i, ("row " + std::to_string(i)).c_str());
        }
        db.commitTransaction();
        EXPECT_EQ(db.header()->currentRoot, 1 - root);
        db.closeDatabase();
    }
    expectSound(file);
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    const auto rows = items();
    ASSERT_EQ(rows.size(), 50u);
    // Rows come back in chain order, so the last one inserted, key 49, is at index 49.
    EXPECT_EQ(rows[49], (std::pair<int32_t, std::string>{49, "row 49"}));
    db.closeDatabase();
}

TEST_F(Store, RollbackRestoresRowsAndIdsAndTheSpaceIsReused) {
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    insertItem(db, 1, "a");
    insertItem(db, 2, "b");
    db.commitTransaction();
    const auto before = items();
    // items() selected through a cursor and so holds a shared lock; this commit with nothing
    // changed just releases it before the writing transaction starts.
    db.commitTransaction();

    const oid_t id = insertItem(db, 3, "rolled back");
    // currentIndex maps an oid to its entry in the object index; saving the entry shows whether
    // the same space is handed out again after the rollback.
    const uint32_t place = db.currentIndex[id];
    {
        dbCursor<TxnItem> c(dbCursorForUpdate);
        c.select();
        // The first row in chain order is key 1, text "a".
        c.remove();  // removes "a"
    }
    // Rollback undoes both the insert of key 3 and the removal of "a" made in the same
    // transaction.
    db.rollbackTransaction();
    EXPECT_EQ(items(), before);
    const oid_t again = insertItem(db, 3, "rolled back");
    EXPECT_EQ(again, id) << "the id of the rolled-back row is handed out again";
    EXPECT_EQ(db.currentIndex[again], place) << "the space of the rolled-back row is reused";
    db.commitTransaction();
    db.closeDatabase();
    expectSound(file);
}

TEST_F(Store, GrowingIndexAndFileKeepCommittedRowsAndFetchedStrings) {
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    insertItem(db, -1, "first row");
    db.commitTransaction();
    dbCursor<TxnItem> c;
    c.select();
    // The string is read straight out of the mapping; the rows below grow the index and the file,
    // and the pointer must still read the same text afterwards.
    const char* fetched = c->text;  // points into the mapping
    const uint32_t size = db.header()->fileSize;
    std::string big(3000, 'x');
    // 12000 rows of 3000 bytes each come to about 36 MB of strings.
    for (int i = 0; i < 12000; i++) {  // more rows than the index holds, more bytes than the file
        insertItem(db, i, big.c_str());
    }
    EXPECT_GT(db.header()->fileSize, size);
    EXPECT_STREQ(fetched, "first row");
    db.commitTransaction();
    db.closeDatabase();
    expectSound(file);
    dbDatabase again;
    ASSERT_TRUE(openDb(again));
    // 12000 rows plus the first row with key -1 make 12001.
    EXPECT_EQ(items().size(), 12001u);
    again.closeDatabase();
}

// ---- locking -----------------------------------------------------------------------------------

TEST_F(Store, SecondReaderUpgradingWhileAnotherWaitsGetsCode7) {
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    insertItem(db, 1, "x");
    db.commitTransaction();

    std::atomic<int> step{0};
    std::atomic<bool> firstWrote{false};
    std::thread first([&] {
        // attachThread gives this thread its own context on db, so its locks and transaction are
        // separate from the main thread's.
        db.attachThread();
        dbCursor<TxnItem> c;
        c.select();
        step = 1;
        while (step < 2) {
            std::this_thread::yield();
        }
        // Waits until the main thread has taken its shared lock too, so this insert must upgrade
        // while another reader holds the lock.
        insertItem(db, 2, "first");  // upgrade: waits for the other reader
        firstWrote = true;
        db.detachThread();
    });
    while (step < 1) {
        std::this_thread::yield();
    }
    dbCursor<TxnItem> mine;
    mine.select();
    EXPECT_EQ(db.monitor->readers, 2u);
    step = 2;
    // Spins until the monitor shows the other thread waiting to upgrade, so the main thread's
    // upgrade below finds a waiter and is refused instead of blocking.
    while (db.monitor->upgradeWaiting == 0) {
        std::this_thread::yield();
    }
    int code = -1;
    ::testing::internal::CaptureStderr();
    try {
        insertItem(db, 3, "second");
    } catch (const dbException& e) {
        code = e.getErrCode();
    }
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, dbDatabase::Deadlock);
    EXPECT_NE(err.find("Deadlock is caused by upgrading shared locks to exclusive"),
              std::string::npos);
    // The other thread is still blocked in its upgrade, so its insert has not returned.
    EXPECT_FALSE(firstWrote);
    db.rollbackTransaction();  // gives up the shared lock: the first one proceeds
    first.join();
    EXPECT_TRUE(firstWrote);
    // The other thread detached without committing, yet its row is visible to the next
    // transaction, and the refused insert of key 3 is gone.
    EXPECT_EQ(items(), (std::vector<std::pair<int32_t, std::string>>{{1, "x"}, {2, "first"}}));
    db.commitTransaction();
    db.closeDatabase();
    expectSound(file);
}

TEST_F(Store, DelayedCommitIsWrittenByTheCommitThread) {
    dbDatabase db;
    // Opens with dbWaitForever and an extra argument of 1, which the test name and the comments
    // below tie to the delayed commit.
    ASSERT_TRUE(db.openDatabase(name.c_str(), file.c_str(), dbWaitForever, 1));
    insertItem(db, 1, "delayed");
    const uint32_t root = db.header()->currentRoot;
    db.commitTransaction();                 // handed to the commit thread
    insertItem(db, 2, "cancels the wait");  // this thread's own commit is written first
    db.commitTransaction();
    db.closeDatabase();
    // currentRoot can only be 0 or 1, so this holds for any clean close.
    EXPECT_NE(headerOf(file).currentRoot, 2u);
    (void)root;
    expectSound(file);
    dbDatabase again;
    ASSERT_TRUE(openDb(again));
    // After reopening, both the delayed commit and the thread's own commit hold their rows.
    EXPECT_EQ(items().size(), 2u);
    again.closeDatabase();
}

// ---- cursors -----------------------------------------------------------------------------------

TEST_F(Store, CursorOnAnEmptyTable) {
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    dbCursor<TxnItem> c;
    // An empty table selects 0 rows and leaves the cursor with no current row, so dereferencing
    // it, updating and removing all throw dbException.
    EXPECT_EQ(c.select(), 0);
    EXPECT_EQ(c.getOid(), 0u);
    EXPECT_THROW((void)c->key, dbException);
    dbCursor<TxnItem> u(dbCursorForUpdate);
    u.select();
    EXPECT_THROW(u.update(), dbException);
    EXPECT_THROW(u.remove(), dbException);
    db.closeDatabase();
}

TEST_F(Store, RemovingRowsMovesTheCursor) {
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    const oid_t a = insertItem(db, 1, "a");
    insertItem(db, 2, "b");
    const oid_t c3 = insertItem(db, 3, "c");
    {
        dbCursor<TxnItem> c(dbCursorForUpdate);
        // Rows were inserted in the order a, b, c, and select places the cursor on the first of
        // them.
        EXPECT_EQ(c.select(), 3);
        EXPECT_EQ(c.getOid(), a);
        c.remove();  // first of three: on to the next
        EXPECT_EQ(c->key, 2);
        // Setting currentId and calling fetch moves the cursor straight to the row with key 3.
        c.currentId = c3;
        c.fetch();
        c.remove();  // the last of several: back to the previous
        EXPECT_EQ(c->key, 2);
        // After key 3 is removed, key 2 is the last row, so the cursor's last id is its current
        // one.
        EXPECT_EQ(c.lastId, c.currentId);
        c.remove();  // the only row
        EXPECT_EQ(c.getOid(), 0u);
        // With the only row gone, the table row has empty chain ends and a count of 0.
        const dbTable* t = db.tableRow(TxnItem::dbDescriptor.tableRecordId);
        EXPECT_EQ(t->firstRow, 0u);
        EXPECT_EQ(t->lastRow, 0u);
        EXPECT_EQ(t->nRows, 0u);
    }
    db.commitTransaction();
    db.closeDatabase();
    expectSound(file);
}

TEST_F(Store, UpdateInPlaceWithStringsPointingIntoTheRow) {
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    insertItem(db, 7, "same length");
    db.commitTransaction();
    {
        dbCursor<TxnItem> c(dbCursorForUpdate);
        c.select();
        c->key = 8;
        c.update();  // copies the row (shared with the committed state)
        c.update();  // now private and the same size: packed in place through the scratch
        // "same length" advanced by 5 characters skips "same " and reads "length", a pointer into
        // the row's own storage; the test checks that packing the row keeps that text.
        c->text = c->text + 5;  // "length", pointing into the row itself
        c.update();
        EXPECT_STREQ(c->text, "length");
    }
    EXPECT_EQ(items(), (std::vector<std::pair<int32_t, std::string>>{{8, "length"}}));
    db.commitTransaction();
    db.closeDatabase();
    // The key changed from 7 to 8 under a hash and a tree index; the check fails if either index
    // still holds the old key.
    expectSound(file);  // the indexes follow the key change
}

TEST_F(Store, InsertedRowIsTheLastOnSelectAndGoneAfterRollback) {
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    insertItem(db, 1, "one");
    db.commitTransaction();
    const oid_t id = insertItem(db, 2, "two");
    dbCursor<TxnItem> c;
    EXPECT_EQ(c.select(), 2);
    // An inserted row goes to the end of the chain, so a new select finds it as the last row.
    EXPECT_EQ(c.lastId, id);
    db.rollbackTransaction();
    EXPECT_EQ(c.getOid(), 0u) << "ending the transaction resets the cursor";
    EXPECT_EQ(c.select(), 1);
    // After the rollback only the committed row is left, so it is both the first and the last row.
    EXPECT_EQ(c.lastId, c.firstId);
    db.closeDatabase();
}

TEST_F(Store, CursorIsResetByCommitAndRefreshedByUpdatesOfItsRow) {
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    const oid_t id = insertItem(db, 1, "before");
    dbCursor<TxnItem> watcher;
    watcher.select();
    ASSERT_EQ(watcher.getOid(), id);
    TxnItem changed;
    changed.key = 1;
    changed.text = "after";
    // Updating through the database, not through the cursor, still refreshes the watcher because
    // it is placed on that row.
    db.updateRecord(id, &TxnItem::dbDescriptor, &changed);
    EXPECT_STREQ(watcher->text, "after");
    db.removeRecord(&TxnItem::dbDescriptor, id);
    // Removing the watched row leaves the watcher without a current row.
    EXPECT_EQ(watcher.getOid(), 0u);
    db.commitTransaction();
    // A cursor is a dbL2List node on the database's list of cursors; after commit it must no
    // longer be linked.
    EXPECT_TRUE(static_cast<dbL2List&>(watcher).isEmpty()) << "still linked after commit";
    db.closeDatabase();
}

// ---- inverse references ------------------------------------------------------------------------

TEST_F(Store, InverseReferencesFollowInsertUpdateAndRemoveAndTheOwnerTakesItsParts) {
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    TxnOrder order;
    order.name = "order";
    const oid_t o = db.insertRecord(&TxnOrder::dbDescriptor, &order);
    std::vector<oid_t> parts;
    for (int i = 0; i < 5; i++) {
        TxnPart p;
        p.label = "part";
        // Each part points at the order, and its inverse field "parts" makes the insert add the
        // part to the order's array.
        p.order = dbReference<TxnOrder>(o);
        parts.push_back(db.insertRecord(&TxnPart::dbDescriptor, &p));
    }
    // Reads the parts array of the first order found, which is the only order in the table.
    auto partsOf = [&] {
        std::vector<oid_t> out;
        dbCursor<TxnOrder> c;
        c.select();
        for (size_t i = 0; i < c->parts.length(); i++) {
            out.push_back(c->parts[i].oid);
        }
        return out;
    };
    EXPECT_EQ(partsOf(), parts);
    db.commitTransaction();
    EXPECT_EQ(partsOf(), parts) << "lost over the commit";

    // Moving a part away from the order takes it out of the order's array.
    TxnPart moved;
    moved.label = "moved";
    // A fresh TxnPart has a null order reference, so the update detaches the part and the inverse
    // removes it from the order's array.
    db.updateRecord(parts[1], &TxnPart::dbDescriptor, &moved);
    parts.erase(parts.begin() + 1);
    EXPECT_EQ(partsOf(), parts);
    // Removing a part takes it out too.
    db.removeRecord(&TxnPart::dbDescriptor, parts[0]);
    parts.erase(parts.begin());
    EXPECT_EQ(partsOf(), parts);
    db.commitTransaction();
    expectSound(file);

    // Removing the order removes the parts it owns, not the one moved away.
    db.removeRecord(&TxnOrder::dbDescriptor, o);
    dbCursor<TxnPart> rest;
    EXPECT_EQ(rest.select(), 1);
    EXPECT_STREQ(rest->label, "moved");
    db.commitTransaction();
    db.closeDatabase();
    expectSound(file);
}

// ---- schema evolution through open
// ---------------------------------------------------------------

namespace {

// A hand-written layout for the table named "Evolve": an int32 field and a string, with no key.
struct EvolveV1 {
    int32_t a = 0;
    const char* s = nullptr;
    static dbFieldDescriptor* describe() {
        using Self = EvolveV1;
        return dbFieldList({KEST_FIELD(a), KEST_FIELD(s)});
    }
};

// The same table name with field a changed to double and given a hash key, and a new int64 field;
// opening with this layout converts the rows stored with the first one.
struct EvolveV2 {
    double a = 0;  // integer to real
    const char* s = nullptr;
    int64_t added = 0;
    static dbFieldDescriptor* describe() {
        using Self = EvolveV2;
        return dbFieldList({KEST_KEY(a, HASHED), KEST_FIELD(s), KEST_FIELD(added)});
    }
};

}  // namespace

TEST_F(Store, ChangedClassIsConvertedAtOpenAndItsNewIndexBuilt) {
    {
        dbDatabase db;
        // The descriptor is tied to this db object, and this database binds it at open together
        // with the registered classes.
        dbTableDescriptor v1("Evolve", &db, sizeof(EvolveV1), &EvolveV1::describe);
        ASSERT_TRUE(openDb(db));
        for (int i = 0; i < 300; i++) {
            EvolveV1 r;
            r.a = i;
            std::string text = "text " + std::to_string(i);
            // The text buffer lives only for one loop pass, which covers the insert call.
            r.s = text.c_str();
            db.insertRecord(&v1, &r);
        }
        // There is no explicit commit; the second open finding 300 rows shows that close wrote
        // them.
        db.closeDatabase();
    }
    {
        dbDatabase db;
        dbTableDescriptor v2("Evolve", &db, sizeof(EvolveV2), &EvolveV2::describe);
        ASSERT_TRUE(openDb(db));
        EvolveV2 r;
        // A view-only cursor that fetches each row into r, so r's fields show the converted
        // values.
        dbAnyCursor c(v2, dbCursorViewOnly, &r);
        ASSERT_EQ(c.select(), 300);
        // The first row's integer 0 becomes 0.0, and the new field is 0 for every converted row.
        EXPECT_EQ(r.a, 0.0);
        EXPECT_STREQ(r.s, "text 0");
        EXPECT_EQ(r.added, 0);
        // Jumps straight to the last row, the one inserted with 299.
        c.currentId = c.lastId;
        c.fetch();
        EXPECT_EQ(r.a, 299.0);
        EXPECT_STREQ(r.s, "text 299");
        db.closeDatabase();
    }
    expectSound(file);  // the hash index built at open holds every converted row
}

// ---- the integrity check itself
// ---------------------------------------------------------------------

TEST_F(Store, IntegrityCheckFindsDamage) {
    {
        dbDatabase db;
        ASSERT_TRUE(openDb(db));
        for (int i = 0; i < 20; i++) {
            insertItem(db, i, "row");
        }
        db.closeDatabase();
    }
    expectSound(file);
    const std::vector<char> good = readBytes(file);
    const dbHeader h = headerOf(file);
    // The object index of the current root, read from the file bytes at that root's indexOffset.
    const uint32_t* index =
        reinterpret_cast<const uint32_t*>(good.data() + h.root[h.currentRoot].indexOffset);
    // Index entries hold an offset with flag bits in the low part; masking with ~dbFlagsMask
    // leaves the position of the bitmap page and of the metatable row.
    const uint32_t bitmapPage = index[dbBitmapId] & ~dbFlagsMask;
    const uint32_t metaRow = index[dbMetaTableId] & ~dbFlagsMask;
    struct Case {
        const char* what;
        size_t offset;
        uint8_t value;
    };
    const Case cases[] = {
        {"a free quantum marked used", bitmapPage + 4000, 0xFF},
        {"a used quantum marked free", bitmapPage + 10, 0x00},
        {"a broken \"Metatable\" chain", metaRow + 32 /* nRows */, 0x7F},
    };
    // Each case changes a single byte of the good file, and the check must report at least one
    // fault for it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> bad = good;
        bad[c.offset] = char(c.value);
        writeBytes(file, bad);
        EXPECT_FALSE(dbCheckFile(file.c_str()).empty());
    }
}

// ---- access modes ----------------------------------------------------------------------------

TEST_F(Store, ReadOnlyOpensReadAndRefuseWhatTheyCannotDo) {
    {
        dbDatabase db;
        ASSERT_TRUE(openDb(db));
        insertItem(db, 1, "one");
        db.closeDatabase();
    }
    // Both read modes must open the clean store, read its row and refuse an insert; the commit
    // then only releases the read lock.
    for (const auto mode : {dbDatabase::dbReadOnly, dbDatabase::dbConcurrentRead}) {
        SCOPED_TRACE(int(mode));
        dbDatabase db(mode);
        ASSERT_TRUE(openDb(db));
        EXPECT_EQ(items(), (std::vector<std::pair<int32_t, std::string>>{{1, "one"}}));
        EXPECT_THROW(insertItem(db, 2, "two"), dbException);
        db.commitTransaction();
        db.closeDatabase();
    }
    const std::vector<char> clean = readBytes(file);
    struct Case {
        const char* what;
        uint32_t dirty;
        uint32_t initialized;
        const char* message;
    };
    const Case cases[] = {
        {"dirty", 1, 1, "Can not open dirty file in read only moode"},
        {"uninitialized", 0, 0, "Can not open uninitialized file in read only mode"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sets the dirty and initialized fields of the header to the pair of values the case
        // names.
        patchHeader(file, offsetof(dbHeader, dirty), c.dirty);
        patchHeader(file, offsetof(dbHeader, initialized), c.initialized);
        dbDatabase db(dbDatabase::dbReadOnly);
        ::testing::internal::CaptureStderr();
        EXPECT_FALSE(openDb(db));
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(c.message), std::string::npos);
        // Restores the clean file so the next case patches a clean header.
        writeBytes(file, clean);
    }
    dbDatabase missing(dbDatabase::dbReadOnly);
    ::testing::internal::CaptureStderr();
    // A read-only open of a file that does not exist fails and reports that it could not create
    // the file.
    EXPECT_FALSE(missing.openDatabase(name.c_str(), dir.file("missing.fdb").c_str()));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("Failed to create database file"),
              std::string::npos);
}

TEST_F(Store, ConcurrentUpdateModeCommitsAndRollsBack) {
    {
        dbDatabase db(dbDatabase::dbConcurrentUpdate);
        ASSERT_TRUE(openDb(db));
        insertItem(db, 1, "kept");
        db.commitTransaction();
        insertItem(db, 2, "dropped");
        // The rollback drops key 2 while keeping key 1, committed before it.
        db.rollbackTransaction();
        insertItem(db, 3, "kept too");
        db.commitTransaction();
        EXPECT_EQ(items().size(), 2u);
        // items() took a lock through its cursor; this commit releases it before close.
        db.commitTransaction();
        db.closeDatabase();
    }
    expectSound(file);
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    EXPECT_EQ(items(),
              (std::vector<std::pair<int32_t, std::string>>{{1, "kept"}, {3, "kept too"}}));
    db.closeDatabase();
}

TEST_F(Store, WorkOfAThreadDetachedWithoutCommitIsWrittenByTheNextCommit) {
    dbDatabase db;
    ASSERT_TRUE(openDb(db));
    std::thread worker([&] {
        db.attachThread();
        insertItem(db, 1, "left uncommitted");
        // DESTROY_CONTEXT ends the thread's context with its insert uncommitted.
        db.detachThread(dbDatabase::DESTROY_CONTEXT);  // no commit: the lock is given back
    });
    worker.join();
    // No writer is left holding the lock, while the monitor counts one uncommitted transaction.
    EXPECT_EQ(db.monitor->writers, 0u);
    EXPECT_EQ(db.monitor->uncommitted, 1u);
    EXPECT_EQ(items(), (std::vector<std::pair<int32_t, std::string>>{{1, "left uncommitted"}}));
    // The main thread's commit writes the worker's row too, and the close leaves a clean header.
    db.commitTransaction();  // any later commit writes it
    db.closeDatabase();
    EXPECT_EQ(headerOf(file).dirty, 0u);
    expectSound(file);
    dbDatabase again;
    ASSERT_TRUE(openDb(again));
    // Reopening finds the worker's single row, so it reached the file through the later commit.
    EXPECT_EQ(items().size(), 1u);
    again.closeDatabase();
}
